// The operations: documents and variables as sent, status reading, lookups.
#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "api/Orlune.GraphQL.h"

namespace {

using apitest::MakeClient;
using apitest::RecordingWaiter;
using apitest::TestHttpServer;

// ReadStatus gives the JSON text of a scalar status, so true, null and 3 come back as "true",
// "null" and "3". An object status gives empty. So do a missing status, a null or missing mutation
// result, a result under another field name, and null or absent data.
TEST(ReadStatus, GivesTheTextOfStatusOrEmpty) {
    struct {
        const char* response;
        const char* status;
    } cases[] = {
        {R"({"data":{"bulkUpsertExternalUsers":{"status":"OK"}}})", "OK"},
        {R"({"data":{"bulkUpsertExternalUsers":{"status":true}}})", "true"},
        {R"({"data":{"bulkUpsertExternalUsers":{"status":null}}})", "null"},
        {R"({"data":{"bulkUpsertExternalUsers":{"status":3}}})", "3"},
        {R"({"data":{"bulkUpsertExternalUsers":{"status":{"a":1}}}})", ""},
        {R"({"data":{"bulkUpsertExternalUsers":{}}})", ""},
        {R"({"data":{"bulkUpsertExternalUsers":null}})", ""},
        {R"({"data":{"other":{"status":"OK"}}})", ""},
        {R"({"data":null})", ""},
        {R"({})", ""},
    };
    // The response is streamed into each failure, so a failing row can be told apart from the nine
    // others.
    for (const auto& c : cases)
        EXPECT_EQ(TOrluneGraphQL::ReadStatus(TOrluneJsonValue::parse(c.response),
                                             "bulkUpsertExternalUsers"),
                  c.status)
            << c.response;
}

// Every upsert: its document, its variable name, and its status read back.
TEST(Upserts, SendTheirDocumentsAndVariables) {
    std::string lastField;
    // The handler answers with whatever bulkUpsertExternal… field the query names. A call
    // therefore gets "done" only if its document names the same field that its status is read
    // from.
    TestHttpServer server([&](const httplib::Request& req, httplib::Response& res) {
        const auto body = TOrluneJsonValue::parse(req.body);
        const std::string q = body["query"];
        // The field is cut at the first '(' or space after its start. "bulkUpsertExternalOrders(
        // orders: …" gives "bulkUpsertExternalOrders", and so does the compact style.
        const auto start = q.find("bulkUpsertExternal");
        const std::string field = q.substr(start, q.find_first_of("( ", start) - start);
        res.set_content(R"({"data":{")" + field + R"(":{"status":"done"}}})", "application/json");
    });
    TOrluneGraphQL ops(MakeClient(server.Url(), std::make_shared<RecordingWaiter>()));
    TOrluneCustomer c;
    c.Id = "c1";
    TOrluneVariant v;
    v.Id = "v1";
    TOrluneLineItem li;
    li.Id = "1-1";
    TOrluneRefund r;
    r.Id = "1-1-R";
    // Four calls carry one record each and four carry an empty list. An empty list still posts a
    // request and reads a status, so all eight reach the server.
    EXPECT_EQ(ops.UpsertCustomers({c}), "done");
    EXPECT_EQ(ops.UpsertProducts({}), "done");
    EXPECT_EQ(ops.UpsertVariants({v}), "done");
    EXPECT_EQ(ops.UpsertOrders({}), "done");
    EXPECT_EQ(ops.UpsertOrderItems({li}), "done");
    EXPECT_EQ(ops.UpsertLocations({}), "done");
    EXPECT_EQ(ops.UpsertUsers({}), "done");
    EXPECT_EQ(ops.UpsertRefunds({r}), "done");

    // Requests come back in the order they were sent, which is the call order above.
    const auto requests = server.Requests();
    // ASSERT rather than EXPECT, so the indexing below never runs past the recorded requests.
    ASSERT_EQ(requests.size(), 8u);
    // The bodies are compared byte for byte, so a change of spacing in a document fails. The first
    // three use compact brackets and the last five spaced ones. The variants document names its
    // variable $v against the argument productVariants. Unset fields go out as defaults, such as
    // amount 0, precision 2, currency "USD" and quantity 1.
    const char* expected[] = {
        R"({"query":"mutation($customers: [ExternalCustomerInput!]!) { bulkUpsertExternalCustomers(customers: $customers) { status } }","variables":{"customers":[{"id":"c1","tags":[],"custom_fields":[]}]}})",
        R"({"query":"mutation($products: [ExternalProductInput!]!) { bulkUpsertExternalProducts(products: $products) { status } }","variables":{"products":[]}})",
        R"({"query":"mutation($v: [ExternalProductVariantInput!]!) { bulkUpsertExternalProductVariants(productVariants: $v) { status } }","variables":{"v":[{"id":"v1","product_id":"","title":"","current_price":{"amount":0,"precision":2,"currency":"USD"},"tags":[],"type":[],"options":[]}]}})",
        R"({"query":"mutation( $orders: [ ExternalOrderInput! ]! ) { bulkUpsertExternalOrders( orders: $orders ) { status } }","variables":{"orders":[]}})",
        R"({"query":"mutation( $orderItems: [ ExternalOrderItemInput! ]! ) { bulkUpsertExternalOrderItems( orderItems: $orderItems ) { status } }","variables":{"orderItems":[{"id":"1-1","order_id":"","quantity":1,"subtotal_amount":{"amount":0,"precision":2,"currency":"USD"},"total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},"total_tax_amount":{"amount":0,"precision":2,"currency":"USD"}}]}})",
        R"({"query":"mutation( $locations: [ ExternalLocationInput! ]! ) { bulkUpsertExternalLocations( locations: $locations ) { status } }","variables":{"locations":[]}})",
        R"({"query":"mutation( $users: [ ExternalUserInput! ]! ) { bulkUpsertExternalUsers( users: $users ) { status } }","variables":{"users":[]}})",
        R"({"query":"mutation( $refunds: [ ExternalRefundInput! ]! ) { bulkUpsertExternalRefunds( refunds: $refunds ) { status } }","variables":{"refunds":[{"id":"1-1-R","original_order_id":"","quantity":1,"subtotal_amount":{"amount":0,"precision":2,"currency":"USD"},"total_tax_amount":{"amount":0,"precision":2,"currency":"USD"}}]}})",
    };
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(requests[i].body, expected[i]) << i;
}

