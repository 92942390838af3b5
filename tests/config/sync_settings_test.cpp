// The sync settings: their text forms in the key list and the helpers the
// sync passes call.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>

#include "ConfigTestSupport.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"

using namespace configtest;
using core::EncodeDate;
using core::EncodeDateTime;

namespace {

// Settings are reset before and after each test; the row cap environment variable is also cleared
// because one test sets it.
class SyncSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetOrluneSettings(); }
    void TearDown() override {
        ResetOrluneSettings();
        unsetenv("ORLUNE_MAX_ROWS_PER_RESOURCE");
    }
    // Parses the text into a value list and loads the settings from it, so a test can be given as
    // one string.
    static void Load(const std::string& text) {
        const TConfigValues v = TConfigValues::FromText(text);
        LoadOrluneSettings(&v);
    }
};

}  // namespace

// Keys that are missing bring every setting back to its default, whatever value it held before the
// load.
TEST_F(SyncSettingsTest, EmptyListGivesDefaults) {
    OrluneApiKey = "old";
    OrluneEndpoint = "https://old";
    OrluneBatchSize = 7;
    OrluneSyncOrders = false;
    OrluneLastSyncOrders = 5;
    OrluneDryRun = true;
    OrluneMaxRowsPerResource = 9;
    Load("unrelated=1");
    EXPECT_EQ(OrluneApiKey, "");
    EXPECT_EQ(OrluneEndpoint, OrluneDefaultEndpoint);
    EXPECT_FALSE(std::string(OrluneDefaultEndpoint).empty());
    EXPECT_EQ(OrluneIntegrationId, "");
    EXPECT_EQ(OrluneMode, omGraphQL);
    EXPECT_EQ(OrluneBatchSize, 50);
    for (bool s : {OrluneSyncCustomers, OrluneSyncLocations, OrluneSyncUsers, OrluneSyncProducts,
                   OrluneSyncVariants, OrluneSyncOrders, OrluneSyncRefunds})
        EXPECT_TRUE(s);
    for (double d :
         {OrluneBackfillFloor, OrluneLastSyncCustomers, OrluneLastSyncLocations,
          OrluneLastSyncUsers, OrluneLastSyncProducts, OrluneLastSyncOrders, OrluneLastSyncRefunds})
        EXPECT_EQ(d, 0);
    EXPECT_FALSE(OrluneDryRun);
    EXPECT_EQ(OrluneDryRunPath, "");
    EXPECT_EQ(OrluneMaxRowsPerResource, 0);

    // A null list changes nothing.
    OrluneBatchSize = 3;
    // With a null list both load and save do nothing, so the value set just above survives.
    LoadOrluneSettings(nullptr);
    SaveOrluneSettings(nullptr);
    EXPECT_EQ(OrluneBatchSize, 3);
}

