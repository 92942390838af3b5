// The GraphQL transport against real HTTP(S) servers on loopback: the request
// as sent, the status dispatch and its exceptions, the 429 back-off, the rate
// budget, time-outs and certificate checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "ApiTestSupport.h"
#include "api/Orlune.Client.h"
#include "core/Text.h"

namespace {

using apitest::MakeClient;
using apitest::RecordingWaiter;
using apitest::TestHttpServer;

struct Answer {
    Answer(int s = 200, std::string b = R"({"data":{}})", std::optional<std::string> ra = {})
        : status(s), body(std::move(b)), retryAfter(std::move(ra)) {}
    int status;
    std::string body;
    std::optional<std::string> retryAfter;
};

// A server that answers from a script, one answer per request; the last
// answer repeats.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::deque<Answer> script)
        : script_(std::move(script)),
          server_([this](const httplib::Request&, httplib::Response& res) {
              Answer a;
              {
                  std::lock_guard<std::mutex> g(mu_);
                  a = script_.front();
                  if (script_.size() > 1) script_.pop_front();
              }
              res.status = a.status;
              if (a.retryAfter) res.set_header("Retry-After", *a.retryAfter);
              res.set_content(a.body, "application/json");
          }) {}
    std::string Url() const { return server_.Url(); }
    std::vector<apitest::RecordedRequest> Requests() { return server_.Requests(); }

  private:
    std::mutex mu_;
    std::deque<Answer> script_;
    TestHttpServer server_;
};

// Runs f and returns "ClassName: message" of what it raised, or "" when nothing.
template <class F>
std::string Raised(F f) {
    try {
        f();
    } catch (const core::Exception& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    }
    return "";
}

TEST(Transport, SendsTheBodyAsAsciiWithTheHeaders) {
    ScriptedServer server({Answer{}});
    auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>(), "key-123");
    TOrluneJsonValue vars = TOrluneJsonValue::object();
    vars["name"] = "Zo\xC3\xAB \xF0\x9F\x98\x80 a/b";
    client->Execute("query($name: String) { x }", vars);
    client->Execute("query { currentIntegration { id } }");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].body,
        R"({"query":"query($name: String) { x }","variables":{"name":"Zo\u00EB \uD83D\uDE00 a\/b"}})");
    EXPECT_EQ(requests[1].body, R"({"query":"query { currentIntegration { id } }"})");
    EXPECT_EQ(requests[0].Header("X-Orlune-Api-Key"), "key-123");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("Accept-Charset"), "utf-8");
    EXPECT_EQ(requests[0].Header("User-Agent").rfind("Brask-OrluneAPI/1.0 (", 0), 0u);
    EXPECT_EQ(requests[0].Header("User-Agent").back(), ')');
}

TEST(Transport, EmptyApiKeyRaisesWithoutARequest) {
    ScriptedServer server({Answer{}});
    auto waiter = std::make_shared<RecordingWaiter>();
    auto client = MakeClient(server.Url(), waiter, "");
    EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }),
              "EOrluneAuthError: Orlune API key not set");
    EXPECT_TRUE(server.Requests().empty());
    // A key set later takes effect with the next request.
    client->SetApiKey("late");
    client->Execute("query { x }");
    EXPECT_EQ(server.Requests().at(0).Header("X-Orlune-Api-Key"), "late");
}

