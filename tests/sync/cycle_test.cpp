// Whole sync cycles on the sample database, delivered to the real fake cloud
// over loopback HTTP or written as dry-run files: what arrives, how rows map
// to records, batch numbers and file names, cancellation and the row cap.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SyncTestSupport.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"
#include "core/Errors.h"

using namespace synctest;

namespace {

// An empty subclass that gives these tests their own suite name over SyncFixture's setup and
// teardown.
class SyncCycleTest : public SyncFixture {};

// Rows with known values for the mapping checks, newer than every sample row.
const char* const kMappingRows = R"SQL(
insert into store values (1, 17, '', '', '1 Main', null, 'Town', 'ST', 'US', '11111', null, 1, 1, 0, '2024-06-01 10:00:00');
insert into store values (1, 18, 'CODE18', '', null, null, null, null, null, null, null, 0, 1, null, '2024-06-01 10:00:01');
insert into employee values (42, 1, '', null, '2020-01-02 00:00:00', '2024-06-01 10:00:00', null, 1, null);
insert into employee values (43, 1, 'X', ' Mary Ann  Lee ', '2020-01-02 00:00:00', '2024-06-01 10:00:01', 4343, 1, null);
insert into employee values (44, 1, 'SOLO', null, '2020-01-02 00:00:00', '2024-06-01 10:00:02', 4444, 1, null);
insert into customer values (4343, 1, 'Mary', 'Lee', 'mary@example.com', null, 1, 0, null, '2023-01-01 00:00:00', '2024-06-01 10:00:00');
insert into cust_address values (4343, 1, 'Home', null, 'Suite 5', null, null, null, null, '555-01', 1, 1, null);
insert into customer values (4444, 1, 'Sol', 'O', null, 1, null, 1, 0, '2023-01-01 00:00:00', '2024-06-01 10:00:01');
insert into cust_address values (4444, 1, 'Home', '2 Elm', null, 'City', 'RG', 'CC', '99999', '(503) 555-0100', 1, 1, null);
insert into invn_style values (9001, '');
insert into invn_sbs values (9101, 1, 9001, 'ALU9101', 'LU9101', null, null, null, 'M', 'VEN', '10A', 1, null, null, null, '2024-06-01 10:00:00');
insert into invn_sbs_price values (9101, 1, 0, 1, 12.5);
insert into invn_sbs values (9102, 1, 0, null, null, null, null, 'RED', 'M', null, null, 1, null, 3, '2024-05-01 00:00:00', '2024-06-01 10:00:01');
insert into invoice values (500, 1, 2, 777, 0, null, 5, 5, 7, 0, 7, -1, 5, 2.5, null, null, '2024-06-01 09:00:00', '2024-06-01 10:00:00');
insert into invc_item values (500, 1, 9101, 2, 50, 55, 8.25, null, null, null);
insert into invoice values (501, 1, 1, 778, 0, 4343, 0, null, null, null, null, null, null, null, null, null, '2024-06-01 09:30:00', '2024-06-01 10:00:01');
insert into invc_item values (501, 1, 9101, 2.5, 10, null, null, null, null, null);
insert into invc_item values (501, 2, 9101, 3.5, 10, null, null, null, null, null);
insert into invc_item values (501, 3, 9101, 0.4, 10, null, null, null, null, null);
insert into invoice values (502, 1, 1, 779, 0, null, 1, null, null, null, null, null, null, null, null, null, '2024-06-01 09:45:00', '2024-06-01 10:00:02');
insert into invc_item values (502, 3, 9101, -2, 19.99, null, null, null, 400, 7);
insert into invc_item values (502, 4, 9101, -0.3, 10, null, null, null, 400, 0);
insert into invc_item values (502, 5, 9101, -2.5, 10, null, null, null, 400, null);
insert into invoice values (600, 1, 1, 880, 2, null, 1, null, null, null, null, null, null, null, 500, null, '2024-06-02 08:00:00', '2024-06-02 09:00:00');
insert into invc_item values (600, 1, 9101, 1, 50, null, null, null, null, 1);
insert into invc_item values (600, 2, 9101, 1, 20, null, null, null, null, null);
insert into invoice values (601, 1, 1, 881, 2, null, 1, null, null, null, null, null, null, null, 501, null, '2024-06-03 08:00:00', '2024-06-03 09:00:00');
insert into invc_item values (601, 1, 9101, 1, 10, null, null, null, null, 2);
)SQL";

