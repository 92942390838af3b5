// The orlune-fake-cloud executable: what it keeps, its faults, its dump, and
// that the client and operations take its answers as success.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ApiTestSupport.h"
#include "api/Orlune.GraphQL.h"

namespace {

using apitest::FakeCloudProcess;
using apitest::MakeClient;
using apitest::RecordingWaiter;

// Only Id and FirstName are set: the fake stores records by id, and the refuse rules below match
// on first_name.
TOrluneCustomer Customer(const std::string& id, const std::string& first) {
    TOrluneCustomer c;
    c.Id = id;
    c.FirstName = first;
    return c;
}

// Records are stored per resource kind and id. A later write of an id replaces the record and
// raises its delivery count. Requests are counted per GraphQL operation name.
TEST(FakeCloud, KeepsTheLastWriteByIdWithDeliveryCounts) {
    FakeCloudProcess cloud({"--api-key", "secret", "--integration-id", "int-1"});
    auto client = MakeClient(cloud.Url(), std::make_shared<RecordingWaiter>(), "secret");
    TOrluneGraphQL ops(client);
    EXPECT_EQ(ops.UpsertCustomers({Customer("1", "Ann"), Customer("2", "Bo")}), "OK");
    EXPECT_EQ(ops.UpsertCustomers({Customer("1", "Anna")}), "OK");
    TOrluneVariant v;
    v.Id = "v1";
    EXPECT_EQ(ops.UpsertVariants({v}), "OK");
    // Called last, so /_fake/last below holds this query. The id comes from --integration-id.
    EXPECT_EQ(client->CurrentIntegrationId(), "int-1");

    const auto dump = TOrluneJsonValue::parse(cloud.Get("/_fake/dump"));
    const auto& customers = dump["resources"]["customers"];
    EXPECT_EQ(customers.size(), 2u);
    EXPECT_EQ(customers["1"]["deliveries"], 2);
    EXPECT_EQ(customers["1"]["record"]["first_name"], "Anna");
    EXPECT_EQ(customers["2"]["deliveries"], 1);
    EXPECT_EQ(dump["resources"]["variants"]["v1"]["deliveries"], 1);
    EXPECT_EQ(dump["requests"]["bulkUpsertExternalCustomers"], 2);
    EXPECT_EQ(dump["requests"]["currentIntegration"], 1);

    const auto last = TOrluneJsonValue::parse(cloud.Get("/_fake/last"));
    EXPECT_EQ(last["api_key"], "secret");
    EXPECT_EQ(last["body"], R"({"query":"query { currentIntegration { id } }"})");
}

// The key is checked before anything else: even an empty list sends a request and gets
// EOrluneAuthError.
TEST(FakeCloud, RefusesAWrongApiKey) {
    FakeCloudProcess cloud({"--api-key", "secret"});
    TOrluneGraphQL ops(MakeClient(cloud.Url(), std::make_shared<RecordingWaiter>(), "other"));
    EXPECT_THROW(ops.UpsertUsers({}), EOrluneAuthError);
}

TEST(FakeCloud, InjectsFaultsFromRulesAndOptions) {
    FakeCloudProcess cloud({"--fault", "operation=users,fault=503,times=1"});
    auto waiter = std::make_shared<RecordingWaiter>();
    TOrluneGraphQL ops(MakeClient(cloud.Url(), waiter));
    // The rule fires only once, yet the first call fails, so the client raises the 503 rather than
    // retrying it. The second call then succeeds.
    EXPECT_THROW(ops.UpsertUsers({}), EOrluneTransportError);
    EXPECT_EQ(ops.UpsertUsers({}), "OK");

    // Rules posted at runtime name the operation by its GraphQL name, by a short form such as
    // customers, or not at all. Each one is used up by the call that follows it.
    struct {
        const char* rule;
        std::function<void()> call;
        const char* raised;
    } cases[] = {
        {R"({"operation":"bulkUpsertExternalCustomers","fault":"graphql","message":"bad"})",
         [&] { ops.UpsertCustomers({}); }, "EOrluneGraphQLError"},
        {R"({"operation":"customers","fault":"complexity"})", [&] { ops.UpsertCustomers({}); },
         "EOrluneComplexityError"},
        {R"({"fault":"not_object"})", [&] { ops.UpsertOrders({}); }, "EOrluneGraphQLError"},
        {R"({"fault":"malformed"})", [&] { ops.UpsertOrders({}); }, "EOrluneGraphQLError"},
        {R"({"fault":"auth"})", [&] { ops.UpsertOrders({}); }, "EOrluneAuthError"},
        {R"({"fault":"status","status":418})", [&] { ops.UpsertOrders({}); },
         "EOrluneTransportError"},
        {R"({"operation":"refunds","fault":"429","times":4,"retry_after":"3"})",
         [&] { ops.UpsertRefunds({}); }, "EOrluneRateLimitError"},
    };
    for (const auto& c : cases) {
        cloud.Post("/_fake/faults", c.rule);
        std::string raised;
        try {
            c.call();
        } catch (const core::Exception& e) {
            // ClassName gives the exception's type name, so the table can compare it as text.
            raised = e.ClassName();
        }
        EXPECT_EQ(raised, c.raised) << c.rule;
        // The rule is used up: the next call succeeds.
        EXPECT_NO_THROW(c.call()) << c.rule;
    }
    // Only the refunds rule makes the client wait. Four 429 answers with retry_after 3 give three
    // waits of 3000 ms between four tries, and the fourth 429 raises EOrluneRateLimitError.
    EXPECT_EQ(waiter->sleeps, (std::vector<int64_t>{3000, 3000, 3000}));

    // Three 429 and then success.
    cloud.Post("/_fake/faults", R"({"operation":"*","fault":"429","times":3,"retry_after":""})");
    // Three 429 answers with an empty retry_after are retried through, and the fourth try
    // succeeds. The waits of this call are not checked.
    EXPECT_EQ(ops.UpsertLocations({}), "OK");

    // Rules the fake cannot serve are refused at the control endpoint.
    for (const char* bad :
         {R"({"fault":"explode"})", R"({"fault":"000"})", R"({"fault":"status","status":-5})",
          R"({"fault":"status","status":600})"})
        EXPECT_NE(cloud.Post("/_fake/faults", bad).find("error"), std::string::npos) << bad;
}

TEST(FakeCloud, RefusesRecordsByContentAndLargeListsByRule) {
    FakeCloudProcess cloud({"--fault",
                            "operation=customers,fault=refuse,member=first_name,"
                            "pattern=^Bad,message=first_name is not valid"});
    TOrluneGraphQL ops(MakeClient(cloud.Url(), std::make_shared<RecordingWaiter>()));
    // Returns the text of EOrluneGraphQLError, or "accepted" when the upsert goes through.
    auto refusal = [&](const std::vector<TOrluneCustomer>& AList) -> std::string {
        try {
            ops.UpsertCustomers(AList);
        } catch (const EOrluneGraphQLError& e) {
            return e.what();
        }
        return "accepted";
    };
    // Every matching record is named by its index, each time it is sent;
    // nothing of a refused request is kept.
    for (int round = 0; round < 2; ++round) {
        const std::string text =
            refusal({Customer("1", "Ann"), Customer("2", "Bad one"), Customer("3", "Badder")});
        // Record 1 shows up in a GraphQL path and record 2 in the customers[2].first_name form.
        // Record 0, which does not match ^Bad, is never named.
        EXPECT_NE(text.find(R"("path":["customers",1,"first_name"])"), std::string::npos) << text;
        EXPECT_NE(text.find(R"(customers[2].first_name)"), std::string::npos) << text;
        EXPECT_NE(text.find("first_name is not valid"), std::string::npos) << text;
        EXPECT_EQ(text.find("customers[0]"), std::string::npos) << text;
    }
    EXPECT_EQ(refusal({Customer("1", "Ann"), Customer("4", "Bo")}), "accepted");
    EXPECT_EQ(refusal({}), "accepted");
    TOrluneStaff user;
    user.Id = "u1";
    user.FirstName = "Bad";
    EXPECT_EQ(ops.UpsertUsers({user}), "OK");  // another operation
    // Refused requests store nothing and add no delivery, so customer 1 counts one delivery from
    // the accepted list. The two refused rounds are the two faults.
    auto dump = TOrluneJsonValue::parse(cloud.Get("/_fake/dump"));
    EXPECT_EQ(dump["resources"]["customers"].size(), 2u);
    EXPECT_EQ(dump["resources"]["customers"]["1"]["deliveries"], 1);
    EXPECT_EQ(dump["faults"], 2);

    // "above": only a list longer than that gets the fault.
    cloud.Post("/_fake/faults", R"({"operation":"customers","fault":"complexity","above":2})");
    EXPECT_THROW(ops.UpsertCustomers({Customer("5", "A"), Customer("6", "B"), Customer("7", "C")}),
                 EOrluneComplexityError);
    // Posted again because the three-record list used up the previous rule. A list of two is not
    // above 2, so it passes and the rule stays listed at /_fake/faults.
    cloud.Post("/_fake/faults", R"({"operation":"customers","fault":"complexity","above":2})");
    EXPECT_EQ(ops.UpsertCustomers({Customer("5", "A"), Customer("6", "B")}), "OK");
    EXPECT_NE(cloud.Get("/_fake/faults").find("complexity"), std::string::npos);

    // A refuse rule needs a pattern, and the pattern has to compile.
    for (const char* bad : {R"({"fault":"refuse"})", R"({"fault":"refuse","pattern":"("})"})
        EXPECT_NE(cloud.Post("/_fake/faults", bad).find("error"), std::string::npos) << bad;
}

// A fault rule with a pattern takes only the requests holding a matching
// record; a held request with "release_after" is answered behind that many
// others; /_fake/answers lists every answer in its order, with its status,
// and the most answers in any 10 seconds.
TEST(FakeCloud, HoldsAndFailsRequestsByContentAndCountsItsAnswers) {
    // h1 is held until two other requests have been answered, and f1 gets a 500.
    FakeCloudProcess cloud({"--fault",
                            "operation=customers,fault=hold,pattern=^h1$,release_after=2",
                            "--fault", "operation=customers,fault=500,pattern=^f1$"});
    TOrluneClientOptions options;
    // Two requests in flight let the held one wait while the others are sent.
    options.MaxInFlight = 2;
    TOrluneGraphQL ops(std::make_shared<TOrluneClient>("k", cloud.Url(), std::move(options)));
    std::string held;
    std::thread first([&] { held = ops.UpsertCustomers({Customer("h1", "Held")}); });
    // Polls up to 600 times at 100 ms until the fake reports the request as held, so the later
    // calls count toward its release.
    for (int i = 0; i < 600 && TOrluneJsonValue::parse(cloud.Get("/_fake/held"))["held"] != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ops.UpsertCustomers({Customer("c2", "Bo"), Customer("c3", "Cy")}), "OK");
    EXPECT_THROW(ops.UpsertCustomers({Customer("f1", "Fails")}), EOrluneTransportError);
    first.join();
    EXPECT_EQ(held, "OK");

    const auto answers = TOrluneJsonValue::parse(cloud.Get("/_fake/answers"));
    EXPECT_EQ(answers["answered"], 3);
    EXPECT_EQ(answers["most_in_10s"], 3);
    const auto& log = answers["log"];
    ASSERT_EQ(log.size(), 3u);
    const struct {
        const char* firstId;
        int records;
        int status;
    } expected[] = {{"c2", 2, 200}, {"f1", 1, 500}, {"h1", 1, 200}};
    // Answers are logged in the order they were given: c2, then f1 with its 500, then the released
    // h1. The 500 answer also counts toward the release.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i]["operation"], "bulkUpsertExternalCustomers") << i;
        EXPECT_EQ(log[i]["first_id"], expected[i].firstId) << i;
        EXPECT_EQ(log[i]["records"], expected[i].records) << i;
        EXPECT_EQ(log[i]["status"], expected[i].status) << i;
    }
    // Reset clears the answer log.
    cloud.Post("/_fake/reset", "{}");
    EXPECT_EQ(TOrluneJsonValue::parse(cloud.Get("/_fake/answers"))["answered"], 0);
}

TEST(FakeCloud, ShowsARequestWithInvalidUtf8) {
    FakeCloudProcess cloud;
    // Posted raw, bypassing the client, with a byte that is not valid UTF-8. /_fake/last shows the
    // byte replaced, so the body stays readable as JSON.
    cloud.Post("/graphql", "{\"query\":\"\xFF\"}");
    const auto last = TOrluneJsonValue::parse(cloud.Get("/_fake/last"));
    EXPECT_EQ(last["body"], "{\"query\":\"\xEF\xBF\xBD\"}");
}

TEST(FakeCloud, RandomFailuresFollowTheSeed) {
    // Each seed starts a fresh fake. The 20 empty user upserts are recorded as . for success and x
    // for a transport error.
    auto failures = [](const std::string& seed) {
        FakeCloudProcess cloud({"--fail-rate", "0.5", "--seed", seed});
        TOrluneGraphQL ops(MakeClient(cloud.Url(), std::make_shared<RecordingWaiter>()));
        std::string pattern;
        for (int i = 0; i < 20; ++i) {
            try {
                ops.UpsertUsers({});
                pattern += '.';
            } catch (const EOrluneTransportError&) {
                pattern += 'x';
            }
        }
        return pattern;
    };
    const std::string a = failures("7");
    // The same seed gives the same pattern, and at rate 0.5 both outcomes occur.
    EXPECT_EQ(a, failures("7"));
    EXPECT_NE(a.find('x'), std::string::npos);
    EXPECT_NE(a.find('.'), std::string::npos);
}

TEST(FakeCloud, WritesTheDumpFileOnSigterm) {
    apitest::TempDir dir;
    const std::string path = dir.File("dump.json");
    FakeCloudProcess cloud({"--dump-file", path});
    TOrluneGraphQL ops(MakeClient(cloud.Url(), std::make_shared<RecordingWaiter>()));
    TOrluneLocation l;
    l.Id = "1-2";
    ops.UpsertLocations({l});
    // Stop returns the exit status, zero here. The dump file is read only after the process has
    // ended.
    EXPECT_EQ(cloud.Stop(), 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const auto dump = TOrluneJsonValue::parse(text.str());
    // The location was sent with a default type, and the fake stores it as OTHER.
    EXPECT_EQ(dump["resources"]["locations"]["1-2"]["record"]["type"], "OTHER");
}

TEST(FakeCloud, ServesHttps) {
    apitest::TempDir dir;
    apitest::MakeSelfSignedCertificate(dir);
    FakeCloudProcess cloud({"--cert", dir.File("cert.pem"), "--key", dir.File("key.pem")});
    // The certificate file is passed to the client along with the https address on the fake's
    // port. Without --integration-id, the fake answers fake-integration.
    auto client = MakeClient("https://127.0.0.1:" + std::to_string(cloud.Port()) + "/graphql",
                             std::make_shared<RecordingWaiter>(), "k", 300, dir.File("cert.pem"));
    EXPECT_EQ(client->CurrentIntegrationId(), "fake-integration");
}

}  // namespace