TEST(Transport, DispatchesOnStatusAndBody) {
    struct Case {
        Answer answer;
        const char* raised;  // "" = returned
    } cases[] = {
        {{201, "created"}, "EOrluneTransportError: Orlune HTTP 201: created"},
        {{204, ""}, "EOrluneTransportError: Orlune HTTP 204: "},
        {{500, "boom"}, "EOrluneTransportError: Orlune HTTP 500: boom"},
        {{302, "moved"}, "EOrluneTransportError: Orlune HTTP 302: moved"},
        {{401, "nope"}, "EOrluneAuthError: Orlune auth failed (HTTP 401): nope"},
        {{403, "forbidden"}, "EOrluneAuthError: Orlune auth failed (HTTP 403): forbidden"},
        {{200, "[]"}, "EOrluneGraphQLError: Orlune: response was not a JSON object"},
        {{200, "not json"}, "EOrluneGraphQLError: Orlune: response was not a JSON object"},
        {{200, R"({"data": {)"}, "EOrluneGraphQLError: Orlune: response was not a JSON object"},
        {{200, ""}, "EOrluneGraphQLError: Orlune: response was not a JSON object"},
        {{200, R"({"errors":[{"message":"bad field / x"}]})"},
         R"(EOrluneGraphQLError: Orlune GraphQL error: [{"message":"bad field \/ x"}])"},
        {{200, R"({"errors":[{"message":"Query COMPLEXITY too high"}],"data":null})"},
         R"(EOrluneComplexityError: Orlune GraphQL complexity exceeded: [{"message":"Query COMPLEXITY too high"}])"},
        {{200, R"({"errors":[{"extensions":{"code":"ComPlexity"}}]})"},
         R"(EOrluneComplexityError: Orlune GraphQL complexity exceeded: [{"extensions":{"code":"ComPlexity"}}])"},
        {{200, R"({"errors":[]})"}, ""},
        {{200, R"({"errors":null,"data":{"a":1}})"}, ""},
        // "errors" in any other form says the request failed, also next to
        // data.
        {{200, R"({"errors":"complexity","data":{"a":1}})"},
         R"(EOrluneComplexityError: Orlune GraphQL complexity exceeded: "complexity")"},
        {{200, R"({"errors":"Internal server error","data":{"a":1}})"},
         R"(EOrluneGraphQLError: Orlune GraphQL error: "Internal server error")"},
        {{200, R"({"errors":{}})"}, R"(EOrluneGraphQLError: Orlune GraphQL error: {})"},
        {{200, R"({"errors":{"message":"x"}})"},
         R"(EOrluneGraphQLError: Orlune GraphQL error: {"message":"x"})"},
        {{200, R"({"errors":""})"}, R"(EOrluneGraphQLError: Orlune GraphQL error: "")"},
        {{200, R"({"errors":1})"}, R"(EOrluneGraphQLError: Orlune GraphQL error: 1)"},
        {{200, R"({"errors":false})"}, R"(EOrluneGraphQLError: Orlune GraphQL error: false)"},
    };
    for (const auto& c : cases) {
        ScriptedServer server({c.answer});
        auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
        EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }), c.raised)
            << c.answer.status << " " << c.answer.body;
    }
}

TEST(Transport, OnlyAListOfGraphQLErrorsIsARefusalOfTheInput) {
    // A refusal may be the fault of some records of a batch; every other
    // failure is the service's or the transport's.
    struct Case {
        Answer answer;
        bool refusal;
    } cases[] = {
        {{200, R"({"errors":[{"message":"bad email","path":["customers",3]}],"data":null})"}, true},
        {{200, R"({"errors":[{"message":"x"},{"message":"y"}]})"}, true},
        {{200, R"({"errors":[{"message":"complexity too high"}]})"}, false},
        {{200, R"({"errors":"Internal server error"})"}, false},
        {{200, R"({"errors":{"message":"x"}})"}, false},
        {{200, "[]"}, false},
        {{500, R"({"errors":[{"message":"x"}]})"}, false},
        {{401, R"({"errors":[{"message":"x"}]})"}, false},
    };
    for (const auto& c : cases) {
        ScriptedServer server({c.answer});
        auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
        bool refused = false;
        try {
            client->Execute("query { x }");
        } catch (const EOrluneRefusedError& e) {
            refused = true;
            // Log lines keep naming the class as before.
            EXPECT_EQ(core::ExceptionClassName(e), "EOrluneGraphQLError");
        } catch (const EOrluneError&) {
        }
        EXPECT_EQ(refused, c.refusal) << c.answer.status << " " << c.answer.body;
    }
}