// Only three sales invoices, one second apart, without lines.
const char* const kThreeInvoices = R"SQL(
delete from invc_item; delete from invoice;
insert into invoice values (1, 1, 1, 1, 0, null, 1, null, null, null, null, null, null, null, null, null, '2024-06-01 09:00:00', '2024-06-01 10:00:00');
insert into invoice values (2, 1, 1, 2, 0, null, 1, null, null, null, null, null, null, null, null, null, '2024-06-01 09:00:00', '2024-06-01 10:00:01');
insert into invoice values (3, 1, 1, 3, 0, null, 1, null, null, null, null, null, null, null, null, null, '2024-06-01 09:00:00', '2024-06-01 10:00:02');
)SQL";

// Builds the money object the cloud receives: an integer amount in hundredths with precision 2, so
// Money(1250) stands for 12.50 USD.
Json Money(int64_t cents, const char* currency = "USD") {
    return Json{{"amount", cents}, {"precision", 2}, {"currency", currency}};
}

// In the cases below, a discarded value marks a key that must be absent from the record; it is
// recognised with is_discarded.
const Json kAbsent = Json::value_t::discarded;

// Few rows: with small batches a cycle stays within the client's budget of
// requests per ten seconds, so tests do not wait for it.
rpro::TSampleDbOptions SmallDb() {
    // Used by the per-pass cancellation test, which rebuilds the database once for each of its six
    // cases.
    rpro::TSampleDbOptions options;
    options.Customers = 10;
    options.Styles = 3;
    options.Items = 8;
    options.Invoices = 12;
    options.Returns = 3;
    return options;
}

}  // namespace

TEST_F(SyncCycleTest, EveryResourceArrivesLiveAndTheDryRunWritesTheSameRecords) {
    MakeDatabase();
    FakeCloud& cloud = Live();
    // At 25 per batch, each dry-run file written later must hold no more than 25 records.
    OrluneBatchSize = 25;
    TOrluneCycleReport report = Cycle();
    EXPECT_FALSE(report.Failed());
    // Six passes cover eight resources: styles with variants and orders with items are each read
    // in one shared pass.
    EXPECT_EQ(report.Passes.size(), 6u);
    for (const char* resource : kResources) {
        IdSet want = DbIds(resource);
        EXPECT_FALSE(want.empty()) << resource;
        EXPECT_EQ(cloud.Ids(resource), want) << resource;
    }
    // Every bookmark moved to the latest modification it delivered.
    EXPECT_EQ(report.MovedBookmarks().size(), 6u);
    EXPECT_EQ(core::FormatIsoMillisZ(OrluneLastSyncCustomers), "2024-01-01T08:08:00.000Z");
    EXPECT_GT(LastSuccessfulUpload, 0);

    // The same cycle in dry-run mode writes the very records that were sent,
    // and moves no bookmark.
    ResetOrluneSettings();
    OrluneDryRun = true;
    OrluneDryRunPath = dryRun_;
    OrluneBatchSize = 25;
    report = Cycle();
    EXPECT_FALSE(report.Failed());
    EXPECT_TRUE(report.MovedBookmarks().empty());
    EXPECT_EQ(OrluneLastSyncCustomers, 0);
    // Each file name holds a lower-case resource and a batch mark; names are matched to a resource
    // through these substrings, and a file that matches none fails the test.
    const std::pair<const char*, const char*> suffixes[] = {
        {"_locations_b", "locations"},   {"_users_b", "users"},       {"_customers_b", "customers"},
        {"_products_b", "products"},     {"_variants_b", "variants"}, {"_orders_b", "orders"},
        {"_orderitems_b", "orderItems"}, {"_refunds_b", "refunds"}};
    std::map<std::string, IdSet> written;
    for (const std::string& name : DryRunFiles()) {
        const char* resource = nullptr;
        for (const auto& [suffix, res] : suffixes) {
            if (name.find(suffix) != std::string::npos) resource = res;
        }
        ASSERT_NE(resource, nullptr) << name;
        Json array = ReadJsonFile(name);
        ASSERT_TRUE(array.is_array()) << name;
        EXPECT_LE(array.size(), 25u) << name;
        for (const Json& record : array) {
            const std::string id = record["id"].get<std::string>();
            written[resource].insert(id);
            // Each written record must equal, key for key, the record the live cycle delivered for
            // the same id.
            EXPECT_EQ(record, cloud.Record(resource, id)) << resource << " " << id;
        }
    }
    for (const char* resource : kResources)
        EXPECT_EQ(written[resource], DbIds(resource)) << resource;
}

