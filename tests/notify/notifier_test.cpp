// The support notifier against a real local HTTP stand-in: what one
// notification carries, how the support host is read, and that every kind of
// failure is one logged line while the caller simply goes on.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "notify/uBxNotifySupport.h"
#include "tests/notify/NotifyTestSupport.h"

using testsupport::LogCapture;
using testsupport::SupportStandIn;

namespace {

using TTestExceptionBase = core::Exception;
// Declares the exception type used by the Exc cases; the notifier is expected to put its class
// name before the message, as in "EStockCountError: count is off".
ORLUNE_DECLARE_EXCEPTION(EStockCountError, TTestExceptionBase);

class NotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The logger is shared by the whole test program, so without a mark, Count would also see
        // lines written by earlier tests.
        LogCapture::Instance().Mark();
        SupportHost = Server.Host();
    }
    void TearDown() override { SupportHost.clear(); }
    // Expects exactly one request body. With none, it returns a null JSON value instead of calling
    // front on an empty list, so the caller's field checks fail as ordinary expectations.
    nlohmann::json OnlyEnvelope() {
        const auto bodies = Server.Bodies();
        EXPECT_EQ(bodies.size(), 1u);
        return bodies.empty() ? nlohmann::json() : nlohmann::json::parse(bodies.front());
    }
    SupportStandIn Server;
};

// One row of the table below: send calls one notifier method, and the remaining fields are what
// the resulting envelope must carry.
struct SendCase {
    const char* name;
    std::function<void(TSupportNotifier&)> send;
    const char* logType;
    int level;
    const char* area;
    const char* message;
};

