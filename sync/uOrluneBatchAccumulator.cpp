/*
 * Builds cloud records from dataset rows and keeps them in the accumulator's lists, one per kind.
 * The row adders read columns through helpers that turn a missing or closed dataset, a missing
 * column or a null into a default, trim text and convert local date-times to UTC. Each adder then
 * moves the built record into its list through the moving Add overload. NormalizePhone and
 * SplitTags clean phone and tag text for them.
 */
#include "sync/uOrluneBatchAccumulator.h"

#include "core/Text.h"
#include "rpro/uOrluneDataAccess.h"

// Every non-digit is dropped, a leading "+" included. "(555) 123-4567" has ten digits and becomes
// APrefix + "5551234567"; "1-555-123-4567" gives "+15551234567". Eleven digits not starting with 1
// still get "+" through the 7-to-15 rule; six digits or sixteen and more give "".
std::string NormalizePhone(std::string_view ARaw, std::string_view APrefix) {
    std::string digits;
    for (char c : ARaw) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    if (digits.size() == 10) return std::string(APrefix) + digits;
    if (digits.size() == 11 && digits[0] == '1') return "+" + digits;
    if (digits.size() >= 7 && digits.size() <= 15) return "+" + digits;
    return {};
}

std::vector<std::string> SplitTags(std::string_view AText) {
    std::vector<std::string> tags;
    size_t start = 0;
    // The loop runs one past the end so the last piece is taken: "a, b;;c|" gives "a", "b", "c".
    for (size_t i = 0; i <= AText.size(); ++i) {
        if (i == AText.size() || AText[i] == ',' || AText[i] == ';' || AText[i] == '|') {
            std::string piece = core::Trim(AText.substr(start, i - start));
            if (!piece.empty()) tags.push_back(std::move(piece));
            start = i + 1;
        }
    }
    return tags;
}

void TOrluneBatchAccumulator::Reset() {
    FCustomers.clear();
    FProducts.clear();
    FVariants.clear();
    FPurchases.clear();
    FLocations.clear();
    FUsers.clear();
    FOrderItems.clear();
    FRefunds.clear();
}

int64_t TOrluneBatchAccumulator::TotalCount() const {
    return static_cast<int64_t>(FCustomers.size() + FProducts.size() + FVariants.size() +
                                FPurchases.size() + FLocations.size() + FUsers.size() +
                                FOrderItems.size() + FRefunds.size());
}

namespace {

// The column's index, or -1 when the dataset is missing or has no such column.
int ColumnOf(const rpro::TOrluneDataset* ADataset, std::string_view AColumn) {
    // A closed dataset counts as missing, so every column reads its default.
    if (ADataset == nullptr || !ADataset->IsOpen()) return -1;
    return ADataset->FieldIndex(AColumn);
}

std::string FieldText(const rpro::TOrluneDataset* ADataset, std::string_view AColumn,
                      std::string_view ADefault = {}) {
    int index = ColumnOf(ADataset, AColumn);
    // Missing and null give ADefault untrimmed; a present value is trimmed.
    if (index < 0 || ADataset->IsNull(index)) return std::string(ADefault);
    return core::Trim(ADataset->AsString(index));
}

core::TDateTime FieldUtc(const rpro::TOrluneDataset* ADataset, std::string_view AColumn) {
    int index = ColumnOf(ADataset, AColumn);
    // Zero stands for no date; the customer's CreatedAt relies on this.
    if (index < 0 || ADataset->IsNull(index)) return 0;
    return core::LocalToUtc(ADataset->AsDateTime(index));
}

core::Money FieldCurrency(const rpro::TOrluneDataset* ADataset, std::string_view AColumn,
                          core::Money ADefault = {}) {
    int index = ColumnOf(ADataset, AColumn);
    if (index < 0 || ADataset->IsNull(index)) return ADefault;
    return ADataset->AsMoney(index);
}

}  // namespace

void TOrluneBatchAccumulator::AddCustomerFromRow(const rpro::TOrluneDataset* ADataset) {
    TOrluneCustomer customer;
    customer.Id = FieldText(ADataset, "cust_sid");
    // customer_id is used when cust_sid is missing, null or blank.
    if (customer.Id.empty()) customer.Id = FieldText(ADataset, "customer_id");
    customer.FirstName = FieldText(ADataset, "first_name");
    customer.LastName = FieldText(ADataset, "last_name");
    customer.Birthday = FieldText(ADataset, "birthday");
    std::string email = FieldText(ADataset, "email");
    if (!email.empty()) customer.Emails.push_back(email);
    std::string phone = NormalizePhone(FieldText(ADataset, "phone"), "+1");
    if (!phone.empty()) customer.Phones.push_back(phone);
    customer.Tags = SplitTags(FieldText(ADataset, "tags"));
    customer.EmailMarketingConsentAt = FieldUtc(ADataset, "email_consent_at");
    customer.SmsMarketingConsentAt = FieldUtc(ADataset, "sms_consent_at");
    customer.CreatedAt = FieldUtc(ADataset, "created_at");
    if (customer.CreatedAt == 0) customer.CreatedAt = core::NowUtc();
    customer.UpdatedAt = FieldUtc(ADataset, "updated_at");
    AddCustomer(std::move(customer));
}

void TOrluneBatchAccumulator::AddProductFromRow(const rpro::TOrluneDataset* ADataset) {
    TOrluneProduct product;
    product.Id = FieldText(ADataset, "item_sid");
    product.Sku = FieldText(ADataset, "upc");
    product.Title = FieldText(ADataset, "description1");
    if (product.Title.empty()) product.Title = FieldText(ADataset, "title");
    product.Description = FieldText(ADataset, "description2");
    product.Vendor = FieldText(ADataset, "vend_code");
    // Available only for a positive quantity; a missing or null availqty reads Money() and gives
    // false.
    product.Available = FieldCurrency(ADataset, "availqty") > core::Money();
    product.Tags = SplitTags(FieldText(ADataset, "tags"));
    // Product and variant timestamps are the time of the build, not read from the row.
    product.CreatedAt = core::NowUtc();
    product.UpdatedAt = product.CreatedAt;
    AddProduct(std::move(product));
}

void TOrluneBatchAccumulator::AddVariantFromRow(const rpro::TOrluneDataset* ADataset) {
    TOrluneVariant variant;
    variant.Id = FieldText(ADataset, "item_sid");
    // The variant uses the item's id as its product's id, one variant per product.
    variant.ProductId = variant.Id;
    variant.Sku = FieldText(ADataset, "upc");
    variant.Barcode = FieldText(ADataset, "local_upc");
    variant.Currency = FieldText(ADataset, "currency", "USD");
    variant.CurrentPrice = FieldCurrency(ADataset, "price1");
    // A price1 of zero, missing or null falls back to price, so a real zero in price1 reads price.
    if (variant.CurrentPrice == core::Money())
        variant.CurrentPrice = FieldCurrency(ADataset, "price");
    variant.HasCompareAtPrice = false;
    variant.CreatedAt = core::NowUtc();
    variant.UpdatedAt = variant.CreatedAt;
    AddVariant(std::move(variant));
}