TEST_F(SyncCycleTest, RowsMapToTheRecordsOfTheirPass) {
    MakeDatabase();
    ExecSql(db_, kMappingRows);
    FakeCloud& cloud = Live();
    // A batch size of 4 forces several batches per pass over the sample rows plus these rows.
    OrluneBatchSize = 4;
    TOrluneCycleReport report = Cycle();
    ASSERT_FALSE(report.Failed());

    struct Case {
        const char* resource;
        const char* id;
        const char* pointer;
        Json want;  // kAbsent: the key is not sent
    } cases[] = {
        // Stores: name falls back to the code, then to the id; web stores.
        {"locations", "1-17", "/name", "1-17"},
        {"locations", "1-17", "/type", "WEB"},
        {"locations", "1-17", "/address",
         Json{{"address_1", "1 Main"},
              {"city", "Town"},
              {"province", "ST"},
              {"country", "US"},
              {"postal_code", "11111"}}},
        {"locations", "1-17", "/created_at", "2024-06-01T10:00:00.000Z"},
        {"locations", "1-17", "/deleted_at", kAbsent},
        {"locations", "1-18", "/name", "CODE18"},
        {"locations", "1-18", "/type", "POS"},
        // Employees: name split, id as last name, phone of the linked customer.
        {"users", "1-42", "/first_name", kAbsent},
        {"users", "1-42", "/last_name", "1-42"},
        {"users", "1-43", "/first_name", "Mary"},
        {"users", "1-43", "/last_name", "Ann  Lee"},
        {"users", "1-43", "/email_address", "mary@example.com"},
        {"users", "1-43", "/phone_number", kAbsent},  // five digits do not normalise
        {"users", "1-43", "/created_at", "2020-01-02T00:00:00.000Z"},
        {"users", "1-44", "/first_name", kAbsent},
        {"users", "1-44", "/last_name", "SOLO"},
        {"users", "1-44", "/phone_number", "+15035550100"},
        // Customers.
        {"customers", "4343", "/default_address", kAbsent},  // only address2 set
        {"customers", "4343", "/deleted_at", "2024-06-01T10:00:00.000Z"},
        {"customers", "4343", "/email_marketing_subscription_status", "UNSUBSCRIBED"},
        {"customers", "4343", "/sms_marketing_subscription_status", "SUBSCRIBED"},
        {"customers", "4343", "/phone_number", "555-01"},  // sent unchanged
        {"customers", "4444", "/email_address", kAbsent},
        {"customers", "4444", "/deleted_at", kAbsent},
        {"customers", "4444", "/default_address/postal_code", "99999"},
        {"customers", "4444", "/created_at", "2023-01-01T00:00:00.000Z"},
        // Styles and items.
        {"products", "9001", "/title", "Style 9001"},
        {"products", "9001", "/description_html", "DCS: 10A"},
        {"products", "9001", "/vendor", "VEN"},
        {"products", "9001", "/available_for_sale", true},
        {"variants", "9101", "/product_id", "9001"},
        {"variants", "9101", "/title", "ALU9101"},
        {"variants", "9101", "/barcode", "LU9101"},
        {"variants", "9101", "/current_price", Money(1250)},
        {"variants", "9101", "/created_at", "2024-06-01T10:00:00.000Z"},
        {"variants", "9102", "/product_id", "9102"},  // style 0: its own product
        {"variants", "9102", "/title", "9102"},
        {"variants", "9102", "/current_price", Money(0, "EUR")},  // no price row
        {"variants", "9102", "/created_at", "2024-05-01T00:00:00.000Z"},
        // Invoices: staff, channel, totals.
        {"orders", "500", "/number", "777"},
        {"orders", "500", "/location_id", "1-2"},
        {"orders", "500", "/channel/id", "WEB"},
        {"orders", "500", "/processed_by_user_id", "1-5"},
        {"orders", "500", "/assisted_by_user_ids", Json{"1-7", "1-7"}},
        {"orders", "500", "/subtotal_amount", Money(10000)},
        {"orders", "500", "/total_discount_amount", Money(1750)},
        {"orders", "500", "/total_tax_amount", Money(825)},
        {"orders", "500", "/total_shipping_amount", Money(0)},
        {"orders", "500", "/total_amount", Money(9075)},
        {"orders", "500", "/customer_id", kAbsent},
        {"orders", "500", "/processed_at", "2024-06-01T09:00:00.000Z"},
        {"orders", "501", "/channel/id", "POS"},
        {"orders", "501", "/customer_id", "4343"},
        {"orders", "501", "/processed_by_user_id", kAbsent},
        {"orders", "501", "/assisted_by_user_ids", Json::array()},
        // Lines: quantities rounded half to even, at least 1.
        {"orderItems", "500-1", "/order_id", "500"},
        {"orderItems", "500-1", "/quantity", 2},
        {"orderItems", "500-1", "/subtotal_amount", Money(10000)},
        {"orderItems", "500-1", "/product_id", "9001"},
        {"orderItems", "500-1", "/product_variant_id", "9101"},
        {"orderItems", "500-1", "/sku", "ALU9101"},
        {"orderItems", "500-1", "/vendor", "VEN"},
        {"orderItems", "501-1", "/quantity", 2},
        {"orderItems", "501-2", "/quantity", 4},
        {"orderItems", "501-3", "/quantity", 1},
        {"orderItems", "501-3", "/subtotal_amount", Money(1000)},
        // Negative lines: refunds with their original order and line.
        {"refunds", "502-3-R", "/original_order_id", "400"},
        {"refunds", "502-3-R", "/original_order_item_id", "400-7"},
        {"refunds", "502-3-R", "/quantity", 2},
        {"refunds", "502-3-R", "/subtotal_amount", Money(3998)},
        {"refunds", "502-3-R", "/total_tax_amount", Money(0)},
        {"refunds", "502-3-R", "/processed_at", "2024-06-01T09:45:00.000Z"},
        {"refunds", "502-3-R", "/updated_at", "2024-06-01T10:00:02.000Z"},
        {"refunds", "502-4-R", "/original_order_item_id", kAbsent},
        {"refunds", "502-4-R", "/quantity", 1},
        {"refunds", "502-4-R", "/subtotal_amount", Money(300)},
        {"refunds", "502-5-R", "/original_order_item_id", kAbsent},
        {"refunds", "502-5-R", "/quantity", 2},
        {"refunds", "502-5-R", "/subtotal_amount", Money(2500)},
        // Return invoices: lines carry their own invoice's times.
        {"refunds", "600-1-R", "/original_order_id", "500"},
        {"refunds", "600-1-R", "/original_order_item_id", "500-1"},
        {"refunds", "600-1-R", "/processed_at", "2024-06-02T08:00:00.000Z"},
        {"refunds", "600-1-R", "/updated_at", "2024-06-02T09:00:00.000Z"},
        {"refunds", "600-2-R", "/original_order_item_id", kAbsent},
        {"refunds", "600-2-R", "/subtotal_amount", Money(2000)},
        {"refunds", "601-1-R", "/original_order_item_id", "501-2"},
        {"refunds", "601-1-R", "/created_at", "2024-06-03T08:00:00.000Z"},
        {"refunds", "601-1-R", "/updated_at", "2024-06-03T09:00:00.000Z"},
    };
    std::map<std::pair<std::string, std::string>, Json> records;
    for (const auto& c : cases) {
        auto key = std::make_pair(std::string(c.resource), std::string(c.id));
        // Each record is fetched from the cloud once and reused for all of its cases.
        if (!records.count(key)) records[key] = cloud.Record(c.resource, c.id);
        const Json& record = records[key];
        ASSERT_TRUE(record.is_object()) << c.resource << " " << c.id << " did not arrive";
        const Json::json_pointer pointer(c.pointer);
        if (c.want.is_discarded()) {
            EXPECT_FALSE(record.contains(pointer)) << c.resource << " " << c.id << c.pointer;
        } else {
            // A key that should be present is asserted first, so a missing key stops the test
            // instead of being compared as null.
            ASSERT_TRUE(record.contains(pointer)) << c.resource << " " << c.id << c.pointer;
            EXPECT_EQ(record[pointer], c.want) << c.resource << " " << c.id << c.pointer;
        }
    }
}

