/*
 * Turns typed record lists into bulk-upsert requests, reads back the status the service reports,
 * and runs the three lookups by id. UpsertBody writes each upsert body straight into a string.
 * ExecuteBody sends it, and Upsert checks that data holds the mutation's result object before
 * ReadStatus takes its status. Each lookup sends its document with {"id": AId} through Execute and
 * passes data.<member>, or a null pointer when that member is missing, to the matching parser. The
 * client pointer given at construction is the only state these functions share.
 */
#include "api/Orlune.GraphQL.h"

#include "api/Orlune.Json.h"
#include "api/Orlune.JsonWriter.h"
#include "core/Quote.h"
#include "core/Text.h"

namespace {

// {"query":ADocument,"variables":{AName:[...]}} in the wire text. The
// input objects of a batch take a few hundred bytes each.
template <class Record>
std::string UpsertBody(const char* ADocument, const char* AName, const std::vector<Record>& ARows) {
    std::string body;
    // Room for the fixed text plus 384 bytes a row: a batch of 100 rows reserves 256 + 38,400 =
    // 38,656 bytes, so the writer seldom has to grow the string.
    body.reserve(256 + ARows.size() * 384);
    TOrluneJsonWriter writer(body, TOrluneJsonWriter::TStyle::jsWire);
    writer.BeginObject();
    writer.Key("query");
    writer.String(ADocument);
    writer.Key("variables");
    writer.BeginObject();
    writer.Key(AName);
    // WriteInputs, chosen by the row type, writes the list as the value of AName, which has to
    // equal the $name declared in ADocument.
    WriteInputs(writer, ARows);
    writer.EndObject();
    writer.EndObject();
    return body;
}

// data.<field> when both are objects; nullptr otherwise.
const TOrluneJsonValue* DataMember(const TOrluneJsonValue& AResponse, const char* AField) {
    // Each step checks the type before find, so an answer without data, or with data or the member
    // as null, a list or a text, gives nullptr instead of reading a wrong value.
    if (!AResponse.is_object()) return nullptr;
    const auto data = AResponse.find("data");
    if (data == AResponse.end() || !data->is_object()) return nullptr;
    const auto member = data->find(AField);
    if (member == data->end() || !member->is_object()) return nullptr;
    return &*member;
}

// The only variable the lookup documents declare is $id.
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
    // No result object, or one without a status key, gives an empty text; for
    // {"data":{"bulkUpsertExternalUsers":{"status":"OK"}}} and that field the answer is OK.
    if (!m || !m->contains("status")) return {};
    const TOrluneJsonValue& status = (*m)["status"];
    // A null status reads as the text null.
    if (status.is_null()) return "null";
    return TOrluneJson::GetStr(m, "status");
}

std::string TOrluneGraphQL::Upsert(std::string ABody, const char* AField) {
    // Errors raised by ExecuteBody pass through as they are. The DataMember check is needed
    // because ReadStatus alone returns an empty text both for a missing result and for a result
    // without status, and only the second counts as delivered.
    const TOrluneJsonValue response = FClient->ExecuteBody(std::move(ABody));
    // Without its result the mutation did not happen, whatever the answer
    // says otherwise: the batch has failed.
    if (!DataMember(response, AField))
        throw EOrluneGraphQLError(std::string("Orlune: the answer holds no result of ") + AField +
                                  ": " + core::QuoteBodyEscaped(OrluneJsonToText(response)));
    return ReadStatus(response, AField);
}

std::string TOrluneGraphQL::UpsertCustomers(const std::vector<TOrluneCustomer>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalCustomers");
}

std::string TOrluneGraphQL::UpsertProducts(const std::vector<TOrluneProduct>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalProducts");
}

std::string TOrluneGraphQL::UpsertVariants(const std::vector<TOrluneVariant>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalProductVariants");
}

std::string TOrluneGraphQL::UpsertOrders(const std::vector<TOrlunePurchase>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalOrders");
}

std::string TOrluneGraphQL::UpsertOrderItems(const std::vector<TOrluneLineItem>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalOrderItems");
}

std::string TOrluneGraphQL::UpsertLocations(const std::vector<TOrluneLocation>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalLocations");
}

std::string TOrluneGraphQL::UpsertUsers(const std::vector<TOrluneStaff>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalUsers");
}

std::string TOrluneGraphQL::UpsertRefunds(const std::vector<TOrluneRefund>& ARows) {
    return Upsert(OrluneUpsertBody(ARows), "bulkUpsertExternalRefunds");
}

TOrluneCustomer TOrluneGraphQL::GetCustomerById(const std::string& AId) {
    const auto response = FClient->Execute(OrluneDocuments::GetCustomerById, IdVariables(AId));
    TOrluneCustomer result;
    // DataMember gives nullptr when the answer holds no customer object, and that null pointer is
    // what ParseCustomer receives.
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

std::string OrluneUpsertBody(const std::vector<TOrluneCustomer>& ARows) {
    return UpsertBody(OrluneDocuments::UpsertCustomers, "customers", ARows);
}

std::string OrluneUpsertBody(const std::vector<TOrluneProduct>& ARows) {
    return UpsertBody(OrluneDocuments::UpsertProducts, "products", ARows);
}

std::string OrluneUpsertBody(const std::vector<TOrluneVariant>& ARows) {
    // The key is v because the variants document declares $v; any other key would leave that
    // variable unset.
    return UpsertBody(OrluneDocuments::UpsertVariants, "v", ARows);
}

std::string OrluneUpsertBody(const std::vector<TOrlunePurchase>& ARows) {
    return UpsertBody(OrluneDocuments::UpsertOrders, "orders", ARows);
}

std::string OrluneUpsertBody(const std::vector<TOrluneLineItem>& ARows) {
    return UpsertBody(OrluneDocuments::UpsertOrderItems, "orderItems", ARows);
}

std::string OrluneUpsertBody(const std::vector<TOrluneLocation>& ARows) {
    return UpsertBody(OrluneDocuments::UpsertLocations, "locations", ARows);
}

std::string OrluneUpsertBody(const std::vector<TOrluneStaff>& ARows) {
    return UpsertBody(OrluneDocuments::UpsertUsers, "users", ARows);
}

std::string OrluneUpsertBody(const std::vector<TOrluneRefund>& ARows) {
    return UpsertBody(OrluneDocuments::UpsertRefunds, "refunds", ARows);
}
