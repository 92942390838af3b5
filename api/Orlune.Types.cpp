#include "api/Orlune.Types.h"

#include <cctype>

#include "core/Text.h"

namespace {

constexpr const char* kLocationTypeTexts[] = {"UNKNOWN", "WEB", "POS", "APP", "OTHER"};
constexpr const char* kChannelTexts[] = {"UNKNOWN", "WEB", "POS", "MOBILE_APP", "CUSTOM"};

std::string EffectiveCurrency(std::string_view ACurrency) {
    return ACurrency.empty() ? std::string("USD") : std::string(ACurrency);
}

// An empty object with room for n members.
TOrluneJsonValue NewObject(size_t n) {
    TOrluneJsonValue o = TOrluneJsonValue::object();
    o.get_ref<TOrluneJsonValue::object_t&>().reserve(n);
    return o;
}

// Appends a member. Every encoder writes each key once, so no search for an
// existing member is needed.
void Put(TOrluneJsonValue& AObj, const char* AKey, TOrluneJsonValue AValue) {
    AObj.get_ref<TOrluneJsonValue::object_t&>().emplace_back(AKey, std::move(AValue));
}

void PutTextIfSet(TOrluneJsonValue& AObj, const char* AKey, const std::string& AValue) {
    if (!AValue.empty()) Put(AObj, AKey, AValue);
}

void PutDateIfSet(TOrluneJsonValue& AObj, const char* AKey, core::TDateTime AValue) {
    if (AValue != 0) Put(AObj, AKey, DateTimeToIso(AValue));
}

TOrluneJsonValue StringArray(const std::vector<std::string>& AValues) {
    TOrluneJsonValue arr = TOrluneJsonValue::array();
    for (const auto& v : AValues) arr.push_back(v);
    return arr;
}

TOrluneJsonValue EmptyArray() {
    return TOrluneJsonValue::array();
}

int32_t QuantityAtLeastOne(int32_t AQuantity) {
    return AQuantity < 1 ? 1 : AQuantity;
}

// --- ISO 8601 reading -------------------------------------------------------

struct IsoCursor {
    std::string_view s;
    size_t i = 0;
    bool AtEnd() const { return i >= s.size(); }
    char Peek() const { return AtEnd() ? '\0' : s[i]; }
    bool Eat(char c) {
        if (Peek() != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    bool Digits(size_t n, int& out) {
        if (i + n > s.size()) return false;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += n;
        out = v;
        return true;
    }
};

[[noreturn]] void NotIso(std::string_view AText) {
    throw core::EConvertError("Invalid ISO 8601 date-time: \"" + std::string(AText) + "\"");
}

}  // namespace

// ---------------------------------------------------------------------------
// Text forms

// A value outside the enumeration has no text form: it reads as "", which the
// encoders send as "OTHER" or "CUSTOM" like the unknown value.
std::string LocationTypeToText(TOrluneLocationType AValue) {
    const auto i = static_cast<size_t>(AValue);
    return i < std::size(kLocationTypeTexts) ? kLocationTypeTexts[i] : "";
}

TOrluneLocationType TextToLocationType(std::string_view AText) {
    const std::string up = core::UpperCase(AText);
    for (size_t i = 0; i < std::size(kLocationTypeTexts); ++i)
        if (up == kLocationTypeTexts[i]) return static_cast<TOrluneLocationType>(i);
    return eltUnknown;
}

std::string ChannelToText(TOrluneChannel AValue) {
    const auto i = static_cast<size_t>(AValue);
    return i < std::size(kChannelTexts) ? kChannelTexts[i] : "";
}

TOrluneChannel TextToChannel(std::string_view AText) {
    const std::string up = core::UpperCase(AText);
    for (size_t i = 0; i < std::size(kChannelTexts); ++i)
        if (up == kChannelTexts[i]) return static_cast<TOrluneChannel>(i);
    return echUnknown;
}

std::string DateTimeToIso(core::TDateTime AValue) {
    if (AValue == 0) return {};
    const core::DateTimeParts p = core::DecodeDateTime(AValue);
    if (p.year < 0 || p.year > 9999) return core::FormatIsoMillisZ(AValue);
    // yyyy-mm-ddThh:nn:ss.zzzZ, written directly: the encoders call this for
    // every date of every record.
    char buf[24];
    auto put = [&buf](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            buf[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, p.year, 4);
    buf[4] = '-';
    put(5, p.month, 2);
    buf[7] = '-';
    put(8, p.day, 2);
    buf[10] = 'T';
    put(11, p.hour, 2);
    buf[13] = ':';
    put(14, p.minute, 2);
    buf[16] = ':';
    put(17, p.second, 2);
    buf[19] = '.';
    put(20, p.msec, 3);
    buf[23] = 'Z';
    return std::string(buf, sizeof buf);
}

core::TDateTime IsoToDateTime(std::string_view AText) {
    if (AText.empty()) return 0;
    IsoCursor c{AText};
    int y = 0, mo = 0, d = 0, h = 0, n = 0, s = 0;
    int64_t fracMs = 0;
    if (!c.Digits(4, y) || !c.Eat('-') || !c.Digits(2, mo) || !c.Eat('-') || !c.Digits(2, d))
        NotIso(AText);
    if (!core::IsValidDate(y, mo, d)) NotIso(AText);
    bool hasTime = false;
    if (c.Eat('T') || c.Eat('t')) {
        hasTime = true;
        if (!c.Digits(2, h) || !c.Eat(':') || !c.Digits(2, n)) NotIso(AText);
        if (c.Eat(':')) {
            if (!c.Digits(2, s)) NotIso(AText);
            if (c.Eat('.') || c.Eat(',')) {
                // Any number of fraction digits; rounded to the millisecond.
                size_t digits = 0;
                double scale = 100.0;
                double ms = 0;
                while (!c.AtEnd() && std::isdigit(static_cast<unsigned char>(c.Peek()))) {
                    ms += (c.Peek() - '0') * scale;
                    scale /= 10.0;
                    ++c.i;
                    ++digits;
                }
                if (digits == 0) NotIso(AText);
                fracMs = static_cast<int64_t>(ms + 0.5);
            }
        }
    }
    // Hour 24 and second 60 are accepted and roll over by arithmetic.
    if (h > 24 || n > 59 || s > 60) NotIso(AText);
    int64_t offsetMin = 0;
    if (hasTime) {
        if (c.Eat('Z') || c.Eat('z')) {
            // UTC already.
        } else if (c.Peek() == '+' || c.Peek() == '-') {
            const int sign = c.Peek() == '-' ? -1 : 1;
            ++c.i;
            int oh = 0, om = 0;
            if (!c.Digits(2, oh)) NotIso(AText);
            if (c.Eat(':')) {
                if (!c.Digits(2, om)) NotIso(AText);
            } else if (!c.AtEnd()) {
                if (!c.Digits(2, om)) NotIso(AText);
            }
            if (oh > 23 || om > 59) NotIso(AText);
            offsetMin = sign * (oh * 60 + om);
        }
    }
    if (!c.AtEnd()) NotIso(AText);
    const int64_t ms = ((h * 60LL + n) * 60LL + s) * 1000LL + fracMs - offsetMin * 60000LL;
    return core::IncMilliseconds(core::EncodeDate(y, mo, d), ms);
}

// ---------------------------------------------------------------------------
// Encoders

TOrluneJsonValue MoneyToInput(core::Money AAmount, std::string_view ACurrency) {
    TOrluneJsonValue o = NewObject(24);
    Put(o, "amount", AAmount.ToCentsHalfEven());
    Put(o, "precision", 2);
    Put(o, "currency", EffectiveCurrency(ACurrency));
    return o;
}

TOrluneJsonValue AddressToInput(const TOrluneAddress& AAddress) {
    TOrluneJsonValue o = NewObject(24);
    PutTextIfSet(o, "address_1", AAddress.Line1);
    PutTextIfSet(o, "address_2", AAddress.Line2);
    PutTextIfSet(o, "city", AAddress.City);
    PutTextIfSet(o, "province", AAddress.Region);
    PutTextIfSet(o, "country", AAddress.Country);
    PutTextIfSet(o, "postal_code", AAddress.PostalCode);
    return o;
}

TOrluneJsonValue ChannelToInput(TOrluneChannel AChannel) {
    std::string text = ChannelToText(AChannel);
    if (AChannel == echUnknown || text.empty()) text = "CUSTOM";
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", text);
    Put(o, "type", text);
    Put(o, "label", text);
    return o;
}

TOrluneJsonValue CustomerToInput(const TOrluneCustomer& ACustomer) {
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", ACustomer.Id);
    Put(o, "tags", StringArray(ACustomer.Tags));
    Put(o, "custom_fields", EmptyArray());
    PutTextIfSet(o, "first_name", ACustomer.FirstName);
    PutTextIfSet(o, "last_name", ACustomer.LastName);
    if (!ACustomer.Emails.empty()) PutTextIfSet(o, "email_address", ACustomer.Emails.front());
    if (!ACustomer.Phones.empty()) PutTextIfSet(o, "phone_number", ACustomer.Phones.front());
    PutTextIfSet(o, "email_marketing_subscription_status", ACustomer.EmailMarketingStatus);
    PutTextIfSet(o, "sms_marketing_subscription_status", ACustomer.SmsMarketingStatus);
    if (!ACustomer.Addresses.empty())
        Put(o, "default_address", AddressToInput(ACustomer.Addresses.front()));
    PutDateIfSet(o, "created_at", ACustomer.CreatedAt);
    PutDateIfSet(o, "updated_at", ACustomer.UpdatedAt);
    PutDateIfSet(o, "deleted_at", ACustomer.DeletedAt);
    return o;
}

TOrluneJsonValue ProductToInput(const TOrluneProduct& AProduct) {
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", AProduct.Id);
    Put(o, "title", AProduct.Title);
    Put(o, "available_for_sale", AProduct.Available);
    Put(o, "tags", StringArray(AProduct.Tags));
    Put(o, "type", EmptyArray());
    Put(o, "media", EmptyArray());
    PutTextIfSet(o, "description_html", AProduct.Description);
    PutTextIfSet(o, "sku", AProduct.Sku);
    PutTextIfSet(o, "vendor", AProduct.Vendor);
    PutTextIfSet(o, "slug", AProduct.Slug);
    PutDateIfSet(o, "created_at", AProduct.CreatedAt);
    PutDateIfSet(o, "updated_at", AProduct.UpdatedAt);
    return o;
}

TOrluneJsonValue VariantToInput(const TOrluneVariant& AVariant) {
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", AVariant.Id);
    Put(o, "product_id", AVariant.ProductId);
    Put(o, "title", AVariant.Title);
    Put(o, "current_price", MoneyToInput(AVariant.CurrentPrice, AVariant.Currency));
    if (AVariant.HasCompareAtPrice)
        Put(o, "compare_at_price", MoneyToInput(AVariant.CompareAtPrice, AVariant.Currency));
    Put(o, "tags", StringArray(AVariant.Tags));
    Put(o, "type", EmptyArray());
    Put(o, "options", EmptyArray());
    PutTextIfSet(o, "sku", AVariant.Sku);
    PutTextIfSet(o, "barcode", AVariant.Barcode);
    PutDateIfSet(o, "created_at", AVariant.CreatedAt);
    PutDateIfSet(o, "updated_at", AVariant.UpdatedAt);
    return o;
}

TOrluneJsonValue OrderToInput(const TOrlunePurchase& APurchase) {
    const std::string c = EffectiveCurrency(APurchase.Currency);
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", APurchase.Id);
    Put(o, "location_id", APurchase.LocationId);
    Put(o, "currency", c);
    Put(o, "number", APurchase.OrderNumber.empty() ? APurchase.Id : APurchase.OrderNumber);
    Put(o, "channel", ChannelToInput(APurchase.Channel));
    Put(o, "discount_codes", EmptyArray());
    Put(o, "tags", EmptyArray());
    Put(o, "fulfillments_lines", EmptyArray());
    Put(o, "subtotal_amount", MoneyToInput(APurchase.Subtotal, c));
    Put(o, "total_discount_amount", MoneyToInput(APurchase.Discount, c));
    Put(o, "total_tax_amount", MoneyToInput(APurchase.Tax, c));
    Put(o, "total_shipping_amount", MoneyToInput(APurchase.Shipping, c));
    Put(o, "total_amount", MoneyToInput(APurchase.Total, c));
    Put(o, "processed_at",
        DateTimeToIso(APurchase.ProcessedAt != 0 ? APurchase.ProcessedAt : core::NowUtc()));
    PutTextIfSet(o, "customer_id", APurchase.CustomerId);
    PutTextIfSet(o, "processed_by_user_id", APurchase.ProcessedByUserId);
    Put(o, "assisted_by_user_ids", StringArray(APurchase.AssistedByUserIds));
    if (APurchase.HasCancelledAt) PutDateIfSet(o, "cancelled_at", APurchase.CancelledAt);
    PutDateIfSet(o, "created_at", APurchase.CreatedAt);
    PutDateIfSet(o, "updated_at", APurchase.UpdatedAt);
    return o;
}

TOrluneJsonValue OrderItemToInput(const TOrluneLineItem& ALineItem) {
    const std::string c = EffectiveCurrency(ALineItem.Currency);
    const int32_t q = QuantityAtLeastOne(ALineItem.Quantity);
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", ALineItem.Id);
    Put(o, "order_id", ALineItem.OrderId);
    Put(o, "quantity", q);
    // q times the unit price, exact in fixed point. A product beyond the
    // range of the amount is refused rather than sent wrapped around.
    int64_t subtotal = 0;
    if (__builtin_mul_overflow(ALineItem.Price.Raw(), static_cast<int64_t>(q), &subtotal))
        throw core::EConvertError("Order item " + ALineItem.Id +
                                  ": subtotal out of range (quantity " + std::to_string(q) + ")");
    Put(o, "subtotal_amount", MoneyToInput(core::Money::FromRaw(subtotal), c));
    Put(o, "total_discount_amount", MoneyToInput(core::Money(), c));
    Put(o, "total_tax_amount", MoneyToInput(core::Money(), c));
    PutTextIfSet(o, "title", ALineItem.Title);
    PutTextIfSet(o, "vendor", ALineItem.Vendor);
    PutTextIfSet(o, "sku", ALineItem.Sku);
    PutTextIfSet(o, "product_id", ALineItem.ProductId);
    PutTextIfSet(o, "product_variant_id", ALineItem.VariantId);
    return o;
}

TOrluneJsonValue LocationToInput(const TOrluneLocation& ALocation) {
    std::string type = LocationTypeToText(ALocation.LocationType);
    if (ALocation.LocationType == eltUnknown || type.empty()) type = "OTHER";
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", ALocation.Id);
    Put(o, "name", ALocation.Name);
    Put(o, "type", type);
    Put(o, "address", AddressToInput(ALocation.Address));
    PutDateIfSet(o, "created_at", ALocation.CreatedAt);
    PutDateIfSet(o, "updated_at", ALocation.UpdatedAt);
    PutDateIfSet(o, "deleted_at", ALocation.DeletedAt);
    return o;
}

TOrluneJsonValue UserToInput(const TOrluneStaff& AUser) {
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", AUser.Id);
    PutTextIfSet(o, "first_name", AUser.FirstName);
    PutTextIfSet(o, "last_name", AUser.LastName);
    PutTextIfSet(o, "email_address", AUser.Email);
    PutTextIfSet(o, "phone_number", AUser.Phone);
    PutDateIfSet(o, "created_at", AUser.CreatedAt);
    PutDateIfSet(o, "updated_at", AUser.UpdatedAt);
    PutDateIfSet(o, "deleted_at", AUser.DeletedAt);
    return o;
}

TOrluneJsonValue RefundToInput(const TOrluneRefund& ARefund) {
    const std::string c = EffectiveCurrency(ARefund.Currency);
    TOrluneJsonValue o = NewObject(24);
    Put(o, "id", ARefund.Id);
    Put(o, "original_order_id", ARefund.OriginalOrderId);
    PutTextIfSet(o, "original_order_item_id", ARefund.OriginalOrderItemId);
    PutTextIfSet(o, "product_id", ARefund.ProductId);
    PutTextIfSet(o, "product_variant_id", ARefund.ProductVariantId);
    Put(o, "quantity", QuantityAtLeastOne(ARefund.Quantity));
    Put(o, "subtotal_amount", MoneyToInput(ARefund.SubtotalAmount, c));
    Put(o, "total_tax_amount", MoneyToInput(ARefund.TotalTaxAmount, c));
    PutDateIfSet(o, "processed_at", ARefund.ProcessedAt);
    PutDateIfSet(o, "created_at", ARefund.CreatedAt);
    PutDateIfSet(o, "updated_at", ARefund.UpdatedAt);
    PutDateIfSet(o, "deleted_at", ARefund.DeletedAt);
    return o;
}

// ---------------------------------------------------------------------------
// JSON text

namespace {

void AppendHex4(std::string& out, uint32_t unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

void AppendCodePoint(std::string& out, char32_t cp) {
    switch (cp) {
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '/':
            out += "\\/";
            return;
        default:
            break;
    }
    if (cp < 32) {
        AppendHex4(out, cp);
    } else if (cp <= 127) {
        out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
        AppendHex4(out, cp);
    } else {
        const uint32_t v = cp - 0x10000;
        AppendHex4(out, 0xD800 + (v >> 10));
        AppendHex4(out, 0xDC00 + (v & 0x3FF));
    }
}

void AppendString(std::string& out, const std::string& s) {
    const size_t start = out.size();
    out += '"';
    // Pure ASCII text (the usual case) in one pass, runs of plain characters
    // appended at once; on the first non-ASCII byte the string is redone code
    // point by code point.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch >= 0x80) {
            out.resize(start);
            out += '"';
            for (char32_t cp : core::Utf8ToCodePoints(s)) AppendCodePoint(out, cp);
            out += '"';
            return;
        }
        if (ch >= 32 && ch != '"' && ch != '\\' && ch != '/') continue;
        out.append(s, run, i - run);
        AppendCodePoint(out, ch);
        run = i + 1;
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

template <class Json>
void AppendValue(std::string& out, const Json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                AppendString(out, it.key());
                out += ':';
                AppendValue(out, it.value());
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                AppendValue(out, e);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::string:
            AppendString(out, v.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<uint64_t>());
            break;
        default:
            // null, booleans, floating-point numbers: the library's own text.
            out += v.dump();
            break;
    }
}

}  // namespace

std::string OrluneJsonToText(const TOrluneJsonValue& AValue) {
    std::string out;
    out.reserve(256);
    AppendValue(out, AValue);
    return out;
}

std::string OrluneJsonToText(const nlohmann::json& AValue) {
    std::string out;
    out.reserve(256);
    AppendValue(out, AValue);
    return out;
}
