// The HTTP listener's bounds over real HTTP on loopback: the size of a
// request head, requests that announce a body, the number of connections
// served at once, slow clients beside a quick one, and the resident size
// after a huge request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpListener.h"
#include "tests/support/TestSupport.h"

using platform::HttpListener;

namespace {

constexpr int kWaitMs = 60000;

// A listener on 127.0.0.1 answering "/version" with "V" and every other
// path with "ok", serving on a thread of its own until the test ends.
class RunningListener {
  public:
    explicit RunningListener(int64_t requestDeadlineMs = HttpListener::DefaultRequestDeadlineMs)
        : FPort(testsupport::ClosedLocalPort()) {
        FListener.SetRequestDeadline(requestDeadlineMs);
        FListener.set_keep_alive_timeout(60);
        FListener.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.path == "/version" ? "V" : "ok", "text/plain");
        });
        if (!FListener.BindAddress("127.0.0.1", FPort)) throw std::runtime_error("cannot bind");
        FThread = std::thread([this] { FListener.listen_after_bind(); });
        while (!FListener.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RunningListener() {
        FListener.StopAndDisconnect();
        FThread.join();
    }
    int Port() const { return FPort; }
    HttpListener& Listener() { return FListener; }

  private:
    int FPort;
    HttpListener FListener;
    std::thread FThread;
};

// A raw client connection to 127.0.0.1.
class RawClient {
  public:
    explicit RawClient(int port) : FFd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~RawClient() { ::close(FFd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends all of text; false once the listener has closed the connection.
    bool Send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::send(FFd, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Everything the listener sends until it closes the connection.
    std::string ReadToEnd() {
        std::string got;
        char buf[4096];
        for (;;) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) throw std::runtime_error("no end of the answer");
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

    // True while the listener keeps the connection open and has sent
    // nothing.
    bool StillWaiting() {
        pollfd p{FFd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

  private:
    int FFd;
};

// The resident size of this process in bytes.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

httplib::Client QuickClient(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(kWaitMs / 1000);
    client.set_read_timeout(kWaitMs / 1000);
    client.set_write_timeout(kWaitMs / 1000);
    return client;
}

}  // namespace

TEST(HttpListenerTest, RefusesLargeHeadsAndBodies) {
    RunningListener server;
    const std::string line = "GET /version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    // A head of exactly the largest size, its blank line included, in
    // header lines of 1000 bytes.
    std::string fullHead = line;
    while (fullHead.size() + 1000 + 2 <= HttpListener::MaxRequestHeadBytes)
        fullHead += "X-Fill: " + std::string(990, 'a') + "\r\n";
    fullHead += "X-Last: ";
    fullHead += std::string(HttpListener::MaxRequestHeadBytes - fullHead.size() - 4, 'a');
    fullHead += "\r\n\r\n";
    ASSERT_EQ(fullHead.size(), HttpListener::MaxRequestHeadBytes);
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {line + "\r\n", "HTTP/1.1 200 OK"},
        {fullHead, "HTTP/1.1 200 OK"},
        // As many bytes as a head may hold, and still no blank line.
        {fullHead.substr(0, fullHead.size() - 2) + "Y:",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {line + "Content-Length: 100000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {line + "content-length:  7\r\n\r\nabcdefg", "HTTP/1.1 413 Payload Too Large"},
        {line + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {line + "Content-Length: 0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 120));
        RawClient client(server.Port());
        ASSERT_TRUE(client.Send(c.request));
        EXPECT_EQ(StatusLine(client.ReadToEnd()), c.status);
    }
}

TEST(HttpListenerTest, BodyAnnouncements) {
    const struct {
        const char* head;
        bool body;
    } rows[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 000\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nCONTENT-LENGTH:12\n\n", true},
        {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", true},
        {"GET /Content-Length:1 HTTP/1.1\r\n\r\n", false},  // the request line is no header
        {"GET / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(platform::RequestHeadAnnouncesBody(r.head), r.body) << r.head;
}

TEST(HttpListenerTest, AHugeHeadLeavesTheResidentSizeWhereItWas) {
    RunningListener server;
    auto client = QuickClient(server.Port());
    ASSERT_TRUE(client.Get("/version"));  // the serving threads have run once
    const size_t before = ResidentBytes();

    // 64 MiB of header lines, sent until the listener closes the connection.
    RawClient huge(server.Port());
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk += "X-Fill: " + std::string(1000, 'a') + "\r\n";
    bool sentAll = huge.Send("GET / HTTP/1.1\r\nHost: x\r\n");
    for (size_t sent = 0; sentAll && sent < 64u * 1024 * 1024; sent += chunk.size())
        sentAll = huge.Send(chunk);
    EXPECT_FALSE(sentAll) << "the listener read the whole request";
    huge.ReadToEnd();

    const auto res = client.Get("/version");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "V");
    const size_t after = ResidentBytes();
    EXPECT_LT(after, before + 16 * 1024 * 1024) << "before " << before << ", after " << after;
}

TEST(HttpListenerTest, SlowClientsDoNotHoldAQuickOne) {
    // The slow clients are not cut by the deadline while the test runs.
    RunningListener server(10 * kWaitMs);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.Port()));
        ASSERT_TRUE(slow.back()->Send("GET /version HTTP/1.1\r\nX-Slow: 1\r\n"));
    }
    auto client = QuickClient(server.Port());
    const auto res = client.Get("/version");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "V");
    // The slow clients are still connected, waiting for their answers.
    for (const auto& s : slow) {
        EXPECT_TRUE(s->Send("X-More: 1\r\n"));
        EXPECT_TRUE(s->StillWaiting());
    }
    // Their requests are answered once they end.
    for (const auto& s : slow) {
        ASSERT_TRUE(s->Send("Connection: close\r\n\r\n"));
        EXPECT_EQ(StatusLine(s->ReadToEnd()), "HTTP/1.1 200 OK");
    }
}

TEST(HttpListenerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    RunningListener server(10 * kWaitMs);
    std::vector<std::unique_ptr<RawClient>> held;
    for (size_t i = 0; i < HttpListener::MaxClients; ++i) {
        held.push_back(std::make_unique<RawClient>(server.Port()));
        ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\n"));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (server.Listener().ServedConnections() < HttpListener::MaxClients &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Listener().ServedConnections(), HttpListener::MaxClients);

    RawClient extra(server.Port());
    extra.Send("GET /version HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(extra.ReadToEnd(), "");  // closed without an answer
    for (const auto& h : held) EXPECT_TRUE(h->StillWaiting());

    held.clear();
    auto client = QuickClient(server.Port());
    httplib::Result res = client.Get("/version");
    // The served connections end as their threads see the clients gone.
    while (!res && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res = client.Get("/version");
    }
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "V");
}

TEST(HttpListenerTest, AnIdleHeadIsCutAtTheDeadline) {
    RunningListener server(200);
    RawClient slow(server.Port());
    ASSERT_TRUE(slow.Send("GET /version HTTP/1.1\r\n"));
    EXPECT_EQ(slow.ReadToEnd(), "");
}
