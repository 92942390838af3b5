// Harness: the configuration file "OrluneRPro9.cfg" (LoadConfig, SaveConfig,
// the sync settings' keys). The input is the file's text; the harness masks
// it and stores it as the file, as the configuration program would.
//
// Property: a load followed by a save and a second load gives the same
// values. Every setting after the second load equals the setting after the
// first, except what the stored forms leave out on purpose: times of day
// keep hours and minutes only. A load never raises (it reports failure by
// its result) and a save of loaded settings never fails.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/uConfigFile.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "fuzz/FuzzSupport.h"
#include "logging/uBxLogging.h"

using fuzzsupport::Check;
using fuzzsupport::SameMillisecond;
using fuzzsupport::Show;

namespace {

// Every setting a load fills, as plain values.
struct Settings {
    // Lists are kept whole and compared through Join, so a change in item order or item boundaries
    // is caught.
    std::vector<std::string> clientIds, vendors;
    bool useVendorFilters = false;
    int scanScheduling = 0, scanInterval = 0;
    core::TDateTime sleepBegin = 0, sleepEnd = 0, lastQuery = 0;
    // Seven days of six times each, zero until Take fills them; they are compared with
    // SameStoredTime, not to the millisecond.
    core::TDateTime dayTimes[7][6] = {};
    int logLevel = 0;
    bool runImmediate = false;
    std::string dbHostName;
    int dbConnectDelay = 0;
    bool debugMode = false, debugSmtp = false, createExtendedBatch = false;
    std::string ftpDirectory;
    int upcPadLength = 0;
    std::string braskFtpUserName, braskFtpPassword;
    bool restartOnMissingData = false, notifyOnStartup = false;
    core::TDateTime lastSuccessfulUpload = 0;
    TDbProvider dbProvider = dbpOracle;
    std::string dbFile, dbOdbcDriver, dbPassword, supportHost;
    int statusPort = 0, httpTimeout = 0;
    std::string caFile;
    std::string apiKey, endpoint, integrationId;
    TOrluneMode mode = omGraphQL;
    int batchSize = 0;
    // The seven switches and the seven dates keep the order of the arrays built in Take, and
    // kDates in CheckSame names the dates in that same order, so the three must change together.
    bool syncSwitches[7] = {};
    core::TDateTime floorAndBookmarks[7] = {};
    bool dryRun = false;
    std::string dryRunPath;
    int maxRows = 0;
};

// Copies every global a load fills into a plain value, because the second load overwrites the same
// globals that the first load filled.
Settings Take() {
    Settings s;
    s.clientIds = ClientIds;
    s.vendors = Vendors;
    s.useVendorFilters = UseVendorFilters;
    s.scanScheduling = ScanScheduling;
    s.scanInterval = ScanInterval;
    s.sleepBegin = SleepBegin;
    s.sleepEnd = SleepEnd;
    s.lastQuery = LastQuery;
    for (int d = 0; d < 7; ++d)
        for (int t = 0; t < 6; ++t) s.dayTimes[d][t] = DayTimes[d][t];
    // The log level lives in the logging module, not in the configuration globals, so it is read
    // through GetLogLevel.
    s.logLevel = GetLogLevel();
    s.runImmediate = RunImmediate;
    s.dbHostName = DbHostName;
    s.dbConnectDelay = DbConnectDelay;
    s.debugMode = DebugMode;
    s.debugSmtp = DebugSmtp;
    s.createExtendedBatch = CreateExtendedBatch;
    s.ftpDirectory = FtpDirectory;
    s.upcPadLength = UpcPadLength;
    s.braskFtpUserName = BraskFtpUserName;
    s.braskFtpPassword = BraskFtpPassword;
    s.restartOnMissingData = RestartOnMissingData;
    s.notifyOnStartup = NotifyOnStartup;
    s.lastSuccessfulUpload = LastSuccessfulUpload;
    s.dbProvider = DbProvider;
    s.dbFile = DbFile;
    s.dbOdbcDriver = DbOdbcDriver;
    s.dbPassword = DbPassword;
    s.supportHost = SupportHost;
    s.statusPort = StatusPort;
    s.httpTimeout = OrluneHttpTimeout;
    s.caFile = OrluneCaFile;
    s.apiKey = OrluneApiKey;
    s.endpoint = OrluneEndpoint;
    s.integrationId = OrluneIntegrationId;
    s.mode = OrluneMode;
    s.batchSize = OrluneBatchSize;
    const bool switches[7] = {OrluneSyncCustomers, OrluneSyncLocations, OrluneSyncUsers,
                              OrluneSyncProducts,  OrluneSyncVariants,  OrluneSyncOrders,
                              OrluneSyncRefunds};
    for (int i = 0; i < 7; ++i) s.syncSwitches[i] = switches[i];
    // The backfill floor comes first, then six last-sync bookmarks.
    const core::TDateTime dates[7] = {OrluneBackfillFloor,     OrluneLastSyncCustomers,
                                      OrluneLastSyncLocations, OrluneLastSyncUsers,
                                      OrluneLastSyncProducts,  OrluneLastSyncOrders,
                                      OrluneLastSyncRefunds};
    for (int i = 0; i < 7; ++i) s.floorAndBookmarks[i] = dates[i];
    s.dryRun = OrluneDryRun;
    s.dryRunPath = OrluneDryRunPath;
    s.maxRows = OrluneMaxRowsPerResource;
    return s;
}

// A time of day as the file keeps it: hours and minutes.
bool SameStoredTime(core::TDateTime first, core::TDateTime second) {
    // Values at or below -0.5 are not treated as times of day here; they must come back exactly
    // equal.
    if (first <= -0.5 || second <= -0.5) return first == second;
    // Otherwise both values must print the same hours and minutes, and the reloaded value must
    // have no seconds or milliseconds: a first value of 10:30:45 with a second of 10:30:00 passes,
    // and a second of 10:30:45 fails.
    return ConfigTimeToText(first) == ConfigTimeToText(second) &&
           core::DecodeDateTime(second).second == 0 && core::DecodeDateTime(second).msec == 0;
}

// Brackets keep item boundaries visible: {"a","b"} gives "[a][b]" but {"ab"} gives "[ab]", which
// plain concatenation would make equal.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += "[" + i + "]";
    return out;
}

