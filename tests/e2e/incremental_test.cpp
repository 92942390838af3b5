// Incremental sync across process restarts, and nothing lost across faults:
// each run is a new OrluneRPro9Service -runonce process, so whatever the
// next run knows it read from the configuration file.
#include <gtest/gtest.h>

#include "E2eSupport.h"

using namespace e2e;

namespace {

const char* const kBookmarkKeys[] = {"orlune_last_sync_locations", "orlune_last_sync_users",
                                     "orlune_last_sync_customers", "orlune_last_sync_products",
                                     "orlune_last_sync_orders",    "orlune_last_sync_refunds"};

std::map<std::string, std::optional<std::string>> Bookmarks(TInstallation& AInst) {
    std::map<std::string, std::optional<std::string>> marks;
    for (const char* key : kBookmarkKeys) marks[key] = AInst.Get(key);
    return marks;
}

// Every row at or before a stored bookmark is held by the cloud: a bookmark
// never passes a row that was not delivered.
void ExpectBookmarksBehindDeliveries(TInstallation& AInst, TFakeCloud& ACloud) {
    struct Rule {
        const char* key;
        std::vector<const char*> resources;
    };
    const Rule rules[] = {
        {"orlune_last_sync_locations", {"locations"}},
        {"orlune_last_sync_users", {"users"}},
        {"orlune_last_sync_customers", {"customers"}},
        {"orlune_last_sync_orders", {"orders", "orderItems"}},
    };
    for (const auto& rule : rules) {
        const std::string upTo = BookmarkAsDbTime(AInst.Get(rule.key));
        if (upTo.empty()) continue;
        for (const char* resource : rule.resources) {
            const IdSet held = ACloud.Ids(resource);
            for (const auto& id : DbIds(AInst, resource, upTo)) {
                EXPECT_EQ(held.count(id), 1u) << resource << " " << id << " is behind the bookmark "
                                              << upTo << " but was never delivered";
            }
        }
    }
}

}  // namespace

TEST(IncrementalSync, OnlyChangedRowsTravelAcrossRestarts) {
    TFakeCloud cloud;
    TInstallation inst;
    // Without the look-back (on by default), exactly the changed rows travel.
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_lookback_seconds=0"});

    ASSERT_EQ(inst.Run({"-runonce"}).ExitCode, 0) << inst.Log();
    const auto first = Bookmarks(inst);
    for (const auto& [key, value] : first) EXPECT_TRUE(value.has_value()) << key;
    const std::optional<std::string> firstUpload = inst.Get("lastsuccessfulupload");
    ASSERT_TRUE(firstUpload.has_value());

    // A second process: nothing changed, nothing re-sent, nothing moved.
    const TRunResult again = inst.Run({"-runonce"});
    ASSERT_EQ(again.ExitCode, 0) << again.Output;
    EXPECT_NE(again.Output.find("total: 0 rows read, 0 batches sent"), std::string::npos)
        << again.Output;
    EXPECT_EQ(Bookmarks(inst), first);
    EXPECT_EQ(inst.Get("lastsuccessfulupload"), firstUpload) << "no batch, no new upload time";
    for (const char* resource : kResources) {
        for (const auto& [id, count] : cloud.Deliveries(resource)) {
            EXPECT_EQ(count, 1) << resource << " " << id;
        }
    }

    // Three customers and one invoice change: exactly those, and the
    // invoice's lines, travel once more.
    const std::vector<std::string> customers = {"7000000000000000001", "7000000000000000002",
                                                "7000000000000000004"};
    const std::string invoice = "9000000000000000003";
    inst.Touch(customers, {invoice}, "2025-01-01 00:00:00");
    const TRunResult third = inst.Run({"-runonce"});
    ASSERT_EQ(third.ExitCode, 0) << third.Output;

    const IdSet changedCustomers(customers.begin(), customers.end());
    for (const auto& [id, count] : cloud.Deliveries("customers")) {
        EXPECT_EQ(count, changedCustomers.count(id) ? 2 : 1) << id;
    }
    for (const auto& [id, count] : cloud.Deliveries("orders")) {
        EXPECT_EQ(count, id == invoice ? 2 : 1) << id;
    }
    size_t invoiceLines = 0;
    for (const auto& [id, count] : cloud.Deliveries("orderItems")) {
        const bool ofInvoice = id.rfind(invoice + "-", 0) == 0;
        invoiceLines += ofInvoice;
        EXPECT_EQ(count, ofInvoice ? 2 : 1) << id;
    }
    EXPECT_GT(invoiceLines, 0u);
    for (const char* resource : {"locations", "users", "products", "variants"}) {
        for (const auto& [id, count] : cloud.Deliveries(resource)) {
            EXPECT_EQ(count, 1) << resource << " " << id;
        }
    }

    // The bookmarks moved to the change and are what orlune-config shows.
    auto now = Bookmarks(inst);
    EXPECT_EQ(now["orlune_last_sync_customers"], "2025-01-01T00:00:00.000Z");
    EXPECT_EQ(now["orlune_last_sync_orders"], "2025-01-01T00:00:00.000Z");
    for (const char* key :
         {"orlune_last_sync_locations", "orlune_last_sync_users", "orlune_last_sync_products"}) {
        EXPECT_EQ(now[key], first.at(key)) << key;
    }
}

