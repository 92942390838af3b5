// Bad data against the real programs: records the cloud stand-in refuses,
// rows whose values cannot be converted, requests the cloud finds too
// complex and a refused API key. Bad records are set aside in rejected/ and
// the rest of their resource travels; a fault of the cloud or of the whole
// database is no bad data and fails the run as before.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "E2eSupport.h"

using namespace e2e;

namespace {

// The records set aside so far, one JSON object per line of every file.
std::vector<Json> SetAside(const TInstallation& AInst) {
    std::vector<Json> lines;
    const fs::path folder = AInst.Dir() / "rejected";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) lines.push_back(Json::parse(line));
    }
    return lines;
}

// Customers ids in the database, in id order.
std::vector<std::string> CustomerIds(const TInstallation& AInst) {
    const IdSet ids = DbIds(AInst, "customers");
    return {ids.begin(), ids.end()};
}

int64_t CustomerRequests(TFakeCloud& ACloud) {
    const Json dump = ACloud.Dump();
    return dump["requests"].value("bulkUpsertExternalCustomers", int64_t{0});
}

}  // namespace

TEST(SetAside, BadRecordsAreSetAsideAndEverythingElseTravels) {
    enum class TFault {
        sRefuseOne,
        sRefuseLoneLast,
        sRefuseAll,
        sComplexity,
        sOneUnreadable,
        sElevenUnreadable
    };
    struct Case {
        const char* name;
        TFault fault;
        int customers;  // rows in the sample database (some of another subsidiary)
        int exitCode;
        size_t setAside;      // lines in rejected/
        int missing;          // customers the cloud does not hold (-1: none arrived)
        bool pastBad;         // the customers bookmark is set and past the bad rows
        const char* logLine;  // a line the run writes ("" = none)
    };
    const Case cases[] = {
        {"one record in a batch of 50 refused", TFault::sRefuseOne, 120, 3, 1, 1, true,
         "Record set aside: customers "},
        {"the last record, alone in its batch, refused", TFault::sRefuseLoneLast, 120, 3, 1, 1,
         true, "Record set aside: customers "},
        {"every record refused", TFault::sRefuseAll, 120, 1, 0, -1, false, ""},
        {"a complexity error halves the batch", TFault::sComplexity, 120, 0, 0, 0, true,
         "requests carry at most 25 record(s) (was 50) for the rest of the run."},
        {"one unreadable row among 300", TFault::sOneUnreadable, 300, 3, 1, 1, true,
         "Record set aside: customers "},
        {"eleven unreadable rows", TFault::sElevenUnreadable, 300, 1, 10, 11, false,
         "cannot be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeCloud cloud;
        TInstallation inst({"--customers", std::to_string(c.customers)});
        // Without the look-back, a run after the bookmark moved sends nothing.
        inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                       {"orlune_lookback_seconds=0"});
        const std::vector<std::string> ids = CustomerIds(inst);
        ASSERT_GT(ids.size(), c.fault == TFault::sElevenUnreadable ? 111u : 18u);
        const std::string bad = ids[17];
        std::vector<std::string> badIds;
        switch (c.fault) {
            case TFault::sRefuseOne:
                badIds = {bad};
                cloud.Post("/_fake/faults", Json{{"operation", "customers"},
                                                 {"fault", "refuse"},
                                                 {"member", "id"},
                                                 {"pattern", "^" + bad + "$"},
                                                 {"message", "email is not valid"}});
                break;
            case TFault::sRefuseLoneLast:
                // Changed last, it travels alone in the pass's last batch.
                badIds = {bad};
                inst.Touch({bad}, {}, "2026-01-01 00:00:00");
                inst.Set({"orlune_batch_size=" + std::to_string(ids.size() - 1)});
                cloud.Post("/_fake/faults", Json{{"operation", "customers"},
                                                 {"fault", "refuse"},
                                                 {"pattern", "^" + bad + "$"}});
                break;
            case TFault::sRefuseAll:
                cloud.Post("/_fake/faults",
                           Json{{"operation", "customers"}, {"fault", "refuse"}, {"pattern", "."}});
                break;
            case TFault::sComplexity:
                cloud.Post("/_fake/faults", Json{{"operation", "customers"},
                                                 {"fault", "complexity"},
                                                 {"above", 25},
                                                 {"times", 0}});
                break;
            case TFault::sOneUnreadable:
                badIds = {bad};
                inst.Query("update customer set created_date = 'soon' where cust_sid = " + bad);
                break;
            case TFault::sElevenUnreadable:
                badIds.assign(ids.begin() + 100, ids.begin() + 111);
                for (const auto& id : badIds)
                    inst.Query("update customer set created_date = 'soon' where cust_sid = " + id);
                break;
        }

        const TRunResult run = inst.Run({"-runonce"});
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Output << inst.Log();
        const std::vector<Json> aside = SetAside(inst);
        EXPECT_EQ(aside.size(), c.setAside);
        EXPECT_EQ(cloud.Ids("customers").size(), c.missing < 0 ? 0 : ids.size() - c.missing);
        // The bookmark moves past rows set aside, and stays below a row that
        // failed its pass.
        std::string badAt;
        for (const auto& id : badIds) {
            for (const auto& at :
                 inst.Query("select modified_date from customer where cust_sid = " + id))
                badAt = std::max(badAt, at);
        }
        const std::string mark = BookmarkAsDbTime(inst.Get("orlune_last_sync_customers"));
        EXPECT_EQ(!mark.empty() && mark >= badAt, c.pastBad) << mark << " " << badAt;
        if (*c.logLine) {
            EXPECT_NE(inst.Log().find(c.logLine), std::string::npos) << c.logLine;
        }
        // The other resources are not held up by the customers.
        EXPECT_EQ(cloud.Ids("orders"), DbIds(inst, "orders"));
        // Nothing delivered is delivered twice.
        for (const auto& [id, count] : cloud.Deliveries("customers")) EXPECT_EQ(count, 1) << id;

        if (c.fault == TFault::sRefuseOne) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(aside[0]["kind"], "refused");
            EXPECT_EQ(aside[0]["resource"], "customers");
            EXPECT_EQ(aside[0]["id"], bad);
            EXPECT_EQ(aside[0]["record"]["id"], bad);
            EXPECT_NE(aside[0]["reason"].get<std::string>().find("email is not valid"),
                      std::string::npos);
            EXPECT_NE(inst.Log().find("Record set aside: customers " + bad + ": "),
                      std::string::npos);
            EXPECT_NE(run.Output.find("set aside"), std::string::npos) << run.Output;
            // -check shows it, and where the file is.
            const TRunResult check = inst.Run({"-check"});
            EXPECT_NE(check.Output.find("customers: 1 record(s) set aside"), std::string::npos)
                << check.Output;
            EXPECT_NE(check.Output.find((inst.Dir() / "rejected").string()), std::string::npos)
                << check.Output;
            // The bookmark moved past it: the next run sends no customer.
            const int64_t requests = CustomerRequests(cloud);
            EXPECT_EQ(inst.Run({"-runonce"}).ExitCode, 0) << inst.Log();
            EXPECT_EQ(CustomerRequests(cloud), requests);
            // Corrected in Retail Pro (and so accepted), it travels.
            cloud.Delete("/_fake/faults");
            inst.Touch({bad}, {}, "2030-01-01 00:00:00");
            EXPECT_EQ(inst.Run({"-runonce"}).ExitCode, 0) << inst.Log();
            EXPECT_EQ(cloud.Deliveries("customers").at(bad), 1);
            EXPECT_EQ(SetAside(inst).size(), 1u);
        }
        if (c.fault == TFault::sComplexity) {
            EXPECT_EQ(CountOf(inst.Log(), "for the rest of the run."), 1u);
        }
        if (c.fault == TFault::sOneUnreadable) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(aside[0]["kind"], "unreadable");
            EXPECT_EQ(aside[0]["id"], bad);
            EXPECT_EQ(aside[0]["column"], "created_date");
            EXPECT_EQ(aside[0]["value"], "soon");
            // The rows after it were delivered once, and are not sent again.
            EXPECT_EQ(inst.Run({"-runonce"}).ExitCode, 0) << inst.Log();
            for (const auto& [id, count] : cloud.Deliveries("customers")) EXPECT_EQ(count, 1) << id;
        }
    }
}

