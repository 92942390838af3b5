// The connector in console mode: a first run that follows a configuration
// written after the start, intervals shorter than a second and the idle
// check that still reads the file between such runs, and a stop that ends
// every wait (a request without answer, a long Retry-After, the pause before
// a retry, a status client that sends its request a byte at a time) while
// keeping what was delivered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "E2eSupport.h"
#include "tests/support/TestSupport.h"

using namespace e2e;

namespace {

const char* const kRunEnd = "| ======Run completed=======";

// A loopback listener that takes connections and their requests and never
// answers.
class MuteServer {
  public:
    MuteServer() {
        FSock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(FSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(FSock, 8) != 0 ||
            ::getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("mute server cannot listen");
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~MuteServer() {
        FStop = true;
        FThread.join();
        for (const int c : FClients) ::close(c);
        ::close(FSock);
    }
    std::string Endpoint() const {
        return "http://127.0.0.1:" + std::to_string(FPort) + "/graphql";
    }
    // Requests whose first bytes arrived.
    int Requests() const { return FRequests; }

  private:
    void Serve() {
        while (!FStop) {
            pollfd p{FSock, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) FClients.push_back(::accept(FSock, nullptr, nullptr));
            for (const int c : FClients) {
                pollfd q{c, POLLIN, 0};
                char buf[4096];
                if (::poll(&q, 1, 0) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) > 0 &&
                    std::string_view(buf, 4) == "POST")
                    ++FRequests;
            }
        }
    }

    int FSock = -1;
    int FPort = 0;
    std::vector<int> FClients;
    std::atomic<int> FRequests{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A status client that sends the start of a request and then one byte
// every 100 ms for two minutes, unless the connection is closed.
class TricklingClient {
  public:
    explicit TricklingClient(int APort) {
        FSock = testsupport::ConnectLocalPort(APort);
        const std::string head = "GET /version HTTP/1.1\r\nX-Slow: ";
        ::send(FSock, head.data(), head.size(), MSG_NOSIGNAL);
        FThread = std::thread([this] {
            for (int i = 0; i < 1200; ++i) {
                pollfd p{FSock, POLLIN, 0};
                char byte;
                if (::poll(&p, 1, 100) > 0 && ::recv(FSock, &byte, 1, 0) <= 0) return;
                if (::send(FSock, "a", 1, MSG_NOSIGNAL) != 1) return;
                ++FSent;
            }
        });
    }
    ~TricklingClient() {
        FThread.join();
        ::close(FSock);
    }
    int Sent() const { return FSent; }

  private:
    int FSock = -1;
    std::atomic<int> FSent{0};
    std::thread FThread;
};

}  // namespace

TEST(Schedule, AConfigurationWrittenAfterTheStartIsRunOnAtOnce) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst;
    auto program = inst.Start({"-console"});
    // Started without a configuration: the first schedule comes from the
    // defaults (scheduling by day times, none set: a day away).
    ASSERT_TRUE(WaitUntil([&] {
        return inst.Log().find("Configuration not found.  Pausing...") != std::string::npos;
    })) << inst.Log();
    inst.Configure(cloud, support.Host(), {"scaninterval=3000"});
    ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 1; }, 60))
        << inst.Log() << program->Output();
    const std::string log = inst.Log();
    EXPECT_NE(log.find("| rescheduling for the loaded configuration"), std::string::npos);
    EXPECT_NE(log.find("timer set to 3 seconds"), std::string::npos) << log;
    EXPECT_EQ(cloud.Ids("customers"), DbIds(inst, "customers"));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Output();
}

TEST(Schedule, IntervalsUnderASecondRunEverySecondAndTheFileIsStillRead) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst;
    inst.Configure(cloud, support.Host(), {"scaninterval=1000"});
    // The configuration tool refuses an interval of 0 or less.
    EXPECT_THROW(inst.Set({"scaninterval=0"}), std::runtime_error);
    EXPECT_THROW(inst.Set({"scaninterval=-1"}), std::runtime_error);
    inst.Set({"scaninterval=1"});
    auto program = inst.Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 3; }, 60))
        << inst.Log() << program->Output();
    EXPECT_NE(inst.Log().find(
                  " WARNING |Connector.SetTimerInterval                        | scaninterval 1 "
                  "ms is shorter than 1000 ms; runs start every 1000 ms"),
              std::string::npos)
        << inst.Log();
    // Once for the value loaded, not at every run.
    EXPECT_EQ(CountOf(inst.Log(), "| scaninterval 1 ms is shorter than 1000 ms"), 1u) << inst.Log();
    // Runs come faster than the idle timer's period: the idle check still
    // reads the file, at the end of a run.
    inst.Set({"scaninterval=600000"});
    ASSERT_TRUE(WaitUntil(
        [&] { return inst.Log().find("timer set to 600 seconds") != std::string::npos; }, 60))
        << inst.Log();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Output();
}

