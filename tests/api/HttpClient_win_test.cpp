// The WinHTTP client against a real HTTP server on loopback that takes the
// request and holds its answer: the stop check and the limit for the whole
// exchange both end the wait for the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "api/uHttpClient.h"
#include "tests/support/SupportStandIn.h"

namespace {

struct HeldAnswerCase {
    const char* name;
    long totalTimeoutMs;
    bool stop;  // the stop check turns true once the request has gone out
    const char* raised;
};

TEST(WinHttpClient, AStopOrTheTotalLimitEndsTheWaitForAHeldAnswer) {
    const HeldAnswerCase cases[] = {
        {"stop while the answer is awaited", 300000, true, "abandoned: the service is stopping"},
        {"total limit", 1000, false, "no complete answer within 1000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SupportStandIn server;
        server.Hold();
        THttpPostRequest request;
        request.Url = "http://" + server.Host() + "/notify";
        request.Body = "{}";
        request.NoProxy = true;
        request.TotalTimeoutMs = c.totalTimeoutMs;
        // Wine ends a wait on the socket only at its own time-out, however
        // early the request is closed; this one bounds the test there.
        request.ReadTimeoutMs = 4000;
        std::atomic<int> asked{0};
        request.Cancel = [&asked, stop = c.stop] { return ++asked > 1 && stop; };
        std::string raised;
        try {
            CreateHttpClient()->Post(request);
        } catch (const EHttpPostError& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, c.raised);
        if (c.stop) {
            EXPECT_GE(asked.load(), 2) << "asked again while the answer was awaited";
        }
        EXPECT_EQ(server.Bodies().size(), 1u) << "the request went out";
    }
}

}  // namespace
