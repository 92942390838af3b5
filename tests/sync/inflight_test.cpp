// Several batches of a pass on their way at once (orlune_max_in_flight), with
// the stand-in holding and failing chosen batches by their content: answers
// that come back out of order move the bookmark in the order of the batches,
// a batch failed in the middle of the pass holds it before that batch while
// the later ones stay delivered, a stop with four requests on their way
// keeps what was delivered, and the stand-in never answers more than 100
// requests in any 10 seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SyncTestSupport.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "sync/uOrluneSyncRows.h"

using namespace synctest;

namespace {

class InFlightTest : public SyncFixture {
  protected:
    struct Row {
        std::string Id;
        core::TDateTime Modified;
    };

    // The customers in the order the pass reads them.
    std::vector<Row> CustomersInOrder() {
        std::vector<Row> rows;
        rpro::TOrluneDatasetPtr query = rpro::OpenQueryOnOrluneCustomers(*conn_, 1, 0);
        TOrluneRowReader row(*query);
        for (; !query->Eof(); query->Next())
            rows.push_back({RowText(row, "cust_sid"), RowDateTime(row, "modified_date")});
        return rows;
    }

    // The bookmark once the first ABatches batches of ABatchSize are
    // delivered: the last row's date when the next row is newer (or none
    // follows), otherwise the date of the group before it.
    static core::TDateTime SafeAfter(const std::vector<Row>& ARows, size_t ABatches,
                                     size_t ABatchSize) {
        const size_t n = std::min(ARows.size(), ABatches * ABatchSize);
        if (n == 0) return 0;
        const core::TDateTime last = ARows[n - 1].Modified;
        if (n == ARows.size() || ARows[n].Modified > last) return last;
        core::TDateTime below = 0;
        for (size_t i = 0; i < n; ++i)
            if (ARows[i].Modified < last) below = std::max(below, ARows[i].Modified);
        return below;
    }

    // A pattern matching the ids of batches [AFirst, ALast] (from 1).
    static std::string IdsOfBatches(const std::vector<Row>& ARows, size_t AFirst, size_t ALast,
                                    size_t ABatchSize) {
        std::string pattern;
        for (size_t i = (AFirst - 1) * ABatchSize; i < std::min(ARows.size(), ALast * ABatchSize);
             ++i) {
            pattern += pattern.empty() ? "^(" : "|";
            pattern += ARows[i].Id;
        }
        return pattern + ")$";
    }

    // Live, only the customers pass, four batches on their way at once.
    void CustomersOnly(size_t ABatchSize) {
        OrluneSyncLocations = OrluneSyncUsers = OrluneSyncProducts = OrluneSyncVariants = false;
        OrluneSyncOrders = OrluneSyncRefunds = false;
        OrluneBatchSize = static_cast<int>(ABatchSize);
        OrluneMaxInFlight = 4;
    }
};

// The position of the first answer whose list starts with AId, or -1.
int AnswerIndex(const Json& AAnswers, const std::string& AId) {
    const Json& log = AAnswers["log"];
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i]["first_id"] == AId) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST_F(InFlightTest, AnswersOutOfOrderMoveTheBookmarkInOrderAndAFailedBatchHoldsIt) {
    constexpr size_t kBatch = 3;
    const struct {
        const char* name;
        bool failThird;  // the third batch fails both attempts
    } cases[] = {{"batch 1 answered after batches 2 to 4", false},
                 {"batch 1 answered after batches 2 to 4, batch 3 failing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOrluneSettings();
        MakeDatabase();
        FakeCloud& cloud = Live();
        CustomersOnly(kBatch);
        const std::vector<Row> rows = CustomersInOrder();
        ASSERT_GE(rows.size(), 6 * kBatch);
        // Batch 1 is answered only after three requests behind it.
        cloud.AddFault({{"operation", "customers"},
                        {"fault", "hold"},
                        {"pattern", IdsOfBatches(rows, 1, 1, kBatch)},
                        {"release_after", 3}});
        if (c.failThird) {
            cloud.AddFault({{"operation", "customers"},
                            {"fault", "500"},
                            {"times", 2},
                            {"pattern", IdsOfBatches(rows, 3, 3, kBatch)}});
        }
        std::vector<core::TDateTime> moves;
        TOrluneCycleReport report = Cycle(nullptr, [&](TOrluneSyncCoordinator& AC) {
            AC.SetOnProgress([&](const TOrluneCycleReport& AReport) {
                moves.push_back(AReport.Pass("SyncCustomers")->BookmarkAfter);
            });
            AC.SyncCustomers();
        });

        // Batch 1 was answered after three later batches (which ones depends
        // on when each sending thread gets to post: a slow batch 2 may come
        // after batch 5).
        const Json answers = cloud.Answers();
        EXPECT_GE(AnswerIndex(answers, rows[0].Id), 3) << "batch 1 was answered after three others";
        // Every move of the bookmark is the safe point of a batch whose
        // batches before it were all delivered.
        const size_t delivered = c.failThird ? 2 : (rows.size() + kBatch - 1) / kBatch;
        std::vector<core::TDateTime> allowed;
        for (size_t b = 1; b <= delivered; ++b) allowed.push_back(SafeAfter(rows, b, kBatch));
        for (core::TDateTime move : moves)
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), move), allowed.end()) << move;
        EXPECT_EQ(OrluneLastSyncCustomers, SafeAfter(rows, delivered, kBatch));
        EXPECT_EQ(report.Batches.at("customers").Failed, c.failThird ? 1 : 0);
        // The batches after the failed one were delivered all the same.
        EXPECT_EQ(cloud.Deliveries("customers", rows.back().Id), 1);
        EXPECT_EQ(cloud.Deliveries("customers", rows[2 * kBatch].Id), c.failThird ? 0 : 1);

        if (c.failThird) {
            // The next run sends the failed batch and, again, those after it.
            TOrluneCycleReport next =
                Cycle(nullptr, [](TOrluneSyncCoordinator& AC) { AC.SyncCustomers(); });
            EXPECT_FALSE(next.Failed());
            EXPECT_EQ(cloud.Ids("customers"), DbIds("customers"));
            EXPECT_EQ(cloud.Deliveries("customers", rows.back().Id), 2);
            EXPECT_EQ(OrluneLastSyncCustomers, SafeAfter(rows, rows.size(), 1));
        }
    }
}

