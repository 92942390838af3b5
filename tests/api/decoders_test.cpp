// The tolerant readers and the record decoders of the service's answers.
#include <gtest/gtest.h>

#include "api/Orlune.Json.h"

namespace {

// Parses JSON text into the value the readers and decoders take.
TOrluneJsonValue J(const char* text) {
    return TOrluneJsonValue::parse(text);
}

// One object with a member of each kind the readers meet: numbers and numeric text, a number past
// the int32 range, booleans and the text "TRUE", null, an object, an array, money as a number, as
// text with a point and with a comma, and an empty text.
const char* kMembers = R"({
  "s": "3", "n": 3, "f": 3.5, "neg": "-12", "big": 3000000000, "t": true, "fl": false,
  "up": "TRUE", "one": 1, "nul": null, "obj": {"amount": 1}, "arr": [1, "a", null, {}, true],
  "money_n": 12.3456, "money_s": "12.5", "money_x": "12,5", "empty": ""
})";

TEST(Readers, GetStrGivesTheTextOfAnyScalar) {
    const auto o = J(kMembers);
    struct {
        const char* name;
        const char* expected;
    } cases[] = {{"s", "3"},      {"n", "3"},  {"f", "3.5"}, {"t", "true"},       {"fl", "false"},
                 {"nul", "dflt"}, {"obj", ""}, {"arr", ""},  {"missing", "dflt"}, {"empty", ""}};
    // Scalars become their text; null and a missing member give the default, while an object or an
    // array gives empty text, not the default.
    for (const auto& c : cases)
        EXPECT_EQ(TOrluneJson::GetStr(&o, c.name, "dflt"), c.expected) << c.name;
    EXPECT_EQ(TOrluneJson::GetStr(nullptr, "s", "dflt"), "dflt");
    const auto notObject = J("[1]");
    EXPECT_EQ(TOrluneJson::GetStr(&notObject, "s", "dflt"), "dflt");
}

