// The connector's configuration settings and the load and save of
// "OrluneRPro9.cfg".
#include "config/uOrluneConfig.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "config/uStoredTimes.h"
#include "core/Errors.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"

// Global settings read and written by LoadConfig, SaveConfig and the rest of the connector. Their
// starting values are the ones ResetConfigDefaults restores.
std::vector<std::string> ClientIds;
std::vector<std::string> Vendors;
bool UseVendorFilters = false;
int ScanScheduling = 1;
// Milliseconds; 600000 is ten minutes.
int ScanInterval = 600000;
core::TDateTime SleepBegin = 0;
// TDateTime counts days, so SleepBegin 0 is midnight and SleepEnd is one second after it.
core::TDateTime SleepEnd = core::OneSecond;
core::TDateTime LastQuery = 0;
// -1 marks an empty slot. ConfigTimeToText writes empty text for it, and ReadTime leaves a slot at
// -1 when its key is empty or unreadable.
core::TDateTime DayTimes[7][6] = {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1},
                                  {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1},
                                  {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1},
                                  {-1, -1, -1, -1, -1, -1}};
bool RunImmediate = false;
std::string DbHostName;
int DbConnectDelay = 120;
bool DebugMode = false;
bool DebugSmtp = false;
bool CreateExtendedBatch = false;
std::string FtpDirectory;
int UpcPadLength = 0;
std::string BraskFtpUserName;
std::string BraskFtpPassword;
bool RestartOnMissingData = false;
bool NotifyOnStartup = false;
core::TDateTime LastSuccessfulUpload = 0;
// The masked dump of the last loaded values; it reads "[not loaded]" until a load succeeds.
std::string ConfigLog = "[not loaded]";

TDbProvider DbProvider = dbpOracle;
std::string DbFile;
std::string DbOdbcDriver;
std::string DbPassword;
std::string SupportHost;
int StatusPort = DefaultStatusPort;
std::string StatusAddress;
int OrluneHttpTimeout = DefaultOrluneHttpTimeout;
std::string OrluneCaFile;
int OrluneMaxInFlight = DefaultOrluneMaxInFlight;

