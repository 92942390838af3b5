// The connector running in console mode on a short interval schedule: timed
// runs that re-arm, the idle check picking up changes of the file, the
// run-immediate request, a database that disappears, the overdue-upload
// alert, a stop that arrives during a run, a run-immediate request that
// cannot be cleared in the file, and a run's progress that could not be
// saved, written at the stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <ctime>

#include "E2eSupport.h"

using namespace e2e;

namespace {

const char* const kRunStart = "| ======Starting run========";
const char* const kRunEnd = "| ======Run completed=======";
const char* const kStatus = "| Idle.  Next run will start at ";

// "yyyy-mm-dd hh:nn:ss.zzz" (the stored form of "lastsuccessfulupload", UTC)
// and "mm-dd-yyyy hh:nn:ss" (the alert's form, local time; the tests run
// with TZ=UTC) of a moment ASecondsAgo before now.
std::pair<std::string, std::string> PastMoment(long ASecondsAgo) {
    const std::time_t t = std::time(nullptr) - ASecondsAgo;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stored[32], shown[32];
    std::strftime(stored, sizeof stored, "%Y-%m-%d %H:%M:%S.000", &tm);
    std::strftime(shown, sizeof shown, "%m-%d-%Y %H:%M:%S", &tm);
    return {stored, shown};
}

}  // namespace

TEST(ConsoleRun, RunsRearmsAndFollowsTheConfigurationFile) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst;
    const auto [stored, shown] = PastMoment(2 * 86400 + 3600);
    // Each run restarts the idle timer's 5 s count, so the interval leaves
    // room for an idle check between two runs.
    // Without the look-back, a run that finds nothing new sends nothing.
    inst.Configure(
        cloud, support.Host(),
        {"scaninterval=6000", "lastsuccessfulupload=" + stored, "orlune_lookback_seconds=0"});
    auto program = inst.Start({"-console"});

    // Runs come one after the other, each re-arming the timer.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 2; }))
        << inst.Log() << program->Output();
    {
        const std::string log = inst.Log();
        const size_t secondEnd = FindFrom(log, kRunEnd, FindFrom(log, kRunEnd) + 1);
        EXPECT_NE(FindFrom(log, "timer set to 6 seconds", secondEnd), std::string::npos)
            << "re-armed after the second run";
    }
    // The first run found the uploads overdue and said so, once: the run
    // delivered, its upload time was saved, and the idle checks in between
    // did not take it back from the file.
    std::vector<Json> alerts;
    for (const auto& n : support.Notifications()) {
        if (n.value("LogMessage", "").rfind("No successful uploads since ", 0) == 0) {
            alerts.push_back(n);
        }
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["LogMessage"], "No successful uploads since " + shown);
    EXPECT_EQ(alerts[0]["LogType"], "ALERT");
    EXPECT_EQ(alerts[0]["Area"], "CheckLastSuccessfulRun");
    EXPECT_NE(inst.Get("lastsuccessfulupload"), stored);
    // Nothing was sent twice: the bookmarks the first run saved held.
    for (const char* resource : kResources) {
        EXPECT_EQ(cloud.Ids(resource), DbIds(inst, resource)) << resource;
        for (const auto& [id, count] : cloud.Deliveries(resource)) {
            EXPECT_EQ(count, 1) << resource << " " << id;
        }
    }
    EXPECT_TRUE(inst.Get("orlune_last_sync_orders").has_value());

    // A new interval in the file: the idle check reschedules with it.
    inst.Set({"scaninterval=600000"});
    ASSERT_TRUE(WaitUntil([&] {
        return inst.Log().find("timer set to 600 seconds") != std::string::npos;
    })) << inst.Log();

    // A run-immediate request: noticed, the run follows, the flag is
    // stored cleared.
    const size_t runsBefore = CountOf(inst.Log(), kRunStart);
    inst.Set({"runimmediate=1"});
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = inst.Log();
        return FindFrom(log, kRunEnd,
                        FindFrom(log, "| Run Immediate detected; calling SetTimerInterval")) !=
               std::string::npos;
    })) << inst.Log();
    {
        const std::string log = inst.Log();
        const size_t detected = log.find("| Run Immediate detected; calling SetTimerInterval");
        EXPECT_NE(FindFrom(log, "timer set to 1 seconds", detected), std::string::npos);
        EXPECT_EQ(CountOf(log, kRunStart), runsBefore + 1);
    }
    const auto flag = inst.Get("runimmediate");
    EXPECT_TRUE(!flag || *flag == "0" || *flag == "False") << *flag;

    // The database disappears: the run is skipped and the next one is
    // scheduled.
    fs::rename(inst.Db(), inst.Dir() / "moved.sqlite");
    const size_t before = inst.Log().size();
    inst.Set({"runimmediate=1"});
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = inst.Log();
        return FindFrom(log, kStatus,
                        FindFrom(log,
                                 "| Database could not be properly accessed; skipping this "
                                 "run...",
                                 before)) != std::string::npos;
    })) << inst.Log();
    EXPECT_EQ(FindFrom(inst.Log(), kRunEnd, before), std::string::npos) << "no run completed";
    EXPECT_EQ(FindFrom(inst.Log(), "Connector.tmProcessTimer while", before), std::string::npos);

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Output();
}

