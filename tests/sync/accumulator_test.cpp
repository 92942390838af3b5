// The batch holder, its helpers and row adders, the bookmark tracker and the
// row reading rules, read from real SQLite rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "SyncTestSupport.h"
#include "core/DateTime.h"
#include "sync/uOrluneBatchAccumulator.h"
#include "sync/uOrluneSyncBookmark.h"
#include "sync/uOrluneSyncMappings.h"
#include "sync/uOrluneSyncRows.h"

using namespace synctest;
using core::EncodeDateTime;
using core::Money;

namespace {

// A table of literal rows in a SQLite file, read through the connector's
// own dataset.
class RowSource {
  public:
    // Writes the literal rows into a file of its own temp folder first, then points a SQLite
    // connection at that same file, so each RowSource reads only the rows it was given.
    explicit RowSource(const std::string& createAndInsert) {
        ExecSql(dir_.File("rows.db"), createAndInsert);
        conn_.Provider = rpro::TDbProvider::dpSqlite;
        conn_.SqliteFile = dir_.File("rows.db");
    }
    // Opens a query; the dataset stays valid while this object lives.
    rpro::TOrluneDataset& Open(const std::string& sql) {
        // Assigning ds_ destroys the dataset of any earlier Open, so a reference returned by an
        // earlier call must not be used after the next one.
        ds_ = std::make_unique<rpro::TOrluneDataset>(&conn_, sql);
        ds_->Open();
        return *ds_;
    }

