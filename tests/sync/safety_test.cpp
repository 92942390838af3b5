// Faults a live store shows and a quiet fixture does not: an endpoint that
// stops answering, rows written while a cycle runs or stamped in the future,
// values that cannot be converted, subsidiary defaults that cannot be read,
// and invoice id lists longer than Oracle's in-list limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "SyncTestSupport.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"
#include "rpro/uOrluneDbBackend.h"

using namespace synctest;

namespace {

class SyncSafetyTest : public SyncFixture {};

}  // namespace

// An endpoint that does not answer ends the cycle after one batch; one that
// answers every request with a failure (a 5xx, a 429 after the client's
// waits) after three batches in a row. Either way nothing more is sent, the
// later passes are skipped and their bookmarks stay.
TEST_F(SyncSafetyTest, AnEndpointThatDoesNotAnswerOrKeepsFailingEndsTheCycle) {
    const struct {
        const char* name;
        const char* fault;  // on every request; nullptr: the endpoint's port is closed
        bool noAnswer;      // otherwise: the cloud kept failing
    } cases[] = {
        {"closed port", nullptr, true},
        {"requests held beyond the time-out", "hold", true},
        {"every request answered 500", "500", false},
        {"every request answered 429 without Retry-After", "429", false},
    };
    const char* const passes[] = {"SyncLocations",         "SyncUsers",          "SyncCustomers",
                                  "SyncStylesAndVariants", "SyncOrdersAndItems", "SyncRefunds"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOrluneSettings();
        MakeDatabase(SmallSampleDb());
        FakeCloud& cloud = Live();
        OrluneHttpTimeout = 1;
        if (c.fault == nullptr) {
            OrluneEndpoint =
                "http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort()) + "/graphql";
        } else {
            Json rule = {{"operation", "*"}, {"fault", c.fault}, {"times", 0}};
            if (std::string(c.fault) == "429") rule["retry_after"] = "";
            cloud.AddFault(rule);
        }
        pauses_.clear();
        LogCapture log;
        TOrluneCycleReport report = Cycle();
        cloud.Release();
        EXPECT_TRUE(report.Failed());
        EXPECT_EQ(report.NoAnswer, c.noAnswer);
        EXPECT_EQ(report.CloudFailing, !c.noAnswer);
        // One batch per pass in the small sample.
        const size_t batches = c.noAnswer ? 1 : 3;
        EXPECT_EQ(report.BatchesFailed(), static_cast<int32_t>(batches))
            << "each batch two attempts, then nothing";
        EXPECT_EQ(pauses_, std::vector<int64_t>(batches, 5000));
        EXPECT_EQ(report.Passes.size(), batches);
        EXPECT_EQ(OrluneLastSyncLocations, 0);
        const std::string last = c.noAnswer ? "locations batch 1" : "customers batch 1";
        EXPECT_TRUE(log.Has(" ERROR   ",
                            c.noAnswer ? "The Orlune endpoint did not answer either attempt of " +
                                             last + "; nothing more is sent in this cycle."
                                       : "The Orlune API failed both attempts of 3 batches in a "
                                         "row (the last " +
                                             last + "); nothing more is sent in this cycle."));
        for (size_t i = batches; i < std::size(passes); ++i) {
            const std::string skip =
                std::string(passes[i]) +
                (c.noAnswer ? " skipped: the Orlune endpoint did not answer; bookmark NOT advanced."
                            : " skipped: the Orlune API kept failing; bookmark NOT advanced.");
            EXPECT_TRUE(log.Has(" WARNING ", skip)) << skip;
        }
        if (c.fault != nullptr && c.noAnswer) {
            EXPECT_EQ(cloud.HeldTotal(), 2);
        }
    }
}