TEST(ConsoleRun, StopDuringARunEndsAfterTheRun) {
    // Each answer of the cloud takes a while, so that the stop arrives while
    // the first batch is on its way.
    TFakeCloud cloud({"--delay-ms", "800"});
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()), {"scaninterval=1000"});
    auto program = inst.Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] {
        return cloud.Last().value("body", "").find("bulkUpsertExternalLocations") !=
               std::string::npos;
    })) << inst.Log();
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(), 0) << program->Output();

    // The run ended properly: the batch under way was delivered and saved,
    // the passes after it did not start, the timers were re-armed, and no
    // other run followed.
    const std::string log = inst.Log();
    EXPECT_EQ(CountOf(log, kRunStart), 1u) << log;
    const size_t end = log.find(kRunEnd);
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_NE(FindFrom(log, kStatus, end), std::string::npos) << "re-armed after the run";
    EXPECT_EQ(cloud.Ids("locations"), DbIds(inst, "locations"));
    EXPECT_TRUE(inst.Get("orlune_last_sync_locations").has_value());
    EXPECT_TRUE(cloud.Ids("customers").empty());
    EXPECT_FALSE(inst.Get("orlune_last_sync_customers").has_value());
}

TEST(ConsoleRun, ARunImmediateRequestThatCannotBeClearedRunsOnce) {
    const char* const kSchedulerError = "ERROR   |Connector.SetTimerInterval";
    const char* const kTaken = "| Run Immediate detected; setting run time to Now";
    struct Case {
        const char* name;
        bool storedAtStart;  // else asked for while the connector is idle
    };
    const Case cases[] = {{"stored before the start", true}, {"asked for while idle", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeCloud cloud;
        TSupportStandIn support;
        TInstallation inst;
        // The connector may write no file larger than 64 KiB: the
        // configuration (with a long password) cannot be replaced, whoever
        // runs the test, while the log stays far below that size.
        constexpr uint64_t kLimit = 64 * 1024;
        inst.Configure(cloud, support.Host(),
                       {"scaninterval=600000", "dbpassword=" + std::string(100000, 'p')});
        if (c.storedAtStart) inst.Set({"runimmediate=1"});
        auto program = inst.Start({"-console"}, kLimit);
        if (!c.storedAtStart) {
            ASSERT_TRUE(WaitUntil([&] {
                return inst.Log().find("| Connector logic enabled") != std::string::npos;
            })) << inst.Log()
                << program->Output();
            inst.Set({"runimmediate=1"});
        }

        // The run asked for starts although the flag stays stored.
        ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 1; }))
            << inst.Log() << program->Output();
        EXPECT_EQ(inst.Get("runimmediate"), "1");
        // A change of the schedule: the idle check that picks it up loads
        // the stored flag again, which must not count as a new request.
        inst.Set({"scaninterval=700000"});
        ASSERT_TRUE(WaitUntil([&] {
            return inst.Log().find("timer set to 700 seconds") != std::string::npos;
        })) << inst.Log();
        {
            const std::string log = inst.Log();
            EXPECT_EQ(CountOf(log, kRunStart), 1u) << log;
            EXPECT_EQ(CountOf(log, kTaken), 1u) << log;
            EXPECT_EQ(CountOf(log, kSchedulerError), 1u) << log;
            EXPECT_NE(log.find("The run-immediate request could not be cleared in the "
                               "configuration file ("),
                      std::string::npos)
                << log;
        }
        size_t told = 0;
        for (const auto& n : support.Notifications()) {
            if (n.value("Area", "") == "Connector.SetTimerInterval") ++told;
        }
        EXPECT_EQ(told, 1u) << "support told once";

        // The file can be written again: the stored request is cleared,
        // without a run, and the next request is a new one.
        ASSERT_TRUE(program->SetFileSizeLimit(RLIM_INFINITY));
        ASSERT_TRUE(WaitUntil([&] {
            return inst.Log().find("| The stored run-immediate request is cleared.") !=
                   std::string::npos;
        })) << inst.Log();
        EXPECT_EQ(inst.Get("runimmediate"), "0");
        EXPECT_EQ(CountOf(inst.Log(), kRunStart), 1u);
        inst.Set({"runimmediate=1"});
        ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 2; })) << inst.Log();
        EXPECT_EQ(inst.Get("runimmediate"), "0");
        EXPECT_EQ(CountOf(inst.Log(), kSchedulerError), 1u);

        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(), 0) << program->Output();
    }
}

