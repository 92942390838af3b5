/*
 * Reads members of the service's JSON answers with fallbacks and decodes them into the
 * Orlune.Types records. Every getter finds the member through Member, which treats a null pointer,
 * a non-object and a missing name alike. It then turns the value into text with ValueText and
 * converts that text, so the string "12" and the number 12 read the same way. Each Parse function
 * resets its record first, so members the JSON lacks leave their fields at their defaults. Dates
 * go through IsoToDateTime, which throws on malformed text.
 */
#include "api/Orlune.Json.h"

#include <cstdio>

#include "core/Text.h"

namespace {

// The member named AName, or nullptr when AObj is null, is not an object or has no such member. A
// member that is present but holds JSON null is returned, not nullptr; callers that test only for
// nullptr see it as present.
const TOrluneJsonValue* Member(const TOrluneJsonValue* AObj, std::string_view AName) {
    if (!AObj || !AObj->is_object()) return nullptr;
    const auto it = AObj->find(AName);
    if (it == AObj->end()) return nullptr;
    return &*it;
}

// The text of a value: a string's content, a number's or boolean's text,
// "null" for null, "" for an object or array.
std::string ValueText(const TOrluneJsonValue& AValue) {
    switch (AValue.type()) {
        case nlohmann::json::value_t::string:
            return AValue.get_ref<const std::string&>();
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            return {};
        default:
            return AValue.dump();
    }
}

}  // namespace

// A null member gives ADefault, but an object or array member gives "" rather than ADefault. A
// number gives its JSON text, so 12.5 reads as "12.5".
std::string TOrluneJson::GetStr(const TOrluneJsonValue* AObj, std::string_view AName,
                                const std::string& ADefault) {
    const TOrluneJsonValue* v = Member(AObj, AName);
    if (!v || v->is_null()) return ADefault;
    return ValueText(*v);
}

int32_t TOrluneJson::GetInt(const TOrluneJsonValue* AObj, std::string_view AName,
                            int32_t ADefault) {
    const TOrluneJsonValue* v = Member(AObj, AName);
    if (!v || v->is_null()) return ADefault;
    // A string and a number both go through the same text parse, so "42" and 42 give 42. Any text
    // that core::ParseInt rejects falls back to ADefault.
    const auto n = core::ParseInt(ValueText(*v));
    // A parsed value outside the int32 range falls back to ADefault instead of being cut down by
    // the cast below.
    if (!n || *n < INT32_MIN || *n > INT32_MAX) return ADefault;
    return static_cast<int32_t>(*n);
}

bool TOrluneJson::GetBool(const TOrluneJsonValue* AObj, std::string_view AName, bool ADefault) {
    const TOrluneJsonValue* v = Member(AObj, AName);
    if (!v) return ADefault;
    // Only a missing member gives ADefault. A JSON boolean is taken as is. Anything else,
    // including null (text "null") and numbers such as 1, is true only when its text matches
    // "true" under core::SameText, and false otherwise, whatever ADefault is.
    if (v->is_boolean()) return v->get<bool>();
    return core::SameText(ValueText(*v), "true");
}

core::Money TOrluneJson::GetCurrency(const TOrluneJsonValue* AObj, std::string_view AName,
                                     core::Money ADefault) {
    const TOrluneJsonValue* v = Member(AObj, AName);
    // Only strings and numbers are parsed; a boolean, null, object or array gives ADefault, as
    // does text that core::Money::Parse refuses.
    if (!v || !(v->is_string() || v->is_number())) return ADefault;
    const auto m = core::Money::Parse(ValueText(*v));
    return m ? *m : ADefault;
}

core::TDateTime TOrluneJson::GetDateTimeUtc(const TOrluneJsonValue* AObj, std::string_view AName) {
    // A missing or null member, or an object or array, gives "", which IsoToDateTime turns into 0
    // (unset). Text that is present but not ISO 8601 throws core::EConvertError.
    return IsoToDateTime(GetStr(AObj, AName, {}));
}

std::vector<std::string> TOrluneJson::GetStrArray(const TOrluneJsonValue* AObj,
                                                  std::string_view AName) {
    std::vector<std::string> out;
    const TOrluneJsonValue* v = Member(AObj, AName);
    if (!v || !v->is_array()) return out;
    out.reserve(v->size());
    // Each element goes through ValueText, so an element that is an object gives "", and a null
    // element gives the text "null".
    for (const auto& e : *v) out.push_back(ValueText(e));
    return out;
}