namespace {

constexpr const char* kDayNames[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};

// The time of the previous load. It is never advanced, so every call with
// a readable file loads it; the enable step's retry relies on that.
constexpr core::TDateTime kPreviousLoadTime = 0;

// The level the last load passed to the logger: saved when no logger is
// running to tell its own level, so that a save never stores "no logger".
int LoadedLogLevel = 1;

// The slot is 0-based and the key 1-based, so DayTimeKey(1, 0) gives "mondaytime1".
std::string DayTimeKey(int day, int slot) {
    return std::string(kDayNames[day]) + "time" + std::to_string(slot + 1);
}

// A missing or unparseable value gives def. There is no range check here; callers clamp where they
// need to.
int ReadInt(const TConfigValues& v, const char* key, int def) {
    return ParseConfigInt(v.Value(key)).value_or(def);
}

// Only the exact text "1" is true; "True", " 1" and empty text are false.
bool ReadFlag(const TConfigValues& v, const char* key) {
    return v.Value(key) == "1";
}

// The time rule: a value that is empty or does not parse keeps the setting;
// any change of the setting marks the schedule changed.
void ReadTime(const TConfigValues& v, const std::string& key, core::TDateTime& setting,
              bool& scheduleChanged) {
    const std::string text = v.Value(key);
    if (text.empty()) return;
    const auto parsed = core::ParseTimeOfDay(text);
    if (!parsed) return;
    // Comparing before the assignment means reloading the same time leaves the flag alone. This
    // function only ever sets the flag and never clears it.
    if (*parsed != setting) scheduleChanged = true;
    setting = *parsed;
}

// The UTC offset in force now, in milliseconds (UTC minus local).
int64_t CurrentUtcOffsetMs() {
    // Taken at the current moment, so a save and a load on opposite sides of a daylight-saving
    // change use different offsets.
    const core::TDateTime now = core::Now();
    return core::MillisecondsBetween(now, core::LocalToUtc(now));
}

bool AllDigits(std::string_view s) {
    // Empty text is not all digits, so an empty date or time field is refused.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]", separators "-" and ":".
std::optional<core::TDateTime> ParseDashDateTime(std::string_view text) {
    // Text after the first blank is the time part; a date alone gives midnight.
    const std::string t = core::Trim(text);
    const size_t blank = t.find(' ');
    const std::string datePart = t.substr(0, blank);
    std::string timePart = blank == std::string::npos ? std::string() : core::Trim(t.substr(blank));
    const auto d = core::Split(datePart, '-');
    // The width limits of 4, 2 and 2 digits keep every stoi call below from overflowing. A month
    // or day of one digit passes; a year of five digits does not.
    if (d.size() != 3 || !AllDigits(d[0]) || !AllDigits(d[1]) || !AllDigits(d[2]) ||
        d[0].size() > 4 || d[1].size() > 2 || d[2].size() > 2)
        return std::nullopt;
    const int year = std::stoi(d[0]), month = std::stoi(d[1]), day = std::stoi(d[2]);
    if (!core::IsValidDate(year, month, day)) return std::nullopt;
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (!timePart.empty()) {
        std::string frac;
        const size_t dot = timePart.find('.');
        if (dot != std::string::npos) {
            frac = timePart.substr(dot + 1);
            timePart.resize(dot);
            // One to three fraction digits are padded on the right: ".5" becomes 500 ms, ".25" 250
            // ms and ".250" stays 250.
            if (!AllDigits(frac) || frac.size() > 3) return std::nullopt;
            while (frac.size() < 3) frac += '0';
            msec = std::stoi(frac);
        }
        const auto tp = core::Split(timePart, ':');
        // A fraction needs seconds: "10:30.5" is refused and "10:30:00.5" accepted. Without a
        // fraction, "10:30" gives second 0.
        if (tp.size() < 2 || tp.size() > 3 || (dot != std::string::npos && tp.size() != 3))
            return std::nullopt;
        for (const auto& x : tp)
            if (!AllDigits(x) || x.size() > 2) return std::nullopt;
        hour = std::stoi(tp[0]);
        minute = std::stoi(tp[1]);
        second = tp.size() == 3 ? std::stoi(tp[2]) : 0;
        // Only upper bounds are needed, because the fields hold digits only and cannot be
        // negative.
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }
    return core::EncodeDateTime(year, month, day, hour, minute, second, msec);
}

std::string BoolText(bool value) {
    return value ? "True" : "False";
}

// Text with no "=" loads as an empty list, which matches the ckList check that requires at least
// one name=value item.
void SetLoadedList(std::vector<std::string>& list, const std::string& text) {
    list.clear();
    list = ConfigTextToList(text.find('=') == std::string::npos ? std::string() : text);
}

}  // namespace

// --- Text forms ----------------------------------------------------------------

std::string ConfigTimeToText(core::TDateTime value) {
    // Values at or below -0.5, such as the -1 of an empty day slot, are written as empty text;
    // others in a form such as "09:30 PM".
    if (value <= -0.5) return {};
    return core::FormatDateTime("hh:nn AM/PM", value);
}

// The stored local time is shifted by the current offset and written in UTC with milliseconds.
std::string ConfigUtcDateTimeToText(core::TDateTime local) {
    return core::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz",
                                core::IncMilliseconds(local, CurrentUtcOffsetMs()));
}

// The reverse of ConfigUtcDateTimeToText: the text is parsed as UTC and the offset is taken off to
// give local time.
std::optional<core::TDateTime> ConfigUtcTextToDateTime(const std::string& text) {
    const auto utc = ParseDashDateTime(text);
    if (!utc) return std::nullopt;
    // The zone offset can carry a date at either end of the calendar past it
    // (0001-01-01 00:00 UTC is still year 0 west of Greenwich), where no
    // stored form can hold it any more.
    const core::TDateTime local = core::IncMilliseconds(*utc, -CurrentUtcOffsetMs());
    const int year = core::DecodeDateTime(local).year;
    if (year < 1 || year > 9999) return std::nullopt;
    return local;
}