TEST_F(SyncCycleTest, BatchNumbersAndFileNamesOfOrdersAndReturns) {
    MakeDatabase();
    ExecSql(db_, kThreeInvoices);
    ExecSql(db_, R"SQL(
insert into invc_item values (1, 1, null, 1, 1, null, null, null, null, null);
insert into invc_item values (1, 2, null, 1, 1, null, null, null, null, null);
insert into invc_item values (1, 3, null, 1, 1, null, null, null, null, null);
insert into invc_item values (2, 1, null, 0, 1, null, null, null, null, null);
insert into invc_item values (3, 1, null, 1, 1, null, null, null, null, null);
insert into invoice values (11, 1, 1, 11, 2, null, 1, null, null, null, null, null, null, null, 1, null, '2024-06-02 08:00:00', '2024-06-02 09:00:00');
insert into invoice values (12, 1, 1, 12, 2, null, 1, null, null, null, null, null, null, null, 1, null, '2024-06-02 08:30:00', '2024-06-02 09:30:00');
insert into invoice values (13, 1, 1, 13, 2, null, 1, null, null, null, null, null, null, null, 3, null, '2024-06-02 08:45:00', '2024-06-02 09:45:00');
insert into invc_item values (11, 1, null, 1, 5, null, null, null, null, 1);
insert into invc_item values (11, 2, null, 1, 5, null, null, null, null, 2);
insert into invc_item values (11, 3, null, 1, 5, null, null, null, null, 3);
insert into invc_item values (12, 1, null, 1, 5, null, null, null, null, 1);
insert into invc_item values (13, 1, null, 1, 5, null, null, null, null, 1);
)SQL");
    // Batches of two, and with the other switches off only the order and refund passes run.
    OrluneBatchSize = 2;
    OrluneSyncLocations = OrluneSyncUsers = OrluneSyncCustomers = false;
    OrluneSyncProducts = OrluneSyncVariants = false;
    LogCapture log;
    // Every file of the cycle gets the same time stamp, so names repeat.
    core::ScopedClock clock(core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 250));
    TOrluneCycleReport report = Cycle();
    ASSERT_FALSE(report.Failed());

    // The prefix comes from the fixed clock: date, time and milliseconds.
    const std::string stamp = "20240305_170409_250_";
    const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
        {"orderitems_orderitems_b0001.json", {"1-1", "1-2"}},
        {"orderitems_orderitems_b0001_2.json", {"3-1"}},  // never replaces the first
        {"orderitems_orderitems_b0002.json", {"1-3"}},
        {"orders_orders_b0001.json", {"1", "2"}},
        {"orders_orders_b0002.json", {"3"}},
        {"refunds_p2_refunds_b0001.json", {"11-1-R", "11-2-R"}},
        {"refunds_p2_refunds_b0002.json", {"11-3-R", "12-1-R"}},
        {"refunds_p2_refunds_b0004.json", {"13-1-R"}},
    };
    std::vector<std::string> names;
    for (const auto& [name, ids] : want) names.push_back(stamp + name);
    // DryRunFiles gives the names sorted, so b0001_2 comes before b0002 and the whole list is
    // compared at once.
    EXPECT_EQ(DryRunFiles(), names);
    for (const auto& [name, ids] : want) {
        Json array = ReadJsonFile(stamp + name);
        std::vector<std::string> got;
        for (const Json& record : array) got.push_back(record["id"].get<std::string>());
        EXPECT_EQ(got, ids) << name;
    }
    // Two return invoices in one chunk: each line has its own invoice's times.
    Json chunk = ReadJsonFile(stamp + "refunds_p2_refunds_b0002.json");
    EXPECT_EQ(chunk[0]["updated_at"], "2024-06-02T09:00:00.000Z");
    EXPECT_EQ(chunk[1]["updated_at"], "2024-06-02T09:30:00.000Z");
    EXPECT_EQ(chunk[1]["processed_at"], "2024-06-02T08:30:00.000Z");

    // Dry run moves no bookmark, so newBookmark shows the value the settings reset left.
    EXPECT_TRUE(log.Has(" << EXIT ",
                        "SyncOrdersAndItems complete. rowsSeen=3 batches=2 newBookmark=[ "
                        "12/30/1899 ]"));
    EXPECT_TRUE(log.Has(" INFO    ",
                        "Refund pattern 2 ( return-invoice ): returnInvoices=3 "
                        "batches=4"));
    EXPECT_TRUE(log.Has(" INFO    ", "Refund pattern 1 ( negative-line ): rowsSeen=0 batches=0"));
    // Three order-item files; the five refund records are 2 + 2 + 1 over the refund files.
    EXPECT_EQ(report.Batches.at("orderitems").Delivered, 3);
    EXPECT_EQ(report.Batches.at("refunds_p2").RecordsDelivered, 5);
}