namespace {

// The embedded database's clock to the second, as a till would stamp a row
// it writes now.
std::string DbNow(const std::string& db) {
    return *QueryIds(db, "select strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')").begin();
}

std::string WithTime(std::string sql, const std::string& at) {
    for (size_t p = sql.find("%AT%"); p != std::string::npos; p = sql.find("%AT%", p)) {
        sql.replace(p, 4, at);
    }
    return sql;
}

// A negative line, so that the refunds pass reads two queries.
const char* const kNegativeLine = R"SQL(
insert into invoice values (502, 1, 1, 779, 0, null, 1, null, null, null, null, null, null, null, null, null, '2024-06-01 09:45:00', '2024-06-01 10:00:02');
insert into invc_item values (502, 3, null, -2, 19.99, null, null, null, 400, 7);
)SQL";

}  // namespace

// Two queries share one bookmark. Rows a till writes after the first query
// has been read (here: while its batch waits for its retry) are not seen by
// it; the second query sees rows of that same second. The bookmark must not
// move past the database clock read before the first query, or the rows the
// first query missed are never read.
TEST_F(SyncSafetyTest, RowsWrittenWhileABatchIsSentArriveInTheNextCycle) {
    const struct {
        const char* name;
        const char* operation;  // fails once: its retry pause is when the till writes
        const char* written;    // %AT%: the database clock at that moment
        const char* resource;
        const char* missed;  // the record the first query could not see
    } cases[] = {
        {"negative line while refunds of pattern 1 are sent", "refunds",
         "insert into invoice values (9601, 1, 1, 9601, 0, null, 1, null, null, null, null, null, "
         "null, null, null, null, '%AT%', '%AT%');"
         "insert into invc_item values (9601, 1, null, -1, 10, null, null, null, 400, 1);"
         "insert into invoice values (9602, 1, 1, 9602, 2, null, 1, null, null, null, null, null, "
         "null, null, 400, null, '%AT%', '%AT%');"
         "insert into invc_item values (9602, 1, null, 1, 10, null, null, null, null, null);",
         "refunds", "9601-1-R"},
        {"new style while the styles are sent", "products",
         "insert into invn_style values (8800, 'NEW');"
         "insert into invn_sbs values (8801, 1, 8800, 'A8801', null, 'New item', null, null, "
         "null, null, null, 1, null, null, '%AT%', '%AT%');",
         "products", "8800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOrluneSettings();
        MakeDatabase(SmallSampleDb());
        ExecSql(db_, kNegativeLine);
        FakeCloud& cloud = Live();
        cloud.AddFault({{"operation", c.operation}, {"fault", "500"}, {"times", 1}});
        bool written = false;
        Cycle(nullptr, [&](TOrluneSyncCoordinator& coordinator) {
            coordinator.SetRetryPause([&](int64_t) {
                ExecSql(db_, WithTime(c.written, DbNow(db_)));
                written = true;
            });
            coordinator.RunCycle();
        });
        ASSERT_TRUE(written);
        EXPECT_EQ(cloud.Ids(c.resource).count(c.missed), 0u) << "its query was read before";
        TOrluneCycleReport second = Cycle();
        EXPECT_FALSE(second.Failed());
        EXPECT_EQ(cloud.Ids(c.resource).count(c.missed), 1u) << "lost for good";
    }
}

// A row stamped in the future (a workstation clock set wrong, a typing
// slip) must not carry the bookmark past every real change to come.
TEST_F(SyncSafetyTest, ARowStampedInTheFutureNeitherFreezesTheBookmarkNorGoesUnreported) {
    const struct {
        const char* stamp;
        const char* pass;
        const char* resource;
        const char* future;  // %AT%: the stamp
        const char* later;   // %AT%: the database clock after the first cycle
        const char* futureId;
        const char* laterId;
    } cases[] = {
        {"2099-06-01 00:00:00", "SyncCustomers", "customers",
         "insert into customer values (4601, 1, 'Future', 'Row', null, 1, 1, 1, null, null, "
         "'%AT%');",
         "insert into customer values (4602, 1, 'Real', 'Change', null, 1, 1, 1, null, null, "
         "'%AT%');",
         "4601", "4602"},
        {"9999-12-31 23:59:59", "SyncCustomers", "customers",
         "insert into customer values (4601, 1, 'Future', 'Row', null, 1, 1, 1, null, null, "
         "'%AT%');",
         "insert into customer values (4602, 1, 'Real', 'Change', null, 1, 1, 1, null, null, "
         "'%AT%');",
         "4601", "4602"},
        {"2099-06-01 00:00:00", "SyncOrdersAndItems", "orders",
         "insert into invoice values (9701, 1, 1, 9701, 0, null, 1, null, null, null, null, null, "
         "null, null, null, null, '%AT%', '%AT%');",
         "insert into invoice values (9702, 1, 1, 9702, 0, null, 1, null, null, null, null, null, "
         "null, null, null, null, '%AT%', '%AT%');",
         "9701", "9702"},
    };
    const std::string warningHead = ": 1 row(s) carry a modified_date after the database clock [ ";
    const std::string warningTail =
        " ]; the bookmark stays below them, so they are sent again every cycle.";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pass) + " " + c.stamp);
        ResetOrluneSettings();
        MakeDatabase(SmallSampleDb());
        ExecSql(db_, WithTime(c.future, c.stamp));
        FakeCloud& cloud = Live();
        LogCapture log;
        const core::TDateTime before = core::Now();
        TOrluneCycleReport first = Cycle();
        EXPECT_FALSE(first.Failed());
        const TOrlunePassReport* pass = first.Pass(c.pass);
        ASSERT_NE(pass, nullptr);
        EXPECT_EQ(pass->FutureRows, 1);
        EXPECT_TRUE(pass->BookmarkMoved());
        EXPECT_LT(pass->BookmarkAfter, before) << "at most the clock minus one second";
        int warnings = 0;
        for (const auto& line : log.Lines()) {
            if (line.type == " WARNING " && line.message.starts_with(c.pass + warningHead) &&
                line.message.ends_with(warningTail)) {
                ++warnings;
            }
        }
        EXPECT_EQ(warnings, 1) << "one warning per pass";
        EXPECT_EQ(cloud.Deliveries(c.resource, c.futureId), 1);

        ExecSql(db_, WithTime(c.later, DbNow(db_)));
        TOrluneCycleReport second = Cycle();
        EXPECT_FALSE(second.Failed());
        EXPECT_EQ(cloud.Deliveries(c.resource, c.laterId), 1) << "a real change after it";
        EXPECT_EQ(cloud.Deliveries(c.resource, c.futureId), 2) << "sent again, harmlessly";
    }
}

