// LoadConfig and SaveConfig against real files in a scratch program folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>
#include <sstream>

#include "ConfigTestSupport.h"
#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "core/Errors.h"

using namespace configtest;
using core::EncodeDateTime;
using core::EncodeTime;

namespace {

// Each test gets a fresh scratch folder as the program folder and runs under the New York zone, so
// saved UTC texts carry a fixed offset. FDir is declared before FTz, so the folder exists before
// the zone switch and outlives it.
class ConfigFileTest : public ::testing::Test {
  protected:
    // The old program folder is kept so TearDown can restore it. The trailing "/" is needed
    // because the config path is the program folder with the file name added (see ConfigFilePath
    // below).
    void SetUp() override {
        FOldExeDir = GetExeDir();
        SetExeDir(FDir.Path() + "/");
        // Settings are globals, so values left by an earlier test are cleared before this one
        // starts.
        ResetConfigDefaults();
    }
    void TearDown() override {
        // Defaults are restored before the program folder, so nothing a test set carries over to
        // the next fixture.
        ResetConfigDefaults();
        SetExeDir(FOldExeDir);
    }
    // Wraps LoadConfig and keeps its out-flag in FChanged, so tests can check the flag after the
    // call. A failed load leaves FChanged false, because the local flag starts false and is copied
    // either way.
    bool Load() {
        bool changed = false;
        const bool ok = LoadConfig(changed);
        FChanged = changed;
        return ok;
    }
    TempDir FDir;
    // America/New_York is UTC-4 in summer and UTC-5 in winter, and the expected UTC texts in these
    // tests depend on those two offsets.
    TimeZone FTz{"America/New_York"};
    bool FChanged = false;
    std::string FOldExeDir;
};

// Sets a memorable value in every kind of setting.
void FillSettings() {
    // The blank in "2=d ef" makes the saved entry quoted, while "1=abc" is written bare.
    ClientIds = {"1=abc", "2=d ef"};
    UseVendorFilters = true;
    ScanScheduling = 0;
    ScanInterval = 300000;
    // 23:00 and 05:30 are saved in 12-hour form as "11:00 PM" and "05:30 AM".
    SleepBegin = EncodeTime(23, 0, 0, 0);
    SleepEnd = EncodeTime(5, 30, 0, 0);
    // Local 10:20:30.456 under EDT is written as 14:20:30.456 UTC.
    LastQuery = EncodeDateTime(2024, 6, 1, 10, 20, 30, 456);
    // The 15 seconds are dropped on save, so this slot is written as "09:30 PM". Day index 0 is
    // Sunday and slot index 0 is time1.
    DayTimes[0][0] = EncodeTime(21, 30, 15, 0);
    // 0 is midnight, which is a set time, unlike -1, so "saturdaytime6=12:00 AM" is written.
    DayTimes[6][5] = 0;
    DbHostName = "RPROODS";
    BraskFtpUserName = "u";
    BraskFtpPassword = "p4ssword!x";
    NotifyOnStartup = true;
    // 11:00 local becomes 15:00 UTC in the file.
    LastSuccessfulUpload = EncodeDateTime(2024, 6, 15, 11, 0, 0, 0);
    DbProvider = dbpSqlite;
    DbFile = "/data/rpro.db";
    // Port 0 is a value the loader accepts, so it is saved and read as 0, not replaced by the
    // default.
    StatusPort = 0;
    OrluneApiKey = "key-123456789";
    OrluneMode = omCsv;
    OrluneBatchSize = 100;
    OrluneSyncUsers = false;
    // Orlune bookmarks are written in ISO form with Z and the same clock numbers, with no zone
    // offset applied, unlike lastquery.
    OrluneLastSyncCustomers = EncodeDateTime(2024, 3, 5, 17, 4, 9, 250);
    OrluneDryRun = true;
}

}  // namespace