TEST(Transport, QuotesAtMostOneKibibyteOfABody) {
    // Bodies of any size quoted into messages (and so into the log) are cut
    // to 1 KiB and say how long they were.
    const std::string big(50000, 'e');
    const std::string quoted = std::string(1024, 'e') + "... (50000 bytes)";
    const std::string bigErrors = R"({"errors":[{"message":")" + big + R"("}]})";
    struct Case {
        Answer answer;
        std::string raised;
    } cases[] = {
        {{500, big}, "EOrluneTransportError: Orlune HTTP 500: " + quoted},
        {{401, big}, "EOrluneAuthError: Orlune auth failed (HTTP 401): " + quoted},
        {{200, bigErrors},
         "EOrluneGraphQLError: Orlune GraphQL error: " +
             core::QuoteBody(R"([{"message":")" + big + R"("}])")},
    };
    for (const auto& c : cases) {
        ScriptedServer server({c.answer});
        auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
        const std::string raised = Raised([&] { client->Execute("query { x }"); });
        EXPECT_EQ(raised, c.raised) << c.answer.status;
        EXPECT_LT(raised.size(), 1200u);
    }
}

TEST(Transport, AnAnswerPastTheSizeCapIsAbandonedAndFails) {
    // A 64 KiB cap stands in for the 16 MiB default, which the options set.
    EXPECT_EQ(TOrluneClientOptions{}.MaxAnswerBytes, 16u * 1024u * 1024u);
    const std::string over(64 * 1024 + 1, ' ');
    struct Case {
        Answer answer;
        const char* raised;
    } cases[] = {
        {{200, "{}" + over},
         "EOrluneTransportError: Orlune HTTP 200: answer larger than 65536 "
         "bytes, not read"},
        {{500, over},
         "EOrluneTransportError: Orlune HTTP 500: answer larger than 65536 bytes, "
         "not read"},
        {{403, over},
         "EOrluneAuthError: Orlune auth failed (HTTP 403): answer larger than 65536 "
         "bytes, not read"},
        // At the cap exactly, the answer is read.
        {{200, "{}" + std::string(64 * 1024 - 2, ' ')}, ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server({c.answer});
        TOrluneClientOptions options;
        options.Waiter = std::make_shared<RecordingWaiter>();
        options.MaxAnswerBytes = 64 * 1024;
        TOrluneClient client("k", server.Url(), std::move(options));
        EXPECT_EQ(Raised([&] { client.Execute("query { x }"); }), c.raised)
            << c.answer.status << " " << c.answer.body.size();
    }
}

TEST(Transport, InvalidUtf8InAnAnswerBecomesReplacementCharacters) {
    // A Windows-1252 name, a stray continuation byte and a cut sequence.
    ScriptedServer server(
        {Answer{200, "{\"data\":{\"currentIntegration\":{\"id\":\"Caf\xE9-\x80-\xE2\x82\"}}}"}});
    auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
    EXPECT_EQ(client->CurrentIntegrationId(),
              "Caf\xEF\xBF\xBD-\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD");
    // The errors of such an answer are read as well.
    ScriptedServer errors({Answer{200, "{\"errors\":[{\"message\":\"bad \xFF\"}]}"}});
    auto client2 = MakeClient(errors.Url(), std::make_shared<RecordingWaiter>());
    EXPECT_EQ(Raised([&] { client2->Execute("query { x }"); }),
              R"(EOrluneGraphQLError: Orlune GraphQL error: [{"message":"bad \uFFFD"}])");
}

TEST(Transport, RefusesAnAnswerNestedBeyondReason) {
    const std::string deep =
        "{\"errors\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ScriptedServer server({Answer{200, deep}});
    auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
    EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }),
              "EOrluneGraphQLError: Orlune: response was not a JSON object");
    // Nesting as real answers have it is read as usual.
    ScriptedServer normal({Answer{200, R"({"errors":[{"path":["a",["b",[1]]]}]})"}});
    auto client2 = MakeClient(normal.Url(), std::make_shared<RecordingWaiter>());
    EXPECT_EQ(Raised([&] { client2->Execute("query { x }"); }),
              R"(EOrluneGraphQLError: Orlune GraphQL error: [{"path":["a",["b",[1]]]}])");
}