// Batches 3 to 6 are held by the stand-in: four requests on their way. A
// stop then abandons them after the grace; the two batches delivered before
// keep the bookmark, the held ones do not move it.
TEST_F(InFlightTest, AStopWithFourRequestsOnTheirWayKeepsWhatWasDelivered) {
    constexpr size_t kBatch = 3;
    MakeDatabase();
    FakeCloud& cloud = Live();
    CustomersOnly(kBatch);
    // Only the stop may end the held requests.
    OrluneHttpTimeout = 600;
    const std::vector<Row> rows = CustomersInOrder();
    ASSERT_GE(rows.size(), 7 * kBatch);
    cloud.AddFault({{"operation", "customers"},
                    {"fault", "hold"},
                    {"times", 0},
                    {"pattern", IdsOfBatches(rows, 3, 6, kBatch)}});
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        for (int i = 0; i < 600 && cloud.HeldNow() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    // As the service does: the cancel query between rows and batches, and
    // after the grace the stop check that abandons the requests under way.
    TOrluneCycleReport report =
        Cycle([&](TOrluneSyncCoordinator&) { return stop.load(); },
              [&](TOrluneSyncCoordinator& AC) {
                  AC.SetStopCheck(AfterGrace([&] { return stop.load(); }, StopGraceMs));
                  AC.SyncCustomers();
              });
    stopper.join();
    EXPECT_EQ(cloud.HeldTotal(), 4);
    // Nothing of the held batches arrived before they were let go.
    const IdSet arrived = cloud.Ids("customers");
    cloud.Release();
    EXPECT_EQ(arrived.size(), 2 * kBatch);
    EXPECT_TRUE(report.Pass("SyncCustomers")->Cancelled);
    EXPECT_EQ(report.Batches.at("customers").Delivered, 2);
    EXPECT_EQ(OrluneLastSyncCustomers, SafeAfter(rows, 2, kBatch));
}

// One record per request, four on their way at once: far more than 100
// requests, never more than 100 answered in any 10 seconds, everything
// delivered.
TEST_F(InFlightTest, TheStandInNeverAnswersMoreThanOneHundredRequestsInTenSeconds) {
    MakeDatabase();
    FakeCloud& cloud = Live();
    OrluneBatchSize = 1;
    OrluneMaxInFlight = 4;
    TOrluneCycleReport report = Cycle();
    EXPECT_FALSE(report.Failed());
    const Json answers = cloud.Answers();
    EXPECT_GT(answers["answered"].get<int64_t>(), 150);
    EXPECT_LE(answers["most_in_10s"].get<int64_t>(), 100);
    for (const char* resource : kResources) EXPECT_EQ(cloud.Ids(resource), DbIds(resource));
}