TEST(Readers, GetIntTakesWholeDecimalNumbersOnly) {
    const auto o = J(kMembers);
    struct {
        const char* name;
        int32_t expected;
    } cases[] = {{"s", 3},  {"n", 3},    {"f", -1},   {"neg", -12},    {"big", -1},
                 {"t", -1}, {"nul", -1}, {"obj", -1}, {"missing", -1}, {"empty", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(TOrluneJson::GetInt(&o, c.name, -1), c.expected) << c.name;
}

TEST(Readers, GetBoolIsTrueOnlyForTrue) {
    const auto o = J(kMembers);
    struct {
        const char* name;
        bool dflt;
        bool expected;
    } cases[] = {{"t", false, true},      {"fl", true, false},      {"up", false, true},
                 {"one", true, false},    {"nul", true, false},     {"s", true, false},
                 {"missing", true, true}, {"missing", false, false}};
    for (const auto& c : cases)
        EXPECT_EQ(TOrluneJson::GetBool(&o, c.name, c.dflt), c.expected) << c.name;
    EXPECT_TRUE(TOrluneJson::GetBool(nullptr, "t", true));
}

TEST(Readers, GetCurrencyReadsDecimalTextToFourPlaces) {
    const auto o = J(kMembers);
    const auto dflt = core::Money::FromRaw(-1);
    struct {
        const char* name;
        int64_t raw;
    } cases[] = {{"money_n", 123456}, {"money_s", 125000}, {"n", 30000}, {"money_x", -1},
                 {"obj", -1},         {"nul", -1},         {"t", -1},    {"missing", -1},
                 {"arr", -1},         {"empty", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(TOrluneJson::GetCurrency(&o, c.name, dflt).Raw(), c.raw) << c.name;
}

TEST(Readers, GetStrArrayKeepsEveryElement) {
    const auto o = J(kMembers);
    // Each element keeps its position: null becomes "null", {} empty text, true "true"; a member
    // that is no array gives an empty vector.
    EXPECT_EQ(TOrluneJson::GetStrArray(&o, "arr"),
              (std::vector<std::string>{"1", "a", "null", "", "true"}));
    EXPECT_TRUE(TOrluneJson::GetStrArray(&o, "s").empty());
    EXPECT_TRUE(TOrluneJson::GetStrArray(&o, "missing").empty());
}

TEST(Readers, DatesAreConvertedToUtc) {
    const auto o = J(R"({"z": "2024-03-05T17:04:09Z", "off": "2024-03-05T12:04:09-05:00",
                         "nul": null, "bad": "yesterday"})");
    // 12:04:09 at -05:00 is the same instant as 17:04:09Z; null and a missing member give 0, but
    // unreadable text throws rather than giving 0.
    EXPECT_EQ(TOrluneJson::GetDateTimeUtc(&o, "z"), TOrluneJson::GetDateTimeUtc(&o, "off"));
    EXPECT_EQ(DateTimeToIso(TOrluneJson::GetDateTimeUtc(&o, "off")), "2024-03-05T17:04:09.000Z");
    EXPECT_EQ(TOrluneJson::GetDateTimeUtc(&o, "nul"), 0);
    EXPECT_EQ(TOrluneJson::GetDateTimeUtc(&o, "missing"), 0);
    EXPECT_THROW(TOrluneJson::GetDateTimeUtc(&o, "bad"), core::EConvertError);
}

TEST(Decoders, CustomerReadsItsMembersAndResetsTheRest) {
    TOrluneCustomer c;
    // These values are absent from the object below, so the checks at the end show that parsing
    // resets every member, not only those present.
    c.EmailMarketingStatus = "stale";
    c.Addresses = {{"x", "", "", "", "", ""}};
    c.DeletedAt = 5;
    const auto o =
        J(R"({"id": 1001, "first_name": "Ann", "last_name": null, "birthday": "1980-01-01",
        "emails": ["a@x", "b@x"], "phones": "not a list", "tags": ["vip"],
        "email_marketing_consent_at": "2024-03-05T17:04:09Z", "sms_marketing_consent_at": null,
        "created_at": "2024-03-05T12:04:09-05:00", "updated_at": "2024-03-06"})");
    TOrluneJson::ParseCustomer(&o, c);
    // The numeric id 1001 reads as text; null last_name gives empty text, a phones member that is
    // no list gives an empty list, and a date-only updated_at is midnight UTC.
    EXPECT_EQ(c.Id, "1001");
    EXPECT_EQ(c.FirstName, "Ann");
    EXPECT_EQ(c.LastName, "");
    EXPECT_EQ(c.Birthday, "1980-01-01");
    EXPECT_EQ(c.Emails, (std::vector<std::string>{"a@x", "b@x"}));
    EXPECT_TRUE(c.Phones.empty());
    EXPECT_EQ(c.Tags, std::vector<std::string>{"vip"});
    EXPECT_EQ(DateTimeToIso(c.EmailMarketingConsentAt), "2024-03-05T17:04:09.000Z");
    EXPECT_EQ(c.SmsMarketingConsentAt, 0);
    EXPECT_EQ(c.CreatedAt, c.EmailMarketingConsentAt);
    EXPECT_EQ(DateTimeToIso(c.UpdatedAt), "2024-03-06T00:00:00.000Z");
    EXPECT_EQ(c.EmailMarketingStatus, "");
    EXPECT_TRUE(c.Addresses.empty());
    EXPECT_EQ(c.DeletedAt, 0);

    // A null object resets the record as well.
    TOrluneJson::ParseCustomer(nullptr, c);
    EXPECT_EQ(c.Id, "");
    EXPECT_TRUE(c.Emails.empty());
}

TEST(Decoders, VariantCompareAtPriceFlagFollowsPresence) {
    struct {
        const char* json;
        bool has;
        int64_t raw;
    } cases[] = {
        {R"({"compare_at_price": null})", true, 0},
        {R"({"compare_at_price": "25.5"})", true, 255000},
        {R"({"compare_at_price": {"amount": 2550}})", true, 0},
        {R"({})", false, 0},
    };
    for (const auto& c : cases) {
        TOrluneVariant v;
        const auto o = J(c.json);
        TOrluneJson::ParseVariant(&o, v);
        EXPECT_EQ(v.HasCompareAtPrice, c.has) << c.json;
        EXPECT_EQ(v.CompareAtPrice.Raw(), c.raw) << c.json;
    }
}

TEST(Decoders, VariantReadsOptionsAndPrices) {
    const auto o = J(R"({"id":"v","product_id":"p","title":"T","barcode":"b","sku":"s","type":"t",
        "currency":"EUR","tags":["x"],"current_price":"19.99","option1_key":"Size",
        "option1_value":"M","option5_key":"Fit","option5_value":7,"created_at":"2024-03-05T17:04:09Z"})");
    TOrluneVariant v;
    TOrluneJson::ParseVariant(&o, v);
    EXPECT_EQ(v.VariantType, "t");
    EXPECT_EQ(v.Currency, "EUR");
    EXPECT_EQ(v.CurrentPrice.Raw(), 199900);
    // option1 lands at index 0 and option5 at index 4, an absent option3 leaves empty text, and
    // the number 7 becomes "7".
    EXPECT_EQ(v.Options[0].Key, "Size");
    EXPECT_EQ(v.Options[0].Value, "M");
    EXPECT_EQ(v.Options[2].Key, "");
    EXPECT_EQ(v.Options[4].Key, "Fit");
    EXPECT_EQ(v.Options[4].Value, "7");
    EXPECT_FALSE(v.HasCompareAtPrice);
}

TEST(Decoders, PurchaseKeepsEveryLineItemPosition) {
    // Line item 17 is no object yet still takes a position with empty id and quantity 0; quantity
    // "2" gives 2 and 1.5, not whole, gives 0. Null shipping reads as 0, the number 11.34 as
    // 113400, and a null cancelled_at sets HasCancelledAt with time 0.
    const auto o = J(R"({"id":"55","order_number":"A-7","location_id":"1-2","customer_id":"9",
        "currency":"USD","staff_ids":["1-9"],"channel":"mobile_app","subtotal":"10.5","discount":0,
        "tax":"0.84","shipping":null,"total":11.34,"processed_at":"2024-03-05T17:04:09Z",
        "cancelled_at":null,"line_items":[{"id":"55-1","order_id":"55","variant_id":"v","quantity":"2",
        "price":"5.25"}, 17, {"id":"55-3","quantity":1.5}]})");
    TOrlunePurchase p;
    p.ProcessedByUserId = "stale";
    TOrluneJson::ParsePurchase(&o, p);
    EXPECT_EQ(p.Id, "55");
    EXPECT_EQ(p.Channel, echMobileApp);
    EXPECT_EQ(p.Subtotal.Raw(), 105000);
    EXPECT_EQ(p.Shipping.Raw(), 0);
    EXPECT_EQ(p.Total.Raw(), 113400);
    EXPECT_TRUE(p.HasCancelledAt);
    EXPECT_EQ(p.CancelledAt, 0);
    EXPECT_EQ(p.ProcessedByUserId, "");
    ASSERT_EQ(p.LineItems.size(), 3u);
    EXPECT_EQ(p.LineItems[0].VariantId, "v");
    EXPECT_EQ(p.LineItems[0].Quantity, 2);
    EXPECT_EQ(p.LineItems[0].Price.Raw(), 52500);
    EXPECT_EQ(p.LineItems[1].Id, "");
    EXPECT_EQ(p.LineItems[1].Quantity, 0);
    EXPECT_EQ(p.LineItems[2].Id, "55-3");
    EXPECT_EQ(p.LineItems[2].Quantity, 0);

    // line_items as an object gives no items, a missing cancelled_at clears the flag, and "phone"
    // is no known channel, so echUnknown.
    const auto noLines = J(R"({"id":"1","line_items":{"a":1},"channel":"phone"})");
    TOrluneJson::ParsePurchase(&noLines, p);
    EXPECT_TRUE(p.LineItems.empty());
    EXPECT_FALSE(p.HasCancelledAt);
    EXPECT_EQ(p.Channel, echUnknown);
}

