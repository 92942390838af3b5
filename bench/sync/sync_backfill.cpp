// A dry-run backfill of a whole sample database in one process: every pass
// from an empty bookmark, batches written as JSON files. Prints the records
// written, the time taken and the rate; run_backfill.sh adds peak memory.
//
// usage: orlune-sync-backfill DBFILE OUTDIR [--sbs N] [--batch N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "logging/uBxLogging.h"
#include "rpro/uOrluneDataAccess.h"
#include "sync/uOrluneSync.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DBFILE OUTDIR [--sbs N] [--batch N]\n", argv[0]);
        return 2;
    }
    const std::string db = argv[1];
    const std::string out = argv[2];
    int sbs = 1;
    int batch = 50;
    // Options are read in pairs from the third argument on. An unknown option is skipped together
    // with its value, and a last option with no value is ignored. atoi gives 0 for non-numeric
    // text, so "--batch x" sets a batch size of 0.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sbs") sbs = std::atoi(argv[i + 1]);
        if (option == "--batch") batch = std::atoi(argv[i + 1]);
    }
    // The log folder is created under OUTDIR, and SetExeDir is called before StartLog, so the log
    // starts after its folder already exists.
    std::filesystem::create_directories(out + "/logs");
    SetExeDir(out + "/");
    SetLogLevel(1);
    StartLog("OrluneSyncBackfill");

    // Settings go back to their defaults before dry run is forced on, so batches are written as
    // JSON under OUTDIR/dry with the size taken from --batch. The SBS number is passed both as a
    // number and as its decimal text.
    ResetConfigDefaults();
    ResetOrluneSettings();
    OrluneDryRun = true;
    OrluneDryRunPath = out + "/dry";
    OrluneBatchSize = batch;

    rpro::TOrluneConnection connection;
    connection.Provider = rpro::TDbProvider::dpSqlite;
    connection.SqliteFile = db;

    const auto start = std::chrono::steady_clock::now();
    int64_t records = 0;
    int64_t rows = 0;
    bool failed = false;
    {
        // The coordinator lives in its own block, so it is destroyed before the clock is read; the
        // elapsed time therefore includes its teardown.
        TOrluneSyncCoordinator coordinator(&connection, sbs, std::to_string(sbs));
        coordinator.RunCycle();
        const TOrluneCycleReport& report = coordinator.Report();
        // records sums RecordsDelivered over every batch label, and one line is printed per label
        // as it is added.
        for (const auto& [label, stats] : report.Batches) {
            records += stats.RecordsDelivered;
            std::printf("%-12s batches=%d records=%lld\n", label.c_str(), stats.Delivered,
                        static_cast<long long>(stats.RecordsDelivered));
        }
        rows = report.RowsSeen();
        failed = report.Failed();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EndLog();
    // A zero elapsed time prints a rate of 0 instead of dividing by zero. The exit code is 1 for a
    // failed cycle, as against 2 for the usage error.
    std::printf("rows=%lld records=%lld seconds=%.2f records_per_second=%.0f%s\n",
                static_cast<long long>(rows), static_cast<long long>(records), seconds,
                seconds > 0 ? records / seconds : 0.0, failed ? " FAILED" : "");
    return failed ? 1 : 0;
}