TEST(ConsoleRun, ProgressThatCouldNotBeSavedIsSavedAtTheStop) {
    TFakeCloud cloud;
    TInstallation inst;
    // As above: the configuration cannot be replaced while the limit holds.
    constexpr uint64_t kLimit = 64 * 1024;
    // Without the look-back, a run that finds nothing new sends nothing.
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"scaninterval=600000", "dbpassword=" + std::string(100000, 'p'),
                    "orlune_lookback_seconds=0"});
    inst.Set({"runimmediate=1"});
    auto program = inst.Start({"-console"}, kLimit);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 1; }))
        << inst.Log() << program->Output();
    // The run delivered everything, but its bookmarks wait in memory.
    EXPECT_NE(inst.Log().find("| Bookmarks could not be saved ("), std::string::npos) << inst.Log();
    EXPECT_FALSE(inst.Get("orlune_last_sync_customers").has_value());
    EXPECT_EQ(cloud.Ids("customers"), DbIds(inst, "customers"));

    // No run follows before the stop: the stop writes them.
    ASSERT_TRUE(program->SetFileSizeLimit(RLIM_INFINITY));
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(), 0) << program->Output();
    EXPECT_EQ(CountOf(inst.Log(), kRunStart), 1u) << inst.Log();
    EXPECT_NE(inst.Log().find("| Bookmarks saved: "), std::string::npos) << inst.Log();

    // The next start goes on from there: nothing travels twice.
    const TRunResult again = inst.Run({"-runonce"});
    EXPECT_EQ(again.ExitCode, 0) << again.Output << inst.Log();
    for (const char* resource : kResources) {
        for (const auto& [id, count] : cloud.Deliveries(resource)) {
            EXPECT_EQ(count, 1) << resource << " " << id;
        }
    }
}

TEST(ConsoleRun, AResourceStuckForDaysIsReportedOnceADay) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst;
    // The orders have had no clean pass for three days, and every orders
    // batch keeps failing; the other resources deliver and keep the last
    // upload time fresh.
    const auto [stored, shown] = PastMoment(3 * 86400);
    const std::string storedIso = stored.substr(0, 10) + "T" + stored.substr(11) + "Z";
    inst.Configure(cloud, support.Host(),
                   {"scaninterval=6000", "orlune_last_clean_orders=" + storedIso});
    cloud.Post("/_fake/faults", Json{{"operation", "orders"}, {"fault", "graphql"}, {"times", 0}});
    auto program = inst.Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 2; }))
        << inst.Log() << program->Output();
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(), 0) << program->Output();

    std::vector<Json> alerts;
    for (const auto& n : support.Notifications()) {
        if (n.value("Area", "") == "CheckLastSuccessfulRun") alerts.push_back(n);
    }
    // One alert for the orders only, at the first run: support hears of it
    // once a day; the log says it at every run.
    const size_t runs = CountOf(inst.Log(), kRunStart);
    ASSERT_GE(runs, 2u);
    ASSERT_EQ(alerts.size(), 1u) << inst.Log();
    for (const auto& alert : alerts) {
        EXPECT_EQ(alert["LogMessage"], "No clean pass of orders since " + shown);
        EXPECT_EQ(alert["LogType"], "ALERT");
        EXPECT_EQ(alert["Level"], 1);
    }
    EXPECT_EQ(CountOf(inst.Log(), " WARNING |CheckLastSuccessfulRun"), runs);
    // The stuck time stays; the others are watched from the first run on.
    EXPECT_EQ(inst.Get("orlune_last_clean_orders"), storedIso);
    EXPECT_TRUE(inst.Get("orlune_last_clean_customers").has_value());
    EXPECT_NE(inst.Get("orlune_last_clean_customers"), storedIso);

    // -check names it as well.
    const TRunResult check = inst.Run({"-check"});
    EXPECT_NE(check.Output.find("  WARNING No clean pass of orders since " + shown),
              std::string::npos)
        << check.Output;
    EXPECT_NE(check.Output.find("  OK      customers: "), std::string::npos) << check.Output;
}