TEST(IncrementalSync, KeysChangedByAnOperatorSurviveTheSave) {
    // The run saves only what it moved, into the file as it is now.
    TFakeCloud cloud;
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_sync_products=0", "orlune_sync_variants=0", "scaninterval=123000"});
    ASSERT_EQ(inst.Run({"-runonce"}).ExitCode, 0);
    EXPECT_EQ(inst.Get("scaninterval"), "123000");
    EXPECT_EQ(inst.Get("orlune_sync_products"), "0");
    EXPECT_FALSE(inst.Get("orlune_last_sync_products").has_value()) << "switched off, not moved";
    EXPECT_TRUE(cloud.Ids("products").empty());
    EXPECT_TRUE(inst.Get("orlune_last_sync_customers").has_value());

    // An operator winds the customer bookmark back: the next run sends the
    // customers again and moves it forward once more.
    inst.Set({"orlune_last_sync_customers=2000-01-01T00:00:00.000Z"});
    ASSERT_EQ(inst.Run({"-runonce"}).ExitCode, 0);
    for (const auto& [id, count] : cloud.Deliveries("customers")) EXPECT_EQ(count, 2) << id;
    EXPECT_NE(inst.Get("orlune_last_sync_customers"), "2000-01-01T00:00:00.000Z");
    EXPECT_EQ(inst.Get("scaninterval"), "123000");
}

TEST(IncrementalSync, DryRunNeverMovesBookmarks) {
    TFakeCloud cloud;
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_dry_run=1", "orlune_dry_run_path=" + (inst.Dir() / "dry").string()});
    const TRunResult run = inst.Run({"-runonce"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_FALSE(fs::is_empty(inst.Dir() / "dry")) << "batches written as files";
    for (const auto& [key, value] : Bookmarks(inst)) EXPECT_FALSE(value.has_value()) << key;
    EXPECT_EQ(cloud.Dump()["requests"].size(), 0u);

    // Live afterwards: everything still travels.
    inst.Set({"orlune_dry_run=0"});
    ASSERT_EQ(inst.Run({"-runonce"}).ExitCode, 0);
    for (const char* resource : kResources) {
        EXPECT_EQ(cloud.Ids(resource), DbIds(inst, resource)) << resource;
    }
}

TEST(FaultySync, NothingIsLostWhenUpsertsFailAtRandom) {
    // One upsert in five fails; small batches make many of them. Each run is
    // a new process, so the bookmarks it starts from come from the file.
    TFakeCloud cloud({"--fail-rate", "0.2", "--seed", "11"});
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_batch_size=4"});
    int failedRuns = 0;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("faulty run " + std::to_string(run + 1));
        const int rc = inst.Run({"-runonce"}).ExitCode;
        ASSERT_TRUE(rc == 0 || rc == 1) << rc;
        failedRuns += rc == 1;
        ExpectBookmarksBehindDeliveries(inst, cloud);
    }
    EXPECT_GT(failedRuns, 0) << "the faults must have bitten";
    EXPECT_GT(cloud.Dump()["faults"].get<int64_t>(), 0);

    // Healed: the next run delivers everything that was missing.
    cloud.Delete("/_fake/faults");
    const TRunResult healed = inst.Run({"-runonce"});
    ASSERT_EQ(healed.ExitCode, 0) << healed.Output;
    ExpectBookmarksBehindDeliveries(inst, cloud);
    for (const char* resource : kResources) {
        EXPECT_EQ(cloud.Ids(resource), DbIds(inst, resource)) << resource;
    }
}
