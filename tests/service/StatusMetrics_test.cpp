// The connector's metrics: what the sync cycle and the timed run report into
// them, their text in the Prometheus exposition format, and "GET /metrics" of
// the status endpoint over real HTTP on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>

#include "core/DateTime.h"
#include "service/uStatusEndpoint.h"
#include "sync/uOrluneMetrics.h"
#include "tests/notify/NotifyTestSupport.h"

using testsupport::LogCapture;

namespace {

// The samples of a metrics text ("name{label="value"}" -> number text),
// after checking that every sample follows its metric's HELP and TYPE lines.
std::map<std::string, std::string> Samples(const std::string& AText) {
    // The last HELP name is remembered, and each TYPE line must carry the same name. Each sample's
    // name, up to any '{', must equal the last TYPE name, so a sample placed under the wrong
    // metric fails. A key seen twice fails the emplace.
    std::map<std::string, std::string> samples;
    std::istringstream in(AText);
    std::string line, helped, typed;
    while (std::getline(in, line)) {
        if (line.rfind("# HELP ", 0) == 0) {
            // The name runs from character 7, just past "# HELP ", to the next blank; "# HELP
            // orlune_up 1 while…" gives "orlune_up".
            helped = line.substr(7, line.find(' ', 7) - 7);
        } else if (line.rfind("# TYPE ", 0) == 0) {
            typed = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(typed, helped) << line;
        } else {
            // The value is after the last blank. For "orlune_up 1" the key is "orlune_up" and the
            // value is "1"; labelled keys keep their braces.
            const size_t blank = line.rfind(' ');
            const std::string key = line.substr(0, blank);
            // With no '{', find returns npos and substr keeps the whole key.
            EXPECT_EQ(key.substr(0, key.find('{')), typed) << line;
            EXPECT_TRUE(samples.emplace(key, line.substr(blank + 1)).second) << line;
        }
    }
    return samples;
}

TEST(Metrics, FreshTextNamesEveryMetricWithItsHelpAndType) {
    // Render is called on a const object, so rendering must not change the counts.
    const TOrluneMetrics metrics;
    // The per-resource lines follow the order customers, locations, users, products, variants,
    // orders, orderitems, refunds. The bookmark gauge has only six of these, with no variants and
    // no orderitems. Times and durations are printed with three decimals.
    const std::string expected =
        "# HELP orlune_up 1 while the connector answers.\n"
        "# TYPE orlune_up gauge\n"
        "orlune_up 1\n"
        "# HELP orlune_rows_sent_total Records in batches delivered to the cloud since the "
        "connector started.\n"
        "# TYPE orlune_rows_sent_total counter\n"
        "orlune_rows_sent_total{resource=\"customers\"} 0\n"
        "orlune_rows_sent_total{resource=\"locations\"} 0\n"
        "orlune_rows_sent_total{resource=\"users\"} 0\n"
        "orlune_rows_sent_total{resource=\"products\"} 0\n"
        "orlune_rows_sent_total{resource=\"variants\"} 0\n"
        "orlune_rows_sent_total{resource=\"orders\"} 0\n"
        "orlune_rows_sent_total{resource=\"orderitems\"} 0\n"
        "orlune_rows_sent_total{resource=\"refunds\"} 0\n"
        "# HELP orlune_batches_failed_total Batches dropped after their last attempt failed "
        "since the connector started.\n"
        "# TYPE orlune_batches_failed_total counter\n"
        "orlune_batches_failed_total{resource=\"customers\"} 0\n"
        "orlune_batches_failed_total{resource=\"locations\"} 0\n"
        "orlune_batches_failed_total{resource=\"users\"} 0\n"
        "orlune_batches_failed_total{resource=\"products\"} 0\n"
        "orlune_batches_failed_total{resource=\"variants\"} 0\n"
        "orlune_batches_failed_total{resource=\"orders\"} 0\n"
        "orlune_batches_failed_total{resource=\"orderitems\"} 0\n"
        "orlune_batches_failed_total{resource=\"refunds\"} 0\n"
        "# HELP orlune_records_set_aside_total Records set aside in rejected/ since the connector "
        "started: refused by the cloud on their own, or read from rows that cannot be "
        "converted.\n"
        "# TYPE orlune_records_set_aside_total counter\n"
        "orlune_records_set_aside_total{resource=\"customers\"} 0\n"
        "orlune_records_set_aside_total{resource=\"locations\"} 0\n"
        "orlune_records_set_aside_total{resource=\"users\"} 0\n"
        "orlune_records_set_aside_total{resource=\"products\"} 0\n"
        "orlune_records_set_aside_total{resource=\"variants\"} 0\n"
        "orlune_records_set_aside_total{resource=\"orders\"} 0\n"
        "orlune_records_set_aside_total{resource=\"orderitems\"} 0\n"
        "orlune_records_set_aside_total{resource=\"refunds\"} 0\n"
        "# HELP orlune_runs_total Timed runs since the connector started, by result (a run "
        "skipped because the database could not be used counts as failed).\n"
        "# TYPE orlune_runs_total counter\n"
        "orlune_runs_total{result=\"ok\"} 0\n"
        "orlune_runs_total{result=\"failed\"} 0\n"
        "# HELP orlune_last_success_timestamp_seconds Unix time of the last batch delivered to "
        "the cloud (0 when never).\n"
        "# TYPE orlune_last_success_timestamp_seconds gauge\n"
        "orlune_last_success_timestamp_seconds 0.000\n"
        "# HELP orlune_bookmark_timestamp_seconds Bookmark of each resource as Unix time: rows "
        "modified up to it have been delivered (0 when not set).\n"
        "# TYPE orlune_bookmark_timestamp_seconds gauge\n"
        "orlune_bookmark_timestamp_seconds{resource=\"customers\"} 0.000\n"
        "orlune_bookmark_timestamp_seconds{resource=\"locations\"} 0.000\n"
        "orlune_bookmark_timestamp_seconds{resource=\"users\"} 0.000\n"
        "orlune_bookmark_timestamp_seconds{resource=\"products\"} 0.000\n"
        "orlune_bookmark_timestamp_seconds{resource=\"orders\"} 0.000\n"
        "orlune_bookmark_timestamp_seconds{resource=\"refunds\"} 0.000\n"
        "# HELP orlune_last_run_duration_seconds Duration of the last timed run in seconds.\n"
        "# TYPE orlune_last_run_duration_seconds gauge\n"
        "orlune_last_run_duration_seconds 0.000\n";
    EXPECT_EQ(metrics.Render(), expected);
    // 1 up, 8 sent, 8 failed, 8 set aside, 2 run results, 1 last success, 6 bookmarks and 1
    // duration give 35 samples.
    EXPECT_EQ(Samples(expected).size(), 1u + 8 + 8 + 8 + 2 + 1 + 6 + 1);
}

TEST(Metrics, CountsWhatIsReported) {
    TOrluneMetrics metrics;
    // 2026-01-02 03:04:05.678 UTC, reported in local time as the cycle does.
    const core::TDateTime delivered = core::UtcToLocal(core::UnixMsToDateTime(1767323045678));
    // This earlier time is overwritten by the delivery time in the next call.
    metrics.SetLastSuccess(core::UtcToLocal(core::UnixMsToDateTime(1700000000000)));
    // The eight counts follow the resource order: customers 3, orders 2, orderitems 5. The next
    // call adds customers 1 and refunds 4, so customers ends at 4.
    metrics.BatchDelivered({3, 0, 0, 0, 0, 2, 5, 0}, delivered);
    metrics.BatchDelivered({1, 0, 0, 0, 0, 0, 0, 4}, 0);  // no time: the last success stays
    // A failed batch counts once per resource with a non-zero count, whatever the number.
    // Customers gets 2 from counts of 7 and 2, orders gets 1, and the all-zero call adds nothing.
    metrics.BatchFailed({7, 0, 0, 0, 0, 1, 0, 0});
    metrics.BatchFailed({2, 0, 0, 0, 0, 0, 0, 0});
    metrics.BatchFailed({0, 0, 0, 0, 0, 0, 0, 0});
    // With no count given, one record is added: customers ends at 1 + 2 = 3.
    metrics.RecordsSetAside("customers");
    metrics.RecordsSetAside("orderitems", 3);
    metrics.RecordsSetAside("customers", 2);
    metrics.RecordsSetAside("nonsense", 5);
    metrics.RecordsSetAside("refunds", 0);
    // Two ok and two failed runs. The duration shown is the last run's, and the -3 reads as 0.000.
    metrics.RunFinished(true, 1.5);
    metrics.RunFinished(true, 2);
    metrics.RunFinished(false, 0.25);
    metrics.RunFinished(false, -3);  // a clock step is no negative duration
    // The expected 1709658249.250 is 2024-03-05 17:04:09.250 read as UTC.
    metrics.SetBookmark("customers", core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 250));
    // Half a second before the epoch renders as -0.500.
    metrics.SetBookmark("orders", core::EncodeDateTime(1969, 12, 31, 23, 59, 59, 500));
    metrics.SetBookmark("refunds", core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 250));
    metrics.SetBookmark("refunds", 0);                                              // cleared
    metrics.SetBookmark("variants", core::EncodeDateTime(2030, 1, 1, 0, 0, 0, 0));  // no own
    metrics.SetBookmark("nonsense", core::EncodeDateTime(2030, 1, 1, 0, 0, 0, 0));

    const auto samples = Samples(metrics.Render());
    const std::map<std::string, std::string> expected = {
        {"orlune_up", "1"},
        {"orlune_rows_sent_total{resource=\"customers\"}", "4"},
        {"orlune_rows_sent_total{resource=\"locations\"}", "0"},
        {"orlune_rows_sent_total{resource=\"orders\"}", "2"},
        {"orlune_rows_sent_total{resource=\"orderitems\"}", "5"},
        {"orlune_rows_sent_total{resource=\"refunds\"}", "4"},
        {"orlune_batches_failed_total{resource=\"customers\"}", "2"},
        {"orlune_batches_failed_total{resource=\"orders\"}", "1"},
        {"orlune_batches_failed_total{resource=\"orderitems\"}", "0"},
        {"orlune_records_set_aside_total{resource=\"customers\"}", "3"},
        {"orlune_records_set_aside_total{resource=\"orderitems\"}", "3"},
        {"orlune_records_set_aside_total{resource=\"refunds\"}", "0"},
        {"orlune_runs_total{result=\"ok\"}", "2"},
        {"orlune_runs_total{result=\"failed\"}", "2"},
        {"orlune_last_success_timestamp_seconds", "1767323045.678"},
        {"orlune_bookmark_timestamp_seconds{resource=\"customers\"}", "1709658249.250"},
        {"orlune_bookmark_timestamp_seconds{resource=\"orders\"}", "-0.500"},
        {"orlune_bookmark_timestamp_seconds{resource=\"refunds\"}", "0.000"},
        {"orlune_bookmark_timestamp_seconds{resource=\"products\"}", "0.000"},
        {"orlune_last_run_duration_seconds", "0.000"},
    };
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(samples.count(key)) << key;
        EXPECT_EQ(samples.at(key), value) << key;
    }
    EXPECT_EQ(samples.count("orlune_bookmark_timestamp_seconds{resource=\"variants\"}"), 0u);

    // Setting 0 shows "0.000". A duration of 12.3456 rounds to 12.346, and the ok count goes from
    // 2 to 3.
    metrics.SetLastSuccess(0);
    metrics.RunFinished(true, 12.3456);
    const auto later = Samples(metrics.Render());
    EXPECT_EQ(later.at("orlune_last_success_timestamp_seconds"), "0.000");
    EXPECT_EQ(later.at("orlune_last_run_duration_seconds"), "12.346");
    EXPECT_EQ(later.at("orlune_runs_total{result=\"ok\"}"), "3");
}