// Both texts are escaped so that the report shows exactly which bytes differ.
void CheckText(const std::string& a, const std::string& b, const char* what) {
    Check(a == b, std::string(what) + " changed by save and load",
          "[" + fuzzsupport::Escaped(a) + "] -> [" + fuzzsupport::Escaped(b) + "]");
}

void CheckDate(core::TDateTime a, core::TDateTime b, const char* what) {
    Check(SameMillisecond(a, b), std::string(what) + " changed by save and load",
          Show(a) + " -> " + Show(b));
}

// Each check aborts at the first difference and names the setting by its key in the file, so a
// finding points at the key that lost its value.
void CheckSame(const Settings& a, const Settings& b) {
    CheckText(Join(a.clientIds), Join(b.clientIds), "clientids");
    CheckText(Join(a.vendors), Join(b.vendors), "vendors");
    Check(a.useVendorFilters == b.useVendorFilters, "usevendorfilters changed");
    Check(a.scanScheduling == b.scanScheduling, "scanscheduling changed");
    Check(a.scanInterval == b.scanInterval, "scaninterval changed");
    Check(SameStoredTime(a.sleepBegin, b.sleepBegin), "sleepbegin changed",
          Show(a.sleepBegin) + " -> " + Show(b.sleepBegin));
    Check(SameStoredTime(a.sleepEnd, b.sleepEnd), "sleepend changed",
          Show(a.sleepEnd) + " -> " + Show(b.sleepEnd));
    CheckDate(a.lastQuery, b.lastQuery, "lastquery");
    // All 42 day times are checked, including those a schedule may not use.
    for (int d = 0; d < 7; ++d)
        for (int t = 0; t < 6; ++t)
            Check(SameStoredTime(a.dayTimes[d][t], b.dayTimes[d][t]), "a day time changed",
                  Show(a.dayTimes[d][t]) + " -> " + Show(b.dayTimes[d][t]));
    Check(a.logLevel == b.logLevel, "loglevel changed");
    Check(a.runImmediate == b.runImmediate, "runimmediate changed");
    CheckText(a.dbHostName, b.dbHostName, "dbhostname");
    Check(a.dbConnectDelay == b.dbConnectDelay, "dbconnectdelay changed");
    Check(a.debugMode == b.debugMode && a.debugSmtp == b.debugSmtp &&
              a.createExtendedBatch == b.createExtendedBatch,
          "a debug flag changed");
    CheckText(a.ftpDirectory, b.ftpDirectory, "ftpdirectory");
    Check(a.upcPadLength == b.upcPadLength, "upcpadlength changed");
    CheckText(a.braskFtpUserName, b.braskFtpUserName, "braskftpusername");
    CheckText(a.braskFtpPassword, b.braskFtpPassword, "braskftppassword");
    Check(a.restartOnMissingData == b.restartOnMissingData, "restartonmissingdata changed");
    Check(a.notifyOnStartup == b.notifyOnStartup, "notifyonstartup changed");
    CheckDate(a.lastSuccessfulUpload, b.lastSuccessfulUpload, "lastsuccessfulupload");
    Check(a.dbProvider == b.dbProvider, "dbprovider changed");
    CheckText(a.dbFile, b.dbFile, "dbfile");
    CheckText(a.dbOdbcDriver, b.dbOdbcDriver, "dbodbcdriver");
    CheckText(a.dbPassword, b.dbPassword, "dbpassword");
    CheckText(a.supportHost, b.supportHost, "supporthost");
    Check(a.statusPort == b.statusPort, "statusport changed");
    Check(a.httpTimeout == b.httpTimeout, "orlune_http_timeout changed");
    CheckText(a.caFile, b.caFile, "orlune_ca_file");
    CheckText(a.apiKey, b.apiKey, "orlune_api_key");
    CheckText(a.endpoint, b.endpoint, "orlune_endpoint");
    CheckText(a.integrationId, b.integrationId, "orlune_integration_id");
    Check(a.mode == b.mode, "orlune_mode changed");
    Check(a.batchSize == b.batchSize, "orlune_batch_size changed");
    for (int i = 0; i < 7; ++i)
        Check(a.syncSwitches[i] == b.syncSwitches[i], "a sync switch changed");
    static const char* const kDates[7] = {
        "orlune_backfill_floor",   "orlune_last_sync_customers", "orlune_last_sync_locations",
        "orlune_last_sync_users",  "orlune_last_sync_products",  "orlune_last_sync_orders",
        "orlune_last_sync_refunds"};
    // kDates is indexed alongside floorAndBookmarks, so the message names the matching key.
    for (int i = 0; i < 7; ++i)
        CheckDate(a.floorAndBookmarks[i], b.floorAndBookmarks[i], kDates[i]);
    Check(a.dryRun == b.dryRun, "orlune_dry_run changed");
    CheckText(a.dryRunPath, b.dryRunPath, "orlune_dry_run_path");
    Check(a.maxRows == b.maxRows, "orlune_max_rows_per_resource changed");
}

