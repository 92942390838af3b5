// The query set on the sample database through the embedded backend: each
// query returns the rows a Retail Pro database would give.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RProTestSupport.h"
#include "core/DateTime.h"
#include "core/Money.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "tools/rpro9-sample-db/uSampleDatabase.h"

using namespace rpro;
using core::Money;

namespace {

// One result row as AsString text keyed by FieldName. nulls records which columns were null, since
// those read as "" too, and this tells null apart from empty text.
struct Row {
    std::map<std::string, std::string> text;  // column -> AsString
    std::set<std::string> nulls;
};

// Reads from the current row to Eof, so the dataset is used up afterwards. A dataset that failed
// to open records a failure that shows its OpenError text.
std::vector<Row> ReadAll(TOrluneDataset& q) {
    std::vector<Row> rows;
    EXPECT_TRUE(q.IsOpen()) << q.OpenError();
    for (; !q.Eof(); q.Next()) {
        Row r;
        for (int i = 0; i < q.FieldCount(); ++i) {
            if (q.IsNull(i)) r.nulls.insert(q.FieldName(i));
            r.text[q.FieldName(i)] = q.AsString(i);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// Sample ids are a base plus the 1-based number, as decimal text so they compare with AsString;
// customer 17 is SampleCustomerSidBase + 17.
std::string Sid(int64_t base, int n) {
    return std::to_string(base + n);
}

// The sample database is built once for the suite: 40 customers, 12 styles, 40 items, 45 invoices
// and 12 returns. Every test opens its own connection to that one file in SetUp.
class SampleQueries : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Created on the heap so it lives from the suite's setup to its teardown, where it is
        // deleted.
        dir_ = new rprotest::TempDir();
        file_ = dir_->File("sample.db");
        TSampleDbOptions opt;
        opt.Customers = 40;
        opt.Styles = 12;
        opt.Items = 40;
        opt.Invoices = 45;
        opt.Returns = 12;
        CreateSampleDatabase(file_, opt);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        conn_.Provider = TDbProvider::dpSqlite;
        conn_.SqliteFile = file_;
    }

    static rprotest::TempDir* dir_;
    static std::string file_;
    TOrluneConnection conn_;
};

rprotest::TempDir* SampleQueries::dir_ = nullptr;
std::string SampleQueries::file_;

// Subsidiary 0 and a zero bookmark read every customer. There are 38 rows because 17 and 34 are
// archived. 38 distinct sids show that a customer with several addresses still gives one row.
TEST_F(SampleQueries, CustomersOnePerCustomerWithTheChosenAddress) {
    auto q = OpenQueryOnOrluneCustomers(conn_, 0, 0);
    const auto rows = ReadAll(*q);
    std::map<std::string, Row> bySid;
    for (const auto& r : rows) bySid[r.text.at("cust_sid")] = r;
    // 40 customers, numbers 17 and 34 archived.
    EXPECT_EQ(rows.size(), 38u);
    EXPECT_EQ(bySid.size(), 38u);
    EXPECT_EQ(bySid.count(Sid(SampleCustomerSidBase, 17)), 0u);

    struct Case {
        int customer;
        const char* addrName;  // nullptr: no address
        const char* address2;
    } cases[] = {
        {1, "Home", nullptr},      // one default address
        {2, "Work", "Suite 200"},  // two addresses, the second the default
        {3, "Work", nullptr},      // no default: 0 ranks before null, archived one skipped
        {4, nullptr, nullptr},     // none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.customer);
        // at() throws if the customer is missing, which ends the test.
        const Row& r = bySid.at(Sid(SampleCustomerSidBase, c.customer));
        if (c.addrName == nullptr) {
            for (const char* col : {"addr_name", "address1", "address3", "zip", "phone1"}) {
                EXPECT_TRUE(r.nulls.count(col)) << col;
            }
        } else {
            EXPECT_EQ(r.text.at("addr_name"), c.addrName);
            EXPECT_EQ(r.text.at("address2"), c.address2 ? c.address2 : "");
        }
    }
    // Customer 3's chosen address is number 3 (default_addr 0), not 2 (null).
    EXPECT_EQ(bySid.at(Sid(SampleCustomerSidBase, 3)).text.at("address1").substr(0, 2), "13");
    // Null flags stay null; the active flag is read as stored.
    EXPECT_TRUE(bySid.at(Sid(SampleCustomerSidBase, 5)).nulls.count("allow_email"));
    EXPECT_EQ(bySid.at(Sid(SampleCustomerSidBase, 13)).text.at("active"), "0");

    // Oldest first.
    for (size_t i = 1; i < rows.size(); ++i) {
        // The dates are "YYYY-MM-DD hh:mm:ss" text, so comparing them as text follows time order.
        EXPECT_LE(rows[i - 1].text.at("modified_date"), rows[i].text.at("modified_date"));
    }
}

// Names read through the backend must equal, byte for byte, the UTF-8 read straight from the file.
// The non-ASCII check makes sure the comparison covers more than ASCII.
TEST_F(SampleQueries, CustomerTextMatchesTheStoredUtf8) {
    auto q = OpenQueryOnOrluneCustomers(conn_, 0, 0);
    const auto rows = ReadAll(*q);
    // The generator's names include accents and other non-ASCII letters.
    bool nonAscii = false;
    for (const auto& r : rows) {
        for (unsigned char c : r.text.at("first_name") + r.text.at("last_name")) {
            if (c >= 0x80) nonAscii = true;
        }
    }
    EXPECT_TRUE(nonAscii);
    sqlite3* db = nullptr;
    // Opened read-only and read with plain SQLite calls, outside the data-access layer, as an
    // independent reference.
    ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select cust_sid, first_name || '|' || last_name from customer", -1, &st,
                       nullptr);
    std::map<std::string, std::string> stored;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // The id is read as int64 and turned into decimal text, so the key matches the AsString
        // text of cust_sid.
        stored[std::to_string(sqlite3_column_int64(st, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    for (const auto& r : rows) {
        EXPECT_EQ(r.text.at("first_name") + "|" + r.text.at("last_name"),
                  stored.at(r.text.at("cust_sid")));
    }
}

// The bookmark is strict: customers 10 to 14 carry exactly 08:02:00 and are left out. 15 to 40 is
// 26 customers, less 17 and 34, which leaves 24.
TEST_F(SampleQueries, BookmarkIsStrictlyGreaterAndSubsidiaryFilters) {
    // Customers 10 to 14 share 2024-01-01 08:02:00.
    const core::TDateTime since = core::EncodeDateTime(2024, 1, 1, 8, 2, 0, 0);
    auto q = OpenQueryOnOrluneCustomers(conn_, 0, since);
    const auto rows = ReadAll(*q);
    std::set<std::string> sids;
    for (const auto& r : rows) {
        EXPECT_GT(r.text.at("modified_date"), "2024-01-01 08:02:00");
        sids.insert(r.text.at("cust_sid"));
    }
    EXPECT_EQ(sids.count(Sid(SampleCustomerSidBase, 14)), 0u);
    EXPECT_EQ(sids.count(Sid(SampleCustomerSidBase, 15)), 1u);
    EXPECT_EQ(rows.size(), 24u);  // 15..40 without 17 and 34

    // A fraction of a second is dropped: the row at 08:02:00 still is not read.
    auto q2 = OpenQueryOnOrluneCustomers(conn_, 0, since + 0.4 * core::OneSecond);
    // 0.4 s past the bookmark still gives the same rows, so the fraction is dropped before
    // comparing.
    EXPECT_EQ(ReadAll(*q2).size(), rows.size());

    // Subsidiary 2 holds 3, 6, ..., 39, which is 13 customers; neither 17 nor 34 is a multiple of
    // 3.
    auto sbs2 = OpenQueryOnOrluneCustomers(conn_, 2, 0);
    const auto rows2 = ReadAll(*sbs2);
    EXPECT_EQ(rows2.size(), 13u);  // multiples of 3 up to 39
    for (const auto& r : rows2) EXPECT_EQ(r.text.at("sbs_no"), "2");
}

// Oracle sessions run in time zone +00:00, where the bookmark's "+00:00"
// compares as the wall-clock time it writes; the embedded backend compares
// the same way whatever zone the process runs in.
TEST_F(SampleQueries, TheBookmarkComparesAsWallClockTimeInEveryZone) {
    const core::TDateTime since = core::EncodeDateTime(2024, 1, 1, 8, 2, 0, 0);
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone);
        testsupport::ScopedEnv tz("TZ", zone);
        ::tzset();
        TOrluneConnection conn;
        conn.Provider = TDbProvider::dpSqlite;
        conn.SqliteFile = file_;
        auto q = OpenQueryOnOrluneCustomers(conn, 0, since);
        const auto rows = ReadAll(*q);
        EXPECT_EQ(rows.size(), 24u);
        for (const auto& r : rows) EXPECT_GT(r.text.at("modified_date"), "2024-01-01 08:02:00");
    }
    ::tzset();
}

// Four stores are active and not archived across all subsidiaries. Subsidiary 1 has two, and the
// second row is its web store, flagged 1.
TEST_F(SampleQueries, StoresActiveAndNotArchived) {
    auto q = OpenQueryOnOrluneStores(conn_, 0, 0);
    std::set<std::string> ids;
    for (const auto& r : ReadAll(*q)) ids.insert(r.text.at("sbs_no") + "-" + r.text.at("store_no"));
    EXPECT_EQ(ids, (std::set<std::string>{"1-1", "1-2", "2-1", "3-1"}));

    auto one = OpenQueryOnOrluneStores(conn_, 1, 0);
    const auto rows = ReadAll(*one);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].text.at("store_name"), "Web Store");
    EXPECT_EQ(rows[1].text.at("web_store"), "1");
}