TEST_F(SyncCycleTest, CycleLinesAndTheAbortWithoutClient) {
    LogCapture log;
    // With dry run off and no client, the cycle aborts before any pass, so no query is ever opened
    // through the null session.
    OrluneDryRun = false;
    // No database session at all: an aborted cycle must not open a query.
    TOrluneSyncCoordinator coordinator(nullptr, 1, "1", nullptr);
    coordinator.RunCycle();
    EXPECT_TRUE(coordinator.Report().Aborted);
    EXPECT_TRUE(coordinator.Report().Failed());
    EXPECT_TRUE(coordinator.Report().Passes.empty());
    const std::vector<std::pair<std::string, std::string>> want = {
        {" WARNING ", "Orlune API key or endpoint is not configured; sync calls will no-op."},
        {" >> ENTER", "Orlune sync cycle starting ( sbs=1, stores=[ 1 ] dryRun=False )"},
        {" ERROR   ",
         "Orlune sync cycle aborted: GraphQL client is not initialised and dry-run is off."},
        {" << EXIT ", "Orlune sync cycle complete."},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& line : log.Lines()) {
        // Only lines whose area starts with "OrluneSync." are kept, so lines from other areas do
        // not disturb the exact sequence expected.
        if (line.area.rfind("OrluneSync.", 0) == 0) got.emplace_back(line.type, line.message);
    }
    EXPECT_EQ(got, want);
}