// Each case loads a single text into freshly reset settings and checks one rule.
TEST_F(SyncSettingsTest, ValueRules) {
    struct Case {
        const char* text;
        std::function<bool()> check;
    } cases[] = {
        {"orlune_batch_size=0", [] { return OrluneBatchSize == 50; }},
        {"orlune_batch_size=-5", [] { return OrluneBatchSize == 50; }},
        {"orlune_batch_size=abc", [] { return OrluneBatchSize == 50; }},
        {"orlune_batch_size=100000", [] { return OrluneBatchSize == 100000; }},
        {"orlune_max_rows_per_resource=-3", [] { return OrluneMaxRowsPerResource == 0; }},
        {"orlune_max_rows_per_resource=x", [] { return OrluneMaxRowsPerResource == 0; }},
        {"orlune_max_rows_per_resource=500", [] { return OrluneMaxRowsPerResource == 500; }},
        {"orlune_sync_refunds=true", [] { return !OrluneSyncRefunds; }},
        {"orlune_sync_refunds= 1", [] { return !OrluneSyncRefunds; }},
        {"orlune_sync_refunds=", [] { return OrluneSyncRefunds; }},
        {"orlune_sync_refunds=1", [] { return OrluneSyncRefunds; }},
        {"orlune_dry_run=", [] { return !OrluneDryRun; }},
        {"orlune_dry_run=1", [] { return OrluneDryRun; }},
        {"orlune_dry_run=yes", [] { return !OrluneDryRun; }},
        {"orlune_sync_purchases=0", [] { return !OrluneSyncOrders; }},
        {"orlune_sync_purchases=0\norlune_sync_orders=1", [] { return OrluneSyncOrders; }},
        {"orlune_sync_orders=\norlune_sync_purchases=0", [] { return OrluneSyncOrders; }},
        {"orlune_sync_orders=0\norlune_sync_purchases=1", [] { return !OrluneSyncOrders; }},
        {"orlune_mode=CSV", [] { return OrluneMode == omCsv; }},
        {"orlune_mode=csv ", [] { return OrluneMode == omGraphQL; }},
        {"orlune_mode=rest", [] { return OrluneMode == omGraphQL; }},
        {"orlune_endpoint=", [] { return OrluneEndpoint == OrluneDefaultEndpoint; }},
        {"orlune_endpoint=http://localhost:9/graphql",
         [] { return OrluneEndpoint == "http://localhost:9/graphql"; }},
        {"orlune_api_key= spaced ", [] { return OrluneApiKey == " spaced "; }},
        {"ORLUNE_API_KEY=first\norlune_api_key=second", [] { return OrluneApiKey == "first"; }},
        {"orlune_last_sync_orders=yesterday", [] { return OrluneLastSyncOrders == 0; }},
        {"orlune_last_sync_orders=   ", [] { return OrluneLastSyncOrders == 0; }},
        {"orlune_last_sync_orders=2024-03-05T17:04:09.250Z",
         [] { return OrluneLastSyncOrders == EncodeDateTime(2024, 3, 5, 17, 4, 9, 250); }},
        {"orlune_last_sync_orders=2024-03-05T17:04:09",
         [] { return OrluneLastSyncOrders == EncodeDateTime(2024, 3, 5, 17, 4, 9, 0); }},
        {"orlune_last_sync_orders=2024-03-05T17:04:09+02:00",
         [] { return OrluneLastSyncOrders == EncodeDateTime(2024, 3, 5, 15, 4, 9, 0); }},
        {"orlune_backfill_floor=2023-01-01T00:00:00.000Z",
         [] { return OrluneBackfillFloor == EncodeDate(2023, 1, 1); }},
    };
    // Reset before each load so no case sees values left by the one before.
    for (const auto& c : cases) {
        ResetOrluneSettings();
        Load(c.text);
        EXPECT_TRUE(c.check()) << c.text;
    }
}

// Save writes the keys in a fixed order. The empty API key, empty text values and zero dates other
// than the one set are left out. The old orlune_api_key line is removed, while the unrelated
// orlune_sync_purchases line stays first.
TEST_F(SyncSettingsTest, SaveWritesEveryKeyAndLeavesOutEmptyOnes) {
    TConfigValues v = TConfigValues::FromText("orlune_sync_purchases=0\r\norlune_api_key=old\r\n");
    OrluneApiKey = "";
    OrluneLastSyncCustomers = EncodeDateTime(2024, 3, 5, 17, 4, 9, 250);
    OrluneSyncOrders = false;
    OrluneMaxRowsPerResource = 25;
    SaveOrluneSettings(&v);
    EXPECT_EQ(v.Text(),
              "orlune_sync_purchases=0\r\n"
              "orlune_endpoint=https://api.orlune.com/graphql\r\n"
              "orlune_mode=graphql\r\n"
              "orlune_batch_size=50\r\n"
              "orlune_sync_customers=1\r\n"
              "orlune_sync_locations=1\r\n"
              "orlune_sync_users=1\r\n"
              "orlune_sync_products=1\r\n"
              "orlune_sync_variants=1\r\n"
              "orlune_sync_orders=0\r\n"
              "orlune_sync_refunds=1\r\n"
              "orlune_last_sync_customers=2024-03-05T17:04:09.250Z\r\n"
              "orlune_dry_run=0\r\n"
              "orlune_max_rows_per_resource=25\r\n");
    // Loading the saved list must give back the values that were set.
    ResetOrluneSettings();
    LoadOrluneSettings(&v);
    EXPECT_EQ(OrluneLastSyncCustomers, EncodeDateTime(2024, 3, 5, 17, 4, 9, 250));
    EXPECT_FALSE(OrluneSyncOrders);
    EXPECT_EQ(OrluneMaxRowsPerResource, 25);
}