// Six employees remain, with 4 and 5 left out. The customer contact comes from the linked
// customer: for employee 2, the phone must equal phone1 of customer 2's chosen address, taken from
// the customers query.
TEST_F(SampleQueries, EmployeesWithTheirCustomersContact) {
    auto q = OpenQueryOnOrluneEmployees(conn_, 0, 0);
    std::map<std::string, Row> byId;
    for (const auto& r : ReadAll(*q)) byId[r.text.at("empl_id")] = r;
    EXPECT_EQ(byId.size(), 6u);  // 4 inactive, 5 archived
    EXPECT_EQ(byId.count("4"), 0u);
    EXPECT_EQ(byId.count("5"), 0u);
    const Row& john = byId.at("1");
    EXPECT_EQ(john.text.at("cust_sid"), Sid(SampleCustomerSidBase, 1));
    EXPECT_EQ(john.text.at("cust_email"), "customer1@example.com");
    EXPECT_FALSE(john.text.at("cust_phone").empty());
    // Linked to customer 2: the phone of its chosen (second) address.
    auto addr = OpenQueryOnOrluneCustomers(conn_, 0, 0);
    std::string phone2;
    for (const auto& r : ReadAll(*addr)) {
        if (r.text.at("cust_sid") == Sid(SampleCustomerSidBase, 2)) phone2 = r.text.at("phone1");
    }
    EXPECT_EQ(byId.at("2").text.at("cust_phone"), phone2);
    EXPECT_TRUE(byId.at("3").nulls.count("cust_email"));
    EXPECT_TRUE(byId.at("3").nulls.count("rpro_full_name"));
    EXPECT_EQ(byId.at("7").text.at("rpro_full_name"), "Zoë Ødegaard");
}