// After trimming and upper-casing, only the first character counts: "yes", "True", "1" and "10"
// read true. "-1" is handled on its own, and empty or other text reads false.
bool ConfigBoolTextValue(const std::string& text) {
    const std::string t = core::UpperCase(core::Trim(text));
    if (t.empty()) return false;
    if (t == "-1") return true;
    return t[0] == '1' || t[0] == 'T' || t[0] == 'Y';
}

std::string ConfigListToText(const std::vector<std::string>& items) {
    // A single empty item is written as "" so that it reads back as one empty item. An empty list
    // is written as empty text, which reads back as no items.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += '|';
        const std::string& item = items[i];
        bool quote = false;
        for (char c : item) {
            const auto u = static_cast<unsigned char>(c);
            // Quoting is needed for a blank, a control character, a quote or a bar, since
            // ConfigTextToList splits unquoted text at those. An empty item among others is
            // written as nothing between bars: {"a", ""} gives "a|".
            if (u <= ' ' || c == '"' || c == '|') {
                quote = true;
                break;
            }
        }
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            // Quotes inside an item are doubled: a"b is written as "a""b".
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> ConfigTextToList(const std::string& text) {
    std::vector<std::string> items;
    const size_t n = text.size();
    // Blanks and control characters separate unquoted items. A NUL byte
    // counts as one too: every character must end an item or belong to one,
    // or the scan would stand still on it.
    auto blank = [&](size_t i) { return static_cast<unsigned char>(text[i]) <= ' '; };
    size_t p = 0;
    while (p < n && blank(p)) ++p;
    while (p < n) {
        std::string item;
        // A quoted item runs to the next single quote, and a doubled quote adds one quote
        // character. A quote that is never closed takes the rest of the text.
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const size_t start = p;
            while (p < n && !blank(p) && text[p] != '|') ++p;
            item = text.substr(start, p - start);
        }
        items.push_back(std::move(item));
        while (p < n && blank(p)) ++p;
        if (p < n && text[p] == '|') {
            // A bar that is the very last character adds an empty last item, so "a|" gives {"a",
            // ""}, which round-trips ConfigListToText. A bar followed by a blank at the end adds
            // none.
            if (p + 1 == n) items.emplace_back();
            do {
                ++p;
            } while (p < n && blank(p));
        }
    }
    return items;
}

// --- Keys ------------------------------------------------------------------------

const std::vector<std::string>& ConfigKeyOrder() {
    // Built on the first call: 8 leading keys, 42 day-time keys, 24 listed keys, then the Orlune
    // keys. SaveConfigValues uses this order to place keys.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {"clientids",      "vendors",      "usevendorfilters",
                                      "scanscheduling", "scaninterval", "sleepbegin",
                                      "sleepend",       "lastquery"};
        for (int d = 0; d < 7; ++d)
            for (int s = 0; s < 6; ++s) k.push_back(DayTimeKey(d, s));
        for (const char* key : {"loglevel",
                                "runimmediate",
                                "dbhostname",
                                "dbconnectdelay",
                                "debug",
                                "debugsmtp",
                                "createextendedbatch",
                                "ftpdirectory",
                                "upcpadlength",
                                "braskftpusername",
                                "braskftppassword",
                                "restartonmissingdata",
                                "notifyonstartup",
                                "lastsuccessfulupload",
                                "dbprovider",
                                "dbfile",
                                "dbodbcdriver",
                                "dbpassword",
                                "supporthost",
                                "statusport",
                                "statusaddress",
                                "orlune_http_timeout",
                                "orlune_ca_file",
                                "orlune_max_in_flight"})
            k.push_back(key);
        for (const auto& key : OrluneSettingKeys()) k.push_back(key);
        return k;
    }();
    return keys;
}

// A function-local static returned by reference; LoadConfig uses it when "braskftppassword" is
// empty.
const std::string& BraskFtpDefaultPassword() {
    static const std::string password = "Kv7#rQ2xe";
    return password;
}

