// The one-shot commands as an operator runs them: "-runonce" with its exit
// codes and summary, "-check" with its verdicts and a stop that ends it,
// "-help".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "E2eSupport.h"

using namespace e2e;

namespace {

// A set-up that is broken in one way (or not at all).
enum class TSetup {
    sGood,
    sNoConfiguration,
    sMissingDatabase,
    sNoLocalUpc,
    sWrongApiKey,
    sUnreachableEndpoint,
    // Sets the key to empty text rather than leaving it out.
    sNoApiKey,
    sFailingBatch,
};

// Each setup starts from a normal Configure and then breaks one thing. sNoConfiguration returns
// before Configure, so no configuration file exists.
void Prepare(TInstallation& AInst, TFakeCloud& ACloud, TSetup ASetup) {
    const std::string support = "127.0.0.1:" + std::to_string(ClosedLocalPort());
    switch (ASetup) {
        case TSetup::sNoConfiguration:
            return;
        case TSetup::sMissingDatabase:
            // Points the database at a file in the installation directory that is never created.
            AInst.Configure(ACloud, support, {"dbfile=" + (AInst.Dir() / "gone.sqlite").string()});
            return;
        case TSetup::sNoLocalUpc:
            AInst.Configure(ACloud, support);
            // Drops the column after Configure, so the database opens but fails the column check.
            AInst.Query("alter table invn_sbs drop column local_upc");
            return;
        case TSetup::sWrongApiKey:
            AInst.Configure(ACloud, support, {"orlune_api_key=not-the-key"});
            return;
        case TSetup::sUnreachableEndpoint:
            // The endpoint moves to a local port that the checks below expect to be unreachable.
            AInst.Configure(ACloud, support,
                            {"orlune_endpoint=http://127.0.0.1:" +
                             std::to_string(ClosedLocalPort()) + "/graphql"});
            return;
        case TSetup::sNoApiKey:
            AInst.Configure(ACloud, support, {"orlune_api_key="});
            return;
        case TSetup::sFailingBatch:
            AInst.Configure(ACloud, support);
            // Every attempt of every locations batch fails.
            ACloud.Post("/_fake/faults",
                        Json{{"operation", "locations"}, {"fault", "500"}, {"times", 0}});
            return;
        case TSetup::sGood:
            AInst.Configure(ACloud, support);
            return;
    }
}

}  // namespace