TEST_F(SyncCycleTest, ACycleWithoutDatabaseSessionRaisesInsteadOfReadingThroughIt) {
    // Dry run needs no client, so the cycle gets as far as the passes.
    TOrluneSyncCoordinator coordinator(nullptr, 1, "1", nullptr);
    // The exception comes out of the passes, yet the report stays readable afterwards with Raised
    // set and no pass recorded.
    EXPECT_THROW(coordinator.RunCycle(), core::Exception);
    EXPECT_TRUE(coordinator.Report().Raised);
    EXPECT_TRUE(coordinator.Report().Failed());
    EXPECT_TRUE(coordinator.Report().Passes.empty());
    EXPECT_TRUE(DryRunFiles().empty());
}

TEST_F(SyncCycleTest, DryRunBannerNamesTheFolderAndSwitchedOffPassesLogTheirSkip) {
    MakeDatabase();
    OrluneSyncUsers = OrluneSyncCustomers = OrluneSyncProducts = OrluneSyncVariants = false;
    OrluneSyncOrders = OrluneSyncRefunds = false;
    OrluneLastSyncLocations = core::EncodeDateTime(2025, 5, 6, 0, 0, 0, 0);
    // With a lookback of 0 the begin line prints the stored bookmark unchanged.
    OrluneLookbackSeconds = 0;  // the begin line shows the bookmark itself
    LogCapture log;
    TOrluneCycleReport report = Cycle();
    EXPECT_TRUE(log.Has(" INFO    ", "Dry-run mode active -- batches will be written to [ " +
                                         dryRun_ + "/ ] instead of being POSTed."));
    for (const char* skip : {"SyncUsers skipped: OrluneSyncUsers is FALSE.",
                             "SyncCustomers skipped: OrluneSyncCustomers is FALSE.",
                             "SyncStylesAndVariants skipped: both OrluneSyncProducts and "
                             "OrluneSyncVariants are FALSE.",
                             "SyncOrdersAndItems skipped: OrluneSyncOrders is FALSE.",
                             "SyncRefunds skipped: OrluneSyncRefunds is FALSE."}) {
        EXPECT_TRUE(log.Has(" INFO    ", skip)) << skip;
    }
    // batchSize=50 is the value after the settings reset, since this test sets none.
    EXPECT_TRUE(log.Has(" >> ENTER",
                        "SyncLocations begin. since=[ 5/6/2025 ] sbs=1 batchSize=50 dryRun=True"));
    // The sample stores are all older than the bookmark.
    EXPECT_TRUE(log.Has(" << EXIT ",
                        "SyncLocations complete. rowsSeen=0 batches=0 newBookmark=[ 5/6/2025 ]"));
    EXPECT_EQ(report.Pass("SyncUsers")->Skipped, true);
    EXPECT_TRUE(DryRunFiles().empty());
}

