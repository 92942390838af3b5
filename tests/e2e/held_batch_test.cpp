// A store keeps selling while the connector runs. Rows the tills write
// while the cloud holds a batch (so that one query of a pass has been read
// and the next has not) must all arrive within the next two runs.
#include <gtest/gtest.h>

#include "E2eSupport.h"

using namespace e2e;

TEST(HeldBatch, RowsWrittenWhileTheCloudHoldsABatchArriveWithinTwoRuns) {
    TFakeCloud cloud;
    TInstallation inst;
    // One batch per query, so that the held batch is sent after its query was read.
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_batch_size=500"});
    // The first refunds batch (the negative lines) waits until released.
    cloud.Post("/_fake/faults", {{"operation", "refunds"}, {"fault", "hold"}, {"times", 1}});
    std::unique_ptr<TProcess> run = inst.Start({"-runonce"});
    ASSERT_TRUE(WaitUntil([&] { return cloud.Held()["held"].get<int64_t>() == 1; }, 120))
        << inst.Log();

    // What the tills write meanwhile, stamped with the database clock.
    const std::string now =
        *inst.Query("select strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')").begin();
    const std::string at = "'" + now + "', '" + now + "'";
    const char* const written[] = {
        // A new customer.
        "insert into customer values (4801, 1, 'New', 'Customer', null, 1, 1, 1, null, %AT%)",
        // A sale with a returned line (a negative line naming the original).
        "insert into invoice values (9601, 1, 1, 9601, 0, null, 1, null, null, null, null, null, "
        "null, null, null, null, %AT%)",
        "insert into invc_item values (9601, 1, null, 2, 10, null, null, null, null, null)",
        "insert into invc_item values (9601, 2, null, -1, 10, null, null, null, "
        "9000000000000000002, 1)",
        // A return invoice.
        "insert into invoice values (9602, 1, 1, 9602, 2, null, 1, null, null, null, null, null, "
        "null, null, 9000000000000000003, null, %AT%)",
        "insert into invc_item values (9602, 1, null, 1, 10, null, null, null, null, null)",
        // A new style with its item.
        "insert into invn_style values (8800, 'NEW')",
        "insert into invn_sbs values (8801, 1, 8800, 'A8801', null, 'New item', null, null, "
        "null, null, null, 1, null, null, %AT%)",
    };
    for (std::string sql : written) {
        const size_t mark = sql.find("%AT%");
        if (mark != std::string::npos) sql.replace(mark, 4, at);
        inst.Query(sql);
    }
    cloud.Post("/_fake/release", Json::object());
    ASSERT_EQ(run->Wait(120), 0) << inst.Log();

    for (int next = 1; next <= 2; ++next) {
        const TRunResult result = inst.Run({"-runonce"});
        ASSERT_EQ(result.ExitCode, 0) << result.Output;
    }
    const struct {
        const char* resource;
        const char* id;
    } expected[] = {
        {"customers", "4801"},   {"orders", "9601"},      {"orderItems", "9601-1"},
        {"refunds", "9601-2-R"}, {"refunds", "9602-1-R"}, {"products", "8800"},
        {"variants", "8801"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(cloud.Ids(e.resource).count(e.id), 1u) << e.resource << " " << e.id;
    }
    for (const char* resource : kResources) {
        EXPECT_EQ(cloud.Ids(resource), DbIds(inst, resource)) << resource;
    }
}

// An endpoint that takes requests and never answers: each attempt waits out
// orlune_http_timeout, and after the first batch's two attempts the run
// sends nothing more and ends with exit code 1.
TEST(HeldBatch, AnEndpointThatNeverAnswersEndsTheRunAfterOneBatch) {
    TFakeCloud cloud;
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_http_timeout=3"});
    cloud.Post("/_fake/faults", {{"operation", "*"}, {"fault", "hold"}, {"times", 0}});
    const TRunResult result = inst.Run({"-runonce"});
    const int64_t held = cloud.Held()["total"].get<int64_t>();
    cloud.Post("/_fake/release", Json::object());
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_EQ(held, 2) << "the two attempts of the first batch, then nothing";
    const std::string log = inst.Log();
    EXPECT_NE(log.find("The Orlune endpoint did not answer either attempt of locations batch 1; "
                       "nothing more is sent in this cycle."),
              std::string::npos)
        << log;
    EXPECT_EQ(CountOf(log, " skipped: the Orlune endpoint did not answer; bookmark NOT advanced."),
              5u);
    EXPECT_FALSE(inst.Get("orlune_last_sync_customers").has_value());
}
