// A run killed outright (SIGKILL, a power cut) in the middle of a long
// orders pass: what it delivered until shortly before is already in the
// configuration file, and the saved bookmark passes no order it did not
// deliver.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "E2eSupport.h"

using namespace e2e;

TEST(KilledRun, AKillMidOrdersPassLeavesASavedOrdersBookmark) {
    // Every answer takes a while, so that the orders pass lasts well beyond
    // the saves made while it runs.
    TFakeCloud cloud({"--delay-ms", "100"});
    TInstallation inst({"--invoices", "400"});
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_batch_size=5", "orlune_sync_refunds=0"});
    // The saves come every half second instead of every 30 s.
    inst.SetEnv("ORLUNE_PROGRESS_SAVE_MS=500");
    std::unique_ptr<TProcess> run = inst.Start({"-runonce"});

    // The orders bookmark reaches the file while the run goes on.
    std::optional<std::string> saved;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!saved && std::chrono::steady_clock::now() < deadline && run->Running()) {
        saved = inst.Get("orlune_last_sync_orders");
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(saved.has_value()) << inst.Log();
    ASSERT_EQ(inst.Log().find("SyncOrdersAndItems complete."), std::string::npos)
        << "the orders pass ended before the kill";
    run->Signal(SIGKILL);
    EXPECT_EQ(run->Wait(), -1);

    const std::optional<std::string> after = inst.Get("orlune_last_sync_orders");
    ASSERT_TRUE(after.has_value());
    const std::string upTo = BookmarkAsDbTime(after);
    ASSERT_FALSE(upTo.empty());
    // Every order the bookmark covers, and its lines, had arrived.
    const IdSet covered = DbIds(inst, "orders", upTo);
    EXPECT_FALSE(covered.empty());
    const IdSet held = cloud.Ids("orders");
    for (const std::string& id : covered) EXPECT_EQ(held.count(id), 1u) << id;
    const IdSet heldLines = cloud.Ids("orderItems");
    for (const std::string& id : DbIds(inst, "orderItems", upTo))
        EXPECT_EQ(heldLines.count(id), 1u) << id;
    EXPECT_LT(covered.size(), DbIds(inst, "orders").size()) << "killed part way";
}