  private:
    TempDir dir_;
    rpro::TOrluneConnection conn_;
    std::unique_ptr<rpro::TOrluneDataset> ds_;
};

// Sets the process time zone for the lifetime of the object.
class ScopedTimeZone {
  public:
    // Keeps any earlier TZ so the destructor can put it back; tzset makes the C library reread TZ,
    // and the local-to-UTC conversions under test depend on that.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // When there was no TZ before, the variable is removed again rather than left set, so later
    // tests see the zone the process started with.
    ~ScopedTimeZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

}  // namespace

// Expected rule: only digits are kept, a count from seven to fifteen is accepted, ten digits get
// the "+1" prefix and every other accepted count just gets "+". For example, "(503) 555-0100"
// gives 5035550100, which is ten digits, so the result is "+15035550100".
TEST(NormalizePhone, KeepsDigitsAndPrefixesByLength) {
    struct Case {
        const char* raw;
        const char* want;
    } cases[] = {
        {"(503) 555-0100", "+15035550100"},       // ten digits get the prefix
        {"1-503-555-0100", "+15035550100"},       // eleven starting with 1
        {"44 20 7946 0958", "+442079460958"},     // twelve
        {"555-0100", "+5550100"},                 // seven
        {"123456789012345", "+123456789012345"},  // fifteen
        {"12345-6", ""},                          // six
        {"1234567890123456", ""},                 // sixteen
        {"", ""},
        {"no digits", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizePhone(c.raw, "+1"), c.want) << c.raw;
}

// Pieces are trimmed, and blank pieces are dropped, so input made only of blanks and separators
// gives an empty list.
TEST(SplitTags, SplitsAtAllThreeSeparatorsAndDropsEmptyPieces) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {" vip ; ; gold | new ", {"vip", "gold", "new"}},
        {"a,b;c|d", {"a", "b", "c", "d"}},
        {"", {}},
        {" ,;| ", {}},
        {"one", {"one"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitTags(c.text), c.want) << c.text;
}

// Reset on a fresh accumulator must also leave it empty; each list counts on its own, so three
// customers and two variants leave every other count at zero.
TEST(BatchAccumulator, CountsPerListAndResetEmptiesAll) {
    TOrluneBatchAccumulator acc;
    acc.Reset();
    EXPECT_EQ(acc.TotalCount(), 0);
    TOrluneCustomer customer;
    customer.Id = "c1";
    for (int i = 0; i < 3; ++i) acc.AddCustomer(customer);
    acc.AddVariant(TOrluneVariant{});
    acc.AddVariant(TOrluneVariant{});
    // The stored record is a copy: changing the caller's record later does not change it.
    customer.Id = "changed";
    EXPECT_EQ(acc.Customers()[0].Id, "c1");
    EXPECT_EQ(acc.CustomerCount(), 3);
    EXPECT_EQ(acc.VariantCount(), 2);
    EXPECT_EQ(acc.ProductCount() + acc.PurchaseCount() + acc.LocationCount() + acc.UserCount() +
                  acc.OrderItemCount() + acc.RefundCount(),
              0);
    acc.Reset();
    EXPECT_EQ(acc.TotalCount(), 0);
}

// The fixed clock reads 09:00 local time on 1 July, which is UTC-4 in New York, so "now" as UTC is
// 13:00.
TEST(BatchAccumulator, CustomerFromRowReadsGenericColumnsAndConvertsToUtc) {
    ScopedTimeZone zone("America/New_York");
    core::ScopedClock clock(EncodeDateTime(2024, 7, 1, 9, 0, 0, 0));
    RowSource rows(
        "create table t (cust_sid text, customer_id integer, first_name text, last_name text, "
        "birthday text, email text, phone text, tags text, email_consent_at date, created_at "
        "date, updated_at date);"
        "insert into t values (null, 42, ' Ann ', 'Lee', '1990-02-03', 'ann@example.com', "
        "'(503) 555-0100', 'vip; ;gold|new', '2024-01-15 08:30:00', '2024-03-05 12:00:00', "
        "null);"
        "insert into t values ('', null, null, null, null, '', '12345', '', null, null, "
        "'2024-07-01 10:00:00');");
    auto& ds = rows.Open("select * from t");
    TOrluneBatchAccumulator acc;
    acc.AddCustomerFromRow(&ds);
    ds.Next();
    acc.AddCustomerFromRow(&ds);
    // A null row still adds a record, with an empty id and a created time of "now".
    acc.AddCustomerFromRow(nullptr);
    ASSERT_EQ(acc.CustomerCount(), 3);

    const TOrluneCustomer& first = acc.Customers()[0];
    // cust_sid is null, so the id falls back to customer_id 42; in the second row one is empty and
    // the other null, so the id stays "".
    EXPECT_EQ(first.Id, "42");
    EXPECT_EQ(first.FirstName, "Ann");
    EXPECT_EQ(first.Birthday, "1990-02-03");
    EXPECT_EQ(first.Emails, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(first.Phones, std::vector<std::string>{"+15035550100"});
    EXPECT_EQ(first.Tags, (std::vector<std::string>{"vip", "gold", "new"}));
    // Winter and summer offsets of the zone in force at each moment.
    EXPECT_EQ(first.EmailMarketingConsentAt, EncodeDateTime(2024, 1, 15, 13, 30, 0, 0));
    // 5 March is before the daylight switch, so 12:00 at UTC-5 gives 17:00, just as the January
    // consent time of 08:30 gives 13:30.
    EXPECT_EQ(first.CreatedAt, EncodeDateTime(2024, 3, 5, 17, 0, 0, 0));
    // A null updated_at stays 0, whereas a null created_at in the second row becomes now.
    EXPECT_EQ(first.UpdatedAt, 0);

    const TOrluneCustomer& second = acc.Customers()[1];
    EXPECT_EQ(second.Id, "");
    EXPECT_TRUE(second.Emails.empty());
    EXPECT_TRUE(second.Phones.empty()) << "five digits are no phone";
    EXPECT_EQ(second.CreatedAt, EncodeDateTime(2024, 7, 1, 13, 0, 0, 0)) << "now in UTC";
    // 10:00 in July is at UTC-4, so it gives 14:00.
    EXPECT_EQ(second.UpdatedAt, EncodeDateTime(2024, 7, 1, 14, 0, 0, 0));

    const TOrluneCustomer& none = acc.Customers()[2];
    EXPECT_EQ(none.Id, "");
    EXPECT_EQ(none.CreatedAt, EncodeDateTime(2024, 7, 1, 13, 0, 0, 0));
}

TEST(BatchAccumulator, VariantAndProductFromRowFallBackAsDocumented) {
    RowSource rows(
        "create table t (item_sid text, upc text, local_upc text, currency text, price1 "
        "number(16,4), price number(16,4), description1 text, title text, availqty "
        "number(16,4));"
        "insert into t values ('7', 'U7', 'L7', null, 0, 19.99, '', 'Shirt', 2);"
        "insert into t values ('8', null, null, '', null, null, 'Cap', 'x', 0);");
    auto& ds = rows.Open("select * from t");
    TOrluneBatchAccumulator acc;
    acc.AddVariantFromRow(&ds);
    acc.AddProductFromRow(&ds);
    ds.Next();
    acc.AddVariantFromRow(&ds);
    acc.AddProductFromRow(&ds);
    // Only item_sid is in this query, so every other column reads as missing; this Open also
    // destroys ds, which is not used afterwards.
    auto& bare = rows.Open("select item_sid from t");
    acc.AddVariantFromRow(&bare);

    ASSERT_EQ(acc.VariantCount(), 3);
    // price1 is 0 in the first row, so the price falls back to the price column, 19.99; local_upc
    // wins over upc for the barcode, and with no style column the product id is the item's own id.
    EXPECT_EQ(acc.Variants()[0].CurrentPrice, Money::Parse("19.99").value());
    EXPECT_EQ(acc.Variants()[0].Currency, "USD") << "null currency gives the default";
    EXPECT_EQ(acc.Variants()[0].ProductId, "7");
    EXPECT_EQ(acc.Variants()[0].Barcode, "L7");
    EXPECT_EQ(acc.Variants()[1].CurrentPrice, Money());
    EXPECT_EQ(acc.Variants()[1].Currency, "") << "a present but empty currency stays empty";
    EXPECT_EQ(acc.Variants()[2].CurrentPrice, Money()) << "both price columns missing";
    EXPECT_EQ(acc.Variants()[2].Currency, "USD");
    EXPECT_EQ(acc.Variants()[2].CreatedAt, acc.Variants()[2].UpdatedAt);

    ASSERT_EQ(acc.ProductCount(), 2);
    // Products take title when description1 is empty and description1 when it is set ("Cap" over
    // "x"); availqty 2 makes a product available, and 0 does not.
    EXPECT_EQ(acc.Products()[0].Title, "Shirt");
    EXPECT_TRUE(acc.Products()[0].Available);
    EXPECT_EQ(acc.Products()[1].Title, "Cap");
    EXPECT_FALSE(acc.Products()[1].Available);
}

// SafeValue(next) returns the last value whose group of equal values is surely complete. With no
// next row, or a newer one, that is the last value read. When next equals the last value, that
// group may go on, so the value before it is used. Tracing {d1, d2, d2} with next d2 gives d1.
// With no earlier group, the stored value passed to the constructor is kept.
TEST(BookmarkTracker, NeverCoversAGroupThatMayContinue) {
    const double d1 = EncodeDateTime(2024, 1, 1, 0, 0, 0, 0);
    const double d2 = d1 + 1, d3 = d1 + 2, stored = d1 - 1;
    struct Case {
        std::vector<double> read;
        std::optional<double> next;
        double want;
    } cases[] = {
        {{}, std::nullopt, stored},    // nothing read
        {{d1, d2}, std::nullopt, d2},  // query at its end
        {{d1, d2}, d3, d2},            // next row is newer: group complete
        {{d1, d2}, d2, d1},            // next row continues the group
        {{d1, d2, d2}, d2, d1},        // longer group
        {{d1}, d1, stored},            // first group not complete: keep the stored value
        {{d2, d2, d3}, d3, d2},        // the group before the open one
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TOrluneBookmarkTracker tracker(stored);
        for (double d : cases[i].read) tracker.RowRead(d);
        EXPECT_EQ(tracker.SafeValue(cases[i].next), cases[i].want) << "case " << i;
    }
}

TEST(RowReadingRules, MissingAndNullColumnsGiveTheDefaults) {
    RowSource rows(
        "create table t (txt text, num integer, flag integer, dt date, amt number(16,4));"
        "insert into t values ('  padded  ', 17, 2, '2024-03-05 17:04:09', '12.3456');"
        "insert into t values (null, null, null, null, null);"
        "insert into t values ('', 0, 0, null, '-0.5');");
    auto& ds = rows.Open("select * from t");
    // The reader follows ds, so after each Next the same reader sees the new row.
    TOrluneRowReader row(ds);
    EXPECT_EQ(RowText(row, "txt"), "padded");
    EXPECT_EQ(RowInteger(row, "num"), 17);
    // A flag of 2 counts as true; 0 and null count as false.
    EXPECT_TRUE(RowFlag(row, "flag"));
    EXPECT_EQ(RowDateTime(row, "dt"), EncodeDateTime(2024, 3, 5, 17, 4, 9, 0));
    // Money keeps four decimals in its raw value: 12.3456 is raw 123456, and -0.5 is raw -5000.
    EXPECT_EQ(RowCurrency(row, "amt"), Money::FromRaw(123456));
    // Unknown column names give the same defaults as null values rather than failing.
    for (const char* missing : {"nope", "other"}) {
        EXPECT_EQ(RowText(row, missing), "");
        EXPECT_EQ(RowInteger(row, missing), 0);
        EXPECT_FALSE(RowFlag(row, missing));
        EXPECT_EQ(RowDateTime(row, missing), 0);
        EXPECT_EQ(RowCurrency(row, missing), Money());
    }
    ds.Next();
    EXPECT_EQ(RowText(row, "txt"), "");
    EXPECT_EQ(RowInteger(row, "num"), 0);
    EXPECT_FALSE(RowFlag(row, "flag"));
    EXPECT_EQ(RowDateTime(row, "dt"), 0);
    EXPECT_EQ(RowCurrency(row, "amt"), Money());
    ds.Next();
    EXPECT_FALSE(RowFlag(row, "flag"));
    EXPECT_EQ(RowCurrency(row, "amt"), Money::FromRaw(-5000));
    EXPECT_EQ(JoinIds(1, 5), "1-5");
    EXPECT_EQ(SubscriptionStatus(true), "SUBSCRIBED");
    EXPECT_EQ(SubscriptionStatus(false), "UNSUBSCRIBED");
}

// Half to even gives 2.5 → 2, 3.5 → 4 and 1.5 → 2; 0.4 rounds to 0 and 0 stays 0, and both are
// raised to 1.
TEST(RowReadingRules, QuantitiesRoundHalfToEvenAndNeverBelowOne) {
    struct Case {
        const char* qty;
        int32_t want;
    } cases[] = {{"2.5", 2}, {"3.5", 4}, {"0.4", 1}, {"0", 1}, {"1.5", 2}, {"7", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundQuantity(Money::Parse(c.qty).value()), c.want) << c.qty;
}

// Outer blanks are dropped and the first run of blanks splits the name; the rest, inner blanks
// kept, is the last name, and a single word becomes the last name only.
TEST(RowReadingRules, EmployeeNamesSplitAtTheFirstBlank) {
    struct Case {
        const char* full;
        const char* first;
        const char* last;
    } cases[] = {
        {"  John  Smith ", "John", "Smith"},
        {"Mary Ann Lee", "Mary", "Ann Lee"},
        {"Cher", "", "Cher"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string first, last;
        SplitFullName(c.full, first, last);
        EXPECT_EQ(first, c.first) << c.full;
        EXPECT_EQ(last, c.last) << c.full;
    }
}

// A style_sid of "05" becomes the product id as given, while "-5" and "0" give the item's own id.
// Empty or null option values take no slot, so in row 2 Size moves to slot 0. Slots past the
// expected list must have an empty key and value.
TEST(RowMappings, ItemOptionsFillTheFirstFreeSlots) {
    RowSource rows(
        "create table t (item_sid text, style_sid text, attr text, siz text);"
        "insert into t values ('1', '-5', 'RED', 'M');"
        "insert into t values ('2', '05', '', 'M');"
        "insert into t values ('3', '0', null, null);");
    auto& ds = rows.Open("select * from t");
    TOrluneRowReader row(ds);
    struct Want {
        const char* productId;
        std::vector<std::pair<std::string, std::string>> options;
    } want[] = {
        {"1", {{"Attribute", "RED"}, {"Size", "M"}}},  // "-5" sorts below "0": own product
        {"05", {{"Size", "M"}}},
        {"3", {}},
    };
    for (const auto& w : want) {
        // The currency argument is what every variant carries, whatever the row holds.
        TOrluneVariant variant = MapItemRow(row, "CAD");
        EXPECT_EQ(variant.ProductId, w.productId);
        EXPECT_EQ(variant.Currency, "CAD");
        for (size_t slot = 0; slot < variant.Options.size(); ++slot) {
            std::pair<std::string, std::string> got{variant.Options[slot].Key,
                                                    variant.Options[slot].Value};
            std::pair<std::string, std::string> expected =
                slot < w.options.size() ? w.options[slot] : std::pair<std::string, std::string>{};
            EXPECT_EQ(got, expected) << variant.Id << " slot " << slot;
        }
        ds.Next();
    }
}
