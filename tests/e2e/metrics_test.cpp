// The connector's "/metrics" after live runs against the cloud stand-in: the
// records counted as sent are the records the stand-in received, a resource
// whose batches fail is counted as such, and the timestamps are the ones the
// configuration file keeps.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cmath>
#include <ctime>
#include <sstream>

#include "E2eSupport.h"

using namespace e2e;

namespace {

// Marks the end of one run in the log; the counting test expects exactly two of them, one for the
// failed run and one for the run that succeeded.
const char* const kRunEnd = "| ======Run completed=======";

// The samples of a metrics text: "name{labels}" -> value.
std::map<std::string, std::string> Scrape(int APort) {
    // An unreachable status port or a non-200 answer yields an empty map, so the WaitUntil loops
    // can poll until the program is listening.
    httplib::Client client("127.0.0.1", APort);
    AllowLongWaits(client);
    const auto res = client.Get("/metrics");
    if (!res || res->status != 200) return {};
    // The Prometheus text exposition format announces itself with this exact content type.
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4");
    std::map<std::string, std::string> samples;
    std::istringstream in(res->body);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Splitting at the last space keeps label text inside the key. For example, "orlune_up 1"
        // gives the key "orlune_up" and the value "1".
        const size_t blank = line.rfind(' ');
        samples[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return samples;
}

std::string Runs(const std::map<std::string, std::string>& ASamples, const char* AResult) {
    // Gives "" when the counter is absent, which is distinct from a counter that reads "0".
    // WaitUntil therefore keeps waiting until the sample exists with the wanted value.
    const auto it = ASamples.find(std::string("orlune_runs_total{result=\"") + AResult + "\"}");
    return it == ASamples.end() ? "" : it->second;
}

// Unix time with milliseconds ("1767323045.678") of a stored UTC text,
// "2024-01-01T08:02:00.000Z" or "2024-01-01 08:02:00.000".
std::string StoredAsUnix(const std::optional<std::string>& AText) {
    // A missing or empty stored text is shown by the metrics as "0.000", so it is compared as
    // that.
    if (!AText || AText->empty()) return "0.000";
    std::tm tm{};
    int ms = 0;
    // %*c skips the single separator, either 'T' or a space, so both stored forms parse, and the
    // trailing 'Z' is ignored. All seven fields must be read. For example,
    // "2024-03-05T17:04:09.250Z" becomes 1709658249.250.
    if (std::sscanf(AText->c_str(), "%d-%d-%d%*c%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return "unreadable " + *AText;
    // std::tm counts years from 1900 and months from zero, so 2024-03 is stored as 124 and 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    char buf[32];
    // timegm reads the fields as UTC, so the test machine's local zone cannot shift the result the
    // way mktime would.
    std::snprintf(buf, sizeof buf, "%lld.%03d", static_cast<long long>(::timegm(&tm)), ms);
    return buf;
}

// Records the stand-in received for a resource, re-deliveries included.
int64_t Received(TFakeCloud& ACloud, const std::string& AResource) {
    // Summing the counts includes re-deliveries, because the sent counter is compared against
    // every record that arrived, not against distinct ids.
    int64_t total = 0;
    for (const auto& [id, count] : ACloud.Deliveries(AResource)) total += count;
    return total;
}

std::string Lower(std::string AText) {
    // Metric labels use lowercase resource names, so "orderItems" from kResources has to be
    // compared as "orderitems".
    for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

}  // namespace

// One long-lived console process makes two runs. The counters must stay cumulative across both
// runs, and the timestamps must match the configuration file.
TEST(Metrics, CountsEqualWhatTheCloudReceived) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst;
    // Every attempt of every users batch fails in the first run.
    cloud.Post("/_fake/faults", Json{{"operation", "users"}, {"fault", "500"}, {"times", 0}});
    const int port = ClosedLocalPort();
    // The long scan interval keeps the program from starting runs by itself. Only the runimmediate
    // settings start the two runs the test waits for.
    inst.Configure(cloud, support.Host(),
                   {"statusport=" + std::to_string(port), "scaninterval=600000"});
    inst.Set({"runimmediate=1"});
    auto program = inst.Start({"-console"});

    // Until the status port answers, Scrape gives an empty map and Runs gives "", so this waits
    // for the first run to be counted as failed.
    ASSERT_TRUE(WaitUntil([&] { return Runs(Scrape(port), "failed") == "1"; }))
        << inst.Log() << program->Output();
    auto samples = Scrape(port);
    EXPECT_EQ(Runs(samples, "ok"), "0");
    EXPECT_EQ(samples["orlune_up"], "1");
    for (const char* resource : kResources) {
        const std::string name = Lower(resource);
        SCOPED_TRACE(name);
        EXPECT_EQ(samples["orlune_rows_sent_total{resource=\"" + name + "\"}"],
                  std::to_string(Received(cloud, resource)));
        const std::string failed =
            samples["orlune_batches_failed_total{resource=\"" + name + "\"}"];
        // The failing users batches are counted but nothing of them arrived. Every other resource
        // still delivered, because one failing resource does not stop the rest.
        if (name == "users") {
            EXPECT_NE(failed, "0");
            EXPECT_EQ(Received(cloud, resource), 0);
        } else {
            EXPECT_EQ(failed, "0");
            EXPECT_GT(Received(cloud, resource), 0);
        }
    }
    // Kept so the second, clean run can be shown to add no further failed users batches.
    const std::string usersFailed = samples["orlune_batches_failed_total{resource=\"users\"}"];

    // The faults gone, the next run delivers the users; the counts go on.
    cloud.Delete("/_fake/faults");
    // Asks the still-running process for a second run; no restart is involved.
    inst.Set({"runimmediate=1"});
    ASSERT_TRUE(WaitUntil([&] { return Runs(Scrape(port), "ok") == "1"; }))
        << inst.Log() << program->Output();
    samples = Scrape(port);
    // Still 1: the failure of the first run stays counted after a successful run.
    EXPECT_EQ(Runs(samples, "failed"), "1");
    int64_t total = 0;
    for (const char* resource : kResources) {
        const std::string name = Lower(resource);
        SCOPED_TRACE(name);
        EXPECT_EQ(samples["orlune_rows_sent_total{resource=\"" + name + "\"}"],
                  std::to_string(Received(cloud, resource)));
        total += Received(cloud, resource);
    }
    // Every users row in the database arrived in the second run.
    EXPECT_EQ(Received(cloud, "users"), static_cast<int64_t>(DbIds(inst, "users").size()));
    EXPECT_GT(total, 0);
    EXPECT_EQ(samples["orlune_batches_failed_total{resource=\"users\"}"], usersFailed);

    // The timestamps are those the configuration file keeps.
    EXPECT_EQ(samples["orlune_last_success_timestamp_seconds"],
              StoredAsUnix(inst.Get("lastsuccessfulupload")));
    // These six names are the ones that have orlune_last_sync_ keys; variants and orderItems have
    // no bookmark of their own.
    for (const char* resource :
         {"customers", "locations", "users", "products", "orders", "refunds"}) {
        SCOPED_TRACE(resource);
        const auto stored = inst.Get(std::string("orlune_last_sync_") + resource);
        EXPECT_TRUE(stored.has_value());
        EXPECT_EQ(samples[std::string("orlune_bookmark_timestamp_seconds{resource=\"") + resource +
                          "\"}"],
                  StoredAsUnix(stored));
    }
    EXPECT_NE(samples["orlune_last_run_duration_seconds"], "");
    EXPECT_EQ(CountOf(inst.Log(), kRunEnd), 2u);

    // In console mode SIGTERM is expected to end the program with exit code 0.
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Output();
}

// No run takes place here. The metrics show only what was loaded from the configuration file at
// start, including the fallbacks for missing or future times.
TEST(Metrics, AtStartShowWhatTheConfigurationStores) {
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::string lastSuccess;
        std::string customersBookmark;
    };
    const Case cases[] = {
        {"times stored",
         {"lastsuccessfulupload=2026-01-02 03:04:05.678",
          "orlune_last_sync_customers=2024-03-05T17:04:09.250Z"},
         "1767323045.678",
         "1709658249.250"},
        // Not a day ago, which is what the loader assumes for its own alert.
        {"nothing stored", {}, "0.000", "0.000"},
        // Stored while the clock was years ahead: the time the load took in
        // its place, from which the overdue alert counts too ("now").
        {"a time stored ahead of the clock",
         {"lastsuccessfulupload=2099-01-01 00:00:00.000"},
         "now",
         "0.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeCloud cloud;
        TInstallation inst;
        const int port = ClosedLocalPort();
        // The case's stored keys are written into the configuration before the program starts, so
        // they are present when it loads.
        std::vector<std::string> settings = {"statusport=" + std::to_string(port),
                                             "scaninterval=600000"};
        settings.insert(settings.end(), c.stored.begin(), c.stored.end());
        inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()), settings);
        auto program = inst.Start({"-console"});
        std::map<std::string, std::string> samples;
        // Assigning inside the predicate keeps the first non-empty scrape for the checks below.
        ASSERT_TRUE(WaitUntil([&] { return !(samples = Scrape(port)).empty(); }))
            << inst.Log() << program->Output();
        // "now" means the shown value must be within an hour of the test's clock, not a fixed
        // number.
        if (c.lastSuccess == "now") {
            const double shown = std::stod(samples["orlune_last_success_timestamp_seconds"]);
            EXPECT_LT(std::abs(shown - static_cast<double>(std::time(nullptr))), 3600.0) << shown;
        } else {
            EXPECT_EQ(samples["orlune_last_success_timestamp_seconds"], c.lastSuccess);
        }
        EXPECT_EQ(samples["orlune_bookmark_timestamp_seconds{resource=\"customers\"}"],
                  c.customersBookmark);
        // The orders bookmark is never stored in any case, so it must always show "0.000".
        EXPECT_EQ(samples["orlune_bookmark_timestamp_seconds{resource=\"orders\"}"], "0.000");
        EXPECT_EQ(Runs(samples, "ok"), "0");
        EXPECT_EQ(Runs(samples, "failed"), "0");
        // No run was triggered, so every sent counter is still zero.
        for (const char* resource : kResources) {
            EXPECT_EQ(samples["orlune_rows_sent_total{resource=\"" + Lower(resource) + "\"}"], "0");
        }
        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(), 0) << program->Output();
    }
}