TEST_F(SyncCycleTest, CancellationBetweenPassesStopsTheCycle) {
    MakeDatabase();
    FakeCloud& cloud = Live();
    LogCapture log;
    TOrluneCycleReport report =
        Cycle([](TOrluneSyncCoordinator& c) { return c.Report().Batches.count("locations") > 0; });
    ASSERT_EQ(report.Passes.size(), 1u);
    EXPECT_TRUE(report.Cancelled);
    EXPECT_EQ(cloud.Ids("locations"), DbIds("locations"));
    EXPECT_TRUE(cloud.Ids("users").empty());
    EXPECT_TRUE(log.Has(" << EXIT ", "Orlune sync cycle complete."));
    EXPECT_EQ(report.MovedBookmarks(), std::vector<std::string>{"orlune_last_sync_locations"});
}

// Cancelled inside a pass, then run again without cancellation: nothing the
// cancellation kept back is lost.
TEST_F(SyncCycleTest, CancellationInsideEachPassLosesNoRow) {
    struct Case {
        const char* pass;
        int poll;  // the cancel query answers true at this call inside the pass
        const char* line;
    } cases[] = {
        {"SyncLocations", 3, "SyncLocations cancelled mid-cycle. rowsSeen=2 batches=1"},
        {"SyncUsers", 4, "SyncUsers cancelled mid-cycle. rowsSeen=3 batches=1"},
        {"SyncCustomers", 4, "SyncCustomers cancelled mid-cycle. rowsSeen=3 batches=1"},
        {"SyncStylesAndVariants", 5, "SyncStylesAndVariants cancelled mid-cycle."},
        // Invoices 1 and 2, then their lines: cancelled while reading lines.
        {"SyncOrdersAndItems", 4, "SyncOrdersAndItems cancelled mid-cycle. rowsSeen=2"},
        {"SyncRefunds", 4, "SyncRefunds cancelled mid-cycle."},
    };
    // Each case starts fresh: the settings are reset, a small database gets the mapping rows, and
    // Live resets the fake cloud.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        ResetOrluneSettings();
        MakeDatabase(SmallDb());
        ExecSql(db_, kMappingRows);
        FakeCloud& cloud = Live();
        OrluneBatchSize = 2;
        LogCapture log;
        int polls = 0;
        // polls counts only the calls made while the named pass is last in the report, so
        // cancellation comes at the poll-th call inside that pass and earlier passes run to their
        // end.
        TOrluneCycleReport first = Cycle([&](TOrluneSyncCoordinator& co) {
            const auto& passes = co.Report().Passes;
            if (passes.empty() || passes.back().Name != c.pass) return false;
            return ++polls >= c.poll;
        });
        EXPECT_TRUE(first.Cancelled);
        EXPECT_EQ(first.Passes.back().Name, c.pass);
        EXPECT_TRUE(first.Passes.back().Cancelled);
        EXPECT_TRUE(log.Has(" WARNING ", c.line)) << c.line;

        // The second cycle starts from the bookmarks the first one kept; every resource must then
        // match the database, which shows the cancelled pass left no row behind a moved bookmark.
        TOrluneCycleReport second = Cycle();
        EXPECT_FALSE(second.Failed());
        for (const char* resource : kResources) {
            EXPECT_EQ(cloud.Ids(resource), DbIds(resource)) << resource;
        }
    }
}