TEST(Transport, ReturnsTheWholeObject) {
    ScriptedServer server({Answer{200, R"({"errors":[],"extra":{"b":[1,"x"]}})"}});
    auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
    const TOrluneJsonValue response = client->Execute("query { x }");
    EXPECT_EQ(response.dump(), R"({"errors":[],"extra":{"b":[1,"x"]}})");
}

TEST(Transport, WaitsAsRetryAfterSaysAndRetriesThreeTimes) {
    struct Case {
        std::deque<Answer> script;
        std::vector<int64_t> waits;
        const char* raised;
        size_t posts;
    } cases[] = {
        {{{429, "", "1"}, {429, "", "0"}, {429, "", "2"}, {200, "{}"}}, {1000, 500, 2000}, "", 4},
        {{{429, "", "-3"}, {429, "", std::nullopt}, {429, "", "abc"}, {200, "{}"}},
         {500, 1000, 1000},
         "",
         4},
        {{{429, "", "1"}},
         {1000, 1000, 1000},
         "EOrluneRateLimitError: Orlune rate limit (429) exceeded retries",
         4},
        // A later failure after a back-off is raised as it is.
        {{{429, "", "1"}, {503, "down"}},
         {1000},
         "EOrluneTransportError: Orlune HTTP 503: down",
         2},
        // A Retry-After past the request time-out is cut to it.
        {{{429, "", "999999"}, {200, "{}"}}, {300000}, "", 2},
        {{{429, "", "99999999999"}, {200, "{}"}}, {1000}, "", 2},
    };
    for (auto& c : cases) {
        ScriptedServer server(c.script);
        auto waiter = std::make_shared<RecordingWaiter>();
        auto client = MakeClient(server.Url(), waiter);
        EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }), c.raised);
        EXPECT_EQ(waiter->sleeps, c.waits);
        EXPECT_EQ(server.Requests().size(), c.posts);
    }
}

TEST(Transport, BackOffMessagesGoToTheLogSink) {
    struct Sink : IOrluneLog {
        std::vector<std::string> lines;
        void WriteLine(const std::string& line) override { lines.push_back(line); }
    };
    ScriptedServer server({{429, "", "2"}, {200, "{}"}});
    auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
    auto sink = std::make_shared<Sink>();
    client->SetLog(sink);
    client->Execute("query { x }");
    EXPECT_EQ(sink->lines, std::vector<std::string>{"429: backing off 2000 ms (attempt 1)"});
}

TEST(Transport, KeepsToOneHundredAnsweredRequestsInTenSeconds) {
    // Every answered request counts, 429 included.
    ScriptedServer server({{429, "", "1"}, {200, "{}"}});
    auto waiter = std::make_shared<RecordingWaiter>();
    auto client = MakeClient(server.Url(), waiter);
    const core::TDateTime start = waiter->now;
    // 99 calls 50 ms apart (the first makes two posts): 100 answered requests
    // from start to start + 4.9 s, no waits but the one back-off of 1 s.
    for (int i = 0; i < 99; ++i) {
        client->Execute("query { x }");
        waiter->now = core::IncMilliseconds(waiter->now, 50);
    }
    ASSERT_EQ(waiter->sleeps, std::vector<int64_t>{1000});
    // The oldest of the last 100 was answered at start: the next waits until
    // start + 10 s and a margin of 25 ms.
    const int64_t elapsed = core::MillisecondsBetween(start, waiter->now);
    client->Execute("query { x }");
    ASSERT_EQ(waiter->sleeps.size(), 2u);
    EXPECT_EQ(waiter->sleeps[1], 10025 - elapsed);
    // The one after it: the oldest is now the first 200, answered 1 s after start.
    client->Execute("query { x }");
    ASSERT_EQ(waiter->sleeps.size(), 3u);
    EXPECT_EQ(waiter->sleeps[2], 1000);
}