TEST(Decoders, LocationStaffProductRefund) {
    const auto loc = J(R"({"id":"1-2","name":"Main","type":"pos","address_line1":"1 Main",
        "address_line2":"B","city":"Oslo","region":"O","postal_code":"0150","country":"NO"})");
    TOrluneLocation l;
    TOrluneJson::ParseLocation(&loc, l);
    EXPECT_EQ(l.LocationType, eltPos);
    EXPECT_EQ(l.Address.Line1, "1 Main");
    EXPECT_EQ(l.Address.Line2, "B");
    EXPECT_EQ(l.Address.Region, "O");
    EXPECT_EQ(l.Address.PostalCode, "0150");
    EXPECT_EQ(l.Address.Country, "NO");
    // "store" is no known type, so eltUnknown; the second parse also clears Name, which was
    // "Main".
    const auto store = J(R"({"type":"store"})");
    TOrluneJson::ParseLocation(&store, l);
    EXPECT_EQ(l.LocationType, eltUnknown);
    EXPECT_EQ(l.Name, "");

    const auto staff = J(
        R"({"id":"1-9","email_address":"bo@x","phone_number":"+46","deleted_at":"2024-01-01T00:00:00Z"})");
    TOrluneStaff s;
    TOrluneJson::ParseStaff(&staff, s);
    EXPECT_EQ(s.Email, "bo@x");
    EXPECT_EQ(s.Phone, "+46");
    EXPECT_EQ(DateTimeToIso(s.DeletedAt), "2024-01-01T00:00:00.000Z");

    // The text "True" for available reads as true.
    const auto prod =
        J(R"({"id":"p","description":"d","available":"True","image_urls":["u1","u2"]})");
    TOrluneProduct p;
    TOrluneJson::ParseProduct(&prod, p);
    EXPECT_EQ(p.Description, "d");
    EXPECT_TRUE(p.Available);
    EXPECT_EQ(p.ImageUrls, (std::vector<std::string>{"u1", "u2"}));

    // Negative amounts are kept: quantity -2 and "-4.5" giving raw -45000.
    const auto ref = J(R"({"id":"r","original_order_id":"o","original_order_item_id":"oi",
        "product_variant_id":"v","quantity":-2,"subtotal_amount":"-4.5","total_tax_amount":"0.1"})");
    TOrluneRefund r;
    TOrluneJson::ParseRefund(&ref, r);
    EXPECT_EQ(r.OriginalOrderItemId, "oi");
    EXPECT_EQ(r.ProductVariantId, "v");
    EXPECT_EQ(r.Quantity, -2);
    EXPECT_EQ(r.SubtotalAmount.Raw(), -45000);
    EXPECT_EQ(r.TotalTaxAmount.Raw(), 1000);
}

// An unreadable date throws out of the decoder rather than leaving the member 0.
TEST(Decoders, ABadDateRaises) {
    const auto o = J(R"({"id":"1","created_at":"not a date"})");
    TOrluneCustomer c;
    EXPECT_THROW(TOrluneJson::ParseCustomer(&o, c), core::EConvertError);
}

}  // namespace