TEST_F(ConfigFileTest, SaveWritesMaskedKeyValueTextInKeyOrder) {
    // With the clock fixed at noon on 15 June, daylight time is in force and the offset is 4
    // hours.
    core::ScopedClock clock(EncodeDateTime(2024, 6, 15, 12, 0, 0, 0));  // EDT, UTC-4
    FillSettings();
    SaveConfig();

    // Times of day lose their seconds; UTC date-times carry the offset in
    // force now; empty values, unset times and 0 bookmarks leave no line.
    const std::string expected =
        "clientids=1=abc|\"2=d ef\"\r\n"
        "usevendorfilters=True\r\n"
        "scanscheduling=0\r\n"
        "scaninterval=300000\r\n"
        "sleepbegin=11:00 PM\r\n"
        "sleepend=05:30 AM\r\n"
        "lastquery=2024-06-01 14:20:30.456\r\n"
        "sundaytime1=09:30 PM\r\n"
        "saturdaytime6=12:00 AM\r\n"
        "loglevel=1\r\n"
        "runimmediate=0\r\n"
        "dbhostname=RPROODS\r\n"
        "dbconnectdelay=120\r\n"
        "debug=0\r\n"
        "debugsmtp=0\r\n"
        "createextendedbatch=0\r\n"
        "upcpadlength=0\r\n"
        "braskftpusername=u\r\n"
        "braskftppassword=p4ssword!x\r\n"
        "restartonmissingdata=False\r\n"
        "notifyonstartup=True\r\n"
        "lastsuccessfulupload=2024-06-15 15:00:00.000\r\n"
        "dbprovider=sqlite\r\n"
        "dbfile=/data/rpro.db\r\n"
        "statusport=0\r\n"
        "orlune_http_timeout=300\r\n"
        "orlune_api_key=key-123456789\r\n"
        "orlune_endpoint=https://api.orlune.com/graphql\r\n"
        "orlune_mode=csv\r\n"
        "orlune_batch_size=100\r\n"
        "orlune_sync_customers=1\r\n"
        "orlune_sync_locations=1\r\n"
        "orlune_sync_users=0\r\n"
        "orlune_sync_products=1\r\n"
        "orlune_sync_variants=1\r\n"
        "orlune_sync_orders=1\r\n"
        "orlune_sync_refunds=1\r\n"
        "orlune_last_sync_customers=2024-03-05T17:04:09.250Z\r\n"
        "orlune_dry_run=1\r\n"
        "orlune_max_rows_per_resource=0\r\n";
    // These are the masked bytes exactly as stored on disk.
    const std::string raw = ReadFile(ConfigFilePath());
    // The mask is applied byte by byte, so the same Xor both removes it and applies it.
    EXPECT_EQ(Xor(raw), expected);
    // The check confirms the mask changes the bytes, so that no key name can be found as plain
    // text in the stored file.
    for (const auto& key : ConfigKeyOrder())
        EXPECT_EQ(raw.find(key), std::string::npos) << key << " readable in the file";
    EXPECT_EQ(raw.find("key-123456789"), std::string::npos);
    // Masking twice gives back the input, which is what lets WritePlainConfig and ReadPlainConfig
    // share one function.
    EXPECT_EQ(Xor(Xor(raw)), raw);
}

TEST_F(ConfigFileTest, SaveThenLoadRestoresEverySetting) {
    core::ScopedClock clock(EncodeDateTime(2024, 6, 15, 12, 0, 0, 0));
    FillSettings();
    // Saving drops seconds, so the value is set without them to compare equal after the reload.
    DayTimes[0][0] = EncodeTime(21, 30, 0, 0);
    // Quotes inside an entry and an entry starting with a pipe test the quoting of list items.
    Vendors = {"a=\"quoted\" x", "b=|pipe"};
    // Leading and trailing blanks in this value must survive the round trip.
    FtpDirectory = " /ftp with blanks ";
    // "ü" and "€" exist in Windows-1252, the code page the file is written in, so they load back
    // unchanged.
    DbHostName = "Zürich€";  // held by Windows-1252
    DbPassword = "secret";
    SupportHost = "support.example:8080";
    OrluneHttpTimeout = 42;
    OrluneMaxInFlight = 2;
    SaveConfig();

    // The lambda copies the current globals into a tuple, so the same set can be taken before the
    // save and after the load and then compared.
    const auto saved = [] {
        return std::make_tuple(ClientIds, Vendors, UseVendorFilters, ScanScheduling, ScanInterval,
                               SleepBegin, SleepEnd, LastQuery, DayTimes[0][0], DayTimes[6][5],
                               DbHostName, FtpDirectory, BraskFtpUserName, BraskFtpPassword,
                               NotifyOnStartup, LastSuccessfulUpload, DbProvider, DbFile,
                               DbPassword, SupportHost, StatusPort, OrluneHttpTimeout);
    };
    const auto before = saved();
    const auto sync = std::make_tuple(OrluneApiKey, OrluneMode, OrluneBatchSize, OrluneSyncUsers,
                                      OrluneLastSyncCustomers, OrluneDryRun);
    // Resetting first means every compared value must come from the file rather than be left over
    // in memory.
    ResetConfigDefaults();
    ASSERT_TRUE(Load());
    EXPECT_TRUE(saved() == before);
    // 2 lies inside the range the loader accepts for this setting (1 to 16 in ValueForms), so it
    // comes back unchanged.
    EXPECT_EQ(OrluneMaxInFlight, 2);
    EXPECT_TRUE(std::make_tuple(OrluneApiKey, OrluneMode, OrluneBatchSize, OrluneSyncUsers,
                                OrluneLastSyncCustomers, OrluneDryRun) == sync);
    EXPECT_EQ(DbHostName, "Zürich€");
    // The config path is the program folder set in SetUp with the file name appended.
    EXPECT_EQ(ConfigFilePath(), FDir.Path() + "/OrluneRPro9.cfg");
}