std::string ConfigFilePath() {
    return ConfigFilePathIn(GetExeDir());
}

// Clears only the day slots and the two lists; every other setting keeps its value until
// ResetConfigDefaults sets it.
void InitConfig() {
    for (auto& day : DayTimes)
        for (auto& slot : day) slot = -1;
    ClientIds.clear();
    Vendors.clear();
}

// EndLog is called last, after the settings are cleared.
void FinalizeConfig() {
    ClientIds.clear();
    ConfigLog.clear();
    EndLog();
}

// Restores each setting of this file to its starting value, including LoadedLogLevel, then resets
// the Orlune settings and the stored-time findings.
void ResetConfigDefaults() {
    InitConfig();
    UseVendorFilters = false;
    ScanScheduling = 1;
    ScanInterval = 600000;
    SleepBegin = 0;
    SleepEnd = core::OneSecond;
    LastQuery = 0;
    RunImmediate = false;
    DbHostName.clear();
    DbConnectDelay = 120;
    DebugMode = DebugSmtp = CreateExtendedBatch = false;
    FtpDirectory.clear();
    UpcPadLength = 0;
    BraskFtpUserName.clear();
    BraskFtpPassword.clear();
    RestartOnMissingData = NotifyOnStartup = false;
    LastSuccessfulUpload = 0;
    ConfigLog = "[not loaded]";
    LoadedLogLevel = 1;
    DbProvider = dbpOracle;
    DbFile.clear();
    DbOdbcDriver.clear();
    DbPassword.clear();
    SupportHost.clear();
    StatusPort = DefaultStatusPort;
    StatusAddress.clear();
    OrluneHttpTimeout = DefaultOrluneHttpTimeout;
    OrluneCaFile.clear();
    OrluneMaxInFlight = DefaultOrluneMaxInFlight;
    ResetOrluneSettings();
    ResetStoredTimeFindings();
}

// --- Load ------------------------------------------------------------------------

