// The batch holder of the sync passes: one list per kind of record of the
// cloud service, filled by a pass and handed to the flush, which sends or
// writes every non-empty list and then empties them all. Also the phone and
// tag helpers shared by the passes, and three adders that build a customer,
// product or variant from a row with generic column names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/Orlune.Types.h"

namespace rpro {
class TOrluneDataset;
}

// Keeps the digits of ARaw; ten digits get APrefix in front, eleven digits
// starting with 1 and any other run of 7 to 15 digits get "+"; anything else
// gives "" (no phone).
std::string NormalizePhone(std::string_view ARaw, std::string_view APrefix);

// Splits at every ",", ";" and "|", trims the pieces and drops empty ones,
// keeping their order. An empty text gives no tags.
std::vector<std::string> SplitTags(std::string_view AText);

class TOrluneBatchAccumulator {
  public:
    TOrluneBatchAccumulator() = default;
    TOrluneBatchAccumulator(const TOrluneBatchAccumulator&) = delete;
    TOrluneBatchAccumulator& operator=(const TOrluneBatchAccumulator&) = delete;
    // A full batch leaves with its records (the source is empty after).
    TOrluneBatchAccumulator(TOrluneBatchAccumulator&&) noexcept = default;
    TOrluneBatchAccumulator& operator=(TOrluneBatchAccumulator&&) noexcept = default;

    // Empties every list.
    void Reset();

    // Each appends a copy of the record to its list.
    void AddCustomer(const TOrluneCustomer& ACustomer) { FCustomers.push_back(ACustomer); }
    void AddProduct(const TOrluneProduct& AProduct) { FProducts.push_back(AProduct); }
    void AddVariant(const TOrluneVariant& AVariant) { FVariants.push_back(AVariant); }
    void AddPurchase(const TOrlunePurchase& APurchase) { FPurchases.push_back(APurchase); }
    void AddLocation(const TOrluneLocation& ALocation) { FLocations.push_back(ALocation); }
    void AddUser(const TOrluneStaff& AUser) { FUsers.push_back(AUser); }
    void AddOrderItem(const TOrluneLineItem& ALineItem) { FOrderItems.push_back(ALineItem); }
    void AddRefund(const TOrluneRefund& ARefund) { FRefunds.push_back(ARefund); }
    // Moving forms for the passes, which build a record per row and drop it.
    void AddCustomer(TOrluneCustomer&& ACustomer) { FCustomers.push_back(std::move(ACustomer)); }
    void AddProduct(TOrluneProduct&& AProduct) { FProducts.push_back(std::move(AProduct)); }
    void AddVariant(TOrluneVariant&& AVariant) { FVariants.push_back(std::move(AVariant)); }
    void AddPurchase(TOrlunePurchase&& APurchase) { FPurchases.push_back(std::move(APurchase)); }
    void AddLocation(TOrluneLocation&& ALocation) { FLocations.push_back(std::move(ALocation)); }
    void AddUser(TOrluneStaff&& AUser) { FUsers.push_back(std::move(AUser)); }
    void AddOrderItem(TOrluneLineItem&& ALineItem) { FOrderItems.push_back(std::move(ALineItem)); }
    void AddRefund(TOrluneRefund&& ARefund) { FRefunds.push_back(std::move(ARefund)); }

    int32_t CustomerCount() const { return static_cast<int32_t>(FCustomers.size()); }
    int32_t ProductCount() const { return static_cast<int32_t>(FProducts.size()); }
    int32_t VariantCount() const { return static_cast<int32_t>(FVariants.size()); }
    int32_t PurchaseCount() const { return static_cast<int32_t>(FPurchases.size()); }
    int32_t LocationCount() const { return static_cast<int32_t>(FLocations.size()); }
    int32_t UserCount() const { return static_cast<int32_t>(FUsers.size()); }
    int32_t OrderItemCount() const { return static_cast<int32_t>(FOrderItems.size()); }
    int32_t RefundCount() const { return static_cast<int32_t>(FRefunds.size()); }
    // The number of records in all lists together.
    int64_t TotalCount() const;

    const std::vector<TOrluneCustomer>& Customers() const { return FCustomers; }
    const std::vector<TOrluneProduct>& Products() const { return FProducts; }
    const std::vector<TOrluneVariant>& Variants() const { return FVariants; }
    const std::vector<TOrlunePurchase>& Purchases() const { return FPurchases; }
    const std::vector<TOrluneLocation>& Locations() const { return FLocations; }
    const std::vector<TOrluneStaff>& Users() const { return FUsers; }
    const std::vector<TOrluneLineItem>& OrderItems() const { return FOrderItems; }
    const std::vector<TOrluneRefund>& Refunds() const { return FRefunds; }

    // Build one record from the current row of ADataset (generic column
    // names: cust_sid/customer_id, first_name, email, phone, tags, item_sid,
    // upc, price1/price, ...) and append it. A null dataset counts as a row
    // without any column; missing and null columns give the defaults. A
    // column that cannot be converted raises the dataset's conversion error
    // and nothing is appended. Date-times are converted from local time to
    // UTC.
    void AddCustomerFromRow(const rpro::TOrluneDataset* ADataset);
    void AddProductFromRow(const rpro::TOrluneDataset* ADataset);
    void AddVariantFromRow(const rpro::TOrluneDataset* ADataset);

  private:
    std::vector<TOrluneCustomer> FCustomers;
    std::vector<TOrluneProduct> FProducts;
    std::vector<TOrluneVariant> FVariants;
    std::vector<TOrlunePurchase> FPurchases;
    std::vector<TOrluneLocation> FLocations;
    std::vector<TOrluneStaff> FUsers;
    std::vector<TOrluneLineItem> FOrderItems;
    std::vector<TOrluneRefund> FRefunds;
};
