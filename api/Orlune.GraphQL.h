// The typed face of the cloud service: one bulk upsert per kind of record the
// sync cycle sends, each returning the status text the service reports, and
// three lookups by id. Created by the sync coordinator on its transport.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/Orlune.Client.h"
#include "api/Orlune.Types.h"

class TOrluneGraphQL {
  public:
    explicit TOrluneGraphQL(std::shared_ptr<IOrluneClient> AClient);

    // Each sends the whole list (an empty list is still sent) and returns the
    // mutation's "status" as text, or "" when its result has none (any
    // status counts as delivered). An answer whose "data" holds no result
    // object for the mutation raises EOrluneGraphQLError. Transport
    // exceptions pass to the caller unchanged.
    std::string UpsertCustomers(const std::vector<TOrluneCustomer>& ARows);
    std::string UpsertProducts(const std::vector<TOrluneProduct>& ARows);
    std::string UpsertVariants(const std::vector<TOrluneVariant>& ARows);
    std::string UpsertOrders(const std::vector<TOrlunePurchase>& ARows);
    std::string UpsertOrderItems(const std::vector<TOrluneLineItem>& ARows);
    std::string UpsertLocations(const std::vector<TOrluneLocation>& ARows);
    std::string UpsertUsers(const std::vector<TOrluneStaff>& ARows);
    std::string UpsertRefunds(const std::vector<TOrluneRefund>& ARows);

    // Lookups; an unknown id gives an empty record.
    TOrluneCustomer GetCustomerById(const std::string& AId);
    TOrluneProduct GetProductById(const std::string& AId);
    TOrlunePurchase GetPurchaseById(const std::string& AId);

    // The status text of a bulk-upsert answer for the given mutation field.
    static std::string ReadStatus(const TOrluneJsonValue& AResponse, const std::string& AField);

  private:
    // Posts one bulk upsert's request body and reads its status; raises
    // when the answer lacks the mutation's result.
    std::string Upsert(std::string ABody, const char* AField);

    std::shared_ptr<IOrluneClient> FClient;
};

// The request body of a bulk upsert as it is sent: {"query": the document,
// "variables": {name: [input objects]}}, written straight as the wire text
// by the input writers, without a JSON document in between.
std::string OrluneUpsertBody(const std::vector<TOrluneCustomer>& ARows);
std::string OrluneUpsertBody(const std::vector<TOrluneProduct>& ARows);
std::string OrluneUpsertBody(const std::vector<TOrluneVariant>& ARows);
std::string OrluneUpsertBody(const std::vector<TOrlunePurchase>& ARows);
std::string OrluneUpsertBody(const std::vector<TOrluneLineItem>& ARows);
std::string OrluneUpsertBody(const std::vector<TOrluneLocation>& ARows);
std::string OrluneUpsertBody(const std::vector<TOrluneStaff>& ARows);
std::string OrluneUpsertBody(const std::vector<TOrluneRefund>& ARows);

// The documents, exactly as sent.
namespace OrluneDocuments {
inline constexpr const char* UpsertCustomers =
    "mutation($customers: [ExternalCustomerInput!]!) { "
    "bulkUpsertExternalCustomers(customers: $customers) { status } }";
inline constexpr const char* UpsertProducts =
    "mutation($products: [ExternalProductInput!]!) { "
    "bulkUpsertExternalProducts(products: $products) { status } }";
inline constexpr const char* UpsertVariants =
    "mutation($v: [ExternalProductVariantInput!]!) { "
    "bulkUpsertExternalProductVariants(productVariants: $v) { status } }";
inline constexpr const char* UpsertOrders =
    "mutation( $orders: [ ExternalOrderInput! ]! ) { "
    "bulkUpsertExternalOrders( orders: $orders ) { status } }";
inline constexpr const char* UpsertOrderItems =
    "mutation( $orderItems: [ ExternalOrderItemInput! ]! ) { "
    "bulkUpsertExternalOrderItems( orderItems: $orderItems ) { status } }";
inline constexpr const char* UpsertLocations =
    "mutation( $locations: [ ExternalLocationInput! ]! ) { "
    "bulkUpsertExternalLocations( locations: $locations ) { status } }";
inline constexpr const char* UpsertUsers =
    "mutation( $users: [ ExternalUserInput! ]! ) { "
    "bulkUpsertExternalUsers( users: $users ) { status } }";
inline constexpr const char* UpsertRefunds =
    "mutation( $refunds: [ ExternalRefundInput! ]! ) { "
    "bulkUpsertExternalRefunds( refunds: $refunds ) { status } }";
inline constexpr const char* GetCustomerById =
    "query($id: ID!) { customer(id: $id) { id first_name last_name birthday emails phones tags "
    "email_marketing_consent_at sms_marketing_consent_at created_at updated_at } }";
inline constexpr const char* GetProductById =
    "query($id: ID!) { product(id: $id) { id title description vendor sku slug available tags "
    "image_urls created_at updated_at } }";
inline constexpr const char* GetPurchaseById =
    "query($id: ID!) { purchase(id: $id) { id order_number location_id customer_id currency "
    "staff_ids channel subtotal discount tax shipping total processed_at cancelled_at created_at "
    "updated_at line_items { id order_id product_id variant_id sku title vendor   currency "
    "quantity price } } }";
inline constexpr const char* CurrentIntegration = "query { currentIntegration { id } }";
}  // namespace OrluneDocuments