bool LoadConfig(bool& ScheduleChanged) {
    static constexpr const char* kArea = "LoadConfig";
    std::string step = "determining if configuration exists and needs to be loaded";
    // Reset first, so every early return reports no schedule change.
    ScheduleChanged = false;
    bool result = false;
    try {
        const std::string path = ConfigFilePath();
        const platform::FileFacts file = platform::StatFile(path);
        // A missing file, or a directory at the path, returns false with every setting left as it
        // was.
        if (!file.Exists || file.IsDirectory) {
            LogInfo(1, "Config file not found", kArea);
            return false;
        }
        // The modification time is converted to local time for the comparison. Since
        // kPreviousLoadTime is 0, any file with a positive time is loaded.
        const core::TDateTime lastWrite =
            core::UtcToLocal(core::UnixMsToDateTime(file.ModifiedUnixMs));
        if (!(lastWrite > kPreviousLoadTime)) {
            LogInfo(9, "Config file has not changed -- skipping load", kArea);
            return false;
        }

        step = "opening configuration file";
        // An empty file returns false with every setting left as it was.
        std::string bytes = ReadConfigFileBytes(path);
        if (bytes.empty()) LogInfo(1, "Config file empty", kArea);
        if (bytes.empty()) {
            LogInfo(1, "Config empty, skipping parse", kArea);
            return false;
        }

        step = "decrypting config";
        // The mask works on the raw bytes, before they are decoded from Windows-1252 to UTF-8.
        ApplyConfigMask(bytes);

        step = "parsing config values";
        const TConfigValues values = TConfigValues::FromText(core::Cp1252ToUtf8(bytes));

        step = "setting client IDs";
        SetLoadedList(ClientIds, values.Value("clientids"));

        step = "setting vendors";
        SetLoadedList(Vendors, values.Value("vendors"));
        UseVendorFilters = ConfigBoolTextValue(values.Value("usevendorfilters"));

        step = "setting flags";
        const int oldScheduling = ScanScheduling;
        const int oldInterval = ScanInterval;
        // These defaults equal the starting values, so a file without these keys resets them to 1
        // and 600000. Times are different: an empty time keeps its old value.
        ScanScheduling = ReadInt(values, "scanscheduling", 1);
        ScanInterval = ReadInt(values, "scaninterval", 600000);
        // The flag starts from the mode and the interval; the ReadTime calls below can only set
        // it.
        ScheduleChanged = ScanScheduling != oldScheduling || ScanInterval != oldInterval;
        ReadTime(values, "sleepbegin", SleepBegin, ScheduleChanged);
        ReadTime(values, "sleepend", SleepEnd, ScheduleChanged);

        step = "setting schedule";
        // A missing or unreadable "lastquery" resets LastQuery to 0.
        LastQuery = ConfigUtcTextToDateTime(values.Value("lastquery")).value_or(0);
        for (int d = 0; d < 7; ++d)
            for (int s = 0; s < 6; ++s)
                ReadTime(values, DayTimeKey(d, s), DayTimes[d][s], ScheduleChanged);

        // Kept so that SaveConfig can write this level when GetLogLevel reports no logger.
        LoadedLogLevel = ReadInt(values, "loglevel", 1);
        SetLogLevel(LoadedLogLevel);

        step = "setting database values";
        DbHostName = values.Value("dbhostname");
        DbConnectDelay = ReadInt(values, "dbconnectdelay", 120);

        step = "setting debug values";
        DebugMode = ReadFlag(values, "debug");
        DebugSmtp = ReadFlag(values, "debugsmtp");
        CreateExtendedBatch = ReadFlag(values, "createextendedbatch");
        RunImmediate = ReadFlag(values, "runimmediate");

        step = "setting FTP Values";
        FtpDirectory = values.Value("ftpdirectory");
        // A missing "upcpadlength" keeps the current value rather than 0.
        UpcPadLength = ReadInt(values, "upcpadlength", UpcPadLength);

        step = "setting BRASK FTP Values";
        BraskFtpUserName = values.Value("braskftpusername");
        BraskFtpPassword = values.Value("braskftppassword");
        // An empty name or password falls back to the built-in value. SaveConfig writes the
        // settings as they stand, so the built-in values then reach the file.
        if (BraskFtpUserName.empty()) BraskFtpUserName = BraskFtpDefaultUserName;
        if (BraskFtpPassword.empty()) BraskFtpPassword = BraskFtpDefaultPassword();

        step = "setting notifier values";
        RestartOnMissingData = ConfigBoolTextValue(values.Value("restartonmissingdata"));
        NotifyOnStartup = ConfigBoolTextValue(values.Value("notifyonstartup"));
        const std::string lastUpload = values.Value("lastsuccessfulupload");
        // An empty value keeps the previous time, and an unreadable one gives 0. A 0 then becomes
        // one day before now, since 1.0 is one day.
        if (!lastUpload.empty())
            LastSuccessfulUpload = ConfigUtcTextToDateTime(lastUpload).value_or(0);
        if (LastSuccessfulUpload == 0) LastSuccessfulUpload = core::Now() - 1.0;

        step = "setting platform values";
        // Any text other than "sqlite", in any letter case and including empty text, selects
        // Oracle.
        DbProvider = core::SameText(core::Trim(values.Value("dbprovider")), "sqlite") ? dbpSqlite
                                                                                      : dbpOracle;
        DbFile = values.Value("dbfile");
        DbOdbcDriver = values.Value("dbodbcdriver");
        DbPassword = values.Value("dbpassword");
        SupportHost = values.Value("supporthost");
        StatusPort = ReadInt(values, "statusport", DefaultStatusPort);
        // A port outside 0 to 65535 falls back to the default rather than being clipped; 0 is
        // kept.
        if (StatusPort < 0 || StatusPort > 65535) StatusPort = DefaultStatusPort;
        StatusAddress = core::Trim(values.Value("statusaddress"));
        OrluneHttpTimeout = ReadInt(values, "orlune_http_timeout", DefaultOrluneHttpTimeout);
        if (OrluneHttpTimeout <= 0) OrluneHttpTimeout = DefaultOrluneHttpTimeout;
        OrluneCaFile = core::Trim(values.Value("orlune_ca_file"));
        // Zero or negative gives the default, and a value above MaxOrluneMaxInFlight is cut to
        // that cap.
        OrluneMaxInFlight = ReadInt(values, "orlune_max_in_flight", DefaultOrluneMaxInFlight);
        if (OrluneMaxInFlight <= 0) OrluneMaxInFlight = DefaultOrluneMaxInFlight;
        OrluneMaxInFlight = std::min(OrluneMaxInFlight, MaxOrluneMaxInFlight);

        step = "loading Orlune config";
        // The Orlune settings are read from the same parsed values, after this file's own
        // settings.
        LoadOrluneSettings(&values);

        step = "checking stored times";
        // Given the current time, so the check is made against the moment of loading.
        CheckStoredTimes(values, core::Now());

        step = "setting ConfigLog";
        // The dump goes to the log, so the secrets are masked here already.
        ConfigLog = ConfigDumpText(values);
        // Set only after every step has run. An exception leaves it false, but settings assigned
        // before the failure keep their new values.
        result = true;

        step = "freeing values";
    } catch (const std::exception& e) {
        // The step text names the stage that failed in the logged message.
        LogException(e, "LoadConfig while " + step, "");
    }
    return result;
}