// Each wait would hold a stop for minutes (five for the request and the
// Retry-After at the default time-out, ten for the pause, two for the
// client); the stop ends it and the program exits, saving what the run
// delivered. The minute allowed for the exit only catches a hang.
TEST(Stop, EndsEveryWaitAndKeepsWhatWasDelivered) {
    struct Case {
        const char* name;
        std::vector<std::string> cloudArgs;
        bool mute;       // the endpoint takes requests and never answers
        bool trickling;  // a status client trickles its request
        std::string retryPause;
        std::function<bool(TFakeCloud&, MuteServer&, TInstallation&, TricklingClient*)> waiting;
        bool locationsSaved;
        const char* logged;
    };
    const Case cases[] = {
        {"a request without answer",
         {},
         true,
         false,
         "0",
         [](TFakeCloud&, MuteServer& mute, TInstallation&, TricklingClient*) {
             return mute.Requests() >= 1;
         },
         false,
         "first attempt failed: EOrluneTransportError: Orlune transport: abandoned: the service "
         "is stopping"},
        {"a Retry-After of five minutes",
         {"--fault", "operation=customers,fault=429,retry_after=300,times=0"},
         false,
         false,
         "0",
         [](TFakeCloud& cloud, MuteServer&, TInstallation&, TricklingClient*) {
             return cloud.Last().value("body", "").find("bulkUpsertExternalCustomers") !=
                    std::string::npos;
         },
         true,
         "Orlune: wait abandoned, the service is stopping"},
        {"the pause before a retry",
         {"--fault", "operation=customers,fault=500,times=1"},
         false,
         false,
         "600000",
         [](TFakeCloud&, MuteServer&, TInstallation& inst, TricklingClient*) {
             return inst.Log().find("first attempt failed") != std::string::npos;
         },
         true,
         "customers batch 1 not retried: the run is cancelled."},
        {"a status client trickling its request",
         {},
         false,
         true,
         "0",
         [](TFakeCloud&, MuteServer&, TInstallation& inst, TricklingClient* client) {
             return client->Sent() >= 3 && CountOf(inst.Log(), kRunEnd) >= 1;
         },
         true,
         "| Status endpoint stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeCloud cloud(c.cloudArgs);
        MuteServer mute;
        TInstallation inst;
        const int statusPort = ClosedLocalPort();
        inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                       {"scaninterval=600000", "statusport=" + std::to_string(statusPort)});
        if (c.mute) inst.Set({"orlune_endpoint=" + mute.Endpoint()});
        inst.SetEnv("ORLUNE_RETRY_PAUSE_MS=" + c.retryPause);
        // The first run starts once the logic is enabled.
        inst.Set({"runimmediate=1"});
        auto program = inst.Start({"-console"});
        std::unique_ptr<TricklingClient> client;
        if (c.trickling) {
            ASSERT_TRUE(WaitUntil([&] {
                return inst.Log().find("Status endpoint listening") != std::string::npos;
            })) << inst.Log();
            client = std::make_unique<TricklingClient>(statusPort);
        }
        ASSERT_TRUE(WaitUntil([&] { return c.waiting(cloud, mute, inst, client.get()); }, 60))
            << inst.Log();

        program->Signal(SIGTERM);
        ASSERT_EQ(program->Wait(60), 0) << inst.Log() << program->Output();
        const std::string log = inst.Log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(inst.Get("orlune_last_sync_locations").has_value(), c.locationsSaved);
        if (c.locationsSaved) {
            EXPECT_EQ(cloud.Ids("locations"), DbIds(inst, "locations"));
        }
        EXPECT_FALSE(inst.Get("orlune_last_sync_customers").has_value() &&
                     cloud.Ids("customers") != DbIds(inst, "customers"))
            << "a bookmark past customers that were not delivered";
    }
}
