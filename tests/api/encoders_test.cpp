// The input objects as the service receives them: exact JSON text, key order,
// left-out values, money rounding, fallbacks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>

#include "api/Orlune.Types.h"
#include "core/DateTime.h"
#include "tests/support/TestSupport.h"

namespace {

using core::EncodeDateTime;
using core::Money;

// The parse result is dereferenced without a check, so every literal handed to M has to be a valid
// amount.
Money M(const char* text) {
    return *Money::Parse(text);
}

// Functions rather than constants: the date arithmetic must not run during
// static initialisation.
core::TDateTime T1() {
    // Every "2024-03-05T17:04:09.000Z" in the expected texts below is this value, written back
    // with a Z and no zone shift, so the encoders treat a stored time as UTC.
    return EncodeDateTime(2024, 3, 5, 17, 4, 9, 0);
}
core::TDateTime T2() {
    // The 250 milliseconds show up in the expected texts as ".250Z", so the encoders keep times to
    // the millisecond.
    return EncodeDateTime(2024, 3, 6, 8, 30, 0, 250);
}

// One row of the encoder table. name becomes the gtest parameter name, so it may hold only
// letters, digits and underscores. encode builds the JSON value when the test runs, not when the
// table is built. expected is the whole serialised text.
struct EncodeCase {
    const char* name;
    std::function<TOrluneJsonValue()> encode;
    const char* expected;
};

// Holds no state. It only gives the TEST_P below a parameter of type EncodeCase, which every
// INSTANTIATE_TEST_SUITE_P in this file shares.
class EncoderTable : public ::testing::TestWithParam<EncodeCase> {};

// Compares the full text rather than single keys, so key order, left-out keys, escaping and number
// formatting all have to match exactly.
TEST_P(EncoderTable, WritesExactText) {
    EXPECT_EQ(OrluneJsonToText(GetParam().encode()), GetParam().expected);
}

// Sets every member so the Full case shows what the customer encoder drops. Only the first email,
// phone and address are sent, the consent times and the second entries never appear, and the empty
// tag is kept.
TOrluneCustomer FullCustomer() {
    TOrluneCustomer c;
    c.Id = "1001";
    c.FirstName = "Ann";
    c.LastName = "Lee";
    c.Birthday = "1980-01-01";
    c.Emails = {"ann@example.com", "second@example.com"};
    c.Phones = {"+15551234567", "+15550000000"};
    // The empty second tag survives as "" in the output. Tags are copied whole, unlike emails and
    // phones, where an empty first entry is left out.
    c.Tags = {"vip", ""};
    // Judging by the expected text, the first address fills address_1, city, province, postal_code
    // and country, and its empty second field is left out. The keys come out as address_1, city,
    // province, country, postal_code, not in this initializer's order.
    c.Addresses = {{"1 Main St", "", "Springfield", "IL", "62701", "US"},
                   {"2 Other", "", "", "", "", ""}};
    c.EmailMarketingConsentAt = T1();
    c.SmsMarketingConsentAt = T1();
    c.EmailMarketingStatus = "SUBSCRIBED";
    c.SmsMarketingStatus = "NOT_SUBSCRIBED";
    c.CreatedAt = T1();
    c.UpdatedAt = T2();
    // A day count of 1 is a real time (1899-12-31, per the DateTimeToIso test below), so a nonzero
    // DeletedAt is sent. Only zero means absent.
    c.DeletedAt = 1;
    return c;
}

// The amounts exercise half-to-even rounding to hundredths. 10.005 gives 1000.5, written as 1000.
// 0.125 gives 12.5, written as 12. 9.135 gives 913.5, written as 914. The total is the rounded
// given total, not the sum of the rounded parts.
TOrlunePurchase BasePurchase() {
    TOrlunePurchase p;
    p.Id = "55";
    p.OrderNumber = "A-7";
    p.LocationId = "1-2";
    p.Currency = "CAD";
    // echPos is written as a channel object whose id, type and label all read "POS".
    p.Channel = echPos;
    p.Subtotal = M("10.005");
    p.Discount = M("1");
    p.Tax = M("0.125");
    p.Shipping = M("0");
    p.Total = M("9.135");
    p.ProcessedAt = T1();
    // Neither StaffIds nor the two default line items below appear in the order text, and
    // fulfillments_lines stays an empty array.
    p.StaffIds = {"1-9"};
    p.LineItems.resize(2);
    return p;
}

const char* kMoneyUsd0 = R"({"amount":0,"precision":2,"currency":"USD"})";

// The Empty case shows the keys a customer always carries: id, tags and custom_fields. Every other
// key is written only when its value is non-empty or nonzero.
INSTANTIATE_TEST_SUITE_P(
    Customers, EncoderTable,
    ::testing::Values(
        EncodeCase{"Empty", [] { return CustomerToInput({}); },
                   R"({"id":"","tags":[],"custom_fields":[]})"},
        EncodeCase{"Full", [] { return CustomerToInput(FullCustomer()); },
                   R"({"id":"1001","tags":["vip",""],"custom_fields":[],"first_name":"Ann",)"
                   R"("last_name":"Lee","email_address":"ann@example.com",)"
                   R"("phone_number":"+15551234567",)"
                   R"("email_marketing_subscription_status":"SUBSCRIBED",)"
                   R"("sms_marketing_subscription_status":"NOT_SUBSCRIBED",)"
                   R"("default_address":{"address_1":"1 Main St","city":"Springfield",)"
                   R"("province":"IL","country":"US","postal_code":"62701"},)"
                   R"("created_at":"2024-03-05T17:04:09.000Z",)"
                   R"("updated_at":"2024-03-06T08:30:00.250Z",)"
                   R"("deleted_at":"1899-12-31T00:00:00.000Z"})"},
        EncodeCase{"FirstEmailAndPhoneEmpty",
                   [] {
                       // Only the first entry of each list is looked at. An empty first email is
                       // not replaced by the second, an empty first phone adds no key, and a
                       // single all-empty address still writes default_address as an empty object.
                       TOrluneCustomer c;
                       c.Id = "7";
                       c.Emails = {"", "b@example.com"};
                       c.Phones = {""};
                       c.Addresses = {{}};
                       return CustomerToInput(c);
                   },
                   R"({"id":"7","tags":[],"custom_fields":[],"default_address":{}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The variant encoder writes id, product_id, title, current_price, tags, type and options even
// when they are empty.
INSTANTIATE_TEST_SUITE_P(
    Variants, EncoderTable,
    ::testing::Values(
        EncodeCase{"CompareAtAbsentWhenNotFlagged",
                   [] {
                       TOrluneVariant v;
                       v.Id = "v1";
                       v.ProductId = "p1";
                       v.CurrentPrice = M("19.99");
                       // CompareAtPrice is ignored while HasCompareAtPrice is false, so no
                       // compare_at_price key appears despite the nonzero amount.
                       v.CompareAtPrice = M("25");
                       // Neither VariantType nor Options reaches the text: type and options stay
                       // empty arrays.
                       v.VariantType = "ignored";
                       v.Options[0] = {"Size", "M"};
                       return VariantToInput(v);
                   },
                   R"({"id":"v1","product_id":"p1","title":"",)"
                   R"("current_price":{"amount":1999,"precision":2,"currency":"USD"},)"
                   R"("tags":[],"type":[],"options":[]})"},
        EncodeCase{
            "CompareAtPresentWhenFlagged",
            [] {
                TOrluneVariant v;
                v.Id = "v1";
                v.ProductId = "p1";
                // The slash comes out with a backslash before it, as OrluneJsonToText writes every
                // slash.
                v.Title = "Shirt / M";
                // Currency sets the currency of each price of the variant. With it empty, as in
                // the case above, USD is written.
                v.Currency = "EUR";
                v.CurrentPrice = M("19.99");
                // The flag alone writes compare_at_price, here from the default zero amount, in
                // the variant's currency.
                v.HasCompareAtPrice = true;
                v.Tags = {"a"};
                v.Sku = "SKU1";
                v.Barcode = "0123";
                v.CreatedAt = T1();
                v.UpdatedAt = T1();
                return VariantToInput(v);
            },
            R"({"id":"v1","product_id":"p1","title":"Shirt \/ M",)"
            R"("current_price":{"amount":1999,"precision":2,"currency":"EUR"},)"
            R"("compare_at_price":{"amount":0,"precision":2,"currency":"EUR"},)"
            R"("tags":["a"],"type":[],"options":[],"sku":"SKU1","barcode":"0123",)"
            R"("created_at":"2024-03-05T17:04:09.000Z","updated_at":"2024-03-05T17:04:09.000Z"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// available_for_sale is written even when false, and tags, type and media are always present as
// arrays.
INSTANTIATE_TEST_SUITE_P(
    Products, EncoderTable,
    ::testing::Values(
        EncodeCase{
            "Empty", [] { return ProductToInput({}); },
            R"({"id":"","title":"","available_for_sale":false,"tags":[],"type":[],"media":[]})"},
        EncodeCase{"Full",
                   [] {
                       TOrluneProduct p;
                       p.Id = "s1";
                       p.Title = "Shirt";
                       p.Description = "Cotton";
                       p.Vendor = "ACME";
                       p.Sku = "S-1";
                       p.Slug = "shirt";
                       p.Available = true;
                       p.Tags = {"x"};
                       // ImageUrls do not fill media, which stays an empty array. Description is
                       // sent as description_html.
                       p.ImageUrls = {"http://img"};
                       p.UpdatedAt = T1();
                       return ProductToInput(p);
                   },
                   R"({"id":"s1","title":"Shirt","available_for_sale":true,"tags":["x"],"type":[],)"
                   R"("media":[],"description_html":"Cotton","sku":"S-1","vendor":"ACME",)"
                   R"("slug":"shirt","updated_at":"2024-03-05T17:04:09.000Z"})"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Orders, EncoderTable,
    ::testing::Values(
        EncodeCase{
            "Full",
            [] {
                // cancelled_at is sent here because HasCancelledAt is set and CancelledAt is
                // nonzero.
                TOrlunePurchase p = BasePurchase();
                p.CustomerId = "1001";
                p.ProcessedByUserId = "1-9";
                p.AssistedByUserIds = {"1-3", "1-4"};
                p.HasCancelledAt = true;
                p.CancelledAt = T2();
                p.CreatedAt = T1();
                p.UpdatedAt = T2();
                return OrderToInput(p);
            },
            R"({"id":"55","location_id":"1-2","currency":"CAD","number":"A-7",)"
            R"("channel":{"id":"POS","type":"POS","label":"POS"},)"
            R"("discount_codes":[],"tags":[],"fulfillments_lines":[],)"
            R"("subtotal_amount":{"amount":1000,"precision":2,"currency":"CAD"},)"
            R"("total_discount_amount":{"amount":100,"precision":2,"currency":"CAD"},)"
            R"("total_tax_amount":{"amount":12,"precision":2,"currency":"CAD"},)"
            R"("total_shipping_amount":{"amount":0,"precision":2,"currency":"CAD"},)"
            R"("total_amount":{"amount":914,"precision":2,"currency":"CAD"},)"
            R"("processed_at":"2024-03-05T17:04:09.000Z","customer_id":"1001",)"
            R"("processed_by_user_id":"1-9","assisted_by_user_ids":["1-3","1-4"],)"
            R"("cancelled_at":"2024-03-06T08:30:00.250Z",)"
            R"("created_at":"2024-03-05T17:04:09.000Z","updated_at":"2024-03-06T08:30:00.250Z"})"},
        EncodeCase{"NumberFallsBackToIdAndEmptyCurrencyIsUsd",
                   [] {
                       // Number is empty, so number falls back to the Id. Currency is empty, so
                       // every amount says USD. location_id and assisted_by_user_ids are written
                       // even when empty. customer_id, processed_by_user_id, created_at and
                       // updated_at are left out when empty or zero.
                       TOrlunePurchase p;
                       p.Id = "55";
                       p.ProcessedAt = T1();
                       p.HasCancelledAt = true;  // with CancelledAt 0: not sent
                       p.Channel = echCustom;
                       return OrderToInput(p);
                   },
                   R"({"id":"55","location_id":"","currency":"USD","number":"55",)"
                   R"("channel":{"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"},)"
                   R"("discount_codes":[],"tags":[],"fulfillments_lines":[],)"
                   R"("subtotal_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_shipping_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("processed_at":"2024-03-05T17:04:09.000Z","assisted_by_user_ids":[]})"},
        EncodeCase{"CancelledAtNeedsTheFlag",
                   [] {
                       // CancelledAt without HasCancelledAt is not sent, and the default channel
                       // is written as CUSTOM.
                       TOrlunePurchase p;
                       p.Id = "1";
                       p.ProcessedAt = T1();
                       p.CancelledAt = T2();
                       return OrderToInput(p);
                   },
                   R"({"id":"1","location_id":"","currency":"USD","number":"1",)"
                   R"("channel":{"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"},)"
                   R"("discount_codes":[],"tags":[],"fulfillments_lines":[],)"
                   R"("subtotal_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_shipping_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("processed_at":"2024-03-05T17:04:09.000Z","assisted_by_user_ids":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The default empty currency is written as USD by the order-item encoder.
TOrluneLineItem Line(int32_t quantity, const char* price, const char* currency = "") {
    TOrluneLineItem l;
    l.Id = "55-1";
    l.OrderId = "55";
    l.Quantity = quantity;
    l.Price = M(price);
    l.Currency = currency;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    OrderItems, EncoderTable,
    ::testing::Values(
        EncodeCase{"QuantityZeroIsOne", [] { return OrderItemToInput(Line(0, "2.50")); },
                   R"({"id":"55-1","order_id":"55","quantity":1,)"
                   R"("subtotal_amount":{"amount":250,"precision":2,"currency":"USD"},)"
                   R"("total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"}})"},
        EncodeCase{"NegativeQuantityIsOne", [] { return OrderItemToInput(Line(-2, "2.50")); },
                   R"({"id":"55-1","order_id":"55","quantity":1,)"
                   R"("subtotal_amount":{"amount":250,"precision":2,"currency":"USD"},)"
                   R"("total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},)"
                   R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"}})"},
        EncodeCase{
            "SubtotalExactBeforeRounding",
            [] {
                // ProductId and VariantId are sent as product_id and product_variant_id. The
                // optional keys come after the three amounts.
                TOrluneLineItem l = Line(3, "1.005", "GBP");
                l.Title = "Mug";
                l.Vendor = "V";
                l.Sku = "M1";
                l.ProductId = "p";
                l.VariantId = "v";
                return OrderItemToInput(l);
            },
            // 3 x 1.005 = 3.015 -> 301.5 hundredths -> 302 (half to even)
            R"({"id":"55-1","order_id":"55","quantity":3,)"
            R"("subtotal_amount":{"amount":302,"precision":2,"currency":"GBP"},)"
            R"("total_discount_amount":{"amount":0,"precision":2,"currency":"GBP"},)"
            R"("total_tax_amount":{"amount":0,"precision":2,"currency":"GBP"},)"
            R"("title":"Mug","vendor":"V","sku":"M1","product_id":"p","product_variant_id":"v"})"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LocationsUsersRefunds, EncoderTable,
    ::testing::Values(
        EncodeCase{"LocationUnknownTypeIsOther",
                   [] {
                       // An unknown location type is sent as OTHER. name and address are always
                       // written, the address as an empty object when all its fields are empty.
                       TOrluneLocation l;
                       l.Id = "1-2";
                       l.Name = "Main";
                       l.LocationType = eltUnknown;
                       return LocationToInput(l);
                   },
                   R"({"id":"1-2","name":"Main","type":"OTHER","address":{}})"},
        EncodeCase{
            "LocationPos",
            [] {
                // Only non-empty address fields are written, here just city. The zero UpdatedAt is
                // left out, while the nonzero DeletedAt is sent.
                TOrluneLocation l;
                l.Id = "1-2";
                l.LocationType = eltPos;
                l.Address.City = "Oslo";
                l.CreatedAt = T1();
                l.DeletedAt = T2();
                return LocationToInput(l);
            },
            R"({"id":"1-2","name":"","type":"POS","address":{"city":"Oslo"},)"
            R"("created_at":"2024-03-05T17:04:09.000Z","deleted_at":"2024-03-06T08:30:00.250Z"})"},
        EncodeCase{"UserEmpty", [] { return UserToInput({}); }, R"({"id":""})"},
        EncodeCase{"UserFull",
                   [] {
                       // Judging by the expected text, the members run id, first name, last name,
                       // email, phone and two times. The zero eighth member adds no key, and
                       // UserEmpty shows that only id is always written.
                       TOrluneStaff s{"1-9", "Bo", "Ek", "bo@x.se", "+4612345678", T1(), T1(), 0};
                       return UserToInput(s);
                   },
                   R"({"id":"1-9","first_name":"Bo","last_name":"Ek","email_address":"bo@x.se",)"
                   R"("phone_number":"+4612345678","created_at":"2024-03-05T17:04:09.000Z",)"
                   R"("updated_at":"2024-03-05T17:04:09.000Z"})"},
        EncodeCase{"RefundQuantityZeroIsOne",
                   [] {
                       // Quantity 0 is sent as 1, but unlike order items the refund amounts are
                       // not multiplied by it. -1.005 gives -100.5 hundredths, rounded to the even
                       // -100, and 0.135 gives 13.5, rounded to 14.
                       TOrluneRefund r;
                       r.Id = "55-1-R";
                       r.OriginalOrderId = "50";
                       r.Quantity = 0;
                       r.SubtotalAmount = M("-1.005");
                       r.TotalTaxAmount = M("0.135");
                       return RefundToInput(r);
                   },
                   R"({"id":"55-1-R","original_order_id":"50","quantity":1,)"
                   R"("subtotal_amount":{"amount":-100,"precision":2,"currency":"USD"},)"
                   R"("total_tax_amount":{"amount":14,"precision":2,"currency":"USD"}})"},
        EncodeCase{
            "RefundFull",
            [] {
                // Judging by the expected text, the members run id, original order id, original
                // order item id, product id, variant id, currency, quantity, subtotal, tax and
                // four times. The quantity -2 is sent as 1, while the subtotal of 4 stays 400 and
                // is not multiplied.
                TOrluneRefund r{"55-1-R", "50",   "50-3", "p",  "v",  "SEK", -2,
                                M("4"),   M("1"), T1(),   T1(), T2(), T2()};
                return RefundToInput(r);
            },
            R"({"id":"55-1-R","original_order_id":"50","original_order_item_id":"50-3",)"
            R"("product_id":"p","product_variant_id":"v","quantity":1,)"
            R"("subtotal_amount":{"amount":400,"precision":2,"currency":"SEK"},)"
            R"("total_tax_amount":{"amount":100,"precision":2,"currency":"SEK"},)"
            R"("processed_at":"2024-03-05T17:04:09.000Z","created_at":"2024-03-05T17:04:09.000Z",)"
            R"("updated_at":"2024-03-06T08:30:00.250Z","deleted_at":"2024-03-06T08:30:00.250Z"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each amount is scaled to hundredths and rounded half to even, and an empty currency becomes USD.
// 12.345 gives 1234.5, written as 1234. 12.355 gives 1235.5, written as 1236. -0.005 gives -0.5,
// written as 0.
TEST(MoneyToInput, RoundsHalfToEvenAndDefaultsTheCurrency) {
    struct Case {
        const char* amount;
        const char* currency;
        const char* expected;
    } cases[] = {
        {"0.125", "", R"({"amount":12,"precision":2,"currency":"USD"})"},
        {"0.135", "USD", R"({"amount":14,"precision":2,"currency":"USD"})"},
        {"-1.005", "", R"({"amount":-100,"precision":2,"currency":"USD"})"},
        {"12.345", "EUR", R"({"amount":1234,"precision":2,"currency":"EUR"})"},
        {"12.355", "EUR", R"({"amount":1236,"precision":2,"currency":"EUR"})"},
        {"-0.005", "", R"({"amount":0,"precision":2,"currency":"USD"})"},
        {"0", "", kMoneyUsd0},
        // Far beyond what a double holds to the cent.
        {"92233720368547.7580", "",
         R"({"amount":9223372036854776,"precision":2,"currency":"USD"})"},
    };
    // Streaming c.amount names the failing row. For the last row, 92233720368547.7580 is
    // 9223372036854775.80 hundredths, rounded to 9223372036854776.
    for (const auto& c : cases)
        EXPECT_EQ(OrluneJsonToText(MoneyToInput(M(c.amount), c.currency)), c.expected) << c.amount;
}

// Unknown channels and location types fall back to CUSTOM and OTHER. The location type is read
// straight from the returned JSON value by key.
TEST(ChannelAndLocationType, EncodeUnknownAsCustomAndOther) {
    EXPECT_EQ(OrluneJsonToText(ChannelToInput(echUnknown)),
              R"({"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"})");
    EXPECT_EQ(OrluneJsonToText(ChannelToInput(echMobileApp)),
              R"({"id":"MOBILE_APP","type":"MOBILE_APP","label":"MOBILE_APP"})");
    TOrluneLocation l;
    l.LocationType = eltOther;
    EXPECT_EQ(LocationToInput(l)["type"], "OTHER");
    l.LocationType = eltWeb;
    EXPECT_EQ(LocationToInput(l)["type"], "WEB");
    // A value outside the enumerations (a stray cast) is sent as the unknown one.
    l.LocationType = static_cast<TOrluneLocationType>(9);
    EXPECT_EQ(LocationToInput(l)["type"], "OTHER");
    EXPECT_EQ(OrluneJsonToText(ChannelToInput(static_cast<TOrluneChannel>(9))),
              R"({"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"})");
}

TEST(OrderToInput, ProcessedAtFallsBackToTheCurrentUtcTime) {
    // A zone five hours behind UTC: local noon is 17:00 UTC.
    testsupport::ScopedTimeZone zone("EST5");
    // The clock is given in local time, and processed_at comes out five hours later. So when
    // ProcessedAt is zero, the encoder takes the current local time and converts it to UTC.
    core::ScopedClock clock(EncodeDateTime(2024, 3, 5, 12, 4, 9, 0));
    TOrlunePurchase p;
    p.Id = "1";
    // ProcessedAt is left at zero, which is what triggers the fallback.
    EXPECT_EQ(OrderToInput(p)["processed_at"], "2024-03-05T17:04:09.000Z");
}

// Parsing ignores letter case but not spelling: "Mobile_App" is read, while "MOBILE APP" with a
// space is not. Unmatched text, empty text and "UNKNOWN" give the unknown value, and writing gives
// the upper-case form.
TEST(TextForms, EnumerationsRoundTripAndUnknownTextsFallBack) {
    struct {
        const char* text;
        TOrluneLocationType type;
    } types[] = {{"pos", eltPos},        {"Web", eltWeb},       {"APP", eltApp},
                 {"other", eltOther},    {"STORE", eltUnknown}, {"", eltUnknown},
                 {"UNKNOWN", eltUnknown}};
    for (const auto& t : types) EXPECT_EQ(TextToLocationType(t.text), t.type) << t.text;
    struct {
        const char* text;
        TOrluneChannel channel;
    } channels[] = {{"Mobile_App", echMobileApp},
                    {"pos", echPos},
                    {"custom", echCustom},
                    {"MOBILE APP", echUnknown},
                    {"", echUnknown}};
    for (const auto& c : channels) EXPECT_EQ(TextToChannel(c.text), c.channel) << c.text;
    EXPECT_EQ(LocationTypeToText(eltApp), "APP");
    EXPECT_EQ(ChannelToText(echMobileApp), "MOBILE_APP");
}

TEST(DateTimeToIso, ZeroIsEmptyAndOneIsTheDayAfterTheEpoch) {
    // Zero stands for no time and gives an empty string, which is why the encoders leave zero
    // times out. 1 is one day after the day-count origin.
    EXPECT_EQ(DateTimeToIso(0), "");
    EXPECT_EQ(DateTimeToIso(1), "1899-12-31T00:00:00.000Z");
    EXPECT_EQ(DateTimeToIso(T2()), "2024-03-06T08:30:00.250Z");
}

TEST(IsoToDateTime, ReadsTheIsoFormsAndConvertsToUtc) {
    struct {
        const char* text;
        const char* utc;
    } cases[] = {
        {"2024-03-05T17:04:09Z", "2024-03-05T17:04:09.000Z"},
        {"2024-03-05T12:04:09-05:00", "2024-03-05T17:04:09.000Z"},
        {"2024-03-05T22:34:09.5+0530", "2024-03-05T17:04:09.500Z"},
        {"2024-03-05T17:04:09.123456Z", "2024-03-05T17:04:09.123Z"},
        {"2024-03-05T17:04", "2024-03-05T17:04:00.000Z"},
        {"2024-03-05", "2024-03-05T00:00:00.000Z"},
        {"2024-03-05T24:00:00Z", "2024-03-06T00:00:00.000Z"},
        {"2024-12-31T23:59:60Z", "2025-01-01T00:00:00.000Z"},
        {"2024-03-01T01:00:00+02:00", "2024-02-29T23:00:00.000Z"},
        {"1899-12-31T00:00:00.000Z", "1899-12-31T00:00:00.000Z"},
    };
    // Offsets are removed to reach UTC: 12:04:09-05:00 becomes 17:04:09. An offset without a
    // colon, missing seconds, a bare date, 24:00 and second 60 are all read, the last two rolling
    // into the next day or year. Digits past the third of a fraction are dropped. +02:00 on 1
    // March lands on 29 February in 2024.
    for (const auto& c : cases) EXPECT_EQ(DateTimeToIso(IsoToDateTime(c.text)), c.utc) << c.text;
    // Empty text reads as zero, the no-time value.
    EXPECT_EQ(IsoToDateTime(""), 0);
}

// Bad calendar dates, out-of-range fields, a stray suffix, a dangling T, a dot with no digits,
// another date order and trailing text all raise. So do times that an offset moves past year 9999
// or before year 1, such as +00:01 at the very first minute of year 1.
TEST(IsoToDateTime, RaisesOnTextThatIsNotIso) {
    for (const char* bad :
         {"hello", "2024-13-01", "2024-02-30", "2024-03-05T25:00:00Z", "2024-03-05T17:60:00Z",
          "2024-03-05T17:04:09X", "2024-03-05T", "2024-03-05T17:04:09.Z", "05/03/2024",
          "2024-03-05 17:04:09 junk",
          // Past either end of the years 1 to 9999.
          "9999-12-31T23:59:59.999-14:00", "9999-12-31T24:00:00Z", "0001-01-01T00:00:00+00:01"})
        EXPECT_THROW(IsoToDateTime(bad), core::EConvertError) << bad;
}

// Keys are written in insertion order, not sorted, as n before b shows, and a key is escaped like
// any string. In the value, the slash gets a backslash and controls use short forms or a
// four-digit escape. 0x7F passes through raw, multi-byte text becomes upper-case escapes with a
// four-byte sequence as a surrogate pair, and the invalid last byte becomes FFFD.
TEST(OrluneJsonToText, EscapesToPureAscii) {
    TOrluneJsonValue v = TOrluneJsonValue::object();
    v["k/ey"] = "Zo\xC3\xAB \xF0\x9F\x98\x80 a/b \"q\" \\ \b\f\n\r\t\x01\x7F \xE2\x82\xAC \xFF";
    v["n"] = -5;
    v["b"] = true;
    v["z"] = nullptr;
    v["a"] = TOrluneJsonValue::array();
    EXPECT_EQ(OrluneJsonToText(v),
              R"({"k\/ey":"Zo\u00EB \uD83D\uDE00 a\/b \"q\" \\ \b\f\n\r\t\u0001)"
              "\x7F"
              R"( \u20AC \uFFFD","n":-5,"b":true,"z":null,"a":[]})");
}

}  // namespace

namespace {

// core::FormatIsoMillisZ is the reference here. The list adds negative values before the origin, a
// fractional day, the last millisecond of a leap day and both ends of the year range.
TEST(DateTimeToIso, AgreesWithTheGeneralFormatter) {
    // Whole days, times of day, the last millisecond of a day, leap days,
    // dates before the day-count origin and small years.
    std::vector<core::TDateTime> values = {1,
                                           -1,
                                           -0.25,
                                           -693593,
                                           0.5,
                                           core::EncodeDateTime(2024, 2, 29, 23, 59, 59, 999),
                                           core::EncodeDateTime(1, 1, 1, 0, 0, 0, 1),
                                           core::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)};
    // A step that is not a whole number of days gives varied times of day across over a hundred
    // samples.
    for (double d = 36000; d < 47000; d += 97.123457) values.push_back(d);
    for (const double v : values) EXPECT_EQ(DateTimeToIso(v), core::FormatIsoMillisZ(v)) << v;
}

}  // namespace

namespace {

// 2000000000 x 500000 units is 1e17 hundredths, and the encoder refuses it. With quantity 2 the
// product is 1000000 units, written as 100000000 hundredths, which shows that FromUnits takes
// whole currency units.
TEST(OrderItemToInput, RefusesASubtotalBeyondTheAmountRange) {
    TOrluneLineItem l;
    l.Id = "9-1";
    l.Quantity = 2000000000;
    l.Price = core::Money::FromUnits(500000);
    EXPECT_THROW(OrderItemToInput(l), core::EConvertError);
    l.Quantity = 2;
    EXPECT_EQ(OrderItemToInput(l)["subtotal_amount"]["amount"], 100000000);
}

}  // namespace
