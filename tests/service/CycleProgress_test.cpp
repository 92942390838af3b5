// Saving a cycle's progress into the configuration file: only what moved,
// merged into the file as it is now, never for a dry run, and kept in memory
// (and put back after each reload) while the file cannot be written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "service/uCycleProgress.h"
#include "service/uRunOnce.h"
#include "tests/notify/NotifyTestSupport.h"

namespace fs = std::filesystem;

namespace {

const core::TDateTime kStored = core::EncodeDateTime(2024, 1, 1, 8, 0, 0, 0);
const core::TDateTime kMoved = core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 250);
const char* const kStoredText = "2024-01-01T08:00:00.000Z";
const char* const kMovedText = "2024-03-05T17:04:09.250Z";

class CycleProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program's one logger, shared with the other tests here.
        testsupport::LogCapture::Instance();
        oldExeDir_ = GetExeDir();
        oldLevel_ = GetLogLevel();  // the load sets the file's level
        std::string pattern = (fs::temp_directory_path() / "orlune-progress-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        SetExeDir(core::IncludeTrailingSeparator(dir_.string()));
        ResetConfigDefaults();
        // The stored file: two bookmarks and a key of the operator's.
        SaveConfigValues({{"scaninterval", "600000"},
                          {"orlune_last_sync_customers", kStoredText},
                          {"orlune_last_sync_orders", kStoredText}});
        bool changed = false;
        ASSERT_TRUE(LoadConfig(changed));
        ASSERT_EQ(OrluneLastSyncCustomers, kStored);
        testsupport::LogCapture::Instance().Mark();
    }
    void TearDown() override {
        ResetConfigDefaults();
        SetExeDir(oldExeDir_);
        SetLogLevel(oldLevel_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The stored value of a key, read back through a fresh load.
    std::string Stored(const std::string& key) {
        std::ifstream in(ConfigFilePath(), std::ios::binary);
        if (!in) return "<no file>";
        const auto saved = std::make_tuple(OrluneLastSyncCustomers, OrluneLastSyncOrders,
                                           LastSuccessfulUpload, ScanInterval);
        LastSuccessfulUpload = 0;
        bool changed = false;
        LoadConfig(changed);
        std::string value;
        for (const auto& [k, v] : BookmarkConfigValues()) {
            if (k == key) value = v;
        }
        if (key == "scaninterval") value = std::to_string(ScanInterval);
        std::tie(OrluneLastSyncCustomers, OrluneLastSyncOrders, LastSuccessfulUpload,
                 ScanInterval) = saved;
        return value;
    }

    // What was logged since the set-up.
    static std::string LogText() {
        std::string text;
        for (const auto& line : testsupport::LogCapture::Instance().LinesSinceMark())
            text += line + "\n";
        return text;
    }

    // A cycle that moved the customer bookmark from kStored to kMoved.
    static TOrluneCycleReport CustomersMoved(bool dryRun) {
        TOrluneCycleReport report;
        report.DryRun = dryRun;
        TOrlunePassReport pass;
        pass.Name = "SyncCustomers";
        pass.Ran = true;
        pass.BookmarkKey = "orlune_last_sync_customers";
        pass.BookmarkBefore = kStored;
        pass.BookmarkAfter = kMoved;
        report.Passes.push_back(pass);
        return report;
    }

    fs::path dir_;
    std::string oldExeDir_;
    int oldLevel_ = 0;
};

}  // namespace

TEST_F(CycleProgressTest, SavesOnlyWhatMovedIntoTheFileAsItIsNow) {
    // A live cycle moved the customers; meanwhile an operator changed the
    // interval in the file, and the orders bookmark differs in memory
    // without the cycle having moved it.
    OrluneLastSyncCustomers = kMoved;
    OrluneLastSyncOrders = kMoved;
    SaveConfigValues({{"scaninterval", "90000"}});

    TCycleProgress progress;
    EXPECT_TRUE(progress.Save(CustomersMoved(false)));
    EXPECT_TRUE(progress.Pending().empty());
    EXPECT_EQ(Stored("orlune_last_sync_customers"), kMovedText);
    EXPECT_EQ(Stored("orlune_last_sync_orders"), kStoredText);
    EXPECT_EQ(Stored("scaninterval"), "90000");
    EXPECT_NE(
        LogText().find("Bookmarks saved: orlune_last_sync_customers=" + std::string(kMovedText)),
        std::string::npos);
}

