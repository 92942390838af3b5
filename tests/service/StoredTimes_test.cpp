// The dates the configuration file stores, as a load finds them and the
// bookmark saver writes them back: times stored while the clock ran ahead,
// values that are no date, and a file left alone when nothing moved.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "config/uStoredTimes.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "service/uCycleProgress.h"
#include "tests/notify/NotifyTestSupport.h"

namespace fs = std::filesystem;
using testsupport::LogCapture;

namespace {

// 2026-06-10 12:00 local time; the tests run in UTC.
const core::TDateTime kNow = core::EncodeDateTime(2026, 6, 10, 12, 0, 0, 0);

core::TDateTime Ago(int64_t AMinutes) {
    return core::IncMilliseconds(kNow, -AMinutes * 60000);
}

class StoredTimesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LogCapture::Instance();
        oldExeDir_ = GetExeDir();
        oldLevel_ = GetLogLevel();
        std::string pattern = (fs::temp_directory_path() / "orlune-stored-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        SetExeDir(core::IncludeTrailingSeparator(dir_.string()));
        ResetConfigDefaults();
        LogCapture::Instance().Mark();
    }
    void TearDown() override {
        ResetConfigDefaults();
        SetExeDir(oldExeDir_);
        SetLogLevel(oldLevel_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void Load() {
        bool changed = false;
        ASSERT_TRUE(LoadConfig(changed));
        SetLogLevel(9);
    }
    static std::string FileBytes() {
        std::ifstream in(ConfigFilePath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static const TStoredTimeFinding* Finding(const std::string& AKey) {
        for (const TStoredTimeFinding& f : StoredTimeFindings())
            if (f.Key == AKey) return &f;
        return nullptr;
    }

    fs::path dir_;
    std::string oldExeDir_;
    int oldLevel_ = 0;
};

}  // namespace

// One run with the clock years ahead stored its times in the future: they
// are warned of, the connector's own times are replaced by the time first
// seen (so that the alerts count from then) and stored by the next live
// run; a bookmark is only shown.
TEST_F(StoredTimesTest, StoredTimesAheadOfTheClockAreWarnedOfAndReplaced) {
    const core::TDateTime ahead = core::EncodeDateTime(2029, 6, 10, 12, 0, 0, 0);
    struct Row {
        const char* key;
        std::string text;
        bool finding;
        bool replaced;
    };
    const Row rows[] = {
        {"lastsuccessfulupload", ConfigUtcDateTimeToText(ahead), true, true},
        {"orlune_last_clean_orders", OrluneLastCleanToText(ahead), true, true},
        {"orlune_last_sync_orders", OrluneDateTimeToText(ahead), true, false},
        // Within the hour: a zone or daylight-saving slip, not a wrong clock.
        {"orlune_last_clean_users", OrluneLastCleanToText(core::IncMilliseconds(kNow, 3000000)),
         false, false},
        {"orlune_last_sync_users", OrluneDateTimeToText(core::IncMilliseconds(kNow, 3000000)),
         false, false},
        // Set by hand: only its form is checked.
        {"orlune_backfill_floor", OrluneDateTimeToText(ahead), false, false},
    };
    std::vector<std::pair<std::string, std::string>> stored;
    for (const Row& row : rows) stored.emplace_back(row.key, row.text);
    SaveConfigValues(stored);

    core::ScopedClock clock(kNow);
    Load();
    // Loads repeat every few seconds: the replacement stays the time first
    // seen, and each value is warned of once.
    clock.Advance(10 * 60000);
    Load();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const TStoredTimeFinding* finding = Finding(row.key);
        ASSERT_EQ(finding != nullptr, row.finding);
        EXPECT_EQ(LogCapture::Instance().Count({" WARNING ", "|LoadConfig",
                                                std::string("| ") + row.key + "=" + row.text + " (",
                                                "is more than an hour ahead of the clock"}),
                  row.finding ? 1 : 0);
        if (!row.finding) continue;
        EXPECT_EQ(finding->Kind, TStoredTimeFinding::TKind::Ahead);
        EXPECT_EQ(finding->Bookmark, !row.replaced);
        const std::string text = StoredTimeFindingText(*finding, "/opt/orlune/", core::Now());
        if (row.replaced) {
            EXPECT_EQ(finding->Replacement, kNow);
            EXPECT_NE(text.find("is not trusted; 06-10-2026 12:00:00 is taken in its place"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_NE(text.find("the bookmark is kept. If it was stored while the clock was "
                                "ahead, set it to now: orlune-config --dir /opt/orlune/ set " +
                                std::string(row.key) + "=2026-06-10T12:10:00.000Z"),
                      std::string::npos)
                << text;
        }
    }
    EXPECT_EQ(LastSuccessfulUpload, kNow);
    EXPECT_EQ(OrluneLastCleanOrders, kNow);
    EXPECT_EQ(OrluneLastSyncOrders, ahead) << "a bookmark is not changed";

    // A dry run stores nothing; the next live run stores the replacements,
    // and the bookmark stays as it was.
    const std::string before = FileBytes();
    TCycleProgress progress;
    TOrluneCycleReport dry;
    dry.DryRun = true;
    dry.Started = true;
    EXPECT_TRUE(progress.Save(dry));
    EXPECT_EQ(FileBytes(), before);
    TOrluneCycleReport live;
    live.Started = true;
    EXPECT_TRUE(progress.Save(live));
    Load();
    EXPECT_EQ(LastSuccessfulUpload, kNow);
    EXPECT_EQ(OrluneLastCleanOrders, kNow);
    EXPECT_EQ(OrluneLastSyncOrders, ahead);
    EXPECT_EQ(Finding("lastsuccessfulupload"), nullptr);
    EXPECT_EQ(Finding("orlune_last_clean_orders"), nullptr);
    EXPECT_NE(Finding("orlune_last_sync_orders"), nullptr);
}

// A bookmark or stored time that does not parse counts as not set, as it
// always did, but no longer silently: a WARNING names the key.
TEST_F(StoredTimesTest, AStoredDateThatIsNoDateIsWarnedOfByItsKey) {
    struct Row {
        const char* key;
        const char* text;
        std::function<bool()> loaded;
    };
    const Row rows[] = {
        {"orlune_last_sync_orders", "yesterday", [] { return OrluneLastSyncOrders == 0; }},
        {"orlune_last_sync_customers", "2024-13-01T00:00:00Z",
         [] { return OrluneLastSyncCustomers == 0; }},
        {"orlune_backfill_floor", "1.1.2024", [] { return OrluneBackfillFloor == 0; }},
        {"lastsuccessfulupload", "soon",
         [] { return LastSuccessfulUpload == core::IncMilliseconds(kNow, -86400000); }},
        {"orlune_last_clean_users", "x", [] { return OrluneLastCleanUsers == 0; }},
    };
    std::vector<std::pair<std::string, std::string>> stored;
    for (const Row& row : rows) stored.emplace_back(row.key, row.text);
    SaveConfigValues(stored);
    const core::ScopedClock clock(kNow);
    Load();
    Load();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(row.loaded());
        const TStoredTimeFinding* finding = Finding(row.key);
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ(finding->Kind, TStoredTimeFinding::TKind::NotADate);
        EXPECT_EQ(
            LogCapture::Instance().Count(
                {" WARNING ",
                 std::string("| ") + row.key + "=" + row.text + " is not a date (the form is ",
                 "); it counts as not set", " unset " + std::string(row.key)}),
            1);
    }
}

// A live run every few minutes must not rewrite the file for its last
// clean pass and last upload times alone: they are written with a moved
// bookmark, or once they moved by more than an hour.
TEST_F(StoredTimesTest, TheFileIsWrittenOnlyWhenSomethingMoved) {
    struct Case {
        const char* name;
        int64_t storedMinutesAgo;  // the stored last upload and last clean times
        bool bookmarkMoved;
        bool delivered;
        bool ordersSwitchedOff;
        bool written;
    };
    const Case cases[] = {
        {"nothing moved, a clean pass 30 minutes on", 30, false, false, false, false},
        {"a batch delivered again, no bookmark moved", 30, false, true, false, false},
        {"a bookmark moved", 30, true, true, false, true},
        {"the last clean pass moved by more than an hour", 61, false, false, false, true},
        {"the last upload moved by more than an hour", 61, false, true, false, true},
        {"a resource switched off", 30, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetConfigDefaults();
        std::vector<std::pair<std::string, std::string>> stored = {
            {"lastsuccessfulupload", ConfigUtcDateTimeToText(Ago(c.storedMinutesAgo))},
            {"orlune_last_sync_customers", "2026-06-01T08:00:00.000Z"}};
        for (const TOrluneResource& r : OrluneResources())
            stored.emplace_back(r.LastCleanKey(), OrluneLastCleanToText(Ago(c.storedMinutesAgo)));
        SaveConfigValues(stored);
        const core::ScopedClock clock(kNow);
        Load();
        LogCapture::Instance().Mark();
        const std::string before = FileBytes();

        OrluneSyncOrders = !c.ordersSwitchedOff;
        TOrluneCycleReport report;
        report.Started = true;
        TOrlunePassReport pass;
        pass.Name = "SyncCustomers";
        pass.Ran = true;
        pass.BookmarkKey = "orlune_last_sync_customers";
        pass.BookmarkBefore = OrluneLastSyncCustomers;
        if (c.bookmarkMoved)
            OrluneLastSyncCustomers = core::EncodeDateTime(2026, 6, 10, 11, 0, 0, 0);
        pass.BookmarkAfter = OrluneLastSyncCustomers;
        report.Passes.push_back(pass);
        if (c.delivered) {
            report.LastDelivery = kNow;
            LastSuccessfulUpload = kNow;
        }
        TCycleProgress progress;
        EXPECT_TRUE(progress.Save(report));
        EXPECT_EQ(FileBytes() != before, c.written);
        EXPECT_EQ(LogCapture::Instance().Count({"| Bookmarks saved: "}), c.written ? 1 : 0);
        // What was not written waits, and goes with the next write.
        EXPECT_EQ(progress.Pending().empty(), c.written);
        if (c.written) continue;
        EXPECT_EQ(OrluneLastCleanCustomers, kNow) << "kept in memory";
        OrluneLastSyncOrders = core::EncodeDateTime(2026, 6, 10, 11, 30, 0, 0);
        TOrlunePassReport orders;
        orders.Name = "SyncOrdersAndItems";
        orders.Ran = true;
        orders.BookmarkKey = "orlune_last_sync_orders";
        orders.BookmarkAfter = OrluneLastSyncOrders;
        TOrluneCycleReport next;
        next.Passes.push_back(orders);
        EXPECT_TRUE(progress.Save(next));
        Load();
        EXPECT_EQ(OrluneLastCleanCustomers, kNow);
    }
    OrluneSyncOrders = true;
}
