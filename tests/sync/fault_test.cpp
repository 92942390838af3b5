// Faults that could lose rows: batches dropped after two failed attempts,
// batch boundaries and the row cap inside groups of rows with one
// modified_date, queries that do not open. After the fault clears, the next
// cycle must deliver everything the fault kept back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SyncTestSupport.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"

using namespace synctest;

namespace {

class SyncFaultTest : public SyncFixture {};

// More stores and employees, and negative lines, so that every pass has at
// least three batches of two.
const char* const kExtraRows = R"SQL(
insert into store values (1, 17, 'S17', 'Store 17', null, null, null, null, null, null, null, 0, 1, 0, '2024-06-01 10:00:00');
insert into store values (1, 18, 'S18', 'Store 18', null, null, null, null, null, null, null, 0, 1, 0, '2024-06-01 10:00:01');
insert into store values (1, 19, 'S19', 'Store 19', null, null, null, null, null, null, null, 0, 1, 0, '2024-06-01 10:00:01');
insert into store values (1, 20, 'S20', 'Store 20', null, null, null, null, null, null, null, 0, 1, 0, '2024-06-01 10:00:02');
insert into employee values (42, 1, 'E42', null, '2020-01-02 00:00:00', '2024-06-01 10:00:00', null, 1, null);
insert into employee values (43, 1, 'E43', null, '2020-01-02 00:00:00', '2024-06-01 10:00:01', null, 1, null);
insert into employee values (44, 1, 'E44', null, '2020-01-02 00:00:00', '2024-06-01 10:00:01', null, 1, null);
insert into invoice values (502, 1, 1, 779, 0, null, 1, null, null, null, null, null, null, null, null, null, '2024-06-01 09:45:00', '2024-06-01 10:00:02');
insert into invc_item values (502, 1, null, 1, 10, null, null, null, null, null);
insert into invc_item values (502, 3, null, -2, 19.99, null, null, null, 400, 7);
insert into invc_item values (502, 4, null, -0.3, 10, null, null, null, 400, 0);
insert into invc_item values (502, 5, null, -2.5, 10, null, null, null, 400, null);
insert into invc_item values (502, 6, null, -1, 10, null, null, null, 400, 1);
)SQL";

// Customers in groups of one modified_date: four at 10:00, then two at 11:00.
const char* const kCustomerGroups = R"SQL(
delete from cust_address; delete from customer;
insert into customer values (1, 1, 'A', '1', null, 1, 1, 1, null, null, '2024-06-01 10:00:00');
insert into customer values (2, 1, 'A', '2', null, 1, 1, 1, null, null, '2024-06-01 10:00:00');
insert into customer values (3, 1, 'A', '3', null, 1, 1, 1, null, null, '2024-06-01 10:00:00');
insert into customer values (4, 1, 'A', '4', null, 1, 1, 1, null, null, '2024-06-01 10:00:00');
insert into customer values (5, 1, 'B', '5', null, 1, 1, 1, null, null, '2024-06-01 11:00:00');
insert into customer values (6, 1, 'B', '6', null, 1, 1, 1, null, null, '2024-06-01 11:00:00');
)SQL";

// Counts the cancel-query calls inside one pass and runs an action at one of
// them; never cancels.
std::function<bool(TOrluneSyncCoordinator&)> AtPoll(const std::string& pass, int poll,
                                                    std::function<void()> action) {
    auto count = std::make_shared<int>(0);
    return [=](TOrluneSyncCoordinator& c) {
        const auto& passes = c.Report().Passes;
        if (!passes.empty() && passes.back().Name == pass && ++*count == poll) action();
        return false;
    };
}

}  // namespace