TEST(Transport, FewerThanOneHundredRequestsAreNeverThrottled) {
    ScriptedServer server({Answer{}});
    auto waiter = std::make_shared<RecordingWaiter>();
    auto client = MakeClient(server.Url(), waiter);
    for (int i = 0; i < 100; ++i) client->Execute("query { x }");
    EXPECT_TRUE(waiter->sleeps.empty());
    client->Execute("query { x }");
    EXPECT_EQ(waiter->sleeps, std::vector<int64_t>{10025});
}

// Accepts connections into its backlog and never answers.
class SilentListener {
  public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(fd_); }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(Transport, SilentServerTimesOutAsTransportError) {
    SilentListener silent;
    auto client = MakeClient("http://127.0.0.1:" + std::to_string(silent.Port()) + "/graphql",
                             std::make_shared<RecordingWaiter>(), "k", /*totalTimeoutSec=*/1);
    const std::string raised = Raised([&] { client->Execute("query { x }"); });
    EXPECT_EQ(raised.rfind("EOrluneTransportError: Orlune transport: ", 0), 0u) << raised;
    EXPECT_NE(raised.find("imeout"), std::string::npos) << raised;
}

// A stop check ends every wait of a request: the exchange with a server that
// never answers (otherwise the whole time-out), the 429 back-off and the
// rate-budget wait; nothing more is posted.
TEST(Transport, AStopEndsTheExchangeTheBackOffAndTheBudgetWait) {
    // A waiter during whose first wait the stop arrives.
    struct StopInWait : RecordingWaiter {
        std::atomic<bool> stop{false};
        void Sleep(int64_t ms) override {
            RecordingWaiter::Sleep(ms);
            stop = true;
        }
    };
    auto clientFor = [](const std::string& url, std::shared_ptr<StopInWait> waiter,
                        std::function<bool()> cancel) {
        TOrluneClientOptions options;
        options.Waiter = waiter;
        options.TotalTimeoutSec = 300;
        options.Cancel = std::move(cancel);
        return std::make_shared<TOrluneClient>("k", url, std::move(options));
    };
    const std::string waitAbandoned =
        "EOrluneTransportError: Orlune: wait abandoned, the service is stopping";

    {
        SCOPED_TRACE("hung exchange");
        SilentListener silent;
        auto waiter = std::make_shared<StopInWait>();
        int asked = 0;  // the stop comes once the exchange is under way
        auto client = clientFor("http://127.0.0.1:" + std::to_string(silent.Port()) + "/graphql",
                                waiter, [&] { return ++asked > 3; });
        EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }),
                  "EOrluneTransportError: Orlune transport: abandoned: the service is stopping");
        EXPECT_GT(asked, 3);
    }
    {
        SCOPED_TRACE("429 back-off");
        ScriptedServer server({{429, "", "999"}, {200, "{}"}});
        auto waiter = std::make_shared<StopInWait>();
        auto client = clientFor(server.Url(), waiter, [&] { return waiter->stop.load(); });
        EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }), waitAbandoned);
        EXPECT_EQ(waiter->sleeps, std::vector<int64_t>{500});
        EXPECT_EQ(server.Requests().size(), 1u);
    }
    {
        SCOPED_TRACE("rate budget");
        ScriptedServer server({Answer{}});
        auto waiter = std::make_shared<StopInWait>();
        auto client = clientFor(server.Url(), waiter, [&] { return waiter->stop.load(); });
        for (int i = 0; i < 100; ++i) client->Execute("query { x }");
        EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }), waitAbandoned);
        EXPECT_EQ(waiter->sleeps, std::vector<int64_t>{500});
        EXPECT_EQ(server.Requests().size(), 100u);
    }
    {
        SCOPED_TRACE("no stop: the back-off waits in steps to its end");
        ScriptedServer server({{429, "", "1"}, {200, "{}"}});
        auto waiter = std::make_shared<StopInWait>();
        auto client = clientFor(server.Url(), waiter, [] { return false; });
        EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }), "");
        EXPECT_EQ(waiter->sleeps, (std::vector<int64_t>{500, 500}));
    }
}