// The answer holds both an errors list and an OK status for the very mutation. The call still
// throws, so the errors are checked before any status is read.
TEST(Upserts, GraphQLErrorsRaiseBeforeAnyStatus) {
    TestHttpServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            R"({"errors":[{"message":"nope"}],"data":{"bulkUpsertExternalUsers":{"status":"OK"}}})",
            "application/json");
    });
    TOrluneGraphQL ops(MakeClient(server.Url(), std::make_shared<RecordingWaiter>()));
    EXPECT_THROW(ops.UpsertUsers({}), EOrluneGraphQLError);
}

TEST(Upserts, AnAnswerWithoutTheMutationsResultIsAFailedBatch) {
    // answer is captured by reference, so each assignment below changes what the next request gets
    // back.
    std::string answer;
    TestHttpServer server([&](const httplib::Request&, httplib::Response& res) {
        res.set_content(answer, "application/json");
    });
    TOrluneGraphQL ops(MakeClient(server.Url(), std::make_shared<RecordingWaiter>()));
    struct Case {
        const char* answer;
        const char* raised;  // "" = the status is returned
    } cases[] = {
        {R"({})",
         R"(EOrluneGraphQLError: Orlune: the answer holds no result of bulkUpsertExternalUsers: {})"},
        {R"({"data":null})",
         R"(EOrluneGraphQLError: Orlune: the answer holds no result of bulkUpsertExternalUsers: {"data":null})"},
        {R"({"data":{}})",
         R"(EOrluneGraphQLError: Orlune: the answer holds no result of bulkUpsertExternalUsers: {"data":{}})"},
        {R"({"errors":[],"data":{"bulkUpsertExternalUsers":null}})",
         R"(EOrluneGraphQLError: Orlune: the answer holds no result of bulkUpsertExternalUsers: {"errors":[],"data":{"bulkUpsertExternalUsers":null}})"},
        {R"({"data":{"bulkUpsertExternalCustomers":{"status":"OK"}}})",
         R"(EOrluneGraphQLError: Orlune: the answer holds no result of bulkUpsertExternalUsers: {"data":{"bulkUpsertExternalCustomers":{"status":"OK"}}})"},
        {R"({"data":{"bulkUpsertExternalUsers":"OK"}})",
         R"(EOrluneGraphQLError: Orlune: the answer holds no result of bulkUpsertExternalUsers: {"data":{"bulkUpsertExternalUsers":"OK"}})"},
        // "errors" as a text fails before any status is read.
        {R"({"errors":"Internal error","data":{"bulkUpsertExternalUsers":{"status":"OK"}}})",
         R"(EOrluneGraphQLError: Orlune GraphQL error: "Internal error")"},
        // The result is there: any status, none included, is a delivery.
        {R"({"data":{"bulkUpsertExternalUsers":{}}})", ""},
        {R"({"data":{"bulkUpsertExternalUsers":{"status":""}}})", ""},
        {R"({"errors":null,"data":{"bulkUpsertExternalUsers":{"status":"FAILED?"}}})", ""},
    };
    // One client serves all cases, so a failed batch leaves it usable for the next one.
    for (const auto& c : cases) {
        answer = c.answer;
        std::string raised;
        try {
            ops.UpsertUsers({});
        } catch (const core::Exception& e) {
            // Catching the base core::Exception records both the class name and the message, so
            // the wrong subclass fails the comparison as surely as the wrong text.
            raised = std::string(e.ClassName()) + ": " + e.what();
        }
        EXPECT_EQ(raised, c.raised) << c.answer;
    }
    // An answer of any size is quoted at most 1 KiB long.
    answer = R"({"data":{"pad":")" + std::string(5000, 'p') + R"("}})";
    try {
        ops.UpsertUsers({});
        // If UpsertUsers returns instead of throwing, the test fails here and goes on.
        ADD_FAILURE() << "no exception";
    } catch (const EOrluneGraphQLError& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what.ends_with("... (5019 bytes)")) << what;
        // The 1200 bound leaves room for the 1 KiB quote, the fixed prefix and the byte count.
        EXPECT_LT(what.size(), 1200u);
    }
}