TEST_F(SyncCycleTest, RowCapLimitsEachQuery) {
    MakeDatabase();
    ExecSql(db_, kThreeInvoices);
    ExecSql(db_, R"SQL(
insert into invoice values (4, 1, 1, 4, 0, null, 1, null, null, null, null, null, null, null, null, null, '2024-06-01 09:00:00', '2024-06-01 10:00:03');
insert into invc_item values (1, 1, null, 1, 1, null, null, null, null, null);
insert into invc_item values (2, 1, null, 1, 1, null, null, null, null, null);
insert into invc_item values (3, 1, null, 1, 1, null, null, null, null, null);
insert into invc_item values (3, 2, null, 1, 1, null, null, null, null, null);
insert into invc_item values (4, 1, null, 1, 1, null, null, null, null, null);
)SQL");
    FakeCloud& cloud = Live();
    OrluneBatchSize = 2;
    // Caps each query at three rows through the environment variable that the sync code reads.
    setenv("ORLUNE_MAX_ROWS_PER_RESOURCE", "3", 1);
    LogCapture log;
    TOrluneCycleReport report =
        Cycle(nullptr, [](TOrluneSyncCoordinator& c) { c.SyncOrdersAndItems(); });
    // Invoice 4 falls past the cap, so the bookmark stops at invoice 3's 10:00:02. The cap counts
    // invoices, not lines, since both lines of invoice 3 arrive.
    EXPECT_TRUE(log.Has(" << EXIT ",
                        "SyncOrdersAndItems complete. rowsSeen=3 batches=2 newBookmark=[ "
                        "6/1/2024 10:00:02 AM ]"));
    EXPECT_EQ(cloud.Ids("orders"), (IdSet{"1", "2", "3"}));
    EXPECT_EQ(cloud.Ids("orderItems"), (IdSet{"1-1", "2-1", "3-1", "3-2"}));
    EXPECT_TRUE(report.Pass("SyncOrdersAndItems")->Capped);
}

TEST_F(SyncCycleTest, LongPassesReportProgressEveryTenThousandRows) {
    rpro::TSampleDbOptions options;
    options.Customers = 16000;  // about 10000 of them in subsidiary 1
    MakeDatabase(options);
    OrluneSyncLocations = OrluneSyncUsers = OrluneSyncProducts = OrluneSyncVariants = false;
    OrluneSyncOrders = OrluneSyncRefunds = false;
    LogCapture log;
    TOrluneCycleReport report = Cycle();
    // Between 10000 and 20000 rows, exactly one progress line is logged.
    ASSERT_GE(report.Pass("SyncCustomers")->RowsSeen, 10000);
    ASSERT_LT(report.Pass("SyncCustomers")->RowsSeen, 20000);
    // At the batch size of 50, 10000 rows make 10000 / 50 = 200 batches when the line is written.
    EXPECT_EQ(log.Messages("SyncCustomers progress: "),
              std::vector<std::string>{"SyncCustomers progress: rowsSeen=10000 batches=200"});
}
