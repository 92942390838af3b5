// The dry-run files byte for byte: one batch holding a record of every kind,
// with texts that need escaping (quotes, backslashes, control characters),
// non-ASCII text, invalid UTF-8 and "/", written by FlushBatch and read back
// as raw bytes. The files keep UTF-8 as it is, write "/" plainly and replace
// invalid UTF-8 with U+FFFD; the wire text (tests/api) escapes all of these.
#include <gtest/gtest.h>

#include <string>

#include "SyncTestSupport.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"

using namespace synctest;

namespace {

// An empty subclass of the shared sync fixture gives these tests their own suite name, and through
// dryRun_ the folder the dry-run files go to.
class DryRunTextTest : public SyncFixture {};

core::Money M(const char* text) {
    // Every text passed here must parse, because the result is dereferenced unchecked.
    return *core::Money::Parse(text);
}

core::TDateTime T1() {
    // A time with zero milliseconds, written as "2024-03-05T17:04:09.000Z", so the fraction always
    // shows three digits.
    return core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 0);
}

core::TDateTime T2() {
    // The 250 milliseconds show up as ".250Z" in every field set from T2.
    return core::EncodeDateTime(2024, 3, 6, 8, 30, 0, 250);
}

// Every text below goes through the same string writer; one of each kind
// of trouble per record keeps the expected texts readable.
void FillBatch(TOrluneBatchAccumulator& acc) {
    TOrluneCustomer c;
    c.Id = "c/1";
    c.FirstName = "Zo\xC3\xAB";                          // two-byte UTF-8
    c.LastName = "O\"Brien \\ \t\n\r\b\f \x01\x1F\x7F";  // escapes and DEL
    // Only the first email is written, as email_address. The same goes for the first phone, as
    // phone_number.
    c.Emails = {"smile\xF0\x9F\x98\x80@x.com"};          // four-byte UTF-8
    c.Phones = {"\xFF+1555"};                            // invalid lead byte
    // The empty tag is kept. In each cut sequence only the broken bytes become U+FFFD, so "(" in
    // "bad\xC3(" survives.
    c.Tags = {"vip", "", "bad\xC3(", "end\xE2\x82"};     // cut sequences
    // Empty address fields are left out, so default_address holds only address_1, city, country
    // and postal_code.
    c.Addresses = {{"1 Main", "", "Troms\xC3\xB8", "", "9000", "NO"}};
    c.EmailMarketingStatus = "SUBSCRIBED";
    c.SmsMarketingStatus = "UNSUBSCRIBED";
    c.CreatedAt = T1();
    c.UpdatedAt = T2();
    acc.AddCustomer(c);

    TOrluneProduct p;
    p.Id = "s1";
    p.Title = "Shirt \xE2\x80\x94 blue";  // em dash
    p.Available = true;
    // The slashes here and in "c/1" stay plain, which the expected texts check.
    p.Description = "DCS: A/B/C";
    p.Vendor = "ACME";
    p.UpdatedAt = T1();
    p.CreatedAt = T1();
    acc.AddProduct(p);

    TOrluneVariant v;
    v.Id = "i1";
    v.ProductId = "s1";
    v.Title = "Size \"L\"";
    v.Sku = "ALU-1";
    v.Barcode = "0123";
    // The empty currency is written as "USD" in both price objects.
    v.Currency = "";
    // Prices become whole cents with precision 2. 19.995 rounds up to 2000, and the compare-at
    // -0.005 becomes 0.
    v.CurrentPrice = M("19.995");
    v.HasCompareAtPrice = true;
    v.CompareAtPrice = M("-0.005");
    v.CreatedAt = T1();
    v.UpdatedAt = T2();
    acc.AddVariant(v);

    TOrluneLocation l;
    l.Id = "1-2";
    l.Name = "Store \xC3\xA5";
    l.LocationType = eltWeb;
    l.UpdatedAt = T1();
    l.CreatedAt = T1();
    l.DeletedAt = T2();
    acc.AddLocation(l);

    TOrluneStaff s;
    s.Id = "1-9";
    s.FirstName = "Bo";
    s.LastName = "\xC3\x85kesson";
    s.Phone = "+4612345678";
    s.CreatedAt = T1();
    acc.AddUser(s);

    TOrlunePurchase o;
    o.Id = "500";
    // The empty order number is written as the order's Id, giving "number":"500".
    o.OrderNumber = "";
    o.LocationId = "1-2";
    o.CustomerId = "c/1";
    o.Currency = "EUR";
    o.ProcessedByUserId = "1-5";
    // The duplicate stays, and assisted_by_user_ids keeps both entries.
    o.AssistedByUserIds = {"1-7", "1-7"};
    o.Channel = echWeb;
    o.Subtotal = M("100");
    o.Discount = M("17.5");
    o.Tax = M("8.25");
    // 100, 17.5, 8.25 and 90.75 become 10000, 1750, 825 and 9075 cents. Shipping, which is never
    // set, is written as 0.
    o.Total = M("90.75");
    o.ProcessedAt = T1();
    o.HasCancelledAt = true;
    o.CancelledAt = T2();
    o.CreatedAt = T1();
    o.UpdatedAt = T2();
    acc.AddPurchase(o);

    TOrluneLineItem li;
    li.Id = "500-1";
    li.OrderId = "500";
    li.ProductId = "s1";
    li.VariantId = "i1";
    li.Sku = "ALU-1";
    li.Title = "Mug \xE2\x82\xAC";
    li.Vendor = "V";
    li.Currency = "GBP";
    li.Quantity = 3;
    // The subtotal comes from quantity times price before rounding. 3 × 1.0050 = 3.015, which
    // rounds to 302 cents. Rounding the price first would give 3 × 101 = 303.
    li.Price = M("1.0050");
    acc.AddOrderItem(li);

    TOrluneRefund r;
    r.Id = "500-3-R";
    r.OriginalOrderId = "400";
    r.OriginalOrderItemId = "400-7";
    // The refund is written with the quantity shown in the expected text, and with USD because no
    // currency is set.
    r.Quantity = -2;
    r.SubtotalAmount = M("39.98");
    r.ProcessedAt = T1();
    r.CreatedAt = T1();
    r.UpdatedAt = T2();
    acc.AddRefund(r);
}

}  // namespace