TEST(Lookups, SendIdAndDecodeOrGiveAnEmptyRecord) {
    std::string answer;
    TestHttpServer server([&](const httplib::Request&, httplib::Response& res) {
        res.set_content(answer, "application/json");
    });
    TOrluneGraphQL ops(MakeClient(server.Url(), std::make_shared<RecordingWaiter>()));

    // A null record decodes to a default-constructed one with an empty Id rather than throwing.
    answer = R"({"data":{"customer":null}})";
    EXPECT_EQ(ops.GetCustomerById("x/1").Id, "");
    answer = R"({"data":{"customer":{"id":"x/1","first_name":"Ann"}}})";
    EXPECT_EQ(ops.GetCustomerById("x/1").FirstName, "Ann");
    // Only the fields present in the answer are set, so Available comes through alone.
    answer = R"({"data":{"product":{"id":"p","available":true}}})";
    EXPECT_TRUE(ops.GetProductById("p").Available);
    answer = R"({"data":{"purchase":{"id":"o","line_items":[{"id":"o-1"}]}}})";
    EXPECT_EQ(ops.GetPurchaseById("o").LineItems.at(0).Id, "o-1");
    // With no data at all, a lookup also gives an empty record instead of raising.
    answer = R"({})";
    EXPECT_EQ(ops.GetPurchaseById("o").Id, "");

    // Request 1, the second customer lookup, is not checked: its body equals request 0's.
    const auto requests = server.Requests();
    EXPECT_EQ(
        requests.at(0).body,
        R"({"query":"query($id: ID!) { customer(id: $id) { id first_name last_name birthday emails phones tags email_marketing_consent_at sms_marketing_consent_at created_at updated_at } }","variables":{"id":"x\/1"}})");
    EXPECT_EQ(
        requests.at(2).body,
        R"({"query":"query($id: ID!) { product(id: $id) { id title description vendor sku slug available tags image_urls created_at updated_at } }","variables":{"id":"p"}})");
    // The selection is matched exactly, including the three spaces between vendor and currency in
    // line_items.
    EXPECT_EQ(
        requests.at(3).body,
        R"({"query":"query($id: ID!) { purchase(id: $id) { id order_number location_id customer_id currency staff_ids channel subtotal discount tax shipping total processed_at cancelled_at created_at updated_at line_items { id order_id product_id variant_id sku title vendor   currency quantity price } } }","variables":{"id":"o"}})");
}

}  // namespace