// --- Save ------------------------------------------------------------------------

namespace {

// The settings in their written form, in key order.
TConfigValues SettingsToValues() {
    // The keys are set in the same order ConfigKeyOrder lists the non-Orlune keys.
    TConfigValues v;
    v.SetValue("clientids", ConfigListToText(ClientIds));
    v.SetValue("vendors", ConfigListToText(Vendors));
    v.SetValue("usevendorfilters", BoolText(UseVendorFilters));
    v.SetValue("scanscheduling", std::to_string(ScanScheduling));
    v.SetValue("scaninterval", std::to_string(ScanInterval));
    v.SetValue("sleepbegin", ConfigTimeToText(SleepBegin));
    v.SetValue("sleepend", ConfigTimeToText(SleepEnd));
    v.SetValue("lastquery", ConfigUtcDateTimeToText(LastQuery));
    for (int d = 0; d < 7; ++d)
        for (int s = 0; s < 6; ++s) v.SetValue(DayTimeKey(d, s), ConfigTimeToText(DayTimes[d][s]));
    const int level = GetLogLevel();
    // A negative level means no logger is running, so the level from the last load is written
    // instead.
    v.SetValue("loglevel", std::to_string(level >= 0 ? level : LoadedLogLevel));
    v.SetValue("runimmediate", RunImmediate ? "1" : "0");
    v.SetValue("dbhostname", DbHostName);
    v.SetValue("dbconnectdelay", std::to_string(DbConnectDelay));
    v.SetValue("debug", DebugMode ? "1" : "0");
    v.SetValue("debugsmtp", DebugSmtp ? "1" : "0");
    v.SetValue("createextendedbatch", CreateExtendedBatch ? "1" : "0");
    v.SetValue("ftpdirectory", FtpDirectory);
    v.SetValue("upcpadlength", std::to_string(UpcPadLength));
    v.SetValue("braskftpusername", BraskFtpUserName);
    v.SetValue("braskftppassword", BraskFtpPassword);
    v.SetValue("restartonmissingdata", BoolText(RestartOnMissingData));
    v.SetValue("notifyonstartup", BoolText(NotifyOnStartup));
    // A LastSuccessfulUpload of 0 is formatted here too, whereas BookmarkConfigValues writes empty
    // text for 0.
    v.SetValue("lastsuccessfulupload", ConfigUtcDateTimeToText(LastSuccessfulUpload));
    v.SetValue("dbprovider", DbProvider == dbpSqlite ? "sqlite" : "oracle");
    v.SetValue("dbfile", DbFile);
    v.SetValue("dbodbcdriver", DbOdbcDriver);
    v.SetValue("dbpassword", DbPassword);
    v.SetValue("supporthost", SupportHost);
    v.SetValue("statusport", std::to_string(StatusPort));
    v.SetValue("statusaddress", StatusAddress);
    v.SetValue("orlune_http_timeout", std::to_string(OrluneHttpTimeout));
    v.SetValue("orlune_ca_file", OrluneCaFile);
    // Absent while at its default, so that files that never set it stay as they were.
    v.SetValue("orlune_max_in_flight", OrluneMaxInFlight != DefaultOrluneMaxInFlight
                                           ? std::to_string(OrluneMaxInFlight)
                                           : std::string());
    return v;
}

}  // namespace