// Items belong to styles by number mod 12, so style 11 holds items 11, 23 and 35. Title, vendor
// and DCS come from the latest item that is not archived, so item 35 here. Rows run oldest first.
TEST_F(SampleQueries, StylesGroupedWithTheLatestItemsTitleVendorAndDcs) {
    auto q = OpenQueryOnOrluneStyles(conn_, 0, 0);
    std::map<std::string, Row> bySid;
    const auto rows = ReadAll(*q);
    for (const auto& r : rows) bySid[r.text.at("style_sid")] = r;
    EXPECT_EQ(rows.size(), 12u);  // the style with sid 0 is not read
    EXPECT_EQ(bySid.count("0"), 0u);
    // Style 11 holds items 11, 23 (archived) and 35: item 35 is the latest.
    const Row& s11 = bySid.at(Sid(SampleStyleSidBase, 11));
    EXPECT_EQ(s11.text.at("title"), "Item 35 of style 11");
    EXPECT_EQ(s11.text.at("vendor"), "ACME");
    EXPECT_EQ(s11.text.at("dcs"), "D11");
    EXPECT_EQ(s11.text.at("style_code"), "ST10011");
    EXPECT_EQ(s11.text.at("active_any"), "1");
    // Style 10 holds items 10, 22 and 34.
    EXPECT_EQ(bySid.at(Sid(SampleStyleSidBase, 10)).text.at("title"), "Item 34 of style 10");
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LE(rows[i - 1].text.at("modified_date"), rows[i].text.at("modified_date"));
    }

    // Subsidiary 2 holds only the even items: style 11 (items 11, 23, 35) is absent there.
    auto q2 = OpenQueryOnOrluneStyles(conn_, 2, 0);
    std::map<std::string, Row> sbs2;
    for (const auto& r : ReadAll(*q2)) sbs2[r.text.at("style_sid")] = r;
    EXPECT_EQ(sbs2.count(Sid(SampleStyleSidBase, 11)), 0u);
    EXPECT_EQ(sbs2.at(Sid(SampleStyleSidBase, 10)).text.at("title"), "Item 34 of style 10");

    // With a bookmark only items changed after it count.
    auto q3 = OpenQueryOnOrluneStyles(conn_, 1, core::EncodeDateTime(2024, 1, 1, 8, 30, 0, 0));
    // With the 08:30 bookmark every style row read must be dated after it.
    for (const auto& r : ReadAll(*q3)) EXPECT_GT(r.text.at("modified_date"), "2024-01-01 08:30:00");
}

