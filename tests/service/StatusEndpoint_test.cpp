// The status endpoint over real HTTP on loopback: the version answer, the
// short page for everything else, a port that is taken, stop and restart,
// IPv6 beside IPv4, and clients that would hold a stop.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "service/uStatusEndpoint.h"
#include "tests/notify/NotifyTestSupport.h"

using testsupport::LogCapture;

namespace {

// Every answer carries this type, including the version text, the short pages and the 400 page,
// and it is checked for both GET and POST.
constexpr const char* HtmlType = "text/html; charset=utf-8";

// One expected exchange: the body must match exactly, and its byte count must match the
// Content-Length header.
struct Request {
    const char* path;  // as sent on the request line
    int status;
    std::string body;
};

TEST(StatusEndpointTest, AnswersVersionRequestsAndShortPages) {
    LogCapture::Instance();
    const int port = testsupport::ClosedLocalPort();
    TStatusEndpoint endpoint("2.0.0.79");
    ASSERT_TRUE(endpoint.Start(port));
    ASSERT_TRUE(endpoint.Active());

    const std::string ok = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
    // The version answer is "V:3.1;" followed by the string given to the constructor. The cases
    // show the rule: after percent-decoding, with the query and the blanks or tabs around the name
    // ignored, a path naming "version" in any case gets it. A bare "/" is 400, and anything longer
    // or different, such as "//version" or "/versions", gets the 200 OK page.
    const std::vector<Request> requests = {
        {"/version", 200, "V:3.1;2.0.0.79"},
        {"/VERSION", 200, "V:3.1;2.0.0.79"},
        {"/VeRsIoN", 200, "V:3.1;2.0.0.79"},
        {"/%20version%20", 200, "V:3.1;2.0.0.79"},
        {"/%09VERSION", 200, "V:3.1;2.0.0.79"},
        {"/version?detail=1", 200, "V:3.1;2.0.0.79"},
        {"/", 400, "<HTML><BODY><B>400 Bad Request</B></BODY></HTML>"},
        {"/status", 200, ok},
        {"/VERSION/x", 200, ok},
        {"/versions", 200, ok},
        {"//version", 200, ok},
        {"/v%C3%A9rsion", 200, ok},
    };
    // One client serves every request in turn; httplib takes these timeouts in seconds.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    client.set_connection_timeout(60);
    for (const auto& r : requests) {
        SCOPED_TRACE(r.path);
        // Each path is sent once as GET and once as POST with an empty body against the same
        // expectations, so the method does not change the answer.
        for (const bool post : {false, true}) {
            const auto res = post ? client.Post(r.path, "", "text/plain") : client.Get(r.path);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, r.status);
            EXPECT_EQ(res->body, r.body);
            EXPECT_EQ(res->get_header_value("Content-Type"), HtmlType);
            EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(r.body.size()));
        }
    }
}

// StatusReplyFor is called without HTTP, on a document that is already decoded. Text with no
// leading slash, such as "x", is 400 like the empty one. A trailing slash or an inner blank gives
// 200 without content, which is the short page.
TEST(StatusEndpointTest, HandlerDecisions) {
    const struct {
        std::string document;
        int status;
        bool content;
    } rows[] = {
        {"", 400, false},          {"/", 400, false},         {"x", 400, false},
        {"/version", 200, true},   {"  version", 200, true},  {"/ VERSION\t", 200, true},
        {"/VERSION/", 200, false}, {"/ver sion", 200, false},
    };
    for (const auto& r : rows) {
        const TStatusReply reply = StatusReplyFor(r.document, "1.2.3.4");
        EXPECT_EQ(reply.StatusCode, r.status) << r.document;
        EXPECT_EQ(reply.HasContent, r.content) << r.document;
        if (r.content) {
            EXPECT_EQ(reply.Content, "V:3.1;1.2.3.4");
        }
    }
}

// The port is held by another server first, so Start must fail and log exactly one WARNING, and
// that warning must name the port.
TEST(StatusEndpointTest, TakenPortIsOneWarningAndTheConnectorRunsOn) {
    LogCapture::Instance().Mark();
    httplib::Server other;
    // bind_to_any_port returns the port it picked, or a negative number when binding failed.
    const int port = other.bind_to_any_port("0.0.0.0");
    ASSERT_GT(port, 0);

    TStatusEndpoint endpoint("2.0.0.79");
    EXPECT_FALSE(endpoint.Start(port));
    EXPECT_FALSE(endpoint.Active());
    EXPECT_EQ(LogCapture::Instance().Count({" WARNING ", std::to_string(port)}), 1);
    EXPECT_EQ(LogCapture::Instance().Count({" WARNING "}), 1);
    // Stop after a failed Start must return without error.
    endpoint.Stop();  // harmless when not listening
}

// Port 0 is taken as "off", not as "any free port": Start refuses it.
TEST(StatusEndpointTest, ZeroPortStaysOff) {
    TStatusEndpoint endpoint("v");
    EXPECT_FALSE(endpoint.Start(0));
    EXPECT_FALSE(endpoint.Active());
}