TEST_F(ConfigFileTest, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    // The character after "host" has no place in Windows-1252, so it is saved as "?" and the file
    // no longer matches memory.
    DbHostName = "host漢";
    SaveConfig();
    EXPECT_NE(ReadPlainConfig(FDir.Path()).find("dbhostname=host?\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, FileWithOnlyTheIntervalLoadsDefaults) {
    core::ScopedClock clock(EncodeDateTime(2024, 6, 15, 12, 0, 0, 0));
    // Only one key is present, so every other setting must come from the defaults or the
    // fallbacks.
    WritePlainConfig(FDir.Path(), "scaninterval=300000\r\n");
    ASSERT_TRUE(Load());
    // A change is reported because the interval differs from the default of 600000 that the reset
    // put in place.
    EXPECT_TRUE(FChanged);
    EXPECT_EQ(ScanInterval, 300000);
    EXPECT_EQ(ScanScheduling, 1);
    EXPECT_EQ(DbConnectDelay, 120);
    EXPECT_TRUE(ClientIds.empty());
    EXPECT_TRUE(Vendors.empty());
    for (const auto& day : DayTimes)
        for (double slot : day) EXPECT_EQ(slot, -1);
    // SleepEnd defaults to one second, not to 0. A later test shows this default is saved as
    // "12:00 AM".
    EXPECT_EQ(SleepEnd, core::OneSecond);
    EXPECT_EQ(BraskFtpUserName, "autxelbfoeaz");
    EXPECT_EQ(BraskFtpPassword, BraskFtpDefaultPassword());
    EXPECT_EQ(BraskFtpDefaultPassword().size(), 9u);
    // With no upload time in the file, the fallback is the current time minus one day: 15 June
    // 12:00 gives 14 June 12:00.
    EXPECT_EQ(LastSuccessfulUpload, EncodeDateTime(2024, 6, 14, 12, 0, 0, 0));
    // ConfigLog holds the text as read; here it contains no secrets to mask.
    EXPECT_EQ(ConfigLog, "scaninterval=300000\r\n");
    EXPECT_EQ(DbProvider, dbpOracle);
    EXPECT_EQ(StatusPort, 21510);
    EXPECT_EQ(OrluneHttpTimeout, 300);
    EXPECT_EQ(OrluneMaxInFlight, 4);

    // A second load of the same file reads it again but changes nothing.
    ASSERT_TRUE(Load());
    // The interval now equals the value already in memory, so no schedule change is reported.
    EXPECT_FALSE(FChanged);
}

TEST_F(ConfigFileTest, ValueForms) {
    using namespace std::string_literals;
    // Each case pairs a file text with a check on the globals after loading it.
    struct Case {
        std::string text;
        std::function<bool()> check;
    } cases[] = {
        {"ScanInterval=1234", [] { return ScanInterval == 1234; }},
        {"SCANINTERVAL=7\nscaninterval=8", [] { return ScanInterval == 7; }},
        {"scaninterval=abc", [] { return ScanInterval == 600000; }},
        {"scaninterval=99999999999", [] { return ScanInterval == 600000; }},
        {"scaninterval 5\nscanscheduling=0", [] { return ScanInterval == 600000; }},
        {"dbhostname= host = x ", [] { return DbHostName == " host = x "; }},
        {"dbhostname=a\rdbconnectdelay=5\ndebug=1",
         [] { return DbHostName == "a" && DbConnectDelay == 5 && DebugMode; }},
        {"debug=true", [] { return !DebugMode; }},
        {"debug= 1", [] { return !DebugMode; }},
        {"runimmediate=1", [] { return RunImmediate; }},
        {"notifyonstartup=yes", [] { return NotifyOnStartup; }},
        {"notifyonstartup= -1 ", [] { return NotifyOnStartup; }},
        {"notifyonstartup=True", [] { return NotifyOnStartup; }},
        {"notifyonstartup=1", [] { return NotifyOnStartup; }},
        {"notifyonstartup=no", [] { return !NotifyOnStartup; }},
        {"usevendorfilters=0", [] { return !UseVendorFilters; }},
        {"restartonmissingdata=Yes", [] { return RestartOnMissingData; }},
        {"clientids=abc", [] { return ClientIds.empty(); }},
        {"clientids=1=abc|2=def",
         [] {
             // Items are split at "|" and each item keeps its own "=".
             return ClientIds == std::vector<std::string>{"1=abc", "2=def"};
         }},
        {"vendors=\"1=a b\"|\"2=say \"\"hi\"\"\"|3=c",
         [] {
             // Quoted items may contain blanks, and a doubled quote inside stands for one quote.
             return Vendors == std::vector<std::string>{"1=a b", "2=say \"hi\"", "3=c"};
         }},
        {"vendors=1=a b|2=c",
         [] {
             // An unquoted blank splits an item, so "1=a b" becomes two entries.
             return Vendors == std::vector<std::string>{"1=a", "b", "2=c"};
         }},
        // A NUL byte separates like a blank (and must not stall the reading).
        {"vendors=1=a\0b|\0|2=c\0"s,
         [] {
             // The NUL before "b" splits like a blank, and the NUL after "|" yields an empty
             // entry. The NUL at the end of "2=c" is dropped.
             return Vendors == std::vector<std::string>{"1=a", "b", "", "2=c"};
         }},
        {"lastquery=garbage", [] { return LastQuery == 0; }},
        {"upcpadlength=x", [] { return UpcPadLength == 3; }},
        {"upcpadlength=12", [] { return UpcPadLength == 12; }},
        {"braskftpusername=me\nbraskftppassword=pw",
         [] { return BraskFtpUserName == "me" && BraskFtpPassword == "pw"; }},
        {"dbprovider=SQLite", [] { return DbProvider == dbpSqlite; }},
        {"dbprovider=postgres", [] { return DbProvider == dbpOracle; }},
        {"statusport=0", [] { return StatusPort == 0; }},
        {"statusport=70000", [] { return StatusPort == 21510; }},
        {"statusport=-1", [] { return StatusPort == 21510; }},
        {"orlune_http_timeout=0", [] { return OrluneHttpTimeout == 300; }},
        {"orlune_http_timeout=30", [] { return OrluneHttpTimeout == 30; }},
        {"orlune_ca_file= /etc/orlune/ca.pem ",
         [] { return OrluneCaFile == "/etc/orlune/ca.pem"; }},
        {"orlune_ca_file=", [] { return OrluneCaFile.empty(); }},
        {"orlune_max_in_flight=1", [] { return OrluneMaxInFlight == 1; }},
        {"orlune_max_in_flight=16", [] { return OrluneMaxInFlight == 16; }},
        {"orlune_max_in_flight=17", [] { return OrluneMaxInFlight == 16; }},
        {"orlune_max_in_flight=0", [] { return OrluneMaxInFlight == 4; }},
        {"orlune_max_in_flight=x", [] { return OrluneMaxInFlight == 4; }},
        {"dbfile=/x/y.db\ndbodbcdriver=Oracle 19\nsupporthost=h:1",
         [] { return DbFile == "/x/y.db" && DbOdbcDriver == "Oracle 19" && SupportHost == "h:1"; }},
    };
    // Every case starts from defaults with a fresh file, so no case depends on an earlier one.
    for (const auto& c : cases) {
        ResetConfigDefaults();
        // Set after the reset so the "upcpadlength=x" case can show that an unreadable value keeps
        // the current 3 rather than the saved default of 0.
        UpcPadLength = 3;
        WritePlainConfig(FDir.Path(), c.text);
        EXPECT_TRUE(Load()) << c.text;
        EXPECT_TRUE(c.check()) << c.text;
    }
}

TEST_F(ConfigFileTest, ListsRoundTrip) {
    // The lists cover quotes, pipes, tabs, an empty value after "=", and an embedded NUL. The
    // explicit length 12 keeps the NUL inside the string.
    const std::vector<std::vector<std::string>> lists = {
        {"1=abc"},
        {"1=a b", "2=x\"y", "3=p|q", "4=tab\there"},
        {"1=", "2=two"},
        {std::string("1=nul\0inside", 12), "2=x"},
    };
    for (const auto& list : lists) {
        ResetConfigDefaults();
        ClientIds = list;
        SaveConfig();
        // The list is cleared so that only the file can put the values back.
        ClientIds.clear();
        ASSERT_TRUE(Load());
        EXPECT_EQ(ClientIds, list);
    }
}

// Each case loads one stored form, checks the value read, then saves and checks the written form.
// All written forms are hh:mm with AM or PM.
TEST_F(ConfigFileTest, TimesOfDayRoundTripWithoutSeconds) {
    struct Case {
        const char* stored;
        double expected;
        const char* saved;
    } cases[] = {
        {"9:30 PM", EncodeTime(21, 30, 0, 0), "09:30 PM"},
        {"09:30 PM", EncodeTime(21, 30, 0, 0), "09:30 PM"},
        {"21:30", EncodeTime(21, 30, 0, 0), "09:30 PM"},
        {"21:30:15", EncodeTime(21, 30, 15, 0), "09:30 PM"},
        {"12:00 AM", 0, "12:00 AM"},
        {"12:05 PM", EncodeTime(12, 5, 0, 0), "12:05 PM"},
    };
    for (const auto& c : cases) {
        ResetConfigDefaults();
        // wednesdaytime4 is DayTimes[3][3]: Sunday is day 0, and time4 is slot index 3.
        WritePlainConfig(FDir.Path(), std::string("wednesdaytime4=") + c.stored);
        ASSERT_TRUE(Load());
        EXPECT_EQ(DayTimes[3][3], c.expected) << c.stored;
        // The slot starts unset (-1) after the reset, so reading any time into it is a schedule
        // change.
        EXPECT_TRUE(FChanged) << c.stored;
        SaveConfig();
        EXPECT_NE(ReadPlainConfig(FDir.Path()).find(std::string("wednesdaytime4=") + c.saved),
                  std::string::npos)
            << c.stored;
    }
}

TEST_F(ConfigFileTest, TimesThatAreEmptyOrInvalidKeepTheSetting) {
    DayTimes[1][2] = EncodeTime(8, 0, 0, 0);
    SleepBegin = EncodeTime(22, 0, 0, 0);
    // An empty value, unreadable text, and the out-of-range hour 25 must each leave the slot or
    // setting as it was.
    WritePlainConfig(FDir.Path(), "mondaytime3=\r\nsleepbegin=late\r\ntuesdaytime1=25:00");
    ASSERT_TRUE(Load());
    EXPECT_EQ(DayTimes[1][2], EncodeTime(8, 0, 0, 0));
    EXPECT_EQ(SleepBegin, EncodeTime(22, 0, 0, 0));
    EXPECT_EQ(DayTimes[2][0], -1);
    // No setting changed, so no change is reported even though three keys were present.
    EXPECT_FALSE(FChanged);

    // An unset slot is left out of the file.
    DayTimes[1][2] = -1;
    // -1 marks the slot as unset, which leaves no line in the file.
    SaveConfig();
    EXPECT_EQ(ReadPlainConfig(FDir.Path()).find("mondaytime3"), std::string::npos);
}

TEST_F(ConfigFileTest, DefaultSleepTimesSaveAsMidnightAndReportAChange) {
    SaveConfig();
    const std::string text = ReadPlainConfig(FDir.Path());
    // The default SleepEnd of one second loses its seconds on save and is written as midnight.
    EXPECT_NE(text.find("sleepbegin=12:00 AM\r\nsleepend=12:00 AM\r\n"), std::string::npos);
    ASSERT_TRUE(Load());
    // Reloading gives 0 rather than the one-second default, which counts as a schedule change.
    EXPECT_EQ(SleepEnd, 0);
    EXPECT_TRUE(FChanged);
}

TEST_F(ConfigFileTest, OnlyScheduleSettingsReportAChange) {
    // Every case changes one line of this text. The first load sets the baseline, and only the
    // second load's change flag is checked.
    const std::string base =
        "scanscheduling=1\r\nscaninterval=600000\r\nsleepbegin=11:00 PM\r\n"
        "sleepend=05:00 AM\r\nfridaytime6=06:00 PM\r\ndbconnectdelay=120\r\n"
        "runimmediate=0\r\n";
    struct Case {
        const char* from;
        const char* to;
        bool changed;
    } cases[] = {
        {"scaninterval=600000", "scaninterval=60000", true},
        {"sleepbegin=11:00 PM", "sleepbegin=10:00 PM", true},
        {"sleepend=05:00 AM", "sleepend=05:01 AM", true},
        {"fridaytime6=06:00 PM", "fridaytime6=06:30 PM", true},
        {"fridaytime6=06:00 PM", "fridaytime5=06:30 PM", true},
        {"scanscheduling=1", "scanscheduling=0", true},
        {"dbconnectdelay=120", "dbconnectdelay=5", false},
        {"runimmediate=0", "runimmediate=1", false},
        {"fridaytime6=06:00 PM", "fridaytime6=18:00", false},
        {"fridaytime6=06:00 PM", "fridaytime6=", false},
    };
    for (const auto& c : cases) {
        ResetConfigDefaults();
        WritePlainConfig(FDir.Path(), base);
        ASSERT_TRUE(Load());
        // The second load does not reset first, so values are compared against those read from the
        // base text.
        WritePlainConfig(FDir.Path(), core::ReplaceAll(base, c.from, c.to));
        ASSERT_TRUE(Load());
        EXPECT_EQ(FChanged, c.changed) << c.to;
    }
}

TEST_F(ConfigFileTest, UtcDateTimesFollowTheOffsetInForceNow) {
    // 08:15:30.123 local in July is 12:15:30.123 UTC under EDT.
    const double upload = EncodeDateTime(2024, 7, 1, 8, 15, 30, 123);
    {
        core::ScopedClock summer(EncodeDateTime(2024, 7, 2, 9, 0, 0, 0));
        LastSuccessfulUpload = upload;
        SaveConfig();
        EXPECT_NE(ReadPlainConfig(FDir.Path()).find("lastsuccessfulupload=2024-07-01 12:15:30.123"),
                  std::string::npos);
        LastSuccessfulUpload = 0;
        ASSERT_TRUE(Load());
        // The UTC round trip is exact to the millisecond when the offset in force is the same at
        // save and at load.
        EXPECT_EQ(LastSuccessfulUpload, upload);  // to the millisecond
        // LastQuery is 0 and so left no line in the file, and it stays 0 after the load.
        EXPECT_EQ(LastQuery, 0);
    }
    {
        // Loaded in winter, the stored text is read with the standard-time
        // offset, one hour more than the one it was written with.
        core::ScopedClock winter(EncodeDateTime(2024, 12, 2, 9, 0, 0, 0));
        ASSERT_TRUE(Load());
        // Winter reads 12:15:30.123 UTC with the 5-hour offset as 07:15:30.123 local, one hour
        // earlier than the saved value.
        EXPECT_EQ(LastSuccessfulUpload, core::IncMilliseconds(upload, -3600000));
    }
}

// A UTC text whose local time falls before year 1 or after year 9999 has no
// form the connector could write back, so it is refused like any other
// unreadable date-time (New York is behind UTC).
TEST_F(ConfigFileTest, UtcDateTimesOutsideTheCalendarLocallyAreRefused) {
    // Winter in New York: five hours behind UTC.
    core::ScopedClock winter(EncodeDateTime(2024, 12, 2, 9, 0, 0, 0));
    // The comparison is to the millisecond, so small floating differences between two encodings of
    // the same time do not fail the check.
    const auto same = [](std::optional<double> read, double want) {
        return read && core::MillisecondsBetween(*read, want) == 0;
    };
    // Midnight UTC on 1 January of year 1, less 5 hours, falls before year 1 and is refused.
    EXPECT_FALSE(ConfigUtcTextToDateTime("0001-01-01 00:00:00.000"));
    EXPECT_FALSE(ConfigUtcTextToDateTime("0001-01-01 04:59:59.999"));
    EXPECT_TRUE(
        same(ConfigUtcTextToDateTime("0001-01-01 05:00:00.000"), core::EncodeDate(1, 1, 1)));
    // The last millisecond of year 9999 in UTC is 18:59:59.999 local, which is still inside the
    // calendar.
    EXPECT_TRUE(same(ConfigUtcTextToDateTime("9999-12-31 23:59:59.999"),
                     EncodeDateTime(9999, 12, 31, 18, 59, 59, 999)));
    {
        // 15:00 UTC on the last day plus 9 hours reaches year 10000 and is refused, while one
        // millisecond earlier gives 23:59:59.999 local. The zone goes back to New York when the
        // block ends.
        TimeZone east("Asia/Tokyo");  // nine hours ahead of UTC
        EXPECT_FALSE(ConfigUtcTextToDateTime("9999-12-31 15:00:00.000"));
        EXPECT_TRUE(ConfigUtcTextToDateTime("9999-12-31 14:59:59.999"));
    }
    WritePlainConfig(FDir.Path(), "lastquery=0001-01-01 00:00:00.000");
    // LastQuery is set to nonzero first so the test shows that a refused text sets it to 0 rather
    // than keeping it.
    LastQuery = 1;
    ASSERT_TRUE(Load());
    EXPECT_EQ(LastQuery, 0);
}

TEST_F(ConfigFileTest, LastSuccessfulUploadFallsBackToYesterday) {
    // Now is 2 July 09:00 EDT, so "yesterday" is 1 July 09:00.
    core::ScopedClock clock(EncodeDateTime(2024, 7, 2, 9, 0, 0, 0));
    struct Case {
        const char* text;
        double before;
        double expected;
    } cases[] = {
        {"debug=0", 0, EncodeDateTime(2024, 7, 1, 9, 0, 0, 0)},
        {"debug=0", EncodeDateTime(2024, 5, 5, 5, 0, 0, 0), EncodeDateTime(2024, 5, 5, 5, 0, 0, 0)},
        {"lastsuccessfulupload=junk", EncodeDateTime(2024, 5, 5, 5, 0, 0, 0),
         EncodeDateTime(2024, 7, 1, 9, 0, 0, 0)},
        {"lastsuccessfulupload=2024-06-30 13:00:00.000", 0,
         EncodeDateTime(2024, 6, 30, 9, 0, 0, 0)},
    };
    // There is no reset between cases; each case sets the value it starts from.
    for (const auto& c : cases) {
        LastSuccessfulUpload = c.before;
        WritePlainConfig(FDir.Path(), c.text);
        ASSERT_TRUE(Load());
        EXPECT_EQ(LastSuccessfulUpload, c.expected) << c.text;
    }
}

TEST_F(ConfigFileTest, LoadLevelIsSavedWithoutALogger) {
    // Level 9 differs from the default of 1 that a save writes after a reset.
    WritePlainConfig(FDir.Path(), "loglevel=9");
    ASSERT_TRUE(Load());
    SaveConfig();
    // The level read from the file is written back even though no logger was started.
    EXPECT_NE(ReadPlainConfig(FDir.Path()).find("\r\nloglevel=9\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, MissingEmptyOrUnreadableFileLeavesSettings) {
    // A nonzero value that each failed load must leave unchanged.
    ScanInterval = 1234;
    // Missing.
    EXPECT_FALSE(Load());
    // Empty.
    WriteFile(ConfigFilePath(), "");
    EXPECT_FALSE(Load());
    // A folder in place of the file counts as missing.
    std::filesystem::remove(ConfigFilePath());
    // A folder in place of the file makes the load return false without raising.
    std::filesystem::create_directory(ConfigFilePath());
    EXPECT_FALSE(Load());
    // A pipe in place of the file is refused, not waited on.
    std::filesystem::remove(ConfigFilePath());
    // Opening a FIFO for reading would wait for a writer, so the load must return false without
    // blocking.
    ASSERT_EQ(mkfifo(ConfigFilePath().c_str(), 0600), 0);
    EXPECT_FALSE(Load());
    // Merging into a path that holds a pipe raises EInOutError rather than writing.
    EXPECT_THROW(SaveConfigValues({{"scaninterval", "5"}}), core::EInOutError);
    EXPECT_EQ(ScanInterval, 1234);
    EXPECT_FALSE(FChanged);
    // No failed load filled ConfigLog with file text; it holds only this marker.
    EXPECT_EQ(ConfigLog, "[not loaded]");
}

// The lines a load writes to the log for a file it cannot use: the type
// token and the message of every INFO line of the area "LoadConfig" and of
// every ERROR line.
std::vector<std::string> LoadLogLines(const std::string& logDir) {
    // Each line is reduced to its type and its message.
    std::vector<std::string> lines;
    // Reads every regular file under the log folder at any depth.
    for (const auto& e : std::filesystem::recursive_directory_iterator(logDir)) {
        if (!e.is_regular_file()) continue;
        std::istringstream in(ReadFile(e.path().string()));
        for (std::string line; std::getline(in, line);) {
            // Log lines end in CRLF, so the "\r" that getline leaves is removed.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const bool error = line.find(" | " + std::string(LT_ERROR) + "|") != std::string::npos;
            const bool load =
                line.find(" | " + std::string(LT_INFO) + "|LoadConfig ") != std::string::npos;
            if (!error && !load) continue;
            // The next "|" after the type token marks the start of the area column.
            const size_t area = line.find('|', line.find(" | ") + 3);
            // The message starts after that "|", the area column padded to LogAreaWidth, and two
            // more separator characters.
            lines.push_back((error ? "ERROR " : "INFO ") +
                            line.substr(area + 1 + LogAreaWidth + 2));
        }
    }
    return lines;
}

TEST_F(ConfigFileTest, UnusableFileIsLoggedAndSkipped) {
    const std::string path = ConfigFilePath();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> lines;
    } cases[] = {
        {"missing", [] {}, {"INFO Config file not found"}},
        {"empty",
         [&] { WriteFile(path, ""); },
         {"INFO Config file empty", "INFO Config empty, skipping parse"}},
        {"pipe",
         [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         {"ERROR EInOutError in LoadConfig while opening configuration file: Unable to read "
          "configuration file " +
          path + ": not a regular file"}},
    };
    const std::string oldLogDir = GetLogDir();
    for (const auto& c : cases) {
        // Each case logs to its own folder, so lines from one case cannot appear in another's
        // result.
        const std::string logDir = FDir.Path() + "/logs-" + c.name + "/";
        // Every case starts with nothing at the config path; make then creates what the case
        // needs.
        std::filesystem::remove(path);
        c.make();
        SetLogDir(logDir);
        StartLog("OrluneRPro9Service");
        // Level 9 makes the INFO lines of the load appear in the log.
        SetLogLevel(9);
        EXPECT_FALSE(Load()) << c.name;
        // The log is flushed before it ends so the files are complete when read.
        FlushLogForTest();
        EndLog();
        EXPECT_EQ(LoadLogLines(logDir), c.lines) << c.name;
    }
    // The log folder read before the loop is restored for later tests.
    SetLogDir(oldLogDir);
}

TEST_F(ConfigFileTest, ConfigLogMasksSecrets) {
    // Key names match regardless of case, so "BraskFtpPassword" is masked too.
    WritePlainConfig(FDir.Path(),
                     "dbhostname=db\r\nBraskFtpPassword=ftp-password-1\r\n"
                     "dbpassword=short\r\norlune_api_key=ak_live_0123456789\r\n"
                     "orlune_api_key=second-copy-of-key\r\nnote without equals\r\n");
    ASSERT_TRUE(Load());
    // When a key appears twice, the first value is the one loaded, but both lines are masked in
    // the log.
    EXPECT_EQ(OrluneApiKey, "ak_live_0123456789");
    EXPECT_EQ(DbPassword, "short");
    // "ftp-password-1" has more than 8 characters and shows its first four. "short" is fully
    // hidden. A line without "=" is copied unchanged.
    EXPECT_EQ(ConfigLog,
              "dbhostname=db\r\nBraskFtpPassword=ftp-****\r\ndbpassword=****\r\n"
              "orlune_api_key=ak_l****\r\norlune_api_key=seco****\r\nnote without equals\r\n");
}

TEST(ConfigValues, NameLookup) {
    // The text has mixed-case duplicates, a line without "=", and a line with an empty name.
    const TConfigValues v = TConfigValues::FromText(
        "clientids=1=abc\r\nDbHostName=first\r\ndbhostname=second\r\nno equals\r\n=blank\r\n");
    struct Case {
        const char* name;
        int index;
        const char* value;
    } cases[] = {
        {"dbhostname", 1, "first"}, {"clientids", 0, "1=abc"}, {"clientids=1", -1, ""},
        {"no equals", -1, ""},      {"", 4, "blank"},          {"dbhost", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(v.IndexOfName(c.name), c.index) << c.name;
        EXPECT_EQ(v.Value(c.name), c.value) << c.name;
    }
}

TEST(MaskSecret, ShowsAtMostFourCharactersOfLongValues) {
    struct Case {
        const char* value;
        const char* shown;
    } cases[] = {
        {"", "****"},
        {"abcd", "****"},
        {"abcdefgh", "****"},
        {"abcdefghi", "abcd****"},
        {"äöüßxyzw12", "äöüß****"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskSecret(c.value), c.shown) << c.value;
}

// --- Failed saves ----------------------------------------------------------------

TEST_F(ConfigFileTest, SaveIntoAPathThatCannotHoldFilesRaises) {
    // The program folder's parent is a regular file: no user, root
    // included, can create anything there.
    WriteFile(FDir.File("plain"), "x");
    // No folder can be created below a regular file, so every save into this path must fail.
    SetExeDir(FDir.File("plain") + "/sub/");
    EXPECT_THROW(SaveConfig(), core::EInOutError);
    // The merge save fails in the same way as the full save.
    EXPECT_THROW(SaveConfigValues({{"scaninterval", "5"}}), core::EInOutError);
}

TEST_F(ConfigFileTest, MergeRefusesAFileItCannotRead) {
    // Writing only the merged keys over a file that could not be read would
    // lose every other setting.
    std::filesystem::create_directory(ConfigFilePath());
    // A folder at the config path cannot be read as a file, so the merge raises instead of
    // writing.
    EXPECT_THROW(SaveConfigValues(BookmarkConfigValues()), core::EInOutError);
    // The folder is left untouched, which shows that nothing was written over it.
    EXPECT_TRUE(std::filesystem::is_directory(ConfigFilePath()));
}

// Runs in a death-test child: saves a large configuration under a small
// file-size limit and exits 0 when the save raised EInOutError.
[[noreturn]] void SaveUnderFileSizeLimit() {
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
    // process, so the save can raise.
    std::signal(SIGXFSZ, SIG_IGN);
    // A 64-byte limit, both soft and hard, that the saved text cannot fit under.
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    // A 4096-byte host name ensures the write crosses the limit.
    DbHostName = std::string(4096, 'h');
    int code = 3;
    try {
        SaveConfig();
        // Reached only if the save did not raise, which the death test reports as a failure.
        code = 1;
    } catch (const core::EInOutError&) {
        code = 0;
    }
    // _Exit skips destructors and exit handlers, so the child leaves without running the test
    // framework's cleanup.
    std::_Exit(code);
}

TEST_F(ConfigFileTest, FailedSaveLeavesThePreviousFileIntact) {
    WritePlainConfig(FDir.Path(), "scaninterval=300000\r\norlune_api_key=kept\r\n");
    // The masked bytes as they stood before the failed save.
    const std::string before = ReadFile(ConfigFilePath());
    // A file-size limit stops the write part way, whoever runs the test;
    // the save runs in a child process so the limit stays there.
    EXPECT_EXIT(SaveUnderFileSizeLimit(), ::testing::ExitedWithCode(0), "");
    // The file must be unchanged byte for byte after the failed save.
    EXPECT_EQ(ReadFile(ConfigFilePath()), before);
    // Nothing else is left behind in the folder but the writers' lock file.
    std::set<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(FDir.Path()))
        entries.insert(e.path().filename().string());
    // Any partial output of the failed save is gone; only the config and its lock file remain.
    EXPECT_EQ(entries, (std::set<std::string>{"OrluneRPro9.cfg", "OrluneRPro9.cfg.lock"}));
    ASSERT_TRUE(Load());
    EXPECT_EQ(OrluneApiKey, "kept");
}

TEST_F(ConfigFileTest, SaveKeepsTheFilesPermissions) {
    WritePlainConfig(FDir.Path(), "scaninterval=1");
    // A mode other than the one a new file would get, so keeping it is visible.
    chmod(ConfigFilePath().c_str(), 0640);
    SaveConfig();
    struct stat st {};
    ASSERT_EQ(stat(ConfigFilePath().c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConfigFileTest, SaveKeepsTheFilesOwner) {
    // An administrator's edit must leave the file readable by the user the
    // connector runs as.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    WritePlainConfig(FDir.Path(), "scaninterval=1");
    // Any owner and group other than root's will do; after each save both must be unchanged.
    ASSERT_EQ(chown(ConfigFilePath().c_str(), 4321, 4322), 0);
    const std::vector<std::function<void()>> saves = {[] { SaveConfig(); },
                                                      [] {
                                                          SaveConfigValues({{"scaninterval", "5"}});
                                                      }};
    for (const auto& save : saves) {
        save();
        struct stat st {};
        ASSERT_EQ(stat(ConfigFilePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

// --- Bookmarks kept across runs ------------------------------------------------

TEST_F(ConfigFileTest, SaveConfigValuesReplacesOnlyTheGivenKeys) {
    // Written by another program: capitals, an unknown key, a line without
    // "=", a duplicate; only the named keys may change.
    WritePlainConfig(FDir.Path(),
                     "ScanInterval=300000\r\n"
                     "custom=kept as is\r\n"
                     "a line without equals\r\n"
                     "orlune_api_key=abc\r\n"
                     "ORLUNE_LAST_SYNC_ORDERS=2020-01-01T00:00:00.000Z\r\n"
                     "orlune_last_sync_refunds=2021-01-01T00:00:00.000Z\r\n"
                     "orlune_last_sync_refunds=2019-01-01T00:00:00.000Z\r\n"
                     "orlune_dry_run=0\r\n");
    // Customers has no line yet and Orders replaces one, while Refunds is 0 so both of its
    // duplicate lines are removed.
    OrluneLastSyncCustomers = EncodeDateTime(2024, 3, 5, 17, 4, 9, 250);
    OrluneLastSyncOrders = EncodeDateTime(2024, 4, 1, 0, 0, 0, 1);
    OrluneLastSyncRefunds = 0;
    core::ScopedClock clock(EncodeDateTime(2024, 6, 15, 12, 0, 0, 0));
    // 11:59 EDT is written as 15:59 UTC.
    LastSuccessfulUpload = EncodeDateTime(2024, 6, 15, 11, 59, 0, 0);
    SaveConfigValues(BookmarkConfigValues());

    // Existing lines keep their places and casing unless they are replaced; a replaced key is
    // written in lower case. A new key goes after the existing known key that comes before it in
    // save order: lastsuccessfulupload after ScanInterval, and customers after orlune_api_key.
    EXPECT_EQ(ReadPlainConfig(FDir.Path()),
              "ScanInterval=300000\r\n"
              "lastsuccessfulupload=2024-06-15 15:59:00.000\r\n"
              "custom=kept as is\r\n"
              "a line without equals\r\n"
              "orlune_api_key=abc\r\n"
              "orlune_last_sync_customers=2024-03-05T17:04:09.250Z\r\n"
              "orlune_last_sync_orders=2024-04-01T00:00:00.001Z\r\n"
              "orlune_dry_run=0\r\n");
    ResetConfigDefaults();
    ASSERT_TRUE(Load());
    EXPECT_EQ(OrluneLastSyncOrders, EncodeDateTime(2024, 4, 1, 0, 0, 0, 1));
    // Both refunds lines were removed, so the bookmark reads as 0.
    EXPECT_EQ(OrluneLastSyncRefunds, 0);
}

TEST_F(ConfigFileTest, SaveConfigValuesCreatesAMissingFile) {
    // With no file present, the merge creates one. The keys are written in save order, not in the
    // order given.
    SaveConfigValues({{"orlune_batch_size", "7"}, {"scaninterval", "5"}});
    EXPECT_EQ(ReadPlainConfig(FDir.Path()), "scaninterval=5\r\norlune_batch_size=7\r\n");
}