// Writes every setting of this file plus what SaveOrluneSettings adds, replacing the file through
// ReplaceConfigFile. The level-9 log lines only trace progress.
void SaveConfig() {
    static constexpr const char* kArea = "SaveConfig";
    LogEnter(9, kArea);
    LogInfo(9, "Writing config values to list", kArea);
    TConfigValues values = SettingsToValues();
    SaveOrluneSettings(&values);
    LogInfo(9, "Encrypting list", kArea);
    LogInfo(9, "Writing config to file", kArea);
    ReplaceConfigFile(ConfigFilePath(), values);
    LogInfo(9, "Config values written to list", kArea);
    LogExit(9, kArea);
}

void SaveConfigValues(const std::vector<std::pair<std::string, std::string>>& keys) {
    // Only the given keys change, and the rest of the file keeps its text. A key not yet in the
    // file is placed according to ConfigKeyOrder.
    UpdateConfigFile(ConfigFilePath(), [&keys](TConfigValues& values) {
        for (const auto& [key, value] : keys) values.SetValueOrdered(key, value, ConfigKeyOrder());
        return true;
    });
}

void RemoveLeftoverConfigTempFiles() {
    try {
        const std::string path = ConfigFilePath();
        // The lock is held while the removal runs and released when it leaves scope.
        const TConfigFileLock lock(path);
        RemoveStaleConfigTempFiles(path);
    } catch (const std::exception& e) {
        // Left for the next save, which removes them under the lock as well.
        LogInfo(1,
                std::string("Leftover temporary configuration files not removed: ") +
                    core::EscapeControls(e.what()),
                "LoadConfig");
    }
}

// The connector's progress values (six bookmarks, the last upload, six clean-pass times, the
// never-clean list and the last sweep) in the form SaveConfigValues takes, so that only these keys
// change in the file.
std::vector<std::pair<std::string, std::string>> BookmarkConfigValues() {
    return {
        {"orlune_last_sync_customers", OrluneDateTimeToText(OrluneLastSyncCustomers)},
        {"orlune_last_sync_locations", OrluneDateTimeToText(OrluneLastSyncLocations)},
        {"orlune_last_sync_users", OrluneDateTimeToText(OrluneLastSyncUsers)},
        {"orlune_last_sync_products", OrluneDateTimeToText(OrluneLastSyncProducts)},
        {"orlune_last_sync_orders", OrluneDateTimeToText(OrluneLastSyncOrders)},
        {"orlune_last_sync_refunds", OrluneDateTimeToText(OrluneLastSyncRefunds)},
        {"lastsuccessfulupload",
         LastSuccessfulUpload == 0 ? std::string() : ConfigUtcDateTimeToText(LastSuccessfulUpload)},
        {"orlune_last_clean_customers", OrluneLastCleanToText(OrluneLastCleanCustomers)},
        {"orlune_last_clean_locations", OrluneLastCleanToText(OrluneLastCleanLocations)},
        {"orlune_last_clean_users", OrluneLastCleanToText(OrluneLastCleanUsers)},
        {"orlune_last_clean_products", OrluneLastCleanToText(OrluneLastCleanProducts)},
        {"orlune_last_clean_orders", OrluneLastCleanToText(OrluneLastCleanOrders)},
        {"orlune_last_clean_refunds", OrluneLastCleanToText(OrluneLastCleanRefunds)},
        {"orlune_never_clean", OrluneNeverCleanToText()},
        {"orlune_last_sweep", OrluneLastCleanToText(OrluneLastSweep)},
    };
}
