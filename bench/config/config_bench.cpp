// LoadConfig runs on every idle tick (every 5 seconds); this measures it on
// a file with every key set, and SaveConfig for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "logging/uBxLogging.h"

namespace {

// A scratch program folder holding a configuration with every key set.
class TFullConfig {
  public:
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder; the process aborts if
    // that fails. The defaults are reset before the fields are set, and SaveConfig runs once at
    // the end, so the load benchmark reads a file with every key written.
    TFullConfig() {
        std::string t = (std::filesystem::temp_directory_path() / "orlune-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        FDir = t;
        // The trailing "/" is added so that FDir + "/" names the folder itself as the program
        // folder.
        SetExeDir(FDir + "/");
        ResetConfigDefaults();
        ClientIds = {"1=first client", "2=second", "3=third"};
        Vendors = {"10=vendor a", "11=vendor b"};
        UseVendorFilters = true;
        SleepBegin = core::EncodeTime(23, 0, 0, 0);
        SleepEnd = core::EncodeTime(5, 0, 0, 0);
        LastQuery = core::EncodeDateTime(2024, 6, 1, 10, 0, 0, 0);
        // Sets 7 days × 6 slots, with slot s at 6 + 2s hours past quarter past. For example, slot
        // 0 is 06:15 and slot 5 is 16:15.
        for (int d = 0; d < 7; ++d)
            for (int s = 0; s < 6; ++s) DayTimes[d][s] = core::EncodeTime(6 + 2 * s, 15, 0, 0);
        DbHostName = "RPROODS";
        FtpDirectory = "/ftp/outbound";
        BraskFtpUserName = "user";
        BraskFtpPassword = "password1";
        LastSuccessfulUpload = core::EncodeDateTime(2024, 6, 15, 11, 0, 0, 0);
        DbFile = "/var/lib/orlune/rpro.db";
        DbOdbcDriver = "Oracle 19 ODBC driver";
        DbPassword = "dbpassword";
        SupportHost = "support.example.com:8080";
        OrluneApiKey = "ak_live_0123456789abcdef0123456789abcdef";
        OrluneIntegrationId = "integration-42";
        OrluneBackfillFloor = core::EncodeDate(2023, 1, 1);
        // The chained assignment gives all six last-sync times the same value.
        OrluneLastSyncCustomers = OrluneLastSyncLocations = OrluneLastSyncUsers =
            OrluneLastSyncProducts = OrluneLastSyncOrders = OrluneLastSyncRefunds =
                core::EncodeDateTime(2024, 6, 15, 10, 59, 59, 999);
        OrluneDryRunPath = "/var/lib/orlune/dryrun";
        OrluneMaxRowsPerResource = 1000;
        SaveConfig();
    }
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without notice.
    ~TFullConfig() {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

  private:
    std::string FDir;
};

void BM_LoadConfigEveryKey(benchmark::State& state) {
    TFullConfig config;
    bool changed = false;
    for (auto _ : state) {
        // The same changed flag is passed on every iteration. A false result marks the run as
        // failed through SkipWithError.
        const bool ok = LoadConfig(changed);
        if (!ok) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_LoadConfigEveryKey)->Unit(benchmark::kMicrosecond);

void BM_SaveConfigEveryKey(benchmark::State& state) {
    TFullConfig config;
    // Each iteration writes the whole configuration again into the same scratch folder.
    for (auto _ : state) SaveConfig();
}
BENCHMARK(BM_SaveConfigEveryKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