void TOrluneJson::ParseCustomer(const TOrluneJsonValue* AObj, TOrluneCustomer& ARecord) {
    ARecord = TOrluneCustomer{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.FirstName = GetStr(AObj, "first_name");
    ARecord.LastName = GetStr(AObj, "last_name");
    ARecord.Birthday = GetStr(AObj, "birthday");
    ARecord.Emails = GetStrArray(AObj, "emails");
    ARecord.Phones = GetStrArray(AObj, "phones");
    ARecord.Tags = GetStrArray(AObj, "tags");
    ARecord.EmailMarketingConsentAt = GetDateTimeUtc(AObj, "email_marketing_consent_at");
    ARecord.SmsMarketingConsentAt = GetDateTimeUtc(AObj, "sms_marketing_consent_at");
    ARecord.CreatedAt = GetDateTimeUtc(AObj, "created_at");
    ARecord.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
}

void TOrluneJson::ParseStaff(const TOrluneJsonValue* AObj, TOrluneStaff& ARecord) {
    ARecord = TOrluneStaff{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.FirstName = GetStr(AObj, "first_name");
    ARecord.LastName = GetStr(AObj, "last_name");
    ARecord.Email = GetStr(AObj, "email_address");
    ARecord.Phone = GetStr(AObj, "phone_number");
    ARecord.CreatedAt = GetDateTimeUtc(AObj, "created_at");
    ARecord.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
    ARecord.DeletedAt = GetDateTimeUtc(AObj, "deleted_at");
}

void TOrluneJson::ParseLocation(const TOrluneJsonValue* AObj, TOrluneLocation& ARecord) {
    ARecord = TOrluneLocation{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.Name = GetStr(AObj, "name");
    // The type text is matched without regard to case; any text not in the known list, including a
    // missing member, becomes eltUnknown.
    ARecord.LocationType = TextToLocationType(GetStr(AObj, "type"));
    ARecord.Address.Line1 = GetStr(AObj, "address_line1");
    ARecord.Address.Line2 = GetStr(AObj, "address_line2");
    ARecord.Address.City = GetStr(AObj, "city");
    ARecord.Address.Region = GetStr(AObj, "region");
    ARecord.Address.PostalCode = GetStr(AObj, "postal_code");
    ARecord.Address.Country = GetStr(AObj, "country");
    ARecord.CreatedAt = GetDateTimeUtc(AObj, "created_at");
    ARecord.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
}

void TOrluneJson::ParseProduct(const TOrluneJsonValue* AObj, TOrluneProduct& ARecord) {
    ARecord = TOrluneProduct{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.Title = GetStr(AObj, "title");
    ARecord.Description = GetStr(AObj, "description");
    ARecord.Vendor = GetStr(AObj, "vendor");
    ARecord.Sku = GetStr(AObj, "sku");
    ARecord.Slug = GetStr(AObj, "slug");
    ARecord.Available = GetBool(AObj, "available", false);
    ARecord.Tags = GetStrArray(AObj, "tags");
    ARecord.ImageUrls = GetStrArray(AObj, "image_urls");
    ARecord.CreatedAt = GetDateTimeUtc(AObj, "created_at");
    ARecord.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
}

void TOrluneJson::ParseVariant(const TOrluneJsonValue* AObj, TOrluneVariant& ARecord) {
    ARecord = TOrluneVariant{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.ProductId = GetStr(AObj, "product_id");
    ARecord.Title = GetStr(AObj, "title");
    ARecord.Barcode = GetStr(AObj, "barcode");
    ARecord.Sku = GetStr(AObj, "sku");
    ARecord.VariantType = GetStr(AObj, "type");
    ARecord.Currency = GetStr(AObj, "currency");
    ARecord.Tags = GetStrArray(AObj, "tags");
    ARecord.CurrentPrice = GetCurrency(AObj, "current_price");
    // The flag is set whenever the member exists, even when it holds null; in that case
    // GetCurrency still returns the default amount.
    ARecord.HasCompareAtPrice = Member(AObj, "compare_at_price") != nullptr;
    ARecord.CompareAtPrice = GetCurrency(AObj, "compare_at_price");
    // Reads option1_key/option1_value through option5_key/option5_value into Options[0..4]; the
    // longest key, "option5_value", is 13 characters and fits the 24-byte buffers.
    for (int i = 0; i < 5; ++i) {
        char key[24];
        char value[24];
        std::snprintf(key, sizeof key, "option%d_key", i + 1);
        std::snprintf(value, sizeof value, "option%d_value", i + 1);
        ARecord.Options[i].Key = GetStr(AObj, key);
        ARecord.Options[i].Value = GetStr(AObj, value);
    }
    ARecord.CreatedAt = GetDateTimeUtc(AObj, "created_at");
    ARecord.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
}

void TOrluneJson::ParseLineItem(const TOrluneJsonValue* AObj, TOrluneLineItem& ARecord) {
    ARecord = TOrluneLineItem{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.OrderId = GetStr(AObj, "order_id");
    ARecord.ProductId = GetStr(AObj, "product_id");
    ARecord.VariantId = GetStr(AObj, "variant_id");
    ARecord.Sku = GetStr(AObj, "sku");
    ARecord.Title = GetStr(AObj, "title");
    ARecord.Vendor = GetStr(AObj, "vendor");
    ARecord.Currency = GetStr(AObj, "currency");
    ARecord.Quantity = GetInt(AObj, "quantity", 0);
    ARecord.Price = GetCurrency(AObj, "price");
}

void TOrluneJson::ParsePurchase(const TOrluneJsonValue* AObj, TOrlunePurchase& ARecord) {
    ARecord = TOrlunePurchase{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.OrderNumber = GetStr(AObj, "order_number");
    ARecord.LocationId = GetStr(AObj, "location_id");
    ARecord.CustomerId = GetStr(AObj, "customer_id");
    ARecord.Currency = GetStr(AObj, "currency");
    ARecord.StaffIds = GetStrArray(AObj, "staff_ids");
    ARecord.Channel = TextToChannel(GetStr(AObj, "channel"));
    ARecord.Subtotal = GetCurrency(AObj, "subtotal");
    ARecord.Discount = GetCurrency(AObj, "discount");
    ARecord.Tax = GetCurrency(AObj, "tax");
    ARecord.Shipping = GetCurrency(AObj, "shipping");
    ARecord.Total = GetCurrency(AObj, "total");
    ARecord.ProcessedAt = GetDateTimeUtc(AObj, "processed_at");
    // As with compare_at_price, a null cancelled_at sets the flag while GetDateTimeUtc leaves the
    // date at 0.
    ARecord.HasCancelledAt = Member(AObj, "cancelled_at") != nullptr;
    ARecord.CancelledAt = GetDateTimeUtc(AObj, "cancelled_at");
    ARecord.CreatedAt = GetDateTimeUtc(AObj, "created_at");
    ARecord.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
    const TOrluneJsonValue* items = Member(AObj, "line_items");
    if (items && items->is_array()) {
        // The vector takes the JSON array's length, so item i always matches element i. An element
        // that is not an object stays a default-constructed line item instead of being dropped.
        ARecord.LineItems.resize(items->size());
        for (size_t i = 0; i < items->size(); ++i) {
            const TOrluneJsonValue& e = (*items)[i];
            if (e.is_object()) ParseLineItem(&e, ARecord.LineItems[i]);
        }
    }
}

void TOrluneJson::ParseRefund(const TOrluneJsonValue* AObj, TOrluneRefund& ARecord) {
    ARecord = TOrluneRefund{};
    if (!AObj) return;
    ARecord.Id = GetStr(AObj, "id");
    ARecord.OriginalOrderId = GetStr(AObj, "original_order_id");
    ARecord.OriginalOrderItemId = GetStr(AObj, "original_order_item_id");
    ARecord.ProductId = GetStr(AObj, "product_id");
    ARecord.ProductVariantId = GetStr(AObj, "product_variant_id");
    ARecord.Currency = GetStr(AObj, "currency");
    ARecord.Quantity = GetInt(AObj, "quantity", 0);
    ARecord.SubtotalAmount = GetCurrency(AObj, "subtotal_amount");
    ARecord.TotalTaxAmount = GetCurrency(AObj, "total_tax_amount");
    ARecord.ProcessedAt = GetDateTimeUtc(AObj, "processed_at");
    ARecord.CreatedAt = GetDateTimeUtc(AObj, "created_at");
    ARecord.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
}