TEST(Metrics, StatusEndpointAnswersMetricsAndEverythingElseAsBefore) {
    LogCapture::Instance();
    TOrluneMetrics metrics;
    // With a time of 0 the last success is not set; customers now has 1 row sent.
    metrics.BatchDelivered({1, 2, 3, 4, 5, 6, 7, 8}, 0);
    const std::string ok = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
    const std::string html = "text/html; charset=utf-8";
    struct Case {
        const char* name;
        bool withMetrics;
        bool post;
        const char* path;
        int status;
        std::string body;  // "" = the metrics text
        std::string type;
    };
    // The metrics text and MetricsContentType come only for a GET of exactly "/metrics", with any
    // query, when a metrics object is given. POST, upper case, a deeper path or no metrics object
    // give the 200 OK page, and the version answer is unchanged.
    const Case cases[] = {
        {"metrics", true, false, "/metrics", 200, "", MetricsContentType},
        {"metrics with a query", true, false, "/metrics?x=1", 200, "", MetricsContentType},
        {"version beside metrics", true, false, "/version", 200, "V:3.1;2.0.0.79", html},
        {"slash alone", true, false, "/", 400, "<HTML><BODY><B>400 Bad Request</B></BODY></HTML>",
         html},
        {"other path", true, false, "/status", 200, ok, html},
        {"upper case", true, false, "/METRICS", 200, ok, html},
        {"below metrics", true, false, "/metrics/x", 200, ok, html},
        {"posted", true, true, "/metrics", 200, ok, html},
        {"no metrics given", false, false, "/metrics", 200, ok, html},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = testsupport::ClosedLocalPort();
        // A null pointer gives an endpoint with no metrics.
        TStatusEndpoint endpoint("2.0.0.79", c.withMetrics ? &metrics : nullptr);
        ASSERT_TRUE(endpoint.Start(port));
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60);
        client.set_write_timeout(60);
        client.set_connection_timeout(60);
        const auto res = c.post ? client.Post(c.path, "", "text/plain") : client.Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body.empty() ? metrics.Render() : c.body);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    }
    // Each answer shows the counts as they are at that moment.
    const int port = testsupport::ClosedLocalPort();
    TStatusEndpoint endpoint("2.0.0.79", &metrics);
    ASSERT_TRUE(endpoint.Start(port));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    client.set_connection_timeout(60);
    // The delivery comes after Start, and the answer shows 1 + 10 = 11 customers, so each request
    // renders the counts afresh rather than once at start.
    metrics.BatchDelivered({10, 0, 0, 0, 0, 0, 0, 0}, 0);
    const auto res = client.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_EQ(Samples(res->body).at("orlune_rows_sent_total{resource=\"customers\"}"), "11");
}

}  // namespace