TEST_F(NotifierTest, EachMethodSendsItsTypeLevelAreaAndMessage) {
    const std::vector<SendCase> cases = {
        {"alert",
         [](TSupportNotifier& n) {
             n.Alert("C1", 1, "Connector.Enable", "The database was not ready.");
         },
         "ALERT", 1, "Connector.Enable", "The database was not ready."},
        {"info",
         [](TSupportNotifier& n) {
             n.Info("C1", 1, "GetSession", "Database is currently down for maintenance");
         },
         "INFO", 1, "GetSession", "Database is currently down for maintenance"},
        {"warning", [](TSupportNotifier& n) { n.Warning("C1", 5, "Area.W", "careful"); }, "WARNING",
         5, "Area.W", "careful"},
        {"error at level 0", [](TSupportNotifier& n) { n.Error("C1", "went wrong", "Area.E"); },
         "ERROR", 0, "Area.E", "went wrong"},
        {"exception as class: message at level 0",
         [](TSupportNotifier& n) { n.Exc("C1", EStockCountError("count is off"), "GetSession"); },
         "EXCEPTION", 0, "GetSession", "EStockCountError: count is off"},
        {"standard exception",
         [](TSupportNotifier& n) { n.Exc("C1", std::runtime_error("plain"), "X"); }, "EXCEPTION", 0,
         "X", "Exception: plain"},
        {"double quotes become single quotes",
         [](TSupportNotifier& n) { n.Alert("C1", 1, "A", R"(the "quoted" words and "more")"); },
         "ALERT", 1, "A", "the 'quoted' words and 'more'"},
        {"quotes inside an exception message",
         [](TSupportNotifier& n) { n.Exc("C1", EStockCountError(R"(table "x" missing)"), "A"); },
         "EXCEPTION", 0, "A", "EStockCountError: table 'x' missing"},
        {"text beyond ASCII arrives unchanged",
         [](TSupportNotifier& n) { n.Info("C1", 2, "A", "Caf\u00e9 \u2013 \u00fcber \u20ac5"); },
         "INFO", 2, "A", "Caf\u00e9 \u2013 \u00fcber \u20ac5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportStandIn server;
        SupportHost = server.Host();
        LogCapture::Instance().Mark();
        // The constructor argument is the version string that the envelope must echo as Version.
        TSupportNotifier notifier("2.0.0.79");
        c.send(notifier);

        const auto bodies = server.Bodies();
        ASSERT_EQ(bodies.size(), 1u);
        // Parsing decodes any JSON escapes. So the case with text beyond ASCII can compare equal
        // here while the raw body checked below stays below 0x80.
        const auto env = nlohmann::json::parse(bodies.front());
        EXPECT_EQ(env["ClientID"], "C1");
        EXPECT_EQ(env["LogType"], c.logType);
        EXPECT_EQ(env["Level"], c.level);
        EXPECT_EQ(env["Area"], c.area);
        EXPECT_EQ(env["LogMessage"], c.message);
        EXPECT_EQ(env["Version"], "2.0.0.79");
        // The body is plain ASCII, so its single-byte form is the text itself.
        for (unsigned char ch : bodies.front()) EXPECT_LT(ch, 0x80);
        // The level column is padded after the level name. Exactly one success line must follow
        // each send.
        EXPECT_EQ(LogCapture::Instance().Count({" INFO    ", "| Support notification sent"}), 1);
    }
}

TEST_F(NotifierTest, EnvelopeCarriesTimeOfSendingAndInstallationIdentity) {
    // The fixed clock makes EventDatetime predictable: month, day and year come in that order, and
    // 42 milliseconds are padded to ".042".
    core::ScopedClock clock(core::EncodeDateTime(2024, 3, 7, 14, 5, 9, 42));
    TSupportNotifier notifier("2.0.0.79");
    // The identity arrives as SbsNo 3 and StoreNo 12.
    notifier.SetStoreIdentity(3, 12);
    notifier.Alert(SupportClientId, 1, "CheckLastSuccessfulRun", "late");

    const auto env = OnlyEnvelope();
    EXPECT_EQ(env["ClientID"], "OrluneRPro9Connector");
    EXPECT_EQ(env["EventDatetime"], "03/07/2024 14:05:09.042");
    EXPECT_FALSE(env["HostName"].get<std::string>().empty());
    // GetExeDir is the temporary folder that LogCapture set, with its trailing separator.
    EXPECT_EQ(env["ProgramFolder"], GetExeDir());
    EXPECT_EQ(env["SbsNo"], 3);
    EXPECT_EQ(env["StoreNo"], 12);
    EXPECT_EQ(Server.ContentTypes().front(), "application/json");
}

TEST_F(NotifierTest, StoreIdentityIsLeftOutWhenNotKnown) {
    // SetStoreIdentity is never called, so the two numbers must be missing from the JSON
    // altogether rather than sent as zero or null.
    TSupportNotifier notifier("v");
    notifier.Info("C", 1, "A", "m");
    const auto env = OnlyEnvelope();
    EXPECT_FALSE(env.contains("SbsNo"));
    EXPECT_FALSE(env.contains("StoreNo"));
}

TEST_F(NotifierTest, ExplicitSupportHostWinsOverTheSetting) {
    SupportStandIn other;
    // The setting points at a closed port, so a send through it would fail. One body at other
    // shows that the host passed to the constructor was used.
    SupportHost = "127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort());
    TSupportNotifier notifier("v", other.Host());
    notifier.Info("C", 1, "A", "m");
    EXPECT_EQ(other.Bodies().size(), 1u);
}

struct FailureCase {
    const char* name;
    int status;
    std::string reply;
    // Each fragment must appear on the same ERROR line.
    std::vector<std::string> logged;  // fragments of the one ERROR line
};

TEST_F(NotifierTest, AnswersThatAreNotSuccessAreOneLoggedFailure) {
    // "success as text" shows that only a JSON boolean counts as success. The long refusal is 31
    // bytes of JSON before the 5000 m's and 2 after, 5033 in all, and the log reports that total
    // after its cut. The 1 MiB answer expects only the exception line.
    const std::vector<FailureCase> cases = {
        {"empty body", 200, "", {"ESupportNotifyError in TSupportNotifier.Log", "empty body"}},
        {"success false",
         200,
         R"({"success": false, "message": "unknown client"})",
         {"Support notification failed: ", "unknown client"}},
        {"success missing", 200, R"({"ok": true})", {"Support notification failed: "}},
        {"success as text", 200, R"({"success": "true"})", {"Support notification failed: "}},
        {"server error",
         500,
         R"({"success": true})",
         {"ESupportNotifyError in TSupportNotifier.Log", "HTTP 500"}},
        {"not JSON", 200, "<html>gateway</html>", {"in TSupportNotifier.Log"}},
        // The refusal is quoted into the log at most 1 KiB long.
        {"long refusal",
         200,
         R"({"success": false, "message": ")" + std::string(5000, 'm') + R"("})",
         {"Support notification failed: {\"success\": false, \"message\": \"mmm",
          "mmm... (5033 bytes)"}},
        {"answer far larger than a reply",
         200,
         R"({"success": false, "pad": ")" + std::string(1 << 20, 'x') + R"("})",
         {"ESupportNotifyError in TSupportNotifier.Log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server.Answer(c.status, c.reply);
        LogCapture::Instance().Mark();
        TSupportNotifier notifier("v");
        notifier.Alert("C", 1, "A", "m");
        auto fragments = c.logged;
        // Prepending the level column ties the fragments to an error-level line. The next two
        // checks then require that no other error line and no success line was written.
        fragments.insert(fragments.begin(), " ERROR   ");
        EXPECT_EQ(LogCapture::Instance().Count(fragments), 1);
        EXPECT_EQ(LogCapture::Instance().Count({" ERROR   "}), 1);
        EXPECT_EQ(LogCapture::Instance().Count({"Support notification sent"}), 0);
    }
}

TEST_F(NotifierTest, UnreachableSupportServiceIsOneLoggedFailure) {
    // Two sends to a closed port give two error lines. A failed send neither throws to the caller
    // nor stops later sends.
    SupportHost = "127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort());
    TSupportNotifier notifier("v");
    notifier.Exc("C", EStockCountError("x"), "A");
    notifier.Alert("C", 1, "A", "again");
    EXPECT_EQ(
        LogCapture::Instance().Count({" ERROR   ", "ESupportNotifyError in TSupportNotifier.Log"}),
        2);
    EXPECT_EQ(LogCapture::Instance().Count({"Support notification sent"}), 0);
}

TEST_F(NotifierTest, ServerThatNeverAnswersIsAbandonedAndLogged) {
    Server.Hold();
    TSupportNotifier notifier("v");
    notifier.Alert("C", 1, "A", "m");
    Server.Release();
    EXPECT_EQ(
        LogCapture::Instance().Count({" ERROR   ", "ESupportNotifyError in TSupportNotifier.Log"}),
        1);
}

// A stopping service abandons a notification the support service holds,
// instead of waiting for the read time-out; a stop already asked for sends
// nothing.
TEST_F(NotifierTest, CancelAbandonsAHeldNotificationAndSendsNoneOnceSet) {
    Server.Hold();
    TSupportNotifier notifier("v");
    notifier.SetCancel([this] { return !Server.Bodies().empty(); });
    notifier.Alert("C", 1, "A", "m");
    EXPECT_EQ(
        LogCapture::Instance().Count({" ERROR   ", "ESupportNotifyError in TSupportNotifier.Log",
                                      "abandoned: the service is stopping"}),
        1);
    // Cancel is still true, so this alert is abandoned before sending. That is why Bodies stays at
    // one and the abandoned line count reaches two.
    notifier.Alert("C", 1, "A", "second");
    Server.Release();
    EXPECT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(LogCapture::Instance().Count({"abandoned: the service is stopping"}), 2);
    EXPECT_EQ(LogCapture::Instance().Count({"Support notification sent"}), 0);
}

TEST_F(NotifierTest, InvalidSupportHostIsOneLoggedFailureAndNothingIsSent) {
    SupportHost = "127.0.0.1/evil?x=";
    TSupportNotifier notifier("v");
    notifier.Alert("C", 1, "A", "m");
    EXPECT_EQ(
        LogCapture::Instance().Count({" ERROR   ", "ESupportHostError in TSupportNotifier.Log"}),
        1);
    EXPECT_TRUE(Server.Bodies().empty());
}

// The input is trimmed, and an empty or blank input gives the default host. The port defaults to
// 21502, and IPv6 hosts keep their brackets.
TEST(SupportUriTest, HostPortAndDefaults) {
    const std::vector<std::pair<std::string, std::string>> good = {
        {"", std::string("http://") + SupportDefaultHost + ":21502"},
        {"  ", std::string("http://") + SupportDefaultHost + ":21502"},
        {"support.example.net", "http://support.example.net:21502"},
        {"support.example.net:8080", "http://support.example.net:8080"},
        {" 127.0.0.1:1 ", "http://127.0.0.1:1"},
        {"[::1]", "http://[::1]:21502"},
        {"[::1]:65535", "http://[::1]:65535"},
    };
    for (const auto& [in, out] : good) EXPECT_EQ(SupportUri(in), out) << in;

    // Each input must throw ESupportHostError: an empty, zero, non-digit, signed, out-of-range or
    // overflowing port, a path, user part, broken brackets, a missing host, two ports, or a space.
    const std::vector<std::string> bad = {"host:",      "host:0",
                                          "host:65536", "host:8o",
                                          "host:-1",    "a/b",
                                          "user@host",  "[::1",
                                          "[::1]x",     "[]:80",
                                          ":80",        "host:80:90",
                                          "ho st",      "host:99999999999999999999"};
    for (const auto& in : bad) EXPECT_THROW(SupportUri(in), ESupportHostError) << in;
}

}  // namespace