TEST(SetAside, ARefusedKeyEndsTheRunAfterTheFirstBatch) {
    TFakeCloud cloud;
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()));
    cloud.Post("/_fake/faults", Json{{"fault", "auth"}, {"times", 0}});
    const TRunResult run = inst.Run({"-runonce"});
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    // The first batch and its retry, nothing more.
    EXPECT_LE(cloud.Dump()["faults"].get<int64_t>(), 2);
    const std::string log = inst.Log();
    EXPECT_EQ(CountOf(log, "Check \"orlune_api_key\""), 1u) << log;
    EXPECT_NE(log.find("SyncRefunds skipped: "), std::string::npos) << log;
    EXPECT_TRUE(SetAside(inst).empty());
    for (const char* key : {"orlune_last_sync_locations", "orlune_last_sync_customers"})
        EXPECT_FALSE(inst.Get(key).has_value()) << key;
}

TEST(SetAside, TheServiceAlertsOnceAndCountsTheRecordsSetAside) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst({"--customers", "120"});
    const std::vector<std::string> ids = CustomerIds(inst);
    ASSERT_GT(ids.size(), 30u);
    cloud.Post("/_fake/faults", Json{{"operation", "customers"},
                                     {"fault", "refuse"},
                                     {"pattern", "^(" + ids[3] + "|" + ids[30] + ")$"}});
    const int port = ClosedLocalPort();
    inst.Configure(cloud, support.Host(),
                   {"statusport=" + std::to_string(port), "scaninterval=600000"});
    inst.Set({"runimmediate=1"});
    auto program = inst.Start({"-console"});
    const std::string metric = "orlune_records_set_aside_total{resource=\"customers\"} ";
    std::string body;
    ASSERT_TRUE(WaitUntil(
        [&] {
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(60);
            client.set_read_timeout(60);
            const auto res = client.Get("/metrics");
            body = res ? res->body : "";
            return body.find("orlune_runs_total{result=\"ok\"} 1") != std::string::npos;
        },
        120))
        << inst.Log() << program->Output();
    EXPECT_NE(body.find(metric + "2\n"), std::string::npos) << body;
    EXPECT_NE(body.find("orlune_records_set_aside_total{resource=\"orders\"} 0\n"),
              std::string::npos);
    std::vector<Json> alerts;
    for (const auto& n : support.Notifications()) {
        if (n.value("LogMessage", "").rfind("Records set aside in this run: ", 0) == 0)
            alerts.push_back(n);
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["LogType"], "ALERT");
    EXPECT_EQ(alerts[0]["LogMessage"].get<std::string>().rfind(
                  "Records set aside in this run: customers 2 (see ", 0),
              0u)
        << alerts[0].dump();
    EXPECT_EQ(SetAside(inst).size(), 2u);
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Output();
}