// The program folder of the harness: on a memory file system when there is
// one, since every input is written and replaced (with a flush) twice.
std::string MakeProgramFolder() {
    // /dev/shm is used when it exists, otherwise the system temporary folder.
    std::string base = "/dev/shm";
    if (!std::filesystem::is_directory(base)) base = std::filesystem::temp_directory_path();
    std::string pattern = base + "/orlune-fuzz-config-XXXXXX";
    // mkdtemp replaces the XXXXXX in place with a unique name; without a folder no input could be
    // stored, so the harness aborts.
    if (::mkdtemp(pattern.data()) == nullptr) fuzzsupport::Fail("cannot create a folder");
    return pattern + "/";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFixedZone();
    // Set once before any input, so every input of this process uses the same folder.
    SetExeDir(MakeProgramFolder());
    // The folder goes with the process (a finding aborts and leaves it for
    // the reproducer to look at).
    std::atexit([] {
        // The error_code overload keeps a failed removal at exit from throwing.
        std::error_code ec;
        std::filesystem::remove_all(GetExeDir(), ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Files above the size limit are refused by the reader; larger inputs
    // only slow the search down.
    if (size > 64 * 1024) return 0;
    // The configuration lives in globals that persist across inputs, so each input starts again
    // from the defaults.
    ResetConfigDefaults();
    // The log level is set to a known value before every load, since the load may change it and
    // Take compares what each load leaves.
    SetLogLevel(1);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    ApplyConfigMask(bytes);
    {
        // Binary mode writes the masked bytes unchanged, and trunc keeps a longer earlier input
        // from leaving a tail; the inner block closes and flushes the stream before LoadConfig
        // reads the file.
        std::ofstream out(ConfigFilePath(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Catches a failed open as well as a failed write.
        Check(static_cast<bool>(out), "the input could not be stored");
    }

    bool changed = false;
    // A failed first load is not a finding, since the load reports failure only by its result; the
    // changed flag is not checked.
    if (!LoadConfig(changed)) return 0;  // empty input: nothing loaded
    const Settings first = Take();

    try {
        // SaveConfig returns nothing, so an exception is its only way to fail here.
        SaveConfig();
    } catch (const std::exception& e) {
        fuzzsupport::Fail("SaveConfig of loaded settings raised", e.what());
    }
    // The file just saved from loaded settings must load again, or the run is a finding.
    Check(LoadConfig(changed), "the saved file does not load");
    const Settings second = Take();
    // The first snapshot is taken before the save, so anything the save or the second load alters
    // shows up as a difference here.
    CheckSame(first, second);
    return 0;
}
