// Saving a cycle's progress into the configuration file: only what moved,
// merged into the file as it is now, never for a dry run, and kept in memory
// (and put back after each reload) while the file cannot be written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "service/uCycleProgress.h"

namespace fs = std::filesystem;

namespace {

const core::TDateTime kStored = core::EncodeDateTime(2024, 1, 1, 8, 0, 0, 0);
const core::TDateTime kMoved = core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 250);
const char* const kStoredText = "2024-01-01T08:00:00.000Z";
const char* const kMovedText = "2024-03-05T17:04:09.250Z";

class CycleProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orlune-progress-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        SetExeDir(core::IncludeTrailingSeparator(dir_.string()));
        SetLogDir(core::IncludeTrailingSeparator((dir_ / "logs").string()));
        fs::create_directories(dir_ / "logs");
        StartLog("ServiceTests");
        ResetConfigDefaults();
        // The stored file: two bookmarks and a key of the operator's.
        SaveConfigValues({{"scaninterval", "600000"},
                          {"orlune_last_sync_customers", kStoredText},
                          {"orlune_last_sync_orders", kStoredText}});
        bool changed = false;
        ASSERT_TRUE(LoadConfig(changed));
        ASSERT_EQ(OrluneLastSyncCustomers, kStored);
    }
    void TearDown() override {
        EndLog();
        ResetConfigDefaults();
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

    std::string LogText() {
        FlushLogForTest();
        std::ifstream in(LogOutputPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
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
