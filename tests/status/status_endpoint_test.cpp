// The status endpoint over real HTTP on loopback: the version answer, the
// short page for everything else, a port that is taken, stop and restart.
#include <gtest/gtest.h>

#include "service/uStatusEndpoint.h"
#include "tests/notify/TestSupport.h"

using testsupport::LogCapture;

namespace {

// Every answer carries this type, the version reply as well as the short pages, the 400 page
// included.
constexpr const char* HtmlType = "text/html; charset=utf-8";

// One row of the HTTP table: the path as sent, and the status and exact body expected for both GET
// and POST.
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

    // The short page that every path except a version request and a bare "/" gets, with status
    // 200.
    const std::string ok = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
    // The version rows expect these to match: the name in any case, percent-encoded spaces or tabs
    // around it, and a query string. A further slash, an extra letter, a doubled slash or a
    // non-ASCII letter falls to the short page instead.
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
    httplib::Client client("127.0.0.1", port);
    for (const auto& r : requests) {
        SCOPED_TRACE(r.path);
        // Each path goes out as GET and as POST with an empty body, and both must get the same
        // answer.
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

// StatusReplyFor is tested without a server, on a document as it would arrive. Leading spaces and
// a trailing tab are dropped. An empty document, a bare "/" and "x" give 400. A 200 without
// content means the short page.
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
        // Content is compared only for rows that expect the version answer.
        if (r.content) {
            EXPECT_EQ(reply.Content, "V:3.1;1.2.3.4");
        }
    }
}

// Another server holds the port on all interfaces, so Start on it must fail without throwing. It
// must leave the endpoint inactive and log exactly one warning since the mark, naming the port.
TEST(StatusEndpointTest, TakenPortIsOneWarningAndTheConnectorRunsOn) {
    LogCapture::Instance().Mark();
    httplib::Server other;
    const int port = other.bind_to_any_port("0.0.0.0");
    ASSERT_GT(port, 0);

    TStatusEndpoint endpoint("2.0.0.79");
    EXPECT_FALSE(endpoint.Start(port));
    EXPECT_FALSE(endpoint.Active());
    EXPECT_EQ(LogCapture::Instance().Count({" WARNING ", std::to_string(port)}), 1);
    // The count without the port proves that no second warning came along.
    EXPECT_EQ(LogCapture::Instance().Count({" WARNING "}), 1);
    endpoint.Stop();  // harmless when not listening
}

// Port 0 keeps the endpoint off rather than letting the system pick a port.
TEST(StatusEndpointTest, ZeroPortStaysOff) {
    TStatusEndpoint endpoint("v");
    EXPECT_FALSE(endpoint.Start(0));
    EXPECT_FALSE(endpoint.Active());
}

TEST(StatusEndpointTest, StopEndsListeningAndStartServesAgain) {
    LogCapture::Instance();
    const int port = testsupport::ClosedLocalPort();
    TStatusEndpoint endpoint("9.8.7.6");
    ASSERT_TRUE(endpoint.Start(port));
    endpoint.Stop();
    EXPECT_FALSE(endpoint.Active());
    {
        // A client in its own scope: after Stop nothing accepts on the port, so Get yields an
        // empty result.
        httplib::Client client("127.0.0.1", port);
        EXPECT_FALSE(client.Get("/version"));
    }
    // The same object can listen again on the same port and still answers with the version it was
    // built with.
    ASSERT_TRUE(endpoint.Start(port));
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get("/version");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "V:3.1;9.8.7.6");
}

// Twenty Start/Stop pairs back to back, each on a fresh port: Stop must return even when called at
// once after Start.
TEST(StatusEndpointTest, StartAndStopRightAwayDoNotHang) {
    TStatusEndpoint endpoint("v");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(endpoint.Start(testsupport::ClosedLocalPort()));
        endpoint.Stop();
    }
}

}  // namespace