// One value that cannot be converted sets its row aside, names where it is
// and what it holds, and lets its pass and the passes after it go on.
TEST_F(SyncSafetyTest, AValueThatCannotBeConvertedSetsItsRowAside) {
    const struct {
        const char* name;
        const char* sql;
        const char* pass;
        const char* warning;  // the WARNING line
        const char* resource;
        const char* id;
        const char* column;
        const char* value;  // the raw text kept in rejected/
    } cases[] = {
        {"modified_date that is not a date",
         "insert into customer values (4545, 1, 'Bad', 'Date', null, 1, 1, 1, null, null, "
         "'not a date')",
         "SyncCustomers",
         "Record set aside: customers 4545: ERowValueError: column modified_date: 'not a date' "
         "of field 'modified_date' is not a date-time",
         "customers", "4545", "modified_date", "not a date"},
        {"created_date that is not a date",
         "insert into customer values (4546, 1, 'Bad', 'Date', null, 1, 1, 1, null, 'soon', "
         "'2024-06-01 10:00:00')",
         "SyncCustomers",
         "Record set aside: customers 4546: ERowValueError: column created_date: 'soon' of field "
         "'created_date' is not a date-time",
         "customers", "4546", "created_date", "soon"},
        {"discount out of range",
         "insert into invoice values (9801, 1, 1, 9801, 0, null, 1, null, null, null, null, null, "
         "'1e30', null, null, null, '2024-06-01 09:00:00', '2024-06-01 10:00:00')",
         "SyncOrdersAndItems",
         "Record set aside: orders 9801: ERowValueError: column disc_amt: '1.0e+30' of field "
         "'disc_amt' is not an amount",
         "orders", "9801", "disc_amt", "1.0e+30"},
        {"line quantity that is not a number",
         "insert into invoice values (9802, 1, 1, 9802, 0, null, 1, null, null, null, null, null, "
         "null, null, null, null, '2024-06-01 09:00:00', '2024-06-01 10:00:00');"
         "insert into invc_item values (9802, 1, null, '2 pcs', 10, null, null, null, null, null)",
         "SyncOrdersAndItems",
         "Record set aside: orderitems 9802-1: ERowValueError: column qty: '2 pcs' of field 'qty' "
         "is not an amount",
         "orderitems", "9802-1", "qty", "2 pcs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOrluneSettings();
        MakeDatabase(SmallSampleDb());
        ExecSql(db_, c.sql);
        FakeCloud& cloud = Live();
        LogCapture log;
        const TRejectedRecords rejected(TRejectedRecords::FolderBeside(ConfigFilePath()));
        TOrluneCycleReport report;
        ASSERT_NO_THROW(report = Cycle());
        EXPECT_FALSE(report.Raised);
        EXPECT_FALSE(report.Failed()) << "bad data does not fail the run";
        ASSERT_NE(report.Pass(c.pass), nullptr);
        EXPECT_FALSE(report.Pass(c.pass)->RowFailures);
        EXPECT_EQ(report.Pass(c.pass)->SetAside, 1);
        EXPECT_TRUE(report.Pass(c.pass)->BookmarkMoved());
        EXPECT_EQ(report.SetAside, (std::map<std::string, int64_t>{{c.resource, 1}}));
        const auto lines = log.Messages("Record set aside: ");
        EXPECT_TRUE(log.Has(" WARNING ", c.warning)) << (lines.empty() ? "" : lines[0]);
        EXPECT_EQ(report.Passes.size(), 6u) << "the passes after it ran";
        EXPECT_EQ(cloud.Ids("refunds"), DbIds("refunds"));
        // The last line of the day's file holds the row.
        std::ifstream in(rejected.FileFor(core::NowUtc()), std::ios::binary);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        const auto kept = nlohmann::json::parse(last, nullptr, false);
        ASSERT_TRUE(kept.is_object()) << last;
        EXPECT_EQ(kept["kind"], "unreadable");
        EXPECT_EQ(kept["resource"], c.resource);
        EXPECT_EQ(kept["id"], c.id);
        EXPECT_EQ(kept["column"], c.column);
        EXPECT_EQ(kept["value"], c.value);
    }
}

// Without the subsidiary's season, price level and currency, variants,
// orders and refunds would travel with made-up values.
TEST_F(SyncSafetyTest, SubsidiaryDefaultsThatCannotBeReadFailThePassesThatNeedThem) {
    MakeDatabase(SmallSampleDb());
    ExecSql(db_, "alter table subsidiary rename column active_season_id to season_away");
    FakeCloud& cloud = Live();
    LogCapture log;
    TOrluneCycleReport report = Cycle();
    EXPECT_TRUE(report.Failed());
    for (const char* pass : {"SyncStylesAndVariants", "SyncOrdersAndItems", "SyncRefunds"}) {
        SCOPED_TRACE(pass);
        ASSERT_NE(report.Pass(pass), nullptr);
        EXPECT_TRUE(report.Pass(pass)->QueryFailed);
        EXPECT_FALSE(report.Pass(pass)->BookmarkMoved());
        const auto lines =
            log.Messages(std::string(pass) + ": the subsidiary defaults could not be read: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(" -- bookmark NOT advanced.")) << lines[0];
    }
    for (const char* resource : {"products", "variants", "orders", "orderItems", "refunds"}) {
        EXPECT_TRUE(cloud.Ids(resource).empty()) << resource;
    }
    EXPECT_EQ(cloud.Ids("customers"), DbIds("customers"));
}

// Oracle refuses an in-list of more than 1000 ids; a batch size above that
// must still read every line.
TEST_F(SyncSafetyTest, LineQueriesTakeAtMostOneThousandIdsEach) {
    rpro::TSampleDbOptions options = SmallSampleDb();
    options.Invoices = 1500;
    options.Returns = 1200;
    MakeDatabase(options);
    FakeCloud& cloud = Live();
    OrluneBatchSize = 2000;
    OrluneSyncLocations = OrluneSyncUsers = OrluneSyncCustomers = false;
    OrluneSyncProducts = OrluneSyncVariants = false;
    LogCapture log;
    TOrluneCycleReport report = Cycle();
    EXPECT_FALSE(report.Failed());
    std::map<std::string, std::vector<size_t>> idsPerQuery;
    for (const auto& line : log.Lines()) {
        if (line.area != "OpenQueryOnOrluneOrderItems" &&
            line.area != "OpenQueryOnOrluneReturnItems") {
            continue;
        }
        if (!line.message.starts_with("SQL: ")) continue;
        const size_t open = line.message.find(" in ( ");
        const size_t close = line.message.find(" ) ", open);
        ASSERT_NE(open, std::string::npos);
        const std::string list = line.message.substr(open + 6, close - open - 6);
        idsPerQuery[line.area].push_back(std::count(list.begin(), list.end(), ',') + 1);
    }
    EXPECT_EQ(idsPerQuery["OpenQueryOnOrluneOrderItems"].size(), 2u)
        << idsPerQuery["OpenQueryOnOrluneOrderItems"][0];
    EXPECT_EQ(idsPerQuery["OpenQueryOnOrluneReturnItems"].size(), 2u)
        << idsPerQuery["OpenQueryOnOrluneReturnItems"][0];
    for (const auto& [area, counts] : idsPerQuery) {
        for (size_t count : counts) EXPECT_LE(count, 1000u) << area;
    }
    EXPECT_EQ(cloud.Ids("orderItems"), DbIds("orderItems"));
    EXPECT_EQ(cloud.Ids("refunds"), DbIds("refunds"));
}

// A till transaction that commits late writes a row older than rows already
// delivered; the look-back (300 s unless configured) reads it all the same.
TEST_F(SyncSafetyTest, TheLookBackReadsRowsCommittedLateWithAnOlderTime) {
    const struct {
        int lookback;  // -1: not configured
        int secondsBack;
        bool arrives;
    } cases[] = {{-1, 2, true}, {-1, 600, false}, {0, 2, false}, {3600, 600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lookback) + " " + std::to_string(c.secondsBack));
        ResetOrluneSettings();
        MakeDatabase(SmallSampleDb());
        FakeCloud& cloud = Live();
        if (c.lookback >= 0) OrluneLookbackSeconds = c.lookback;
        Cycle();
        const core::TDateTime bookmark = OrluneLastSyncCustomers;
        ASSERT_GT(bookmark, 0);
        // Committed after the cycle, stamped before the bookmark.
        const std::string late =
            rpro::FormatDbDateTime(bookmark - c.secondsBack / core::SecsPerDay).substr(0, 19);
        ExecSql(db_,
                "insert into customer values (4701, 1, 'Late', 'Commit', null, 1, 1, 1, "
                "null, null, '" +
                    late + "')");
        TOrluneCycleReport second = Cycle();
        EXPECT_FALSE(second.Failed());
        EXPECT_EQ(cloud.Ids("customers").count("4701"), c.arrives ? 1u : 0u);
        EXPECT_EQ(OrluneLastSyncCustomers, bookmark) << "the look-back never moves it back";
    }
}
