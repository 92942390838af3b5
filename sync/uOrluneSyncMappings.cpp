/*
 * Each public function turns the current row of one Retail Pro query into one cloud record,
 * reading columns through the row helpers. Empty names and titles are filled from fallback
 * columns, and ids are built from joined numbers. The helpers above round four-decimal Money
 * values, put an address together from six columns and fall back to a passed default currency. The
 * functions keep no state of their own between calls.
 */
#include "sync/uOrluneSyncMappings.h"

#include <limits>
#include <utility>

#include "core/Text.h"
#include "sync/uOrluneBatchAccumulator.h"

namespace {

// The whole-unit value of a four-decimal amount, halves to even.
int64_t RoundToUnits(core::Money AValue) {
    // Raw() holds the amount times 10000, so dividing by 10000 leaves whole units: raw 25000 (2.5)
    // gives 2 and raw 35000 (3.5) gives 4.
    return core::DivRoundHalfEven(AValue.Raw(), 10000);
}

// |A * B| exact to four decimals, the fifth and further rounded half to even.
core::Money AbsProduct(core::Money A, core::Money B) {
#if defined(__SIZEOF_INT128__)
    // Two four-decimal raws multiply into an eight-decimal value, which fits in 128 bits; dividing
    // by 10000 brings it back to four decimals. For example, qty -2.0000 (raw -20000) times price
    // 1.2345 (raw 12345) is -246900000; made positive, it gives quotient 24690 (2.4690) and rest
    // 0.
    __int128 product = static_cast<__int128>(A.Raw()) * B.Raw();
    if (product < 0) product = -product;
    __int128 quotient = product / 10000;
    __int128 rest = product % 10000;
    // The rest is the dropped digits scaled to 0..9999. Above 5000 rounds up, and exactly 5000
    // rounds up only from an odd quotient, so quotient 3 with rest 5000 becomes 4 while quotient 2
    // with rest 5000 stays 2.
    if (rest > 5000 || (rest == 5000 && (quotient % 2) != 0)) ++quotient;
    // A rounded value above what Money stores is refused with EConvertError rather than cut down
    // by the cast.
    if (quotient > std::numeric_limits<int64_t>::max()) {
        throw core::EConvertError("Amount out of range");
    }
    return core::Money::FromRaw(static_cast<int64_t>(quotient));
#else
    // Without 128-bit integers, the product is scaled and made positive in long double, then
    // rounded half to even through double.
    long double product = static_cast<long double>(A.Raw()) * B.Raw() / 10000.0L;
    if (product < 0) product = -product;
    return core::Money::FromRaw(core::RoundHalfEven(static_cast<double>(product)));
#endif
}

// In this mapping address3 is the city, address4 the region, address5 the country and zip the
// postal code.
TOrluneAddress AddressOfRow(const TOrluneRowReader& ARow) {
    TOrluneAddress address;
    address.Line1 = RowText(ARow, "address1");
    address.Line2 = RowText(ARow, "address2");
    address.City = RowText(ARow, "address3");
    address.Region = RowText(ARow, "address4");
    address.PostalCode = RowText(ARow, "zip");
    address.Country = RowText(ARow, "address5");
    return address;
}

std::string CurrencyOfRow(const TOrluneRowReader& ARow, std::string_view ADefault) {
    std::string currency = RowText(ARow, "currency_abbr");
    if (currency.empty()) currency = ADefault;
    return currency;
}

}  // namespace