TEST_F(CycleProgressTest, TheLastUploadTimeTravelsWithADeliveredBatch) {
    const core::TDateTime delivered = core::EncodeDateTime(2024, 6, 1, 12, 0, 0, 0);
    struct Case {
        const char* name;
        bool dryRun;
        core::TDateTime lastDelivery;
        bool saved;
    };
    const Case cases[] = {
        {"live batch delivered", false, delivered, true},
        {"nothing delivered", false, 0, false},
        {"dry run", true, delivered, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveConfigValues({{"lastsuccessfulupload", ""}});
        LastSuccessfulUpload = delivered;
        TOrluneCycleReport report;
        report.DryRun = c.dryRun;
        report.LastDelivery = c.lastDelivery;
        TCycleProgress progress;
        EXPECT_TRUE(progress.Save(report));
        // A load gives a missing value as a day ago, never as the delivery.
        EXPECT_EQ(Stored("lastsuccessfulupload") == ConfigUtcDateTimeToText(delivered), c.saved);
    }
}

TEST_F(CycleProgressTest, ADryRunSavesNothing) {
    OrluneLastSyncCustomers = kMoved;
    TCycleProgress progress;
    EXPECT_TRUE(progress.Save(CustomersMoved(true)));
    EXPECT_EQ(Stored("orlune_last_sync_customers"), kStoredText);
}

TEST_F(CycleProgressTest, AFailedSaveKeepsTheProgressUntilALaterSaveSucceeds) {
    OrluneLastSyncCustomers = kMoved;
    // The file cannot be read (a folder stands where it should be).
    const std::string path = ConfigFilePath();
    fs::rename(path, path + ".aside");
    fs::create_directory(path);

    TCycleProgress progress;
    EXPECT_FALSE(progress.Save(CustomersMoved(false)));
    EXPECT_EQ(progress.Pending().size(), 1u);
    EXPECT_EQ(OrluneLastSyncCustomers, kMoved) << "kept in memory";
    const std::string log = LogText();
    EXPECT_NE(log.find(" ERROR   |Connector.SaveCycleProgress"), std::string::npos) << log;
    EXPECT_NE(log.find("Bookmarks could not be saved ("), std::string::npos) << log;

    // The file comes back, with a key changed by an operator; the idle
    // check's reload gives the stored bookmark, which must not win.
    fs::remove(path);
    fs::rename(path + ".aside", path);
    SaveConfigValues({{"scaninterval", "120000"}});
    bool changed = false;
    ASSERT_TRUE(LoadConfig(changed));
    EXPECT_EQ(OrluneLastSyncCustomers, kStored);
    progress.Reapply();
    EXPECT_EQ(OrluneLastSyncCustomers, kMoved);
    EXPECT_EQ(ScanInterval, 120000);

    // After the next run (nothing moved this time) the save goes through.
    EXPECT_TRUE(progress.Save(TOrluneCycleReport{}));
    EXPECT_TRUE(progress.Pending().empty());
    EXPECT_EQ(Stored("orlune_last_sync_customers"), kMovedText);
    EXPECT_EQ(Stored("scaninterval"), "120000");
}

TEST_F(CycleProgressTest, ALoadWithoutReapplyDoesNotTakeWaitingProgressBack) {
    OrluneLastSyncCustomers = kMoved;
    const std::string path = ConfigFilePath();
    fs::rename(path, path + ".aside");
    fs::create_directory(path);
    TCycleProgress progress;
    ASSERT_FALSE(progress.Save(CustomersMoved(false)));
    fs::remove(path);
    fs::rename(path + ".aside", path);
    // A reload nobody followed with Reapply (the start-up's, for one).
    bool changed = false;
    ASSERT_TRUE(LoadConfig(changed));
    EXPECT_TRUE(progress.SavePending());
    EXPECT_EQ(Stored("orlune_last_sync_customers"), kMovedText);
}

namespace {

const core::TDateTime kNow = core::EncodeDateTime(2024, 6, 10, 12, 0, 0, 0);
const core::TDateTime kEarlier = core::EncodeDateTime(2024, 6, 1, 9, 30, 0, 0);

// A started live cycle in which the orders pass did as the case says.
TOrluneCycleReport OrdersPass(const char* AOutcome) {
    TOrluneCycleReport report;
    report.Started = true;
    const std::string outcome = AOutcome;
    if (outcome == "not reached") return report;
    TOrlunePassReport pass;
    pass.Name = "SyncOrdersAndItems";
    pass.BookmarkKey = "orlune_last_sync_orders";
    pass.Ran = true;
    pass.BatchFailures = outcome == "batch failed";
    pass.QueryFailed = outcome == "query failed";
    pass.Cancelled = outcome == "stopped";
    pass.Capped = outcome == "row cap";
    report.Raised = outcome == "raised";
    report.Passes.push_back(pass);
    return report;
}

}  // namespace

TEST_F(CycleProgressTest, ACleanPassSetsItsResourcesTimeAndAFailedOneKeepsIt) {
    struct Case {
        const char* outcome;
        bool switchedOn;
        core::TDateTime stored;
        core::TDateTime after;
    };
    const Case cases[] = {
        {"clean", true, kEarlier, kNow},
        {"row cap", true, kEarlier, kNow},
        {"clean", true, 0, kNow},
        {"batch failed", true, kEarlier, kEarlier},
        {"query failed", true, kEarlier, kEarlier},
        {"stopped", true, kEarlier, kEarlier},
        {"raised", true, kEarlier, kEarlier},
        {"not reached", true, kEarlier, kEarlier},
        // Never clean yet: watched from this run on, so that a resource
        // failing from its first run is reported as well.
        {"batch failed", true, 0, kNow},
        {"not reached", true, 0, kNow},
        // Switched off: not watched; switched on again, it starts afresh.
        {"not reached", false, kEarlier, 0},
        {"not reached", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + (c.switchedOn ? " on" : " off") +
                     (c.stored == 0 ? " unset" : " set"));
        OrluneSyncOrders = c.switchedOn;
        OrluneLastCleanOrders = c.stored;
        OrluneLastCleanCustomers = kEarlier;
        TCycleProgress progress;
        progress.NoteCleanPasses(OrdersPass(c.outcome), kNow);
        EXPECT_EQ(OrluneLastCleanOrders, c.after);
        EXPECT_EQ(progress.Pending().count("orlune_last_clean_orders"), c.after != c.stored);
        // The customers pass did not run clean in this cycle: kept.
        EXPECT_EQ(OrluneLastCleanCustomers, kEarlier);
    }
    OrluneSyncOrders = true;
}

TEST_F(CycleProgressTest, LastCleanTimesAreSavedInUtcWithTheBookmarksOfALiveCycle) {
    struct Case {
        const char* name;
        bool dryRun;
        bool started;
        bool saved;
    };
    const Case cases[] = {
        {"dry run", true, true, false},
        {"cycle never started", false, false, false},
        {"live cycle", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveConfigValues({{"orlune_last_clean_customers", ""}});
        OrluneLastCleanCustomers = 0;
        TOrluneCycleReport report = CustomersMoved(c.dryRun);
        report.Started = c.started;
        core::ScopedClock clock(kNow);
        TCycleProgress progress;
        EXPECT_TRUE(progress.Save(report));
        EXPECT_EQ(Stored("orlune_last_clean_customers"), c.saved ? "2024-06-10T12:00:00.000Z" : "");
    }
    // The stored text (of the live cycle) is UTC: read back in another zone,
    // it is the same moment.
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    bool changed = false;
    LoadConfig(changed);
    EXPECT_EQ(core::FormatDashDateTime(OrluneLastCleanCustomers), "06-10-2024 08:00:00");
    EXPECT_EQ(OrluneLastCleanToText(OrluneLastCleanCustomers), "2024-06-10T12:00:00.000Z");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST_F(CycleProgressTest, AResourceIsStuckWhenItsLastCleanPassIsMoreThanTwoDaysOld) {
    struct Case {
        const char* name;
        core::TDateTime lastClean;
        bool switchedOn;
        bool stuck;
    };
    const Case cases[] = {
        {"two days and a minute", kNow - 2.0 - core::OneMinute, true, true},
        {"exactly two days", kNow - 2.0, true, false},
        {"an hour", kNow - core::OneHour, true, false},
        {"not watched", 0, true, false},
        {"switched off", kNow - 30.0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrluneSyncRefunds = c.switchedOn;
        OrluneLastCleanRefunds = c.lastClean;
        const auto stuck = StuckResources(kNow);
        ASSERT_EQ(stuck.size(), c.stuck ? 1u : 0u);
        if (c.stuck) {
            EXPECT_EQ(stuck[0].Resource, "refunds");
            EXPECT_EQ(StuckResourceMessage(stuck[0]),
                      "No clean pass of refunds since 06-08-2024 11:59:00");
        }
    }
    OrluneSyncRefunds = true;
    OrluneLastCleanRefunds = 0;
}

// A resource whose every pass failed since its watch began has no clean pass
// to show: it is "never" clean, in the file as well, until its first clean
// pass.
TEST_F(CycleProgressTest, AResourceWithoutACleanPassSinceItsWatchBeganIsNeverClean) {
    struct Step {
        const char* outcome;  // of the orders pass
        bool neverClean;
        const char* shown;  // the orders line of the last clean summary
    };
    const Step steps[] = {
        {"batch failed", true, "never, watched since 06-10-2024 12:00:00"},
        {"not reached", true, "never, watched since 06-10-2024 12:00:00"},
        {"clean", false, "06-10-2024 12:00:00"},
        {"batch failed", false, "06-10-2024 12:00:00"},
    };
    OrluneLastCleanOrders = 0;
    TCycleProgress progress;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.outcome);
        const core::ScopedClock clock(kNow);
        ASSERT_TRUE(progress.Save(OrdersPass(step.outcome)));
        // As stored: a reload gives the same.
        bool changed = false;
        ASSERT_TRUE(LoadConfig(changed));
        EXPECT_EQ(OrluneNeverClean.count("orders") != 0, step.neverClean);
        EXPECT_EQ(OrluneLastCleanOrders, kNow);
        const std::string summary = LastCleanSummary(kNow);
        EXPECT_NE(summary.find(std::string("  orders     ") + step.shown + "\n"), std::string::npos)
            << summary;
    }
}

// While a cycle runs, what it delivered is written at once; whether its
// passes were clean is known only at its end, and so is a sweep that went
// through, which is then written at once so that a restart does not repeat
// it the same day.
TEST_F(CycleProgressTest, ASaveWhileTheCycleRunsWritesTheBookmarksAndLeavesTheRestForTheEnd) {
    OrluneLastSyncCustomers = kMoved;
    TOrluneCycleReport report = CustomersMoved(false);
    report.Started = true;
    TCycleProgress progress;
    EXPECT_TRUE(progress.SaveProgress(report));
    EXPECT_EQ(Stored("orlune_last_sync_customers"), kMovedText);
    EXPECT_EQ(Stored("orlune_last_clean_customers"), "") << "the pass is still under way";
    EXPECT_EQ(Stored("orlune_last_sweep"), "");

    const core::TDateTime swept = core::EncodeDateTime(2024, 3, 6, 3, 10, 0, 0);
    OrluneLastSweep = swept;
    report.Swept = true;
    EXPECT_TRUE(progress.Save(report));
    EXPECT_EQ(Stored("orlune_last_sweep"), OrluneLastCleanToText(swept));
    EXPECT_NE(Stored("orlune_last_clean_customers"), "");
}