TEST(Transport, RefusedConnectionIsATransportErrorAndTheClientStaysUsable) {
    int port = 0;
    {
        SilentListener s;
        port = s.Port();
    }
    auto client = MakeClient("http://127.0.0.1:" + std::to_string(port) + "/graphql",
                             std::make_shared<RecordingWaiter>());
    EXPECT_EQ(Raised([&] {
                  client->Execute("query { x }");
              }).rfind("EOrluneTransportError: Orlune transport: ", 0),
              0u);
    ScriptedServer server({Answer{}});
    client->SetEndpoint(server.Url());
    EXPECT_EQ(Raised([&] { client->Execute("query { x }"); }), "");
}

// The sync cycle gives up on an endpoint that does not answer at all, but
// not on one that answers with a failure status: the two must be told apart.
TEST(Transport, NoAnswerIsToldApartFromAFailureStatus) {
    int closedPort = 0;
    {
        SilentListener s;
        closedPort = s.Port();
    }
    SilentListener silent;
    ScriptedServer failing({Answer{500, "boom"}, Answer{503, "down"}});
    const struct {
        std::string endpoint;
        bool noAnswer;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/graphql", true},
        {"http://127.0.0.1:" + std::to_string(silent.Port()) + "/graphql", true},
        {failing.Url(), false},
        {failing.Url(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        auto client = MakeClient(c.endpoint, std::make_shared<RecordingWaiter>(), "k", 1);
        bool transport = false;
        bool noAnswer = false;
        try {
            client->Execute("query { x }");
        } catch (const EOrluneNoAnswerError&) {
            transport = noAnswer = true;
        } catch (const EOrluneTransportError&) {
            transport = true;
        }
        EXPECT_TRUE(transport);
        EXPECT_EQ(noAnswer, c.noAnswer);
    }
}

TEST(Transport, RefusesUnsafeEndpointsAndHeadersWithoutSending) {
    ScriptedServer server({Answer{}});
    struct Case {
        std::string endpoint;
        std::string key;
        const char* raisedStart;
    } cases[] = {
        // A local file is not an endpoint: its content must not come back as an answer.
        {"file:///etc/hostname", "k", "EOrluneTransportError: Orlune transport: "},
        {"dict" + server.Url().substr(4), "k", "EOrluneTransportError: Orlune transport: "},
        // A line break in the key would smuggle in headers of its own.
        {server.Url(), "k\r\nX-Injected: yes", "EOrluneTransportError: Orlune transport: "},
        {server.Url(), "k\nX-Injected: yes", "EOrluneTransportError: Orlune transport: "},
        {server.Url(), std::string("k\0X", 3), "EOrluneTransportError: Orlune transport: "},
    };
    for (const auto& c : cases) {
        auto client = MakeClient(c.endpoint, std::make_shared<RecordingWaiter>(), c.key);
        const std::string raised = Raised([&] { client->Execute("query { x }"); });
        EXPECT_EQ(raised.rfind(c.raisedStart, 0), 0u) << c.endpoint << ": " << raised;
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(Transport, OneWholeExchangeAtATime) {
    // Every other request gets a 429; the waiter sleeps for real a little.
    // No request may arrive while another caller's exchange is under way.
    struct SlowWaiter : IOrluneWaiter {
        std::atomic<int> sleeping{0};
        core::TDateTime NowUtc() override { return core::NowUtc(); }
        void Sleep(int64_t) override {
            ++sleeping;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --sleeping;
        }
    };
    auto waiter = std::make_shared<SlowWaiter>();
    std::atomic<int> inFlight{0}, overlaps{0}, postsDuringSleep{0}, count{0};
    TestHttpServer server([&](const httplib::Request&, httplib::Response& res) {
        if (++inFlight > 1) ++overlaps;
        if (waiter->sleeping > 0) ++postsDuringSleep;
        if (++count % 2 == 1) {
            res.status = 429;
            res.set_header("Retry-After", "0");
        } else {
            res.set_content("{}", "application/json");
        }
        --inFlight;
    });
    auto client = MakeClient(server.Url(), waiter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) client->Execute("query { x }");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(postsDuringSleep, 0);
    EXPECT_EQ(count, 60);
}

TEST(Transport, HttpsWithASelfSignedCertificate) {
    apitest::TempDir dir;
    apitest::MakeSelfSignedCertificate(dir);
    TestHttpServer server(
        [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"data":{"currentIntegration":{"id":"int-9"}}})",
                            "application/json");
        },
        dir.File("cert.pem"), dir.File("key.pem"));
    // Trusted through the configured CA file.
    auto trusted = MakeClient(server.Url(), std::make_shared<RecordingWaiter>(), "k", 300,
                              dir.File("cert.pem"));
    EXPECT_EQ(trusted->CurrentIntegrationId(), "int-9");
    // Not in the system store: the certificate is refused.
    auto untrusted = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
    EXPECT_EQ(Raised([&] {
                  untrusted->Execute("query { x }");
              }).rfind("EOrluneTransportError: Orlune transport: ", 0),
              0u);
}

TEST(CurrentIntegrationId, ReadsTheIdOrGivesEmpty) {
    struct Case {
        const char* body;
        const char* id;
    } cases[] = {
        {R"({"data":{"currentIntegration":{"id":"abc"}}})", "abc"},
        {R"({"data":{"currentIntegration":{"id":42}}})", "42"},
        {R"({"data":{"currentIntegration":{}}})", ""},
        {R"({"data":{"currentIntegration":null}})", ""},
        {R"({"data":null})", ""},
        {R"({})", ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server({Answer{200, c.body}});
        auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
        EXPECT_EQ(client->CurrentIntegrationId(), c.id) << c.body;
        EXPECT_EQ(server.Requests().at(0).body,
                  R"({"query":"query { currentIntegration { id } }"})");
    }
}

// A clock shared by several threads that moves on only by the waits asked
// for: every request is answered at once, so the budget alone spaces them.
struct SharedClock : IOrluneWaiter {
    std::mutex mu;
    core::TDateTime now = core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 0);
    core::TDateTime NowUtc() override {
        std::lock_guard<std::mutex> g(mu);
        return now;
    }
    void Sleep(int64_t ms) override {
        std::lock_guard<std::mutex> g(mu);
        now = core::IncMilliseconds(now, ms);
    }
};

// The most answers that fall in any 10-second window.
size_t MostAnswersInTenSeconds(std::vector<core::TDateTime> AAnswered) {
    std::sort(AAnswered.begin(), AAnswered.end());
    size_t most = 0;
    for (size_t first = 0, last = 0; last < AAnswered.size(); ++last) {
        while (core::MillisecondsBetween(AAnswered[first], AAnswered[last]) >= 10000) ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

// Six threads share one client: at most MaxInFlight exchanges are under way
// at any moment (and that many are reached), and the answers of all of them
// together never pass 100 in any 10 seconds of the client's clock, which the
// server reads when it answers.
TEST(Transport, ExchangesRunSideBySideUpToTheLimitAndTheBudgetHoldsAcrossThem) {
    for (const int limit : {1, 4}) {
        SCOPED_TRACE("MaxInFlight " + std::to_string(limit));
        auto clock = std::make_shared<SharedClock>();
        std::mutex mu;
        std::condition_variable cv;
        int inFlight = 0;
        int most = 0;
        int arrived = 0;
        bool reached = false;
        std::vector<core::TDateTime> answered;
        TestHttpServer server([&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> g(mu);
            most = std::max(most, ++inFlight);
            if (inFlight >= limit) reached = true;
            cv.notify_all();
            // The first requests are answered once the limit is reached, so
            // that a client that allows that many exchanges shows it.
            if (arrived++ < limit)
                cv.wait_for(g, std::chrono::seconds(60), [&] { return reached; });
            answered.push_back(clock->NowUtc());
            --inFlight;
            res.set_content(R"({"data":{}})", "application/json");
        });
        TOrluneClientOptions options;
        options.Waiter = clock;
        options.MaxInFlight = limit;
        auto client = std::make_shared<TOrluneClient>("k", server.Url(), std::move(options));
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 40; ++i) {
                    if (!Raised([&] { client->Execute("query { x }"); }).empty()) ++failures;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(most, limit);
        ASSERT_EQ(answered.size(), 240u);
        EXPECT_LE(MostAnswersInTenSeconds(answered), 100u);
    }
}

// Exchanges that queue behind one waiting for the budget all go once it
// opens: here the first to wait holds its wait (1 s of real time) while two
// more arrive behind it, then the clock passes the 10 s and the budget has
// room for all three. Not one of them may be left waiting.
TEST(Transport, EveryExchangeQueuedBehindABudgetWaitGoesOnceItOpens) {
    struct HeldFirstWait : SharedClock {
        std::atomic<int> waits{0};
        void Sleep(int64_t ms) override {
            if (waits++ == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
            SharedClock::Sleep(ms);
        }
    };
    auto clock = std::make_shared<HeldFirstWait>();
    ScriptedServer server({Answer{}});
    TOrluneClientOptions options;
    options.Waiter = clock;
    options.MaxInFlight = 4;
    auto client = std::make_shared<TOrluneClient>("k", server.Url(), std::move(options));
    for (int i = 0; i < 100; ++i) client->Execute("query { x }");

    std::mutex mu;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            const std::string raised = Raised([&] { client->Execute("query { x }"); });
            EXPECT_EQ(raised, "");
            std::lock_guard<std::mutex> g(mu);
            ++finished;
            cv.notify_all();
        });
    bool allFinished;
    {
        std::unique_lock<std::mutex> g(mu);
        allFinished = cv.wait_for(g, std::chrono::seconds(60), [&] { return finished == 3; });
    }
    if (!allFinished) {
        // The threads left waiting cannot be ended: the failure is told and
        // the program ends here rather than hanging.
        ADD_FAILURE() << "only " << finished << " of 3 exchanges went once the budget opened";
        std::fflush(stdout);
        std::_Exit(1);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(server.Requests().size(), 103u);
    EXPECT_GE(clock->waits.load(), 1);
}

// A stop abandons every exchange under way at once, not one after another.
TEST(Transport, AStopAbandonsEveryExchangeUnderWay) {
    std::mutex mu;
    std::condition_variable cv;
    int held = 0;
    bool release = false;
    TestHttpServer server([&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> g(mu);
        ++held;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(120), [&] { return release; });
        res.set_content("{}", "application/json");
    });
    std::atomic<bool> stop{false};
    TOrluneClientOptions options;
    options.MaxInFlight = 4;
    options.Cancel = [&] { return stop.load(); };
    auto client = std::make_shared<TOrluneClient>("k", server.Url(), std::move(options));
    std::vector<std::string> raised(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < raised.size(); ++t)
        threads.emplace_back(
            [&, t] { raised[t] = Raised([&] { client->Execute("query { x }"); }); });
    {
        std::unique_lock<std::mutex> g(mu);
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return held == 4; }));
    }
    stop = true;
    for (auto& t : threads) t.join();
    for (const std::string& r : raised)
        EXPECT_EQ(r, "EOrluneTransportError: Orlune transport: abandoned: the service is stopping");
    {
        std::lock_guard<std::mutex> g(mu);
        release = true;
    }
    cv.notify_all();
}

}  // namespace
