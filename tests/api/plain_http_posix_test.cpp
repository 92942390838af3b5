// The cloud client and plain http://: the API key never travels unencrypted
// to another host unless the configuration allows it, and what the cloud
// answers is quoted with its control characters escaped.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "ApiTestSupport.h"
#include "core/Url.h"
#include "tests/support/LocalAddress.h"

using namespace apitest;

namespace {

// Sets the process-wide permission for the test and takes it back after.
struct PermissionScope {
    explicit PermissionScope(bool allowed) { core::SetPlainHttpToOtherHostsAllowed(allowed); }
    ~PermissionScope() { core::SetPlainHttpToOtherHostsAllowed(false); }
};

// An HTTP server on every IPv4 address that counts the requests it gets.
class AnyAddressServer {
  public:
    AnyAddressServer() {
        FServer.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++FRequests;
            res.set_content(R"({"data":{"ok":true}})", "application/json");
        });
        FPort = FServer.bind_to_any_port("0.0.0.0");
        if (FPort <= 0) throw std::runtime_error("test server cannot bind");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~AnyAddressServer() {
        FServer.stop();
        FThread.join();
    }
    int Port() const { return FPort; }
    int Requests() const { return FRequests; }

  private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    std::atomic<int> FRequests{0};
};

}  // namespace

TEST(PlainHttp, AnotherHostGetsNoRequestUnlessAllowed) {
    AnyAddressServer server;
    const std::optional<std::string> address = testsupport::NonLoopbackAddress();
    // Without an address of its own, the refusal is tried on a documentation
    // address: it comes before any connection.
    const std::string url = "http://" + address.value_or("192.0.2.1") + ":" +
                            std::to_string(server.Port()) + "/graphql";
    {
        PermissionScope scope(false);
        auto client = MakeClient(url, std::make_shared<RecordingWaiter>());
        try {
            client->Execute("query { x }");
            ADD_FAILURE() << "the request was sent";
        } catch (const EOrluneNoAnswerError& e) {
            EXPECT_NE(std::string(e.what()).find("orlune_allow_insecure_http=1"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(server.Requests(), 0);
        // Loopback stays allowed.
        auto local = MakeClient("http://127.0.0.1:" + std::to_string(server.Port()) + "/graphql",
                                std::make_shared<RecordingWaiter>());
        EXPECT_NO_THROW(local->Execute("query { x }"));
        EXPECT_EQ(server.Requests(), 1);
    }
    if (!address) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    PermissionScope scope(true);
    auto client = MakeClient(url, std::make_shared<RecordingWaiter>());
    EXPECT_NO_THROW(client->Execute("query { x }"));
    EXPECT_EQ(server.Requests(), 2);
}

TEST(PlainHttp, AnswersAreQuotedWithTheirControlCharactersEscaped) {
    TestHttpServer server([](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("bad\r\n2026-01-01 ERROR forged line\x1b[31m", "text/plain");
    });
    auto client = MakeClient(server.Url(), std::make_shared<RecordingWaiter>());
    try {
        client->Execute("query { x }");
        ADD_FAILURE() << "no error raised";
    } catch (const EOrluneTransportError& e) {
        EXPECT_STREQ(e.what(), "Orlune HTTP 500: bad\\r\\n2026-01-01 ERROR forged line\\x1b[31m");
    }
}
