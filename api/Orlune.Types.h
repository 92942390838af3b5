// The value types the connector exchanges with the Orlune cloud service, their
// text forms, the date-text conversions, the client's exception family and the
// input encoders that turn each record into the GraphQL input object of its
// bulk upsert. Filled by the sync passes, collected by the batch accumulator,
// encoded by the operations (live) and by the dry-run flush (files).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "core/Money.h"

// JSON objects whose members keep their insertion order (the wire order).
using TOrluneJsonValue = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Exceptions of the cloud client. All carry only a message.

using TOrluneExceptionBase = core::Exception;
ORLUNE_DECLARE_EXCEPTION(EOrluneError, TOrluneExceptionBase);
// No API key; HTTP 401 or 403.
ORLUNE_DECLARE_EXCEPTION(EOrluneAuthError, EOrluneError);
// HTTP 429 after the retries are used up.
ORLUNE_DECLARE_EXCEPTION(EOrluneRateLimitError, EOrluneError);
// A 200 answer that is not a JSON object or that carries GraphQL errors.
ORLUNE_DECLARE_EXCEPTION(EOrluneGraphQLError, EOrluneError);
// GraphQL errors that mention complexity.
ORLUNE_DECLARE_EXCEPTION(EOrluneComplexityError, EOrluneGraphQLError);
// A list of GraphQL errors that do not mention complexity: the service read
// the request and refused its input, which may be the fault of some of the
// records sent rather than of the whole request. Named as its parent class
// in log lines.
class EOrluneRefusedError : public EOrluneGraphQLError {
  public:
    using EOrluneGraphQLError::EOrluneGraphQLError;
};
// The post itself failed, or any HTTP status other than 200, 401, 403, 429.
ORLUNE_DECLARE_EXCEPTION(EOrluneTransportError, EOrluneError);
// The post got no HTTP answer at all (connection refused, name not resolved,
// time-out, connection dropped): the endpoint is unreachable, not merely
// refusing one request. Named as its parent class in log lines.
class EOrluneNoAnswerError : public EOrluneTransportError {
  public:
    using EOrluneTransportError::EOrluneTransportError;
};

// ---------------------------------------------------------------------------
// Enumerations

enum TOrluneLocationType : uint8_t { eltUnknown, eltWeb, eltPos, eltApp, eltOther };
enum TOrluneChannel : uint8_t { echUnknown, echWeb, echPos, echMobileApp, echCustom };

// ---------------------------------------------------------------------------
// Records. Date-times are core::TDateTime (0 = not set, no zone held);
// money is core::Money (four decimals).

struct TOrluneAddress {
    std::string Line1;
    std::string Line2;
    std::string City;
    std::string Region;
    std::string PostalCode;
    std::string Country;
};

struct TOrluneOptionPair {
    std::string Key;
    std::string Value;
};

struct TOrluneCustomer {
    std::string Id;
    std::string FirstName;
    std::string LastName;
    std::string Birthday;
    std::vector<std::string> Emails;
    std::vector<std::string> Phones;
    std::vector<std::string> Tags;
    std::vector<TOrluneAddress> Addresses;
    core::TDateTime EmailMarketingConsentAt = 0;
    core::TDateTime SmsMarketingConsentAt = 0;
    std::string EmailMarketingStatus;
    std::string SmsMarketingStatus;
    core::TDateTime CreatedAt = 0;
    core::TDateTime UpdatedAt = 0;
    core::TDateTime DeletedAt = 0;
};

struct TOrluneStaff {
    std::string Id;
    std::string FirstName;
    std::string LastName;
    std::string Email;
    std::string Phone;
    core::TDateTime CreatedAt = 0;
    core::TDateTime UpdatedAt = 0;
    core::TDateTime DeletedAt = 0;
};

struct TOrluneLocation {
    std::string Id;
    std::string Name;
    TOrluneLocationType LocationType = eltUnknown;
    TOrluneAddress Address;
    core::TDateTime CreatedAt = 0;
    core::TDateTime UpdatedAt = 0;
    core::TDateTime DeletedAt = 0;
};

struct TOrluneProduct {
    std::string Id;
    std::string Title;
    std::string Description;
    std::string Vendor;
    std::string Sku;
    std::string Slug;
    bool Available = false;
    std::vector<std::string> Tags;
    std::vector<std::string> ImageUrls;
    core::TDateTime CreatedAt = 0;
    core::TDateTime UpdatedAt = 0;
};

struct TOrluneVariant {
    std::string Id;
    std::string ProductId;
    std::string Title;
    std::string Barcode;
    std::string Sku;
    std::string VariantType;
    std::string Currency;
    std::vector<std::string> Tags;
    std::array<TOrluneOptionPair, 5> Options;
    core::Money CurrentPrice;
    core::Money CompareAtPrice;
    bool HasCompareAtPrice = false;
    core::TDateTime CreatedAt = 0;
    core::TDateTime UpdatedAt = 0;
};

struct TOrluneLineItem {
    std::string Id;
    std::string OrderId;
    std::string ProductId;
    std::string VariantId;
    std::string Sku;
    std::string Title;
    std::string Vendor;
    std::string Currency;
    int32_t Quantity = 0;
    core::Money Price;  // unit price
};

