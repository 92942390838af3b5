/*
 * Gives the enumerations their text forms, reads and writes ISO 8601 UTC date-times, and encodes
 * each record as the service's input object. Each encoder is a template over its sink, so the same
 * member order and the same left-out values serve both the text writer and the document builder.
 * The ...ToInput functions build one document per record. The WriteInputs overloads append a whole
 * list as one JSON array. OrluneJsonToText writes an existing document again as wire text.
 */
#include "api/Orlune.Types.h"

#include <cctype>

#include "api/Orlune.JsonWriter.h"
#include "core/Quote.h"
#include "core/Text.h"

namespace {

// Index i holds the text of the enumerator whose value is i. The casts in the text-form functions,
// WriteChannel and WriteLocation depend on that order.
constexpr const char* kLocationTypeTexts[] = {"UNKNOWN", "WEB", "POS", "APP", "OTHER"};
constexpr const char* kChannelTexts[] = {"UNKNOWN", "WEB", "POS", "MOBILE_APP", "CUSTOM"};

// yyyy-mm-ddThh:nn:ss.zzzZ into ABuf (24 characters); the length written, 0
// for a year outside 0..9999 (the caller then uses DateTimeToIso).
size_t IsoText(core::TDateTime AValue, char* ABuf) {
    const core::DateTimeParts p = core::DecodeDateTime(AValue);
    if (p.year < 0 || p.year > 9999) return 0;
    // Writes value right-aligned in width digits, zero-padded, by taking decimal digits from the
    // end; year 7 at width 4 gives "0007", and msec 45 at width 3 gives "045".
    auto put = [ABuf](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            ABuf[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, p.year, 4);
    ABuf[4] = '-';
    put(5, p.month, 2);
    ABuf[7] = '-';
    put(8, p.day, 2);
    ABuf[10] = 'T';
    put(11, p.hour, 2);
    ABuf[13] = ':';
    put(14, p.minute, 2);
    ABuf[16] = ':';
    put(17, p.second, 2);
    ABuf[19] = '.';
    put(20, p.msec, 3);
    ABuf[23] = 'Z';
    return 24;
}

// Zero or negative quantities are sent as 1, so an order item's subtotal is never zero or negative
// through its quantity alone.
int32_t QuantityAtLeastOne(int32_t AQuantity) {
    return AQuantity < 1 ? 1 : AQuantity;
}

// --- ISO 8601 reading -------------------------------------------------------

struct IsoCursor {
    // A forward-only cursor over the text. Peek returns '\0' past the end, so Eat fails there
    // instead of reading out of range.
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
        // On failure i and out are left unchanged. Too few characters left or any non-digit fails,
        // so "2O24" does not pass as a year.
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
    // Control characters in the offending text are escaped before they go into the message.
    throw core::EConvertError("Invalid ISO 8601 date-time: \"" + core::EscapeControls(AText) +
                              "\"");
}

}  // namespace

// ---------------------------------------------------------------------------
// Text forms

// A value outside the enumeration has no text form: it reads as "", which the
// encoders send as "OTHER" or "CUSTOM" like the unknown value.
std::string LocationTypeToText(TOrluneLocationType AValue) {
    // A value beyond the table gives "", not an out-of-range read.
    const auto i = static_cast<size_t>(AValue);
    return i < std::size(kLocationTypeTexts) ? kLocationTypeTexts[i] : "";
}

TOrluneLocationType TextToLocationType(std::string_view AText) {
    // The text is upper-cased before the match, so "web" and "Web" both give the value at index 1;
    // any unmatched text gives eltUnknown.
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
    // 0 is the unset value and writes as "", which IsoToDateTime reads back as 0.
    if (AValue == 0) return {};
    char buf[24];
    const size_t n = IsoText(AValue, buf);
    // Years outside 0..9999 don't fit the four-digit layout and go to core::FormatIsoMillisZ
    // instead.
    if (n == 0) return core::FormatIsoMillisZ(AValue);
    return std::string(buf, n);
}

core::TDateTime IsoToDateTime(std::string_view AText) {
    if (AText.empty()) return 0;
    IsoCursor c{AText};
    int y = 0, mo = 0, d = 0, h = 0, n = 0, s = 0;
    int64_t fracMs = 0;
    // Only the extended date form yyyy-mm-dd is accepted, and the date must exist, so month 13 or
    // day 31 in a 30-day month throw.
    if (!c.Digits(4, y) || !c.Eat('-') || !c.Digits(2, mo) || !c.Eat('-') || !c.Digits(2, d))
        NotIso(AText);
    if (!core::IsValidDate(y, mo, d)) NotIso(AText);
    bool hasTime = false;
    // The time is optional; a date alone is midnight UTC, and without a time no zone suffix is
    // allowed, because the check at the end then finds leftover text.
    if (c.Eat('T') || c.Eat('t')) {
        hasTime = true;
        // Seconds may be left out, so "T10:30" reads as 10:30:00.
        if (!c.Digits(2, h) || !c.Eat(':') || !c.Digits(2, n)) NotIso(AText);
        if (c.Eat(':')) {
            if (!c.Digits(2, s)) NotIso(AText);
            if (c.Eat('.') || c.Eat(',')) {
                // Any number of fraction digits; rounded to the millisecond.
                size_t digits = 0;
                // The first fraction digit counts 100 ms, the next 10, then 1, then tenths. So
                // ".1234" gives 123.4 and rounds to 123 ms, while ".9996" gives 999.6, which
                // rounds to 1000 and carries into the next second through the sum below.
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
            // Accepts +hh, +hh:mm and +hhmm. For example "+05:30" gives offsetMin 330, and
            // 10:00+05:30 becomes 04:30 UTC once the offset is subtracted below.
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
    // Any text left after the date, time and zone, such as a second zone or a trailing space, is
    // rejected.
    if (!c.AtEnd()) NotIso(AText);
    // Milliseconds from midnight of the given date, shifted to UTC. For example "T24:00:00Z" gives
    // 86,400,000, which lands on midnight of the next day, and "T00:30-02:00" gives 02:30 UTC on
    // the same date.
    const int64_t ms = ((h * 60LL + n) * 60LL + s) * 1000LL + fracMs - offsetMin * 60000LL;
    const core::TDateTime value = core::IncMilliseconds(core::EncodeDate(y, mo, d), ms);
    // Hour 24 or an offset can carry the date past either end of the
    // calendar, where no text form can hold it any more.
    const int year = core::DecodeDateTime(value).year;
    if (year < 1 || year > 9999) NotIso(AText);
    return value;
}

// ---------------------------------------------------------------------------
// Encoders
//
// Each input object is written once, member by member, into a sink: the
// text writer (wire text, dry-run files) or the document builder (the
// ...ToInput functions). Both take the same calls, so the key order and the
// left-out values are defined in one place.

namespace {

// An empty string leaves the member out entirely, key included.
template <class W>
void WriteTextIfSet(W& AOut, std::string_view AKey, const std::string& AValue) {
    if (AValue.empty()) return;
    AOut.Key(AKey);
    AOut.String(AValue);
}

// Always writes the member, even when the value is empty.
template <class W>
void WriteText(W& AOut, std::string_view AKey, std::string_view AValue) {
    AOut.Key(AKey);
    AOut.String(AValue);
}

// Formats into a stack buffer with no allocation; a year outside 0..9999 falls back to
// DateTimeToIso for its longer form.
template <class W>
void WriteDate(W& AOut, std::string_view AKey, core::TDateTime AValue) {
    AOut.Key(AKey);
    char buf[24];
    const size_t n = IsoText(AValue, buf);
    if (n != 0) {
        AOut.String(std::string_view(buf, n));
    } else {
        AOut.String(DateTimeToIso(AValue));
    }
}

// 0 means unset and leaves the key out.
template <class W>
void WriteDateIfSet(W& AOut, std::string_view AKey, core::TDateTime AValue) {
    if (AValue != 0) WriteDate(AOut, AKey, AValue);
}

// Always written; an empty vector gives [].
template <class W>
void WriteStringArray(W& AOut, std::string_view AKey, const std::vector<std::string>& AValues) {
    AOut.Key(AKey);
    AOut.BeginArray();
    for (const auto& v : AValues) AOut.String(v);
    AOut.EndArray();
}

// Members the service expects that this code never fills are always sent as [].
template <class W>
void WriteEmptyArray(W& AOut, std::string_view AKey) {
    AOut.Key(AKey);
    AOut.BeginArray();
    AOut.EndArray();
}

// An empty currency becomes "USD". The view refers either to the caller's string or to a literal,
// so the caller's string must outlive its use.
std::string_view EffectiveCurrencyView(std::string_view ACurrency) {
    return ACurrency.empty() ? std::string_view("USD") : ACurrency;
}

template <class W>
void WriteMoney(W& AOut, core::Money AAmount, std::string_view ACurrency) {
    AOut.BeginObject();
    AOut.Key("amount");
    AOut.Integer(AAmount.ToCentsHalfEven());
    AOut.Key("precision");
    AOut.Integer(2);
    WriteText(AOut, "currency", EffectiveCurrencyView(ACurrency));
    AOut.EndObject();
}

template <class W>
void WriteMoney(W& AOut, std::string_view AKey, core::Money AAmount, std::string_view ACurrency) {
    AOut.Key(AKey);
    WriteMoney(AOut, AAmount, ACurrency);
}

// Region is sent as "province", and empty parts are left out, so an all-empty address writes as
// {}.
template <class W>
void WriteAddress(W& AOut, const TOrluneAddress& AAddress) {
    AOut.BeginObject();
    WriteTextIfSet(AOut, "address_1", AAddress.Line1);
    WriteTextIfSet(AOut, "address_2", AAddress.Line2);
    WriteTextIfSet(AOut, "city", AAddress.City);
    WriteTextIfSet(AOut, "province", AAddress.Region);
    WriteTextIfSet(AOut, "country", AAddress.Country);
    WriteTextIfSet(AOut, "postal_code", AAddress.PostalCode);
    AOut.EndObject();
}

// eltUnknown's counterpart echUnknown, and any value beyond the table, both become "CUSTOM". The
// same text fills id, type and label.
template <class W>
void WriteChannel(W& AOut, TOrluneChannel AChannel) {
    const auto i = static_cast<size_t>(AChannel);
    const std::string_view text =
        (AChannel == echUnknown || i >= std::size(kChannelTexts)) ? "CUSTOM" : kChannelTexts[i];
    AOut.BeginObject();
    WriteText(AOut, "id", text);
    WriteText(AOut, "type", text);
    WriteText(AOut, "label", text);
    AOut.EndObject();
}

// Only the first email, the first phone and the first address are sent. ParseCustomer leaves
// EmailMarketingStatus, SmsMarketingStatus and Addresses at their defaults, so a record read from
// the service writes none of those members.
template <class W>
void WriteCustomer(W& AOut, const TOrluneCustomer& ACustomer) {
    AOut.BeginObject();
    WriteText(AOut, "id", ACustomer.Id);
    WriteStringArray(AOut, "tags", ACustomer.Tags);
    WriteEmptyArray(AOut, "custom_fields");
    WriteTextIfSet(AOut, "first_name", ACustomer.FirstName);
    WriteTextIfSet(AOut, "last_name", ACustomer.LastName);
    if (!ACustomer.Emails.empty()) WriteTextIfSet(AOut, "email_address", ACustomer.Emails.front());
    if (!ACustomer.Phones.empty()) WriteTextIfSet(AOut, "phone_number", ACustomer.Phones.front());
    WriteTextIfSet(AOut, "email_marketing_subscription_status", ACustomer.EmailMarketingStatus);
    WriteTextIfSet(AOut, "sms_marketing_subscription_status", ACustomer.SmsMarketingStatus);
    if (!ACustomer.Addresses.empty()) {
        AOut.Key("default_address");
        WriteAddress(AOut, ACustomer.Addresses.front());
    }
    WriteDateIfSet(AOut, "created_at", ACustomer.CreatedAt);
    WriteDateIfSet(AOut, "updated_at", ACustomer.UpdatedAt);
    WriteDateIfSet(AOut, "deleted_at", ACustomer.DeletedAt);
    AOut.EndObject();
}

// The description goes out as description_html; available_for_sale is always written, and type and
// media are always [].
template <class W>
void WriteProduct(W& AOut, const TOrluneProduct& AProduct) {
    AOut.BeginObject();
    WriteText(AOut, "id", AProduct.Id);
    WriteText(AOut, "title", AProduct.Title);
    AOut.Key("available_for_sale");
    AOut.Boolean(AProduct.Available);
    WriteStringArray(AOut, "tags", AProduct.Tags);
    WriteEmptyArray(AOut, "type");
    WriteEmptyArray(AOut, "media");
    WriteTextIfSet(AOut, "description_html", AProduct.Description);
    WriteTextIfSet(AOut, "sku", AProduct.Sku);
    WriteTextIfSet(AOut, "vendor", AProduct.Vendor);
    WriteTextIfSet(AOut, "slug", AProduct.Slug);
    WriteDateIfSet(AOut, "created_at", AProduct.CreatedAt);
    WriteDateIfSet(AOut, "updated_at", AProduct.UpdatedAt);
    AOut.EndObject();
}

// compare_at_price is written only when HasCompareAtPrice is set. Both prices use the variant's
// currency, or "USD" when it is empty. The options member is always [].
template <class W>
void WriteVariant(W& AOut, const TOrluneVariant& AVariant) {
    AOut.BeginObject();
    WriteText(AOut, "id", AVariant.Id);
    WriteText(AOut, "product_id", AVariant.ProductId);
    WriteText(AOut, "title", AVariant.Title);
    WriteMoney(AOut, "current_price", AVariant.CurrentPrice, AVariant.Currency);
    if (AVariant.HasCompareAtPrice)
        WriteMoney(AOut, "compare_at_price", AVariant.CompareAtPrice, AVariant.Currency);
    WriteStringArray(AOut, "tags", AVariant.Tags);
    WriteEmptyArray(AOut, "type");
    WriteEmptyArray(AOut, "options");
    WriteTextIfSet(AOut, "sku", AVariant.Sku);
    WriteTextIfSet(AOut, "barcode", AVariant.Barcode);
    WriteDateIfSet(AOut, "created_at", AVariant.CreatedAt);
    WriteDateIfSet(AOut, "updated_at", AVariant.UpdatedAt);
    AOut.EndObject();
}

// The order's currency, defaulted once here, is repeated in every amount. number falls back to Id
// when OrderNumber is empty. An unset processed_at is filled with core::NowUtc() at write time, so
// two writes of the same record can differ there.
template <class W>
void WriteOrder(W& AOut, const TOrlunePurchase& APurchase) {
    const std::string_view c = EffectiveCurrencyView(APurchase.Currency);
    AOut.BeginObject();
    WriteText(AOut, "id", APurchase.Id);
    WriteText(AOut, "location_id", APurchase.LocationId);
    WriteText(AOut, "currency", c);
    WriteText(AOut, "number", APurchase.OrderNumber.empty() ? APurchase.Id : APurchase.OrderNumber);
    AOut.Key("channel");
    WriteChannel(AOut, APurchase.Channel);
    WriteEmptyArray(AOut, "discount_codes");
    WriteEmptyArray(AOut, "tags");
    WriteEmptyArray(AOut, "fulfillments_lines");
    WriteMoney(AOut, "subtotal_amount", APurchase.Subtotal, c);
    WriteMoney(AOut, "total_discount_amount", APurchase.Discount, c);
    WriteMoney(AOut, "total_tax_amount", APurchase.Tax, c);
    WriteMoney(AOut, "total_shipping_amount", APurchase.Shipping, c);
    WriteMoney(AOut, "total_amount", APurchase.Total, c);
    WriteDate(AOut, "processed_at",
              APurchase.ProcessedAt != 0 ? APurchase.ProcessedAt : core::NowUtc());
    WriteTextIfSet(AOut, "customer_id", APurchase.CustomerId);
    WriteTextIfSet(AOut, "processed_by_user_id", APurchase.ProcessedByUserId);
    WriteStringArray(AOut, "assisted_by_user_ids", APurchase.AssistedByUserIds);
    // cancelled_at needs both the flag and a non-zero date.
    if (APurchase.HasCancelledAt) WriteDateIfSet(AOut, "cancelled_at", APurchase.CancelledAt);
    WriteDateIfSet(AOut, "created_at", APurchase.CreatedAt);
    WriteDateIfSet(AOut, "updated_at", APurchase.UpdatedAt);
    AOut.EndObject();
}

template <class W>
void WriteOrderItem(W& AOut, const TOrluneLineItem& ALineItem) {
    const std::string_view c = EffectiveCurrencyView(ALineItem.Currency);
    // Example: a raw price of 1,999 units and quantity 0 (raised to 1) give a subtotal of 1,999
    // raw units. A quantity of 3 would give 5,997.
    const int32_t q = QuantityAtLeastOne(ALineItem.Quantity);
    // q times the unit price, exact in fixed point. A product beyond the
    // range of the amount is refused rather than sent wrapped around.
    int64_t subtotal = 0;
    // The check runs before BeginObject, so a refused item throws without leaving a half-written
    // object in the text writer's output.
    if (__builtin_mul_overflow(ALineItem.Price.Raw(), static_cast<int64_t>(q), &subtotal))
        throw core::EConvertError("Order item " + core::EscapeControls(ALineItem.Id) +
                                  ": subtotal out of range (quantity " + std::to_string(q) + ")");
    AOut.BeginObject();
    WriteText(AOut, "id", ALineItem.Id);
    WriteText(AOut, "order_id", ALineItem.OrderId);
    AOut.Key("quantity");
    AOut.Integer(q);
    WriteMoney(AOut, "subtotal_amount", core::Money::FromRaw(subtotal), c);
    // Item-level discount and tax are always sent as zero amounts in the order's currency.
    WriteMoney(AOut, "total_discount_amount", core::Money(), c);
    WriteMoney(AOut, "total_tax_amount", core::Money(), c);
    WriteTextIfSet(AOut, "title", ALineItem.Title);
    WriteTextIfSet(AOut, "vendor", ALineItem.Vendor);
    WriteTextIfSet(AOut, "sku", ALineItem.Sku);
    WriteTextIfSet(AOut, "product_id", ALineItem.ProductId);
    WriteTextIfSet(AOut, "product_variant_id", ALineItem.VariantId);
    AOut.EndObject();
}

// eltUnknown and values beyond the table are sent as "OTHER". The address object is always
// present, possibly as {}.
template <class W>
void WriteLocation(W& AOut, const TOrluneLocation& ALocation) {
    const auto i = static_cast<size_t>(ALocation.LocationType);
    const std::string_view type =
        (ALocation.LocationType == eltUnknown || i >= std::size(kLocationTypeTexts))
            ? "OTHER"
            : kLocationTypeTexts[i];
    AOut.BeginObject();
    WriteText(AOut, "id", ALocation.Id);
    WriteText(AOut, "name", ALocation.Name);
    WriteText(AOut, "type", type);
    AOut.Key("address");
    WriteAddress(AOut, ALocation.Address);
    WriteDateIfSet(AOut, "created_at", ALocation.CreatedAt);
    WriteDateIfSet(AOut, "updated_at", ALocation.UpdatedAt);
    WriteDateIfSet(AOut, "deleted_at", ALocation.DeletedAt);
    AOut.EndObject();
}

template <class W>
void WriteUser(W& AOut, const TOrluneStaff& AUser) {
    AOut.BeginObject();
    WriteText(AOut, "id", AUser.Id);
    WriteTextIfSet(AOut, "first_name", AUser.FirstName);
    WriteTextIfSet(AOut, "last_name", AUser.LastName);
    WriteTextIfSet(AOut, "email_address", AUser.Email);
    WriteTextIfSet(AOut, "phone_number", AUser.Phone);
    WriteDateIfSet(AOut, "created_at", AUser.CreatedAt);
    WriteDateIfSet(AOut, "updated_at", AUser.UpdatedAt);
    WriteDateIfSet(AOut, "deleted_at", AUser.DeletedAt);
    AOut.EndObject();
}

// original_order_id is always sent even when empty, and the quantity is raised to at least 1 as
// for order items.
template <class W>
void WriteRefund(W& AOut, const TOrluneRefund& ARefund) {
    const std::string_view c = EffectiveCurrencyView(ARefund.Currency);
    AOut.BeginObject();
    WriteText(AOut, "id", ARefund.Id);
    WriteText(AOut, "original_order_id", ARefund.OriginalOrderId);
    WriteTextIfSet(AOut, "original_order_item_id", ARefund.OriginalOrderItemId);
    WriteTextIfSet(AOut, "product_id", ARefund.ProductId);
    WriteTextIfSet(AOut, "product_variant_id", ARefund.ProductVariantId);
    AOut.Key("quantity");
    AOut.Integer(QuantityAtLeastOne(ARefund.Quantity));
    WriteMoney(AOut, "subtotal_amount", ARefund.SubtotalAmount, c);
    WriteMoney(AOut, "total_tax_amount", ARefund.TotalTaxAmount, c);
    WriteDateIfSet(AOut, "processed_at", ARefund.ProcessedAt);
    WriteDateIfSet(AOut, "created_at", ARefund.CreatedAt);
    WriteDateIfSet(AOut, "updated_at", ARefund.UpdatedAt);
    WriteDateIfSet(AOut, "deleted_at", ARefund.DeletedAt);
    AOut.EndObject();
}

// One record through the document builder.
template <class Record, class Fn>
TOrluneJsonValue Build(const Record& ARecord, Fn AWrite) {
    // A fresh builder per record; Take moves the finished root out, so the builder is not used
    // again.
    TOrluneJsonBuilder builder;
    AWrite(builder, ARecord);
    return builder.Take();
}

// A list as one array through the text writer.
template <class Record, class Fn>
void WriteList(TOrluneJsonWriter& AOut, const std::vector<Record>& ARows, Fn AWrite) {
    // The writer's comma state separates the rows, so each row encoder only opens and closes its
    // own object.
    AOut.BeginArray();
    for (const auto& row : ARows) AWrite(AOut, row);
    AOut.EndArray();
}

}  // namespace

// The money object is built directly, with no key around it, as the document's root.
TOrluneJsonValue MoneyToInput(core::Money AAmount, std::string_view ACurrency) {
    TOrluneJsonBuilder builder;
    WriteMoney(builder, AAmount, ACurrency);
    return builder.Take();
}

TOrluneJsonValue AddressToInput(const TOrluneAddress& AAddress) {
    return Build(AAddress, WriteAddress<TOrluneJsonBuilder>);
}

TOrluneJsonValue ChannelToInput(TOrluneChannel AChannel) {
    TOrluneJsonBuilder builder;
    WriteChannel(builder, AChannel);
    return builder.Take();
}

TOrluneJsonValue CustomerToInput(const TOrluneCustomer& ACustomer) {
    return Build(ACustomer, WriteCustomer<TOrluneJsonBuilder>);
}

TOrluneJsonValue ProductToInput(const TOrluneProduct& AProduct) {
    return Build(AProduct, WriteProduct<TOrluneJsonBuilder>);
}

TOrluneJsonValue VariantToInput(const TOrluneVariant& AVariant) {
    return Build(AVariant, WriteVariant<TOrluneJsonBuilder>);
}

TOrluneJsonValue OrderToInput(const TOrlunePurchase& APurchase) {
    return Build(APurchase, WriteOrder<TOrluneJsonBuilder>);
}

TOrluneJsonValue OrderItemToInput(const TOrluneLineItem& ALineItem) {
    return Build(ALineItem, WriteOrderItem<TOrluneJsonBuilder>);
}

TOrluneJsonValue LocationToInput(const TOrluneLocation& ALocation) {
    return Build(ALocation, WriteLocation<TOrluneJsonBuilder>);
}

TOrluneJsonValue UserToInput(const TOrluneStaff& AUser) {
    return Build(AUser, WriteUser<TOrluneJsonBuilder>);
}

TOrluneJsonValue RefundToInput(const TOrluneRefund& ARefund) {
    return Build(ARefund, WriteRefund<TOrluneJsonBuilder>);
}

// Appends one JSON array to the writer's output; because separation is handled by the writer, the
// array may follow a Key or stand alone.
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneCustomer>& ARows) {
    WriteList(AOut, ARows, WriteCustomer<TOrluneJsonWriter>);
}

void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneProduct>& ARows) {
    WriteList(AOut, ARows, WriteProduct<TOrluneJsonWriter>);
}

void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneVariant>& ARows) {
    WriteList(AOut, ARows, WriteVariant<TOrluneJsonWriter>);
}

void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrlunePurchase>& ARows) {
    WriteList(AOut, ARows, WriteOrder<TOrluneJsonWriter>);
}