// A nonzero bookmark wins even over a later floor (2024 against 2025); only a zero bookmark falls
// back to the floor.
TEST_F(SyncSettingsTest, EffectiveStartTime) {
    struct Case {
        double bookmark, floor, expected;
    } cases[] = {
        {0, 0, 0},
        {0, EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 1)},
        {EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1), EncodeDate(2024, 1, 1)},
        {EncodeDate(2024, 1, 1), 0, EncodeDate(2024, 1, 1)},
    };
    for (const auto& c : cases) {
        OrluneBackfillFloor = c.floor;
        EXPECT_EQ(OrluneSinceFor(c.bookmark), c.expected);
    }
}

TEST_F(SyncSettingsTest, LookBackAndSweepHoursKeepTheirDefaultUnlessStored) {
    const struct {
        const char* text;
        // -1 means the key's default is expected.
        int value;     // for both keys, with their defaults 300 and 48
        bool written;  // the save writes the key back (with the value in force)
    } loads[] = {{nullptr, -1, false}, {"", -1, false}, {"600", 600, true},
                 {"0", 0, true},       {"-5", 0, true}, {"soon", -1, true}};
    for (const char* key : {"orlune_lookback_seconds", "orlune_sweep_hours"}) {
        // The expected default for each of the two keys.
        const int def = std::string(key) == "orlune_sweep_hours" ? 48 : 300;
        for (const auto& c : loads) {
            SCOPED_TRACE(std::string(key) + "=" + (c.text ? c.text : "(absent)"));
            // Both start at 99, so a value kept from before the load would show up.
            OrluneLookbackSeconds = OrluneSweepHours = 99;
            Load(c.text ? std::string(key) + "=" + c.text + "\r\n" : std::string());
            const int expected = c.value < 0 ? def : c.value;
            EXPECT_EQ(
                std::string(key) == "orlune_sweep_hours" ? OrluneSweepHours : OrluneLookbackSeconds,
                expected);
            TConfigValues saved;
            SaveOrluneSettings(&saved);
            EXPECT_EQ(saved.HasName(key), c.written);
            if (c.written) {
                EXPECT_EQ(saved.Value(key), std::to_string(expected));
            }
        }
    }
}

// The lookback moves a nonzero bookmark back: 10:00 minus 600 seconds gives 9:50. A zero bookmark
// falls back to the floor unchanged.
TEST_F(SyncSettingsTest, LookBackMovesTheReadStartOfBookmarkedPassesOnly) {
    OrluneLookbackSeconds = 600;
    OrluneBackfillFloor = EncodeDate(2023, 1, 1);
    EXPECT_NEAR(OrluneReadFromFor(EncodeDateTime(2024, 1, 1, 10, 0, 0, 0)),
                EncodeDateTime(2024, 1, 1, 9, 50, 0, 0), 0.5 / core::MSecsPerDay);
    EXPECT_EQ(OrluneReadFromFor(0), EncodeDate(2023, 1, 1)) << "the floor is not moved";
    OrluneLookbackSeconds = 0;
    EXPECT_EQ(OrluneReadFromFor(EncodeDateTime(2024, 1, 1, 10, 0, 0, 0)),
              EncodeDateTime(2024, 1, 1, 10, 0, 0, 0));
}

