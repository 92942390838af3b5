#include "api/Orlune.GraphQL.h"

#include "api/Orlune.Json.h"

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

std::string TOrluneGraphQL::UpsertCustomers(const std::vector<TOrluneCustomer>& ARows) {
    const auto vars = Variables("customers", ARows, CustomerToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertCustomers, vars),
                      "bulkUpsertExternalCustomers");
}

std::string TOrluneGraphQL::UpsertProducts(const std::vector<TOrluneProduct>& ARows) {
    const auto vars = Variables("products", ARows, ProductToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertProducts, vars),
                      "bulkUpsertExternalProducts");
}

std::string TOrluneGraphQL::UpsertVariants(const std::vector<TOrluneVariant>& ARows) {
    const auto vars = Variables("v", ARows, VariantToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertVariants, vars),
                      "bulkUpsertExternalProductVariants");
}

std::string TOrluneGraphQL::UpsertOrders(const std::vector<TOrlunePurchase>& ARows) {
    const auto vars = Variables("orders", ARows, OrderToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertOrders, vars),
                      "bulkUpsertExternalOrders");
}

std::string TOrluneGraphQL::UpsertOrderItems(const std::vector<TOrluneLineItem>& ARows) {
    const auto vars = Variables("orderItems", ARows, OrderItemToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertOrderItems, vars),
                      "bulkUpsertExternalOrderItems");
}

std::string TOrluneGraphQL::UpsertLocations(const std::vector<TOrluneLocation>& ARows) {
    const auto vars = Variables("locations", ARows, LocationToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertLocations, vars),
                      "bulkUpsertExternalLocations");
}

std::string TOrluneGraphQL::UpsertUsers(const std::vector<TOrluneStaff>& ARows) {
    const auto vars = Variables("users", ARows, UserToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertUsers, vars),
                      "bulkUpsertExternalUsers");
}

std::string TOrluneGraphQL::UpsertRefunds(const std::vector<TOrluneRefund>& ARows) {
    const auto vars = Variables("refunds", ARows, RefundToInput);
    return ReadStatus(FClient->Execute(OrluneDocuments::UpsertRefunds, vars),
                      "bulkUpsertExternalRefunds");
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