TEST_F(DryRunTextTest, EveryRecordKindIsWrittenByteForByte) {
    // A null connection is enough, since FlushBatch works only on the accumulator and the dry-run
    // folder.
    TOrluneSyncCoordinator coordinator(nullptr, 1, "1");
    TOrluneBatchAccumulator acc;
    FillBatch(acc);
    // Batch number 7 and label "mixed" form each file name, with the number padded to four digits
    // as "_b0007".
    ASSERT_TRUE(coordinator.FlushBatch(acc, 7, "mixed"));
    // A successful flush leaves the accumulator empty.
    EXPECT_EQ(acc.TotalCount(), 0);

    // Each entry pairs a file-name suffix with the exact bytes that file must hold.
    const struct {
        const char* suffix;
        std::string text;
    } expected[] = {
        {"_customers",
         "[{\"id\":\"c/1\",\"tags\":[\"vip\",\"\",\"bad\xEF\xBF\xBD(\",\"end\xEF\xBF\xBD\"],"
         "\"custom_fields\":[],\"first_name\":\"Zo\xC3\xAB\","
         "\"last_name\":\"O\\\"Brien \\\\ \\t\\n\\r\\b\\f \\u0001\\u001f\x7F\","
         "\"email_address\":\"smile\xF0\x9F\x98\x80@x.com\","
         "\"phone_number\":\"\xEF\xBF\xBD+1555\","
         "\"email_marketing_subscription_status\":\"SUBSCRIBED\","
         "\"sms_marketing_subscription_status\":\"UNSUBSCRIBED\","
         "\"default_address\":{\"address_1\":\"1 Main\",\"city\":\"Troms\xC3\xB8\","
         "\"country\":\"NO\",\"postal_code\":\"9000\"},"
         "\"created_at\":\"2024-03-05T17:04:09.000Z\","
         "\"updated_at\":\"2024-03-06T08:30:00.250Z\"}]"},
        {"_products",
         "[{\"id\":\"s1\",\"title\":\"Shirt \xE2\x80\x94 blue\",\"available_for_sale\":true,"
         "\"tags\":[],\"type\":[],\"media\":[],\"description_html\":\"DCS: A/B/C\","
         "\"vendor\":\"ACME\",\"created_at\":\"2024-03-05T17:04:09.000Z\","
         "\"updated_at\":\"2024-03-05T17:04:09.000Z\"}]"},
        {"_variants",
         "[{\"id\":\"i1\",\"product_id\":\"s1\",\"title\":\"Size \\\"L\\\"\","
         "\"current_price\":{\"amount\":2000,\"precision\":2,\"currency\":\"USD\"},"
         "\"compare_at_price\":{\"amount\":0,\"precision\":2,\"currency\":\"USD\"},"
         "\"tags\":[],\"type\":[],\"options\":[],\"sku\":\"ALU-1\",\"barcode\":\"0123\","
         "\"created_at\":\"2024-03-05T17:04:09.000Z\","
         "\"updated_at\":\"2024-03-06T08:30:00.250Z\"}]"},
        {"_locations",
         "[{\"id\":\"1-2\",\"name\":\"Store \xC3\xA5\",\"type\":\"WEB\",\"address\":{},"
         "\"created_at\":\"2024-03-05T17:04:09.000Z\","
         "\"updated_at\":\"2024-03-05T17:04:09.000Z\","
         "\"deleted_at\":\"2024-03-06T08:30:00.250Z\"}]"},
        {"_users",
         "[{\"id\":\"1-9\",\"first_name\":\"Bo\",\"last_name\":\"\xC3\x85kesson\","
         "\"phone_number\":\"+4612345678\",\"created_at\":\"2024-03-05T17:04:09.000Z\"}]"},
        {"_orders",
         "[{\"id\":\"500\",\"location_id\":\"1-2\",\"currency\":\"EUR\",\"number\":\"500\","
         "\"channel\":{\"id\":\"WEB\",\"type\":\"WEB\",\"label\":\"WEB\"},"
         "\"discount_codes\":[],\"tags\":[],\"fulfillments_lines\":[],"
         "\"subtotal_amount\":{\"amount\":10000,\"precision\":2,\"currency\":\"EUR\"},"
         "\"total_discount_amount\":{\"amount\":1750,\"precision\":2,\"currency\":\"EUR\"},"
         "\"total_tax_amount\":{\"amount\":825,\"precision\":2,\"currency\":\"EUR\"},"
         "\"total_shipping_amount\":{\"amount\":0,\"precision\":2,\"currency\":\"EUR\"},"
         "\"total_amount\":{\"amount\":9075,\"precision\":2,\"currency\":\"EUR\"},"
         "\"processed_at\":\"2024-03-05T17:04:09.000Z\",\"customer_id\":\"c/1\","
         "\"processed_by_user_id\":\"1-5\",\"assisted_by_user_ids\":[\"1-7\",\"1-7\"],"
         "\"cancelled_at\":\"2024-03-06T08:30:00.250Z\","
         "\"created_at\":\"2024-03-05T17:04:09.000Z\","
         "\"updated_at\":\"2024-03-06T08:30:00.250Z\"}]"},
        {"_orderitems",
         "[{\"id\":\"500-1\",\"order_id\":\"500\",\"quantity\":3,"
         "\"subtotal_amount\":{\"amount\":302,\"precision\":2,\"currency\":\"GBP\"},"
         "\"total_discount_amount\":{\"amount\":0,\"precision\":2,\"currency\":\"GBP\"},"
         "\"total_tax_amount\":{\"amount\":0,\"precision\":2,\"currency\":\"GBP\"},"
         "\"title\":\"Mug \xE2\x82\xAC\",\"vendor\":\"V\",\"sku\":\"ALU-1\","
         "\"product_id\":\"s1\",\"product_variant_id\":\"i1\"}]"},
        {"_refunds",
         "[{\"id\":\"500-3-R\",\"original_order_id\":\"400\","
         "\"original_order_item_id\":\"400-7\",\"quantity\":1,"
         "\"subtotal_amount\":{\"amount\":3998,\"precision\":2,\"currency\":\"USD\"},"
         "\"total_tax_amount\":{\"amount\":0,\"precision\":2,\"currency\":\"USD\"},"
         "\"processed_at\":\"2024-03-05T17:04:09.000Z\","
         "\"created_at\":\"2024-03-05T17:04:09.000Z\","
         "\"updated_at\":\"2024-03-06T08:30:00.250Z\"}]"},
    };
    const std::vector<std::string> files = DryRunFiles();
    // There must be one file per record kind, eight in all, and nothing else in the folder.
    ASSERT_EQ(files.size(), std::size(expected));
    for (const auto& e : expected) {
        const std::string tail = std::string("_mixed") + e.suffix + "_b0007.json";
        std::string found;
        for (const std::string& name : files) {
            // The strict size check makes sure something comes before the tail, so the offset
            // passed to compare cannot underflow.
            if (name.size() > tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                found = name;
        }
        // The tail is streamed into the failure message so a missing kind can be named.
        ASSERT_FALSE(found.empty()) << tail;
        // The whole file is compared as raw bytes, so any change in escaping, field order or
        // spacing fails the test.
        EXPECT_EQ(testsupport::ReadFile(dryRun_ + "/" + found), e.text) << found;
    }
}