void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneLineItem>& ARows) {
    WriteList(AOut, ARows, WriteOrderItem<TOrluneJsonWriter>);
}

void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneLocation>& ARows) {
    WriteList(AOut, ARows, WriteLocation<TOrluneJsonWriter>);
}

void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneStaff>& ARows) {
    WriteList(AOut, ARows, WriteUser<TOrluneJsonWriter>);
}

void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneRefund>& ARows) {
    WriteList(AOut, ARows, WriteRefund<TOrluneJsonWriter>);
}

// ---------------------------------------------------------------------------
// JSON text

namespace {

// Walks a document and writes it again through the writer, so the writer's style governs the
// escaping. Objects come out in the document's own iteration order: insertion order for
// ordered_json, key order for nlohmann::json. Signed and unsigned integers are kept apart, so a
// uint64 above INT64_MAX keeps its value.
template <class Json>
void WriteValue(TOrluneJsonWriter& AOut, const Json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object:
            AOut.BeginObject();
            for (auto it = v.begin(); it != v.end(); ++it) {
                AOut.Key(it.key());
                WriteValue(AOut, it.value());
            }
            AOut.EndObject();
            break;
        case nlohmann::json::value_t::array:
            AOut.BeginArray();
            for (const auto& e : v) WriteValue(AOut, e);
            AOut.EndArray();
            break;
        case nlohmann::json::value_t::string:
            AOut.String(v.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::number_integer:
            AOut.Integer(v.template get<int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            AOut.Unsigned(v.template get<uint64_t>());
            break;
        default:
            // null, booleans, floating-point numbers: the library's own text.
            AOut.Raw(v.dump());
            break;
    }
}

}  // namespace

std::string OrluneJsonToText(const TOrluneJsonValue& AValue) {
    std::string out;
    out.reserve(256);
    // Wire style: the text is pure ASCII, with "/" and every non-ASCII character escaped.
    TOrluneJsonWriter writer(out, TOrluneJsonWriter::TStyle::jsWire);
    WriteValue(writer, AValue);
    return out;
}

std::string OrluneJsonToText(const nlohmann::json& AValue) {
    std::string out;
    out.reserve(256);
    // Same as the ordered overload, except that nlohmann::json objects keep their keys sorted, so
    // members come out in key order.
    TOrluneJsonWriter writer(out, TOrluneJsonWriter::TStyle::jsWire);
    WriteValue(writer, AValue);
    return out;
}