// Exit code 0 means everything was sent, 1 means a batch failed, and 2 means the configuration or
// database is not usable.
TEST(RunOnce, ExitCodesAndSummary) {
    struct Case {
        const char* name;
        TSetup setup;
        int exitCode;
        std::vector<std::string> output;  // fragments of what it prints
    };
    const Case cases[] = {
        {"good",
         TSetup::sGood,
         0,
         {"Sync cycle for subsidiary 1, store 1\n", "Result: OK\n", " batches failed  bookmark\n"}},
        {"a batch failed", TSetup::sFailingBatch, 1, {"Result: FAILED\n"}},
        {"no configuration",
         TSetup::sNoConfiguration,
         2,
         {"Configuration not usable: the configuration file ", "OrluneRPro9.cfg is missing"}},
        {"database missing",
         TSetup::sMissingDatabase,
         2,
         {"Database not usable: cannot connect to the SQLite file", "gone.sqlite"}},
        {"LOCAL_UPC missing",
         TSetup::sNoLocalUpc,
         2,
         {"Database not usable: the LOCAL_UPC column is missing"}},
        {"no API key", TSetup::sNoApiKey, 2, {"no API key (\"orlune_api_key\") is set"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh cloud and installation, so the request dump belongs to this case
        // alone.
        TFakeCloud cloud;
        TInstallation inst;
        Prepare(inst, cloud, c.setup);
        const TRunResult run = inst.Run({"-runonce"});
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Output << inst.Log();
        for (const auto& fragment : c.output) {
            EXPECT_NE(run.Output.find(fragment), std::string::npos) << fragment << "\n"
                                                                    << run.Output;
        }
        const Json dump = cloud.Dump();
        // When the setup is unusable, the run must stop before any request reaches the cloud.
        if (c.exitCode == 2) {
            EXPECT_EQ(dump["requests"].size(), 0u) << "nothing sent: " << dump.dump();
        }
        if (c.setup == TSetup::sGood) {
            // Every resource arrived, and the summary says where it stands.
            for (const char* resource : kResources) {
                EXPECT_EQ(cloud.Ids(resource), DbIds(inst, resource)) << resource;
            }
            const std::string customers = *inst.Get("orlune_last_sync_customers");
            // The first run starts without a bookmark, so the summary shows the new customers
            // bookmark marked "(new)".
            EXPECT_NE(run.Output.find(customers + " (new)"), std::string::npos) << run.Output;
            EXPECT_NE(inst.Log().find("| ======Run completed======="), std::string::npos);
        }
        if (c.setup == TSetup::sFailingBatch) {
            // The dropped batch shows in the summary and keeps its bookmark
            // unset; the other resources arrived and kept theirs.
            const size_t row = run.Output.find("\nlocations ");
            ASSERT_NE(row, std::string::npos) << run.Output;
            // The row runs from the character after the newline up to and including the row's own
            // newline.
            const std::string line =
                run.Output.substr(row + 1, run.Output.find('\n', row + 1) - row);
            // The row shows a zero, one failed batch, and no bookmark that stayed unchanged.
            EXPECT_NE(line.find("             0               1  (none) (unchanged)"),
                      std::string::npos)
                << line;
            EXPECT_TRUE(cloud.Ids("locations").empty());
            EXPECT_FALSE(inst.Get("orlune_last_sync_locations").has_value());
            EXPECT_EQ(cloud.Ids("customers"), DbIds(inst, "customers"));
            EXPECT_TRUE(inst.Get("orlune_last_sync_customers").has_value());
        }
    }
}

// Cloud-side failures end with exit code 1 and local ones with 2. A local failure does not stop
// the API check, as the database case shows, but a missing configuration skips the checks that
// need it.
TEST(Check, SaysWhatIsWrongAndHowToFixIt) {
    struct Case {
        const char* name;
        TSetup setup;
        int exitCode;
        std::vector<std::string> output;
    };
    const Case cases[] = {
        {"good",
         TSetup::sGood,
         0,
         {"  OK      loaded\n", "  OK      connected to the SQLite file",
          "  OK      Retail Pro version: ", "  OK      local controller: subsidiary 1, store 1\n",
          "  OK      the LOCAL_UPC column is present\n",
          "  OK      the API key is accepted (integration fake-integration)\n", "Result: OK\n"}},
        {"wrong API key",
         TSetup::sWrongApiKey,
         1,
         {"  OK      the LOCAL_UPC column is present\n",
          "  FAILED  the API key was refused: ", "check \"orlune_api_key\"", "Result: FAILED\n"}},
        {"endpoint unreachable",
         TSetup::sUnreachableEndpoint,
         1,
         {"  FAILED  the endpoint could not be reached: ", "Result: FAILED\n"}},
        {"database missing",
         TSetup::sMissingDatabase,
         2,
         {"  FAILED  cannot connect to the SQLite file", "gone.sqlite", "check \"dbprovider\"",
          "  OK      the API key is accepted", "Result: FAILED\n"}},
        {"LOCAL_UPC missing",
         TSetup::sNoLocalUpc,
         2,
         {"  FAILED  the LOCAL_UPC column is missing from CMS.INVN_SBS"}},
        {"no configuration",
         TSetup::sNoConfiguration,
         2,
         {"  FAILED  the configuration file ", "create it with orlune-config",
          "  SKIPPED  needs the configuration\n", "Result: FAILED\n"}},
    };
    // One cloud is shared by every case, so the final dump covers all the checks together.
    TFakeCloud cloud;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallation inst;
        Prepare(inst, cloud, c.setup);
        const TRunResult run = inst.Run({"-check"});
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Output;
        for (const auto& fragment : c.output) {
            EXPECT_NE(run.Output.find(fragment), std::string::npos) << fragment << "\n"
                                                                    << run.Output;
        }
    }
    // A check reads, it never sends data.
    const Json requests = cloud.Dump()["requests"];
    // Requests are keyed by operation; only the integration lookup may appear.
    for (const auto& [operation, count] : requests.items()) {
        EXPECT_EQ(operation, "currentIntegration") << count;
    }
}

// The raw listener accepts connections and never reads or answers. The check can only end through
// the stop signal, because the HTTP time-out is an hour.
TEST(Check, EndsOnAStopWhileTheApiDoesNotAnswer) {
    // An endpoint that takes connections and never answers: the check waits
    // on it for the whole HTTP time-out unless the stop ends it.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed port lets the kernel choose a free one, which getsockname then reads back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string endpoint =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/graphql";

    TFakeCloud cloud;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TInstallation inst;
        inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                       {"orlune_endpoint=" + endpoint, "orlune_http_timeout=3600"});
        auto program = inst.Start({"-check"});
        int connection = -1;
        // Once a connection is accepted, the check is known to be waiting on the HTTP answer.
        ASSERT_TRUE(WaitUntil([&] {
            connection = ::accept(listener, nullptr, nullptr);
            return connection >= 0;
        })) << program->Output();
        program->Signal(signal);
        // Both SIGTERM and SIGINT must end the waiting check well before its time-out.
        EXPECT_TRUE(WaitUntil([&] { return !program->Running(); })) << program->Output();
        ::close(connection);
    }
    ::close(listener);
}

TEST(Help, ListsEverySwitch) {
    TInstallation inst;
    // Three spellings of the switch, each checked for exit code 0 and the full list of switches.
    for (const char* sw : {"--help", "-help", "/HELP"}) {
        SCOPED_TRACE(sw);
        const TRunResult run = inst.Run({sw});
        EXPECT_EQ(run.ExitCode, 0);
        for (const char* name : {"-console", "-INSTALL", "-UNINSTALL", "-SILENT", "-loglevel:",
                                 "-logmachine:", "-tracelogdir:", "-runonce", "-check"}) {
            EXPECT_NE(run.Output.find("  " + std::string(name)), std::string::npos) << name << "\n"
                                                                                    << run.Output;
        }
        // Checked after each spelling, so none of the three may create the logs directory.
        EXPECT_FALSE(fs::exists(inst.Dir() / "logs")) << "help starts nothing";
    }
}