// For example, 0.4 rounds to 0 and is raised to 1, and 2.5 rounds to 2. -3 is also raised to 1,
// which is why refunds pass the absolute quantity. Anything above the int32 range is clamped to
// its maximum.
int32_t RoundQuantity(core::Money AQty) {
    int64_t units = RoundToUnits(AQty);
    if (units < 1) return 1;
    if (units > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(units);
}

// The id joins the subsidiary and store numbers. The name falls back from store_name to store_code
// to the id. CreatedAt copies modified_date because no creation column is read, and an inactive
// store is marked deleted at its modified_date.
TOrluneLocation MapStoreRow(const TOrluneRowReader& ARow) {
    TOrluneLocation location;
    location.Id = JoinIds(RowInteger(ARow, "sbs_no"), RowInteger(ARow, "store_no"));
    location.Name = RowText(ARow, "store_name");
    if (location.Name.empty()) location.Name = RowText(ARow, "store_code");
    if (location.Name.empty()) location.Name = location.Id;
    location.LocationType = RowFlag(ARow, "web_store") ? eltWeb : eltPos;
    location.Address = AddressOfRow(ARow);
    location.UpdatedAt = RowDateTime(ARow, "modified_date");
    location.CreatedAt = location.UpdatedAt;
    location.DeletedAt = RowFlag(ARow, "active") ? 0 : location.UpdatedAt;
    return location;
}

// For example, "  Ann  Marie Lee " trims to "Ann  Marie Lee" and splits at the blank after Ann,
// giving first "Ann" and, after trimming, last "Marie Lee". An empty name leaves both empty.
void SplitFullName(std::string_view AFullName, std::string& AFirst, std::string& ALast) {
    std::string name = core::Trim(AFullName);
    size_t blank = name.find(' ');
    if (blank == std::string::npos) {
        AFirst.clear();
        ALast = name;
        return;
    }
    AFirst = core::Trim(std::string_view(name).substr(0, blank));
    ALast = core::Trim(std::string_view(name).substr(blank + 1));
}

// The name comes from rpro_full_name, else from empl_name. A name with no last part takes the
// joined id as last name. DeletedAt is set to 0 here, so this mapping marks no employee deleted.
TOrluneStaff MapEmployeeRow(const TOrluneRowReader& ARow) {
    TOrluneStaff staff;
    staff.Id = JoinIds(RowInteger(ARow, "sbs_no"), RowInteger(ARow, "empl_id"));
    std::string fullName = RowText(ARow, "rpro_full_name");
    if (fullName.empty()) fullName = RowText(ARow, "empl_name");
    SplitFullName(fullName, staff.FirstName, staff.LastName);
    if (staff.LastName.empty()) staff.LastName = staff.Id;
    staff.Email = RowText(ARow, "cust_email");
    staff.Phone = NormalizePhone(RowText(ARow, "cust_phone"), "+1");
    staff.CreatedAt = RowDateTime(ARow, "hire_date");
    staff.UpdatedAt = RowDateTime(ARow, "modified_date");
    staff.DeletedAt = 0;
    return staff;
}

// The email and phone lists get an entry only for a non-empty column. The address is attached only
// when its first line, city or postal code is set, so a row with only region or country gets no
// address.
TOrluneCustomer MapCustomerRow(const TOrluneRowReader& ARow) {
    TOrluneCustomer customer;
    customer.Id = RowText(ARow, "cust_sid");
    customer.FirstName = RowText(ARow, "first_name");
    customer.LastName = RowText(ARow, "last_name");
    std::string email = RowText(ARow, "email_addr");
    if (!email.empty()) customer.Emails.push_back(std::move(email));
    std::string phone = RowText(ARow, "phone1");
    if (!phone.empty()) customer.Phones.push_back(std::move(phone));
    customer.EmailMarketingStatus = SubscriptionStatus(RowFlag(ARow, "allow_email"));
    customer.SmsMarketingStatus = SubscriptionStatus(RowFlag(ARow, "allow_phone"));
    customer.CreatedAt = RowDateTime(ARow, "created_date");
    customer.UpdatedAt = RowDateTime(ARow, "modified_date");
    customer.DeletedAt = RowFlag(ARow, "active") ? 0 : customer.UpdatedAt;
    TOrluneAddress address = AddressOfRow(ARow);
    if (!address.Line1.empty() || !address.City.empty() || !address.PostalCode.empty()) {
        customer.Addresses.push_back(std::move(address));
    }
    return customer;
}

TOrluneProduct MapStyleRow(const TOrluneRowReader& ARow) {
    TOrluneProduct product;
    product.Id = RowText(ARow, "style_sid");
    product.Title = RowText(ARow, "title");
    if (product.Title.empty()) product.Title = RowText(ARow, "style_code");
    if (product.Title.empty()) product.Title = "Style " + product.Id;
    product.Vendor = RowText(ARow, "vendor");
    std::string dcs = RowText(ARow, "dcs");
    if (!dcs.empty()) product.Description = "DCS: " + dcs;
    product.Available = RowFlag(ARow, "active_any");
    product.UpdatedAt = RowDateTime(ARow, "modified_date");
    product.CreatedAt = product.UpdatedAt;
    return product;
}

TOrluneVariant MapItemRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    TOrluneVariant variant;
    variant.Id = RowText(ARow, "item_sid");
    std::string styleSid = RowText(ARow, "style_sid");
    // Ordinal comparison: not empty, not "0", not starting below "0" ("-1").
    variant.ProductId = styleSid.compare("0") > 0 ? styleSid : variant.Id;
    variant.Title = RowText(ARow, "description1");
    if (variant.Title.empty()) variant.Title = RowText(ARow, "alu");
    if (variant.Title.empty()) variant.Title = variant.Id;
    variant.Sku = RowText(ARow, "alu");
    variant.Barcode = RowText(ARow, "local_upc");
    variant.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    variant.CurrentPrice = RowCurrency(ARow, "price");
    // Options are packed from slot 0. With no attr, the size lands in slot 0; with both, the
    // attribute takes slot 0 and the size slot 1.
    int slot = 0;
    std::string attr = RowText(ARow, "attr");
    if (!attr.empty()) variant.Options[slot++] = {"Attribute", std::move(attr)};
    std::string size = RowText(ARow, "siz");
    if (!size.empty()) variant.Options[slot++] = {"Size", std::move(size)};
    variant.UpdatedAt = RowDateTime(ARow, "modified_date");
    variant.CreatedAt = RowDateTime(ARow, "created_date");
    if (variant.CreatedAt == 0) variant.CreatedAt = variant.UpdatedAt;
    return variant;
}