// Item 2's price must equal its level-1, season-0 price in whole cents times num / 10, with
// integer division. For example, 25.00 is Raw 250000, or 2500 cents; at level 2 that is 2500 * 9 /
// 10 = 2250, and * 100 gives Raw 225000, which is 22.50. A "" item9price means the row exists with
// a null price; nullptr means item 9 has no row at all.
TEST_F(SampleQueries, ItemsWithThePriceOfSeasonAndLevel) {
    struct Case {
        int sbs, season, level;
        size_t rows;
        const char* item9price;  // nullptr: no such row
        int priceDivisor;        // price of item 2 = its base price * num / 10
        int priceNum;
    } cases[] = {
        {1, 0, 1, 39, "", 10, 10},  // 40 items, 23 archived; item 9 without a price
        {1, 0, 2, 39, "", 10, 9},
        {1, 3, 1, 39, "", 10, 8},
        {2, 3, 2, 20, nullptr, 10, 13},  // the even items only
    };
    std::map<std::string, Money> base;
    {
        // Kept in its own block so the base query is closed before the cases open theirs.
        auto q = OpenQueryOnOrluneItems(conn_, 1, 0, 1, 0);
        for (; !q->Eof(); q->Next()) {
            if (!q->IsNull("price")) base[q->AsString("item_sid")] = q->AsMoney("price");
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sbs << "/" << c.season << "/" << c.level);
        auto q = OpenQueryOnOrluneItems(conn_, c.sbs, c.season, c.level, 0);
        const auto rows = ReadAll(*q);
        // 40 items less archived 23 gives 39. Subsidiary 2 has the 20 even items; 23 is odd, so
        // all of them remain.
        EXPECT_EQ(rows.size(), c.rows);
        std::map<std::string, Row> byItem;
        for (const auto& r : rows) byItem[r.text.at("item_sid")] = r;
        if (c.item9price != nullptr) {
            EXPECT_TRUE(byItem.at(Sid(SampleItemSidBase, 9)).nulls.count("price"));
        }
        const Row& item2 = byItem.at(Sid(SampleItemSidBase, 2));
        const Money b = base.at(Sid(SampleItemSidBase, 2));
        const int64_t cents = b.Raw() / 100;
        EXPECT_EQ(Money::Parse(item2.text.at("price"))->Raw(),
                  cents * c.priceNum / c.priceDivisor * 100);
        EXPECT_EQ(item2.text.at("style_sid"), Sid(SampleStyleSidBase, 2));
    }
    auto q = OpenQueryOnOrluneItems(conn_, 2, 3, 2, 0);
    const auto rows = ReadAll(*q);
    // Currency text is passed through with its blanks, exactly as stored.
    EXPECT_EQ(rows.front().text.at("currency_abbr"), " CAD ");  // the item's own, untrimmed
}

