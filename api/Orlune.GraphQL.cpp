#include "api/Orlune.GraphQL.h"

#include "api/Orlune.Json.h"
#include "core/Quote.h"
#include "core/Text.h"

namespace {

template <class Record, class Encoder>
TOrluneJsonValue Variables(const char* AName, const std::vector<Record>& ARows, Encoder AEncode) {
    TOrluneJsonValue list = TOrluneJsonValue::array();
    for (const auto& row : ARows) list.push_back(AEncode(row));
    TOrluneJsonValue vars = TOrluneJsonValue::object();
    vars[AName] = std::move(list);
    return vars;
}

// data.<field> when both are objects; nullptr otherwise.
const TOrluneJsonValue* DataMember(const TOrluneJsonValue& AResponse, const char* AField) {
    if (!AResponse.is_object()) return nullptr;
    const auto data = AResponse.find("data");
    if (data == AResponse.end() || !data->is_object()) return nullptr;
    const auto member = data->find(AField);
    if (member == data->end() || !member->is_object()) return nullptr;
    return &*member;
}

TOrluneJsonValue IdVariables(const std::string& AId) {
    TOrluneJsonValue vars = TOrluneJsonValue::object();
    vars["id"] = AId;
    return vars;
}

}  // namespace

TOrluneGraphQL::TOrluneGraphQL(std::shared_ptr<IOrluneClient> AClient)
    : FClient(std::move(AClient)) {}

std::string TOrluneGraphQL::ReadStatus(const TOrluneJsonValue& AResponse,
                                       const std::string& AField) {
    const TOrluneJsonValue* m = DataMember(AResponse, AField.c_str());
    if (!m || !m->contains("status")) return {};
    const TOrluneJsonValue& status = (*m)["status"];
    // A null status reads as the text null.
    if (status.is_null()) return "null";
    return TOrluneJson::GetStr(m, "status");
}

std::string TOrluneGraphQL::Upsert(const char* ADocument, const TOrluneJsonValue& AVariables,
                                   const char* AField) {
    const TOrluneJsonValue response = FClient->Execute(ADocument, AVariables);
    // Without its result the mutation did not happen, whatever the answer
    // says otherwise: the batch has failed.
    if (!DataMember(response, AField))
        throw EOrluneGraphQLError(std::string("Orlune: the answer holds no result of ") + AField +
                                  ": " + core::QuoteBodyEscaped(OrluneJsonToText(response)));
    return ReadStatus(response, AField);
}

std::string TOrluneGraphQL::UpsertCustomers(const std::vector<TOrluneCustomer>& ARows) {
    const auto vars = Variables("customers", ARows, CustomerToInput);
    return Upsert(OrluneDocuments::UpsertCustomers, vars, "bulkUpsertExternalCustomers");
}

std::string TOrluneGraphQL::UpsertProducts(const std::vector<TOrluneProduct>& ARows) {
    const auto vars = Variables("products", ARows, ProductToInput);
    return Upsert(OrluneDocuments::UpsertProducts, vars, "bulkUpsertExternalProducts");
}

std::string TOrluneGraphQL::UpsertVariants(const std::vector<TOrluneVariant>& ARows) {
    const auto vars = Variables("v", ARows, VariantToInput);
    return Upsert(OrluneDocuments::UpsertVariants, vars, "bulkUpsertExternalProductVariants");
}

std::string TOrluneGraphQL::UpsertOrders(const std::vector<TOrlunePurchase>& ARows) {
    const auto vars = Variables("orders", ARows, OrderToInput);
    return Upsert(OrluneDocuments::UpsertOrders, vars, "bulkUpsertExternalOrders");
}

std::string TOrluneGraphQL::UpsertOrderItems(const std::vector<TOrluneLineItem>& ARows) {
    const auto vars = Variables("orderItems", ARows, OrderItemToInput);
    return Upsert(OrluneDocuments::UpsertOrderItems, vars, "bulkUpsertExternalOrderItems");
}

std::string TOrluneGraphQL::UpsertLocations(const std::vector<TOrluneLocation>& ARows) {
    const auto vars = Variables("locations", ARows, LocationToInput);
    return Upsert(OrluneDocuments::UpsertLocations, vars, "bulkUpsertExternalLocations");
}

std::string TOrluneGraphQL::UpsertUsers(const std::vector<TOrluneStaff>& ARows) {
    const auto vars = Variables("users", ARows, UserToInput);
    return Upsert(OrluneDocuments::UpsertUsers, vars, "bulkUpsertExternalUsers");
}

std::string TOrluneGraphQL::UpsertRefunds(const std::vector<TOrluneRefund>& ARows) {
    const auto vars = Variables("refunds", ARows, RefundToInput);
    return Upsert(OrluneDocuments::UpsertRefunds, vars, "bulkUpsertExternalRefunds");
}

TOrluneCustomer TOrluneGraphQL::GetCustomerById(const std::string& AId) {
    const auto response = FClient->Execute(OrluneDocuments::GetCustomerById, IdVariables(AId));
    TOrluneCustomer result;
    TOrluneJson::ParseCustomer(DataMember(response, "customer"), result);
    return result;
}

TOrluneProduct TOrluneGraphQL::GetProductById(const std::string& AId) {
    const auto response = FClient->Execute(OrluneDocuments::GetProductById, IdVariables(AId));
    TOrluneProduct result;
    TOrluneJson::ParseProduct(DataMember(response, "product"), result);
    return result;
}

TOrlunePurchase TOrluneGraphQL::GetPurchaseById(const std::string& AId) {
    const auto response = FClient->Execute(OrluneDocuments::GetPurchaseById, IdVariables(AId));
    TOrlunePurchase result;
    TOrluneJson::ParsePurchase(DataMember(response, "purchase"), result);
    return result;
}