// The cashier becomes the processing user. Each clerk column above 0 that differs from the cashier
// adds an assisting user, and every id is joined with the subsidiary number.
TOrlunePurchase MapInvoiceRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    static constexpr const char* ClerkColumns[] = {"clerk_id", "clerk_id2", "clerk_id3",
                                                   "clerk_id4", "clerk_id5"};
    TOrlunePurchase purchase;
    purchase.Id = RowText(ARow, "invc_sid");
    purchase.OrderNumber = std::to_string(RowInteger(ARow, "invc_no"));
    int64_t sbsNo = RowInteger(ARow, "sbs_no");
    purchase.LocationId = JoinIds(sbsNo, RowInteger(ARow, "store_no"));
    purchase.CustomerId = RowText(ARow, "cust_sid");
    purchase.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    int64_t cashier = RowInteger(ARow, "cashier_id");
    if (cashier > 0) purchase.ProcessedByUserId = JoinIds(sbsNo, cashier);
    for (const char* column : ClerkColumns) {
        int64_t clerk = RowInteger(ARow, column);
        if (clerk > 0 && clerk != cashier)
            purchase.AssistedByUserIds.push_back(JoinIds(sbsNo, clerk));
    }
    purchase.Channel = RowFlag(ARow, "web_store") ? echWeb : echPos;
    purchase.Subtotal = RowCurrency(ARow, "subtotal_amt");
    purchase.Discount = RowCurrency(ARow, "disc_amt") + RowCurrency(ARow, "trans_disc_amt") +
                        RowCurrency(ARow, "line_disc_amt");
    purchase.Tax = RowCurrency(ARow, "tax_amt");
    purchase.Shipping = core::Money();
    // The total is derived, not read, and shipping is zero. Subtotal 100, discounts 5 + 2 + 3 and
    // tax 7.2 give 100 - 10 + 7.2 = 97.2.
    purchase.Total = purchase.Subtotal - purchase.Discount + purchase.Tax;
    purchase.ProcessedAt = RowDateTime(ARow, "created_date");
    purchase.CreatedAt = purchase.ProcessedAt;
    purchase.UpdatedAt = RowDateTime(ARow, "modified_date");
    return purchase;
}

TOrluneLineItem MapInvoiceLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    TOrluneLineItem line;
    line.OrderId = RowText(ARow, "invc_sid");
    // The line id is invc_sid, a dash and item_pos, e.g. "123-4". MapRefundLineRow builds
    // OriginalOrderItemId the same way from the referenced line.
    line.Id = line.OrderId + "-" + std::to_string(RowInteger(ARow, "item_pos"));
    line.ProductId = RowText(ARow, "style_sid");
    line.VariantId = RowText(ARow, "item_sid");
    line.Sku = RowText(ARow, "alu");
    line.Title = RowText(ARow, "description1");
    line.Vendor = RowText(ARow, "vend_code");
    line.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    line.Quantity = RoundQuantity(RowCurrency(ARow, "qty"));
    line.Price = RowCurrency(ARow, "price");
    return line;
}

TOrluneRefund MapRefundLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    TOrluneRefund refund;
    // The "-R" suffix keeps a refund's id apart from the line id built from the same invoice and
    // position.
    refund.Id =
        RowText(ARow, "invc_sid") + "-" + std::to_string(RowInteger(ARow, "item_pos")) + "-R";
    refund.OriginalOrderId = RowText(ARow, "ref_invc_sid");
    int64_t refPos = RowInteger(ARow, "ref_item_pos");
    // The link to the original line is made only for a positive referenced position.
    if (refPos > 0)
        refund.OriginalOrderItemId = refund.OriginalOrderId + "-" + std::to_string(refPos);
    refund.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    core::Money qty = RowCurrency(ARow, "qty");
    // Return quantities are negative, and RoundQuantity would raise them to 1 without the absolute
    // value. For example, -2.5 becomes 2.5 and rounds to 2.
    refund.Quantity = RoundQuantity(qty < core::Money() ? -qty : qty);
    // The subtotal is |qty * price| from AbsProduct, run inside Converted under the label "qty *
    // price": qty -2 at price 12.5 gives 25. Tax is left at zero.
    refund.SubtotalAmount =
        Converted("qty * price", [&] { return AbsProduct(qty, RowCurrency(ARow, "price")); });
    refund.TotalTaxAmount = core::Money();
    return refund;
}