// The sweep is due at the first run after 03:00 of a day without one, and the
// day of the last one survives a save and a load.
TEST_F(SyncSettingsTest, SweepIsDueOnceADayFromThreeOClock) {
    // Cases: never swept before 03:00 is due; swept yesterday, not due at 02:59 and due at 03:00;
    // swept today from 03:00, not due; a last sweep half an hour after now, not due; one 30 days
    // after now, due; zero hours, never due.
    const core::TDateTime day = EncodeDate(2026, 3, 10);
    const struct {
        core::TDateTime last;
        core::TDateTime now;
        int hours;
        bool due;
    } cases[] = {
        {0, day + core::EncodeTime(1, 0, 0, 0), 48, true},
        {day - 1 + core::EncodeTime(3, 5, 0, 0), day + core::EncodeTime(2, 59, 0, 0), 48, false},
        {day - 1 + core::EncodeTime(3, 5, 0, 0), day + core::EncodeTime(3, 0, 0, 0), 48, true},
        {day - 1 + core::EncodeTime(23, 0, 0, 0), day + core::EncodeTime(3, 10, 0, 0), 48, true},
        {day + core::EncodeTime(3, 0, 0, 0), day + core::EncodeTime(23, 59, 0, 0), 48, false},
        {day + core::EncodeTime(2, 0, 0, 0), day + core::EncodeTime(4, 0, 0, 0), 48, true},
        {0, day + core::EncodeTime(4, 0, 0, 0), 0, false},
        {day + core::EncodeTime(4, 30, 0, 0), day + core::EncodeTime(4, 0, 0, 0), 48, false},
        {day + 30 + core::EncodeTime(3, 30, 0, 0), day + core::EncodeTime(4, 0, 0, 0), 48, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(core::FormatIsoMillisZ(c.now));
        OrluneSweepHours = c.hours;
        OrluneLastSweep = c.last;
        TConfigValues saved;
        SaveOrluneSettings(&saved);
        // Overwritten so only the load can put the right value back.
        OrluneLastSweep = 12345;
        LoadOrluneSettings(&saved);
        // Within half a millisecond, as the value passes through text.
        EXPECT_NEAR(OrluneLastSweep, c.last, 0.5 / core::MSecsPerDay);
        // Set again because the load may have put the hours back to their default.
        OrluneSweepHours = c.hours;
        EXPECT_EQ(OrluneSweepDue(c.now), c.due);
    }
}

// A trimmed number in the environment variable, 0 included, overrides the setting (" 20 " gives
// 20). Text, a negative number or blanks fall back to the setting, a negative setting counts as 0,
// and an overlong number with setting 0 gives 0.
TEST_F(SyncSettingsTest, RowCapAndEnvironmentOverride) {
    struct Case {
        int setting;
        const char* env;  // nullptr: not set
        int expected;
    } cases[] = {
        {500, nullptr, 500}, {500, "0", 0},     {500, "abc", 500},
        {500, "-1", 500},    {500, " 20 ", 20}, {0, "", 0},
        {500, "   ", 500},   {-4, nullptr, 0},  {0, "99999999999", 0},
    };
    for (const auto& c : cases) {
        OrluneMaxRowsPerResource = c.setting;
        if (c.env)
            setenv("ORLUNE_MAX_ROWS_PER_RESOURCE", c.env, 1);
        else
            unsetenv("ORLUNE_MAX_ROWS_PER_RESOURCE");
        // Shown on failure, with "(unset)" for the cases without the variable.
        EXPECT_EQ(OrluneMaxRows(), c.expected) << (c.env ? c.env : "(unset)");
    }
}

// Each call creates the folder and returns it with a trailing slash.
TEST_F(SyncSettingsTest, DryRunFolderIsCreated) {
    TempDir dir;
    const std::string oldExeDir = GetExeDir();
    SetExeDir(dir.Path() + "/");
    OrluneDryRunPath = "";
    const std::string folder = OrluneDryRunFolder();
    // An empty path gives Logs/OrluneDryRun under the program folder.
    EXPECT_EQ(folder, dir.Path() + "/Logs/OrluneDryRun/");
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    OrluneDryRunPath = "  " + dir.Path() + "/a/b  ";
    // Surrounding spaces are trimmed and the slash is added.
    EXPECT_EQ(OrluneDryRunFolder(), dir.Path() + "/a/b/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/a/b"));

    // A relative folder lies in the program folder, not where the program
    // was started from.
    OrluneDryRunPath = "dry\\runs";
    // Backslashes become slashes and the path is taken from the program folder.
    EXPECT_EQ(OrluneDryRunFolder(), dir.Path() + "/dry/runs/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/dry/runs"));

    // A folder that cannot be created is not reported here.
    WriteFile(dir.File("file"), "x");
    OrluneDryRunPath = dir.File("file") + "/sub/";
    // The path is still returned even though it cannot be created under a regular file.
    EXPECT_EQ(OrluneDryRunFolder(), dir.File("file") + "/sub/");
    // Puts the program folder back for later tests.
    SetExeDir(oldExeDir);
}