// Exact totals over the raw lines, the way the order pass expects them.
struct Totals {
    // Tells an invoice with no lines apart from one whose lines all have qty 0 or below. The first
    // must have null totals, the second zero totals.
    bool hasLines = false;
    Money subtotal, tax, lineDisc;
};

Totals ComputeTotals(const std::string& file, const std::string& invcSid) {
    Totals t;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string sql =
        "select qty, price, orig_price, tax_amt, tax_amt2 from invc_item where invc_sid = " +
        invcSid;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    auto money = [&](int col) {
        // A SQL null becomes an empty optional; any other value is parsed from its text.
        if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::optional<Money>();
        return Money::Parse(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        t.hasLines = true;
        const int64_t qty = sqlite3_column_int64(st, 0);
        if (qty <= 0) continue;
        const Money price = *money(1);
        const Money orig = money(2).value_or(price);
        // Adding once per unit gives qty × price in Money.
        for (int64_t i = 0; i < qty; ++i) {
            t.subtotal += price;
            t.lineDisc += orig - price;
        }
        t.tax += money(3).value_or(Money()) + money(4).value_or(Money());
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return t;
}

// 45 invoices less 37 (archived) and 41 (store missing) leaves 43. Invoice 29 must show null
// totals and invoice 31 zeros. Every invoice with lines must match ComputeTotals exactly.
TEST_F(SampleQueries, OrdersWithTheirThreeComputedTotals) {
    auto q = OpenQueryOnOrluneOrders(conn_, 0, 0);
    std::map<std::string, Row> bySid;
    const auto rows = ReadAll(*q);
    for (const auto& r : rows) bySid[r.text.at("invc_sid")] = r;
    // 45 invoices; 37 archived, 41 names a missing store.
    EXPECT_EQ(rows.size(), 43u);
    EXPECT_EQ(bySid.count(Sid(SampleInvoiceSidBase, 37)), 0u);
    EXPECT_EQ(bySid.count(Sid(SampleInvoiceSidBase, 41)), 0u);
    // No returns among them.
    EXPECT_EQ(bySid.count(Sid(SampleReturnSidBase, 1)), 0u);

    // Invoice 29 has no lines: null totals.
    const Row& none = bySid.at(Sid(SampleInvoiceSidBase, 29));
    for (const char* col : {"subtotal_amt", "tax_amt", "line_disc_amt"}) {
        EXPECT_TRUE(none.nulls.count(col)) << col;
    }
    // Invoice 31 has only lines of quantity 0 or below: totals of 0.
    auto q31 = OpenQueryOnOrluneOrders(conn_, 1, 0);
    for (; !q31->Eof(); q31->Next()) {
        if (q31->AsString("invc_sid") != Sid(SampleInvoiceSidBase, 31)) continue;
        for (const char* col : {"subtotal_amt", "tax_amt", "line_disc_amt"}) {
            EXPECT_FALSE(q31->IsNull(col));
            EXPECT_EQ(q31->AsMoney(col), Money()) << col;
        }
    }
    // Every other invoice: the totals over its positive lines, exact to the cent.
    int checked = 0;
    for (const auto& [sid, r] : bySid) {
        const Totals t = ComputeTotals(file_, sid);
        if (!t.hasLines) continue;
        SCOPED_TRACE(sid);
        // Parse returns an optional; comparing it with a Money is false when parsing failed.
        EXPECT_EQ(Money::Parse(r.text.at("subtotal_amt")), t.subtotal);
        EXPECT_EQ(Money::Parse(r.text.at("tax_amt")), t.tax);
        EXPECT_EQ(Money::Parse(r.text.at("line_disc_amt")), t.lineDisc);
        ++checked;
    }
    // Makes sure the exact comparison ran on most invoices, not just a few.
    EXPECT_GT(checked, 30);
    // The subsidiary's currency; a web store's invoice says so.
    EXPECT_EQ(bySid.at(Sid(SampleInvoiceSidBase, 1)).text.at("currency_abbr"), "USD");
    EXPECT_EQ(bySid.at(Sid(SampleInvoiceSidBase, 1)).text.at("web_store"), "1");
    // Invoice 5 is in subsidiary 2, whose currency keeps its stored blanks here.
    EXPECT_EQ(bySid.at(Sid(SampleInvoiceSidBase, 5)).text.at("currency_abbr"), " CAD ");
}

// The ids are given in the order 31, 5, 2, but rows come sorted by invc_sid then item_pos,
// compared as text. prev starts empty, so the first key passes. Invoice 31 gives no rows because
// none of its lines has a positive quantity.
TEST_F(SampleQueries, OrderItemsPositiveLinesOfTheListedInvoices) {
    const std::string list = Sid(SampleInvoiceSidBase, 31) + "," + Sid(SampleInvoiceSidBase, 5) +
                             "," + Sid(SampleInvoiceSidBase, 2);
    auto q = OpenQueryOnOrluneOrderItems(conn_, list);
    const auto rows = ReadAll(*q);
    ASSERT_FALSE(rows.empty());
    std::string prev;
    for (const auto& r : rows) {
        EXPECT_NE(r.text.at("invc_sid"), Sid(SampleInvoiceSidBase, 31));  // no positive lines
        EXPECT_GT(Money::Parse(r.text.at("qty"))->Raw(), 0);
        const std::string key = r.text.at("invc_sid") + "/" + r.text.at("item_pos");
        EXPECT_LT(prev, key);
        prev = key;
        if (r.text.at("invc_sid") == Sid(SampleInvoiceSidBase, 5)) {
            // Subsidiary 2 holds only even items: an odd item has no description there.
            const int64_t item = std::stoll(r.text.at("item_sid")) - SampleItemSidBase;
            // description1 must be null exactly when the item number is odd.
            EXPECT_EQ(r.nulls.count("description1") == 1, item % 2 == 1) << item;
        }
    }
    // A single id gives an in-list of one.
    auto one = OpenQueryOnOrluneOrderItems(conn_, Sid(SampleInvoiceSidBase, 2));
    for (const auto& r : ReadAll(*one))
        EXPECT_EQ(r.text.at("invc_sid"), Sid(SampleInvoiceSidBase, 2));
}

// Of 12 returns, 10 has no reference, which leaves 11. Their ids form the list for the return
// items. Odd returns 1, 3, 5, 7, 9 and 11 have two lines each; even returns 2, 4, 6, 8 and 12 have
// one. That gives 17 lines, each carrying its return's reference and the same item position.
TEST_F(SampleQueries, ReturnsAndRefundLines) {
    auto q = OpenQueryOnOrluneReturnInvoices(conn_, 0, 0);
    const auto rows = ReadAll(*q);
    EXPECT_EQ(rows.size(), 11u);  // return 10 has no reference
    std::string list;
    for (const auto& r : rows) {
        EXPECT_FALSE(r.nulls.count("ref_invc_sid"));
        EXPECT_NE(r.text.at("invc_sid"), Sid(SampleReturnSidBase, 10));
        list += (list.empty() ? "" : ",") + r.text.at("invc_sid");
    }
    auto items = OpenQueryOnOrluneReturnItems(conn_, list);
    const auto lines = ReadAll(*items);
    // Returns 1..12 without 10: one line for even numbers, two for odd ones.
    EXPECT_EQ(lines.size(), 6u * 2 + 5u * 1);
    std::map<std::string, std::string> refOf;
    for (const auto& r : rows) refOf[r.text.at("invc_sid")] = r.text.at("ref_invc_sid");
    for (const auto& l : lines) {
        EXPECT_EQ(l.text.at("ref_invc_sid"), refOf.at(l.text.at("invc_sid")));
        EXPECT_EQ(l.text.at("ref_item_pos"), l.text.at("item_pos"));
        EXPECT_EQ(l.text.at("currency_abbr"), "USD");
    }

    // Negative lines on sale invoices must have qty below 0, a reference and a creation date.
    // Lines of archived invoice 37 are left out.
    auto neg = OpenQueryOnOrluneNegativeRefundLines(conn_, 0, 0);
    const auto negRows = ReadAll(*neg);
    ASSERT_FALSE(negRows.empty());
    for (const auto& r : negRows) {
        EXPECT_LT(Money::Parse(r.text.at("qty"))->Raw(), 0);
        EXPECT_FALSE(r.nulls.count("ref_invc_sid"));
        EXPECT_NE(r.text.at("invc_sid"), Sid(SampleInvoiceSidBase, 37));  // archived
        EXPECT_FALSE(r.text.at("created_date").empty());
    }
}

// d is prefilled with 7 and "XXX" to show that every field is overwritten, and error must stay
// untouched when the call succeeds. Subsidiary 2's stored " CAD " comes back trimmed here.
// Subsidiary 3, which has no values, and 99, which does not exist, both get 1, 0 and USD.
// Subsidiary 0 reads the first subsidiary row.
TEST_F(SampleQueries, SubsidiaryDefaults) {
    struct Case {
        int sbs;
        int lvl, season;
        const char* currency;
    } cases[] = {
        {1, 1, 0, "USD"},  {2, 2, 3, "CAD"},  // stored with blanks around it
        {3, 1, 0, "USD"},                     // no currency, level or season: the defaults
        {99, 1, 0, "USD"},                    // no such subsidiary
        {0, 1, 0, "USD"},                     // the first subsidiary row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sbs);
        TSbsDefaults d;
        d.PriceLvl = 7;
        d.CurrencyAbbr = "XXX";
        std::string error = "untouched";
        EXPECT_TRUE(GetSubsidiaryDefaults(conn_, c.sbs, d, &error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(d.PriceLvl, c.lvl);
        EXPECT_EQ(d.SeasonId, c.season);
        EXPECT_EQ(d.CurrencyAbbr, c.currency);
    }
}

// A failure to read them is told apart from a subsidiary without values.
TEST_F(SampleQueries, SubsidiaryDefaultsThatCannotBeReadSaySo) {
    // Points at a file that does not exist, so the read fails.
    TOrluneConnection broken;
    broken.Provider = TDbProvider::dpSqlite;
    broken.SqliteFile = dir_->File("missing.db");
    TSbsDefaults d;
    std::string error;
    EXPECT_FALSE(GetSubsidiaryDefaults(broken, 1, d, &error));
    // The error text begins with the exception's class name.
    EXPECT_EQ(error.rfind("EDatabaseError: ", 0), 0u) << error;
    // d was not prefilled, so these are the values it holds after the failed call.
    EXPECT_EQ(d.PriceLvl, 1);
    EXPECT_EQ(d.SeasonId, 0);
    EXPECT_EQ(d.CurrencyAbbr, "USD");
}

// The schema and build version, the first subsidiary and store, and the local UPC flag, all as the
// sample database holds them.
TEST_F(SampleQueries, Probes) {
    std::string schema, build;
    GetRProVersion(conn_, schema, build);
    EXPECT_EQ(schema, "9.30");
    EXPECT_EQ(build, "9.30.0.482");
    int32_t sbs = 0, store = 0;
    GetSbsAndStoreNo(conn_, sbs, store);
    EXPECT_EQ(sbs, 1);
    EXPECT_EQ(store, 1);
    EXPECT_TRUE(DoesLocalUPCExist(conn_));
}

// Name lookup ignores case, and an unknown name gives -1 from FieldIndex but an EDatabaseError
// from AsString. The invoice id comes back exact both as text and as an integer. Once past the
// last row, reading any field throws.
TEST_F(SampleQueries, ColumnsReadByTypeAndMissingOnes) {
    auto q = OpenQueryOnOrluneOrders(conn_, 1, 0);
    ASSERT_FALSE(q->Eof());
    const int sid = q->FieldIndex("INVC_SID");
    ASSERT_GE(sid, 0);
    EXPECT_EQ(q->FieldIndex("no_such_column"), -1);
    EXPECT_THROW(q->AsString("no_such_column"), EDatabaseError);
    // Large ids come back exactly, as text and as integers.
    EXPECT_EQ(q->AsString(sid), Sid(SampleInvoiceSidBase, 1));
    EXPECT_EQ(q->AsInteger(sid), SampleInvoiceSidBase + 1);
    const core::TDateTime created = q->AsDateTime("created_date");
    EXPECT_EQ(core::FormatSqlDateTime(created), "2024-01-02 08:00:45");
    // A null reads as null: empty text, conversions refuse.
    const int clerk4 = q->FieldIndex("clerk_id5");
    EXPECT_TRUE(q->IsNull(clerk4));
    EXPECT_EQ(q->AsString(clerk4), "");
    EXPECT_THROW(q->AsInteger(clerk4), core::EConvertError);
    while (!q->Eof()) q->Next();
    EXPECT_THROW(q->AsString(sid), EDatabaseError);
}

// Amounts stored as binary numbers read as the same amounts as their decimal
// text, also at and around the ties of the fourth decimal, for small and
// large magnitudes and both signs.
TEST(StoredAmounts, ReadAsTheirDecimalText) {
    rprotest::TempDir dir;
    const std::string file = dir.File("amounts.db");
    // The amounts are stored as REAL. They include values halfway between two steps of the fourth
    // decimal, such as 0.00005 and 1.00005, magnitudes up to 1e14, tiny values and both signs.
    // Four recursive series of 20000 values each cover many more ties.
    rprotest::ExecSql(file, R"SQL(
create table amounts (x real);
insert into amounts values (0.00005), (-0.00005), (0.00015), (1.00005), (0.125), (-1.005),
  (12.34565), (19.99), (0.1), (3.3333333), (-7.77775), (99999999.99995), (123456789.12345),
  (999999999.99995), (1000000000.00005), (-1000000000.5), (1e14), (2.5e-5), (1e-300), (0.0);
insert into amounts with recursive k(n) as (select 1 union all select n + 1 from k where n < 20000)
  select n * 0.00005 from k union all select -n * 0.00005 from k
  union all select n * 12345.678915 from k union all select n * 0.1 + 0.00005 from k;
)SQL");
    TOrluneConnection conn;
    conn.Provider = TDbProvider::dpSqlite;
    conn.SqliteFile = file;
    // cast(x as text) is SQLite's decimal text for the same double. AsMoney must read the number
    // and its text as the same amount.
    TOrluneDataset q(&conn, "select x, cast(x as text) as t from amounts");
    q.Open();
    int rows = 0;
    for (; !q.Eof(); q.Next(), ++rows) {
        // Stops at the first mismatch and prints the text form of that value.
        ASSERT_EQ(q.AsMoney(0), q.AsMoney(1)) << q.AsString(1);
    }
    // 20 literal values plus 4 series of 20000 gives 80020 rows.
    EXPECT_EQ(rows, 20 + 4 * 20000);
}

}  // namespace