struct TOrlunePurchase {
    std::string Id;
    std::string OrderNumber;
    std::string LocationId;
    std::string CustomerId;
    std::string Currency;
    std::string ProcessedByUserId;
    std::vector<std::string> AssistedByUserIds;
    std::vector<std::string> StaffIds;
    TOrluneChannel Channel = echUnknown;
    core::Money Subtotal;
    core::Money Discount;
    core::Money Tax;
    core::Money Shipping;
    core::Money Total;
    core::TDateTime ProcessedAt = 0;
    core::TDateTime CancelledAt = 0;
    bool HasCancelledAt = false;
    core::TDateTime CreatedAt = 0;
    core::TDateTime UpdatedAt = 0;
    std::vector<TOrluneLineItem> LineItems;
};

struct TOrluneRefund {
    std::string Id;
    std::string OriginalOrderId;
    std::string OriginalOrderItemId;
    std::string ProductId;
    std::string ProductVariantId;
    std::string Currency;
    int32_t Quantity = 0;
    core::Money SubtotalAmount;
    core::Money TotalTaxAmount;
    core::TDateTime ProcessedAt = 0;
    core::TDateTime CreatedAt = 0;
    core::TDateTime UpdatedAt = 0;
    core::TDateTime DeletedAt = 0;
};

// ---------------------------------------------------------------------------
// Text forms

// "UNKNOWN", "WEB", "POS", "APP", "OTHER"; "" for a value outside the list.
std::string LocationTypeToText(TOrluneLocationType AValue);
// The value whose text equals the upper-cased input; eltUnknown when none does.
TOrluneLocationType TextToLocationType(std::string_view AText);
// "UNKNOWN", "WEB", "POS", "MOBILE_APP", "CUSTOM"; "" for a value outside the list.
std::string ChannelToText(TOrluneChannel AValue);
// The value whose text equals the upper-cased input; echUnknown when none does.
TOrluneChannel TextToChannel(std::string_view AText);

// "" for 0; otherwise the value taken as UTC, "yyyy-mm-ddThh:nn:ss.zzzZ".
std::string DateTimeToIso(core::TDateTime AValue);
// 0 for ""; otherwise an ISO 8601 date with an optional time part (fraction
// and zone designator optional), converted to UTC; hour 24 rolls to the next
// day and second 60 to the next minute. Raises core::EConvertError for a
// non-empty text that is not ISO 8601.
core::TDateTime IsoToDateTime(std::string_view AText);

// ---------------------------------------------------------------------------
// Input encoders. Keys are written in the wire order; no value is ever null.

// {"amount": hundredths rounded half to even, "precision": 2, "currency": code or "USD"}.
TOrluneJsonValue MoneyToInput(core::Money AAmount, std::string_view ACurrency);
// Only the set members: address_1, address_2, city, province, country, postal_code.
TOrluneJsonValue AddressToInput(const TOrluneAddress& AAddress);
// {"id", "type", "label"} all set to the channel's text; echUnknown becomes "CUSTOM".
TOrluneJsonValue ChannelToInput(TOrluneChannel AChannel);

TOrluneJsonValue CustomerToInput(const TOrluneCustomer& ACustomer);
TOrluneJsonValue ProductToInput(const TOrluneProduct& AProduct);
TOrluneJsonValue VariantToInput(const TOrluneVariant& AVariant);
// "processed_at" falls back to the current UTC time when ProcessedAt is 0.
TOrluneJsonValue OrderToInput(const TOrlunePurchase& APurchase);
TOrluneJsonValue OrderItemToInput(const TOrluneLineItem& ALineItem);
TOrluneJsonValue LocationToInput(const TOrluneLocation& ALocation);
TOrluneJsonValue UserToInput(const TOrluneStaff& AUser);
TOrluneJsonValue RefundToInput(const TOrluneRefund& ARefund);

// The same input objects written straight as text, a whole list as one JSON
// array: the bulk upserts' variables and the dry-run files (the writer's
// style picks the wire text or the files' text). Raise as the encoders above
// do; the text written so far is then incomplete.
class TOrluneJsonWriter;
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneCustomer>& ARows);
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneProduct>& ARows);
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneVariant>& ARows);
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrlunePurchase>& ARows);
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneLineItem>& ARows);
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneLocation>& ARows);
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneStaff>& ARows);
void WriteInputs(TOrluneJsonWriter& AOut, const std::vector<TOrluneRefund>& ARows);

// ---------------------------------------------------------------------------
// JSON text

// Compact JSON text as the service receives it: pure ASCII, every character
// below 32 or above 127 written as \uXXXX (upper-case hex, UTF-16 code units,
// surrogate pairs above U+FFFF), the short escapes \b \t \n \f \r \" \\ and
// "/" written as "\/". Invalid UTF-8 in a string becomes U+FFFD.
std::string OrluneJsonToText(const TOrluneJsonValue& AValue);
std::string OrluneJsonToText(const nlohmann::json& AValue);