TEST_F(SyncFaultTest, ABatchFailingTwiceInTheMiddleOfEachPassIsDeliveredNextCycle) {
    struct Case {
        const char* pass;
        int poll;               // when the fault is armed (the cancel query's call count)
        const char* operation;  // the fake cloud's resource name
        const char* label;      // the batch label that fails
    } cases[] = {
        {"SyncLocations", 3, "locations", "locations"},
        {"SyncUsers", 3, "users", "users"},
        {"SyncCustomers", 3, "customers", "customers"},
        {"SyncStylesAndVariants", 3, "products", "styles"},
        {"SyncStylesAndVariants", 1, "variants", "variants"},
        {"SyncOrdersAndItems", 3, "orders", "orders"},
        {"SyncOrdersAndItems", 3, "orderItems", "orderitems"},
        {"SyncRefunds", 3, "refunds", "refunds_p1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pass) + " " + c.operation);
        ResetOrluneSettings();
        MakeDatabase(SmallSampleDb());
        ExecSql(db_, kExtraRows);
        FakeCloud& cloud = Live();
        OrluneBatchSize = 2;
        // The fault takes the next two requests of its kind: both attempts of
        // one batch only while batches go one at a time (inflight_test fails
        // a batch among several on their way by its content).
        OrluneMaxInFlight = 1;
        pauses_.clear();
        LogCapture log;
        TOrluneCycleReport first = Cycle(AtPoll(c.pass, c.poll, [&] {
            cloud.AddFault({{"operation", c.operation}, {"fault", "500"}, {"times", 2}});
        }));
        EXPECT_TRUE(first.Failed());
        EXPECT_EQ(first.BatchesFailed(), 1);
        ASSERT_TRUE(first.Batches.count(c.label));
        EXPECT_EQ(first.Batches.at(c.label).Failed, 1);
        EXPECT_GT(first.Batches.at(c.label).Delivered, 0) << "batches after the failure are sent";
        EXPECT_TRUE(first.Pass(c.pass)->BatchFailures);
        EXPECT_EQ(pauses_, std::vector<int64_t>{5000});
        int attemptLines = 0;
        bool failed = false;
        bool deliveredAfter = false;
        for (const auto& message : log.Messages(std::string(c.label) + " batch ")) {
            if (message.find(" first attempt failed: ") != std::string::npos ||
                message.find(" retry failed: ") != std::string::npos) {
                ++attemptLines;
                failed = true;
            } else if (failed && message.find(" status=[ ") != std::string::npos) {
                deliveredAfter = true;
            }
        }
        EXPECT_EQ(attemptLines, 2) << "the first-attempt and retry lines";
        // A later batch of the same kind was delivered, so a bookmark that
        // followed it would pass the dropped rows.
        EXPECT_TRUE(deliveredAfter) << "no batch of the pass followed the failed one";
        EXPECT_EQ(first.Passes.size(), 6u) << "the cycle goes on";

        TOrluneCycleReport second = Cycle();
        EXPECT_FALSE(second.Failed());
        for (const char* resource : kResources) {
            EXPECT_EQ(cloud.Ids(resource), DbIds(resource)) << resource;
        }
    }
}

TEST_F(SyncFaultTest, FailureAtABatchBoundaryInsideAGroupKeepsTheBookmarkBelowIt) {
    MakeDatabase(SmallSampleDb());
    ExecSql(db_, kCustomerGroups);
    FakeCloud& cloud = Live();
    OrluneSyncLocations = OrluneSyncUsers = OrluneSyncProducts = OrluneSyncVariants = false;
    OrluneSyncOrders = OrluneSyncRefunds = false;
    OrluneBatchSize = 3;
    // The fault, added once batch 1 was read, takes the next two requests:
    // both attempts of batch 2 only while batches go one at a time (with
    // several on their way, batch 1 may still be unanswered then).
    OrluneMaxInFlight = 1;
    // Batch 1 holds three of the four rows of the first group; batch 2 fails.
    core::TDateTime afterFirstBatch = -1;
    TOrluneCycleReport first = Cycle(AtPoll("SyncCustomers", 4, [&] {
        afterFirstBatch = OrluneLastSyncCustomers;
        cloud.AddFault({{"operation", "customers"}, {"fault", "500"}, {"times", 2}});
    }));
    EXPECT_EQ(afterFirstBatch, 0) << "the group continues after the first batch";
    EXPECT_EQ(OrluneLastSyncCustomers, 0);
    EXPECT_EQ(first.Batches.at("customers").Failed, 1);
    EXPECT_EQ(cloud.Ids("customers").size(), 3u);

    Cycle();
    EXPECT_EQ(cloud.Ids("customers"), (IdSet{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(core::FormatIsoMillisZ(OrluneLastSyncCustomers), "2024-06-01T11:00:00.000Z");
}

TEST_F(SyncFaultTest, RowCapInsideAGroupNeverPassesItsRestAndStillMovesOn) {
    MakeDatabase(SmallSampleDb());
    ExecSql(db_, kCustomerGroups);
    ExecSql(db_, R"SQL(
insert into customer values (7, 1, 'C', '7', null, 1, 1, 1, null, null, '2024-06-01 12:00:00');
insert into customer values (8, 1, 'C', '8', null, 1, 1, 1, null, null, '2024-06-01 12:00:00');
insert into customer values (9, 1, 'C', '9', null, 1, 1, 1, null, null, '2024-06-01 12:00:00');
)SQL");
    FakeCloud& cloud = Live();
    OrluneSyncLocations = OrluneSyncUsers = OrluneSyncProducts = OrluneSyncVariants = false;
    OrluneSyncOrders = OrluneSyncRefunds = false;
    OrluneBatchSize = 2;
    // Rows read again for the look-back would show in every count.
    OrluneLookbackSeconds = 0;
    setenv("ORLUNE_MAX_ROWS_PER_RESOURCE", "3", 1);
    struct Step {
        int64_t rows;
        const char* bookmark;
    } steps[] = {
        // The first group is longer than the cap: it is read to its end.
        {4, "2024-06-01T10:00:00.000Z"},
        // Capped inside group C: the bookmark stops below it.
        {3, "2024-06-01T11:00:00.000Z"},
        {3, "2024-06-01T12:00:00.000Z"},
        {0, "2024-06-01T12:00:00.000Z"},
    };
    for (const auto& step : steps) {
        TOrluneCycleReport report = Cycle();
        EXPECT_EQ(report.Pass("SyncCustomers")->RowsSeen, step.rows);
        EXPECT_EQ(core::FormatIsoMillisZ(OrluneLastSyncCustomers), step.bookmark);
    }
    EXPECT_EQ(cloud.Ids("customers").size(), 9u);
}

TEST_F(SyncFaultTest, RowCapAcrossCyclesLosesNoRowOfAnyPass) {
    MakeDatabase(SmallSampleDb());
    ExecSql(db_, kExtraRows);
    FakeCloud& cloud = Live();
    OrluneBatchSize = 2;
    // A cycle that reads nothing new reads nothing at all.
    OrluneLookbackSeconds = 0;
    setenv("ORLUNE_MAX_ROWS_PER_RESOURCE", "3", 1);
    int cycles = 0;
    for (; cycles < 100; ++cycles) {
        TOrluneCycleReport report = Cycle();
        ASSERT_FALSE(report.Failed());
        if (report.RowsSeen() == 0) break;
    }
    EXPECT_LT(cycles, 100) << "the bookmarks stopped moving";
    for (const char* resource : kResources) {
        EXPECT_EQ(cloud.Ids(resource), DbIds(resource)) << resource;
    }
}

TEST_F(SyncFaultTest, AnOrderItemsQueryThatFailsKeepsTheOrdersBookmark) {
    MakeDatabase(SmallSampleDb());
    FakeCloud& cloud = Live();
    OrluneBatchSize = 4;
    // The order-items query reads the items table; the orders query does not.
    ExecSql(db_, "alter table invn_sbs rename to invn_sbs_away");
    LogCapture log;
    auto orders = [](TOrluneSyncCoordinator& c) { c.SyncOrdersAndItems(); };
    TOrluneCycleReport first = Cycle(nullptr, orders);
    EXPECT_TRUE(first.Failed());
    EXPECT_TRUE(first.Pass("SyncOrdersAndItems")->QueryFailed);
    EXPECT_EQ(OrluneLastSyncOrders, 0);
    EXPECT_EQ(cloud.Ids("orders"), DbIds("orders"));
    EXPECT_TRUE(cloud.Ids("orderItems").empty());
    EXPECT_FALSE(
        log.Messages("SyncOrdersAndItems: the order-items query could not be opened: ").empty());
    EXPECT_TRUE(log.Has(
        " ERROR   ",
        "SyncOrdersAndItems completed with batch failures; bookmark NOT advanced past failure "
        "point."));

    ExecSql(db_, "alter table invn_sbs_away rename to invn_sbs");
    TOrluneCycleReport second = Cycle(nullptr, orders);
    EXPECT_FALSE(second.Failed());
    EXPECT_EQ(cloud.Ids("orderItems"), DbIds("orderItems"));
    EXPECT_GT(OrluneLastSyncOrders, 0);
}

TEST_F(SyncFaultTest, APassWhoseQueryFailsIsReportedAndTheCycleGoesOn) {
    MakeDatabase(SmallSampleDb());
    FakeCloud& cloud = Live();
    ExecSql(db_, "alter table cust_address rename to cust_address_away");
    TOrluneCycleReport report = Cycle();
    EXPECT_TRUE(report.Failed());
    EXPECT_TRUE(report.Pass("SyncCustomers")->QueryFailed);
    EXPECT_FALSE(report.Pass("SyncCustomers")->BookmarkMoved());
    EXPECT_TRUE(cloud.Ids("customers").empty());
    EXPECT_EQ(cloud.Ids("orders"), DbIds("orders"));
    EXPECT_EQ(report.Passes.size(), 6u);
}

TEST_F(SyncFaultTest, ARetryResendsEveryListAndCountsAsDelivered) {
    FakeCloud& cloud = Live();
    core::ScopedClock clock(core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 0));
    LastSuccessfulUpload = 0;
    TOrluneBatchAccumulator acc;
    TOrluneCustomer customer;
    customer.Id = "c1";
    acc.AddCustomer(customer);
    customer.Id = "c2";
    acc.AddCustomer(customer);
    TOrluneVariant variant;
    variant.Id = "v1";
    acc.AddVariant(variant);
    cloud.AddFault({{"operation", "variants"}, {"fault", "500"}, {"times", 1}});
    LogCapture log;
    TOrluneCycleReport report = Cycle(
        nullptr, [&](TOrluneSyncCoordinator& c) { EXPECT_TRUE(c.FlushBatch(acc, 7, "mixed")); });
    EXPECT_EQ(acc.TotalCount(), 0);
    EXPECT_EQ(cloud.Deliveries("customers", "c1"), 2) << "customers sent again in the retry";
    EXPECT_EQ(cloud.Deliveries("customers", "c2"), 2);
    EXPECT_EQ(cloud.Deliveries("variants", "v1"), 1);
    EXPECT_EQ(pauses_, std::vector<int64_t>{5000});
    EXPECT_EQ(report.Batches.at("mixed").Delivered, 1);
    EXPECT_EQ(report.Batches.at("mixed").RecordsDelivered, 3);
    EXPECT_EQ(LastSuccessfulUpload, core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 0));
    const auto first = log.Messages("mixed batch 7 first attempt failed: ");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("EOrluneTransportError: "), std::string::npos) << first[0];
    EXPECT_TRUE(first[0].ends_with(" -- retrying after 5s.")) << first[0];
    EXPECT_TRUE(log.Has(" INFO    ", "mixed batch 7: UpsertCustomers status=[ OK ] count=2"));
    EXPECT_TRUE(log.Has(" INFO    ", "mixed batch 7 retry succeeded."));
}

// A stop during the pause before a batch's second attempt ends the pause,
// and the batch is not sent again: it stays undelivered, so the bookmark
// stays before its rows and the next run reads them again.
TEST_F(SyncFaultTest, AStopEndsTheRetryPauseAndTheBatchIsNotRetried) {
    FakeCloud& cloud = Live();
    LastSuccessfulUpload = 0;
    TOrluneBatchAccumulator acc;
    TOrluneCustomer customer;
    customer.Id = "c1";
    acc.AddCustomer(customer);
    cloud.AddFault({{"operation", "customers"}, {"fault", "500"}, {"times", 1}});
    LogCapture log;
    // The stop arrives once the first attempt has failed; the pause is the
    // coordinator's own.
    TOrluneSyncCoordinator coordinator(conn_.get(), 1, "1", [&] {
        return !log.Messages("customers batch 3 first attempt failed: ").empty();
    });
    EXPECT_FALSE(coordinator.FlushBatch(acc, 3, "customers"));
    EXPECT_TRUE(cloud.Ids("customers").empty());
    EXPECT_EQ(coordinator.Report().Batches.at("customers").Failed, 1);
    EXPECT_EQ(LastSuccessfulUpload, 0);
    EXPECT_TRUE(log.Has(" WARNING ", "customers batch 3 not retried: the run is cancelled."));
    EXPECT_TRUE(log.Messages("customers batch 3 retry").empty());
}

// The stop check of requests answers true only once the stop has waited its
// grace.
TEST(AfterGraceTest, TrueOnceTheCancelQueryHasAnsweredTrueForTheGrace) {
    EXPECT_FALSE(AfterGrace({}, 0));
    bool stop = false;
    const auto now = AfterGrace([&] { return stop; }, 0);
    const auto later = AfterGrace([&] { return stop; }, 3600000);
    EXPECT_FALSE(now());
    EXPECT_FALSE(later());
    stop = true;
    EXPECT_TRUE(now());
    EXPECT_FALSE(later());
    EXPECT_FALSE(later());
}

TEST_F(SyncFaultTest, TwoFailedAttemptsDropTheBatch) {
    FakeCloud& cloud = Live();
    LastSuccessfulUpload = 0;
    TOrluneBatchAccumulator acc;
    TOrluneCustomer customer;
    customer.Id = "c1";
    acc.AddCustomer(customer);
    cloud.AddFault({{"operation", "customers"}, {"fault", "graphql"}, {"times", 2}});
    LogCapture log;
    TOrluneCycleReport report = Cycle(nullptr, [&](TOrluneSyncCoordinator& c) {
        EXPECT_FALSE(c.FlushBatch(acc, 3, "customers"));
    });
    EXPECT_EQ(acc.TotalCount(), 0) << "a failed batch is dropped";
    EXPECT_TRUE(cloud.Ids("customers").empty());
    EXPECT_EQ(report.Batches.at("customers").Failed, 1);
    EXPECT_EQ(report.Batches.at("customers").RecordsFailed, 1);
    EXPECT_TRUE(report.Failed());
    EXPECT_EQ(LastSuccessfulUpload, 0);
    const auto retry = log.Messages("customers batch 3 retry failed: EOrluneGraphQLError: ");
    EXPECT_EQ(retry.size(), 1u);
}

TEST_F(SyncFaultTest, ADryRunFileThatCannotBeWrittenFailsItsBatch) {
    MakeDatabase(SmallSampleDb());
    ExecSql(dir_.File("plain-file"), "create table t (x)");
    OrluneDryRunPath = dir_.File("plain-file") + "/dry";  // its parent is a file
    OrluneSyncUsers = OrluneSyncCustomers = OrluneSyncProducts = OrluneSyncVariants = false;
    OrluneSyncOrders = OrluneSyncRefunds = false;
    LogCapture log;
    TOrluneCycleReport report = Cycle();
    EXPECT_TRUE(report.Failed());
    EXPECT_EQ(report.Batches.at("locations").Failed, 1);
    const auto failed = log.Messages("locations batch 1 dry-run write failed: EInOutError: ");
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_TRUE(
        log.Has(" ERROR   ", "SyncLocations completed with batch failures. rowsSeen=2 batches=1."));
}