// After Stop the port refuses connections, so Get returns an empty result. Start on the same port
// then succeeds, which shows Stop released it.
TEST(StatusEndpointTest, StopEndsListeningAndStartServesAgain) {
    LogCapture::Instance();
    const int port = testsupport::ClosedLocalPort();
    TStatusEndpoint endpoint("9.8.7.6");
    ASSERT_TRUE(endpoint.Start(port));
    endpoint.Stop();
    EXPECT_FALSE(endpoint.Active());
    {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60);
        client.set_write_timeout(60);
        client.set_connection_timeout(60);
        EXPECT_FALSE(client.Get("/version"));
    }
    ASSERT_TRUE(endpoint.Start(port));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    client.set_connection_timeout(60);
    const auto res = client.Get("/version");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "V:3.1;9.8.7.6");
}

// Twenty starts, each stopped at once; the test only finishes if every Stop returns.
TEST(StatusEndpointTest, StartAndStopRightAwayDoNotHang) {
    TStatusEndpoint endpoint("v");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(endpoint.Start(testsupport::ClosedLocalPort()));
        endpoint.Stop();
    }
}

// Skips when ::1 cannot be bound. Otherwise one Start on one port must answer on both loopback
// addresses.
TEST(StatusEndpointTest, ListensOnIPv4AndIPv6) {
    {
        httplib::Server probe;
        // The probe goes out of scope here, which frees the port it took.
        if (probe.bind_to_any_port("::1") < 0) GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    LogCapture::Instance();
    const int port = testsupport::ClosedLocalPort();
    TStatusEndpoint endpoint("2.0.0.79");
    ASSERT_TRUE(endpoint.Start(port));
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        httplib::Client client(host, port);
        client.set_read_timeout(60);
        client.set_write_timeout(60);
        client.set_connection_timeout(60);
        const auto res = client.Get("/version");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "V:3.1;2.0.0.79");
    }
}

// A client connected to the endpoint: it sends APrefix and then, when
// trickling, one more byte of its header every 100 ms for up to a minute,
// until the server closes the connection; an idle one only waits for that.
class SlowClient {
  public:
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    SlowClient(int APort, std::string APrefix, bool ATrickle) {
        FSock = testsupport::ConnectLocalPort(APort);
        ::send(FSock, APrefix.data(), APrefix.size(), MSG_NOSIGNAL);
        FThread = std::thread([this, ATrickle] {
            // 600 rounds of a poll lasting at most 100 ms bound the thread to about a minute.
            for (int i = 0; i < 600; ++i) {
                pollfd p{FSock, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char byte;
                    // A recv of 0 (an orderly close) or below (an error) counts as closed by the
                    // server; a byte actually read is only consumed.
                    if (::recv(FSock, &byte, 1, 0) <= 0) {
                        FClosedByServer = true;
                        return;
                    }
                }
                if (ATrickle) {
                    // A failed send also means the connection is gone.
                    if (::send(FSock, "a", 1, MSG_NOSIGNAL) != 1) {
                        FClosedByServer = true;
                        return;
                    }
                    ++FSent;
                }
            }
        });
    }
    // The thread is joined before the socket is closed, so it never uses a closed descriptor.
    ~SlowClient() {
        Join();
        ::close(FSock);
    }
    void Join() {
        if (FThread.joinable()) FThread.join();
    }
    int Sent() const { return FSent; }
    bool ClosedByServer() const { return FClosedByServer; }

  private:
    int FSock = -1;
    std::thread FThread;
    // Both counters are atomic because the test thread reads them while the client thread writes
    // them.
    std::atomic<int> FSent{0};
    std::atomic<bool> FClosedByServer{false};
};

TEST(StatusEndpointTest, StopEndsConnectionsOfSlowAndIdleClients) {
    LogCapture::Instance();
    const int port = testsupport::ClosedLocalPort();
    TStatusEndpoint endpoint("2.0.0.79");
    ASSERT_TRUE(endpoint.Start(port));
    // The header line is never finished, so the server stays in its read of the request.
    SlowClient trickling(port, "GET /version HTTP/1.1\r\nX-Slow: ", true);
    // An empty prefix sends nothing: this client only holds an open connection.
    SlowClient idle(port, "", false);
    // The trickle is under way (the server reads it) before the stop.
    while (trickling.Sent() < 3 && !trickling.ClosedByServer())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    endpoint.Stop();
    EXPECT_FALSE(endpoint.Active());
    // Join returns once the thread has seen the close, or after its minute.
    trickling.Join();
    idle.Join();
    // Without the stop closing them, the trickling client would have held
    // the stop for its whole minute and then ended the exchange itself.
    EXPECT_TRUE(trickling.ClosedByServer());
    EXPECT_TRUE(idle.ClosedByServer());
}

}  // namespace
