// Progress that survives a stop, rows that become visible long after their
// stamp, and the daily sweep that reads them again.
#include <gtest/gtest.h>

#include <string>

#include "SyncTestSupport.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"
#include "rpro/uOrluneDbBackend.h"

using namespace synctest;

namespace {

class SyncProgressTest : public SyncFixture {};

std::string DbText(core::TDateTime AValue) {
    return rpro::FormatDbDateTime(AValue).substr(0, 19);
}

}  // namespace

// A stop in the middle of a pass keeps the progress of the batches delivered
// before it, for the orders and for the passes of two queries (refunds,
// styles and variants), whose bookmark follows the older of the two; the
// next run sends only what was left.
TEST_F(SyncProgressTest, AStopMidPassKeepsTheDeliveredBatchesAndTheNextRunSkipsThem) {
    const struct {
        const char* pass;
        const char* stopLabel;  // the stop comes once this many batches of it were delivered
        int32_t stopAfter;
        core::TDateTime* bookmark;
        std::vector<const char*> resources;
    } cases[] = {
        {"SyncOrdersAndItems", "orders", 3, &OrluneLastSyncOrders, {"orders", "orderItems"}},
        {"SyncRefunds", "refunds_p2", 2, &OrluneLastSyncRefunds, {"refunds"}},
        {"SyncStylesAndVariants", "variants", 3, &OrluneLastSyncProducts, {"variants"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        ResetOrluneSettings();
        rpro::TSampleDbOptions options;
        options.Returns = 12;
        MakeDatabase(options);
        FakeCloud& cloud = Live();
        OrluneBatchSize = 2;
        // Rows read again for the look-back would count as sent twice.
        OrluneLookbackSeconds = 0;
        auto run = [&](TOrluneSyncCoordinator& ACoordinator) {
            const std::string pass = c.pass;
            if (pass == "SyncOrdersAndItems")
                ACoordinator.SyncOrdersAndItems();
            else if (pass == "SyncRefunds")
                ACoordinator.SyncRefunds();
            else
                ACoordinator.SyncStylesAndVariants();
        };
        auto stop = [&](TOrluneSyncCoordinator& ACoordinator) {
            const auto& batches = ACoordinator.Report().Batches;
            const auto found = batches.find(c.stopLabel);
            return found != batches.end() && found->second.Delivered >= c.stopAfter;
        };
        TOrluneCycleReport first = Cycle(stop, run);
        ASSERT_TRUE(first.Pass(c.pass)->Cancelled);
        const core::TDateTime bookmark = *c.bookmark;
        ASSERT_GT(bookmark, 0) << "the delivered batches moved the bookmark";
        for (const char* resource : c.resources) {
            const IdSet covered = DbIds(resource, DbText(bookmark));
            EXPECT_FALSE(covered.empty()) << resource;
            for (const std::string& id : covered) EXPECT_EQ(cloud.Ids(resource).count(id), 1u);
        }

        TOrluneCycleReport second = Cycle(nullptr, run);
        EXPECT_FALSE(second.Failed());
        for (const char* resource : c.resources) {
            SCOPED_TRACE(resource);
            EXPECT_EQ(cloud.Ids(resource), DbIds(resource));
            for (const std::string& id : DbIds(resource, DbText(bookmark)))
                EXPECT_EQ(cloud.Deliveries(resource, id), 1) << id << " sent again";
        }
    }
}

// A row that becomes visible two hours after its stamp is far behind the
// look-back; the daily sweep, at the first run after 03:00, sends it, once a
// day, without moving any bookmark back.
TEST_F(SyncProgressTest, TheDailySweepSendsARowStampedHoursBack) {
    MakeDatabase(SmallSampleDb());
    FakeCloud& cloud = Live();
    OrluneSyncLocations = OrluneSyncUsers = OrluneSyncProducts = OrluneSyncVariants = false;
    OrluneSyncOrders = OrluneSyncRefunds = false;
    // The database clock is the real one: the rows are stamped from it.
    const core::TDateTime now = core::Now();
    ExecSql(db_,
            "insert into customer values (4801, 1, 'Recent', 'Row', null, 1, 1, 1, null, null, '" +
                DbText(now - 60 * core::OneSecond) + "')");
    const core::TDateTime today = core::DateOf(now);
    core::ScopedClock clock(today + 2 * core::OneHour);
    OrluneLastSweep = today - 1 + 4 * core::OneHour;
    Cycle();
    const core::TDateTime bookmark = OrluneLastSyncCustomers;
    ASSERT_EQ(cloud.Ids("customers").count("4801"), 1u);

    ExecSql(db_,
            "insert into customer values (4802, 1, 'Late', 'Upload', null, 1, 1, 1, null, null, '" +
                DbText(now - 2 * core::OneHour) + "')");
    const struct {
        int minutesAfterMidnight;
        bool sweeps;
        bool arrived;  // the late row is held by the cloud after the run
    } runs[] = {{150, false, false}, {185, true, true}, {300, false, true}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.minutesAfterMidnight);
        clock.Set(today + r.minutesAfterMidnight * core::OneMinute);
        LogCapture log;
        TOrluneCycleReport report = Cycle();
        EXPECT_FALSE(report.Failed());
        EXPECT_EQ(report.Swept, r.sweeps);
        EXPECT_EQ(cloud.Ids("customers").count("4802"), r.arrived ? 1u : 0u);
        EXPECT_EQ(OrluneLastSyncCustomers, bookmark) << "the sweep never moves it back";
        const auto lines = log.Messages("SyncCustomers daily sweep: rows changed since [ ");
        ASSERT_EQ(lines.size(), r.sweeps ? 1u : 0u);
        if (r.sweeps) {
            // The two rows of the window, and the sample's rows only when
            // they are that recent.
            EXPECT_TRUE(lines[0].ends_with(" ] read again; 2 row(s) re-sent.")) << lines[0];
            EXPECT_NEAR(OrluneLastSweep, clock.Get(), core::OneSecond);
        }
    }
    EXPECT_EQ(cloud.Deliveries("customers", "4802"), 1);
}
