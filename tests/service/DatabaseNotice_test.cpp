// The support notice of a session that could not be made: the service sends
// it, once per failed session, whichever way it takes the session (the
// connector logic's GetSessionWithNotice, the guard of -runonce and -check).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "config/uOrluneConfig.h"
#include "logging/uBxLogging.h"
#include "service/uDatabaseNotice.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/support/FailingOracle.h"
#include "tests/support/SupportStandIn.h"
#include "tests/support/TestSupport.h"

namespace {

class DatabaseNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program's one logger, shared with the other service tests; the
        // configuration is read from a folder of this test's own.
        testsupport::LogCapture::Instance();
        oldExeDir_ = GetExeDir();
        SetExeDir(dir_.Dir());
        ResetConfigDefaults();
        SupportHost = support_.Host();
    }
    void TearDown() override {
        while (rpro::Session() != nullptr) rpro::ReleaseSession();
        SetExeDir(oldExeDir_);
        ResetConfigDefaults();
    }

    // Everything logged since the last Mark, one text.
    static std::string LogSinceMark() {
        std::string text;
        for (const auto& line : testsupport::LogCapture::Instance().LinesSinceMark())
            text += line + "\n";
        return text;
    }

    std::string oldExeDir_;
    testsupport::TempDir dir_{"orlune-notice-"};
    testsupport::SupportStandIn support_;
};

const struct {
    const char* name;
    std::function<void()> take;
} kTakers[] = {
    {"GetSessionWithNotice", [] { GetSessionWithNotice(); }},
    {"TNoticedSessionGuard", [] { TNoticedSessionGuard guard; }},
};

// A database that is down sends the maintenance notice; any other failure
// sends the failure itself; an unknown host's connection string, its
// password masked, is logged after the notice.
TEST_F(DatabaseNoticeTest, AFailedSessionSendsOneNoticeOfItsKind) {
    size_t sent = 0;
    for (const auto& taker : kTakers) {
        for (const auto& c : testsupport::OracleFailures) {
            SCOPED_TRACE(std::string(taker.name) + " " + c.Code);
            testsupport::ConfigureFailingOracle(dir_.Path(), c.Code);
            testsupport::LogCapture::Instance().Mark();
            EXPECT_THROW(taker.take(), rpro::EDatabaseUnusable);
            EXPECT_EQ(rpro::SessionRefCount(), 0);

            const auto bodies = support_.Bodies();
            ASSERT_EQ(bodies.size(), ++sent);
            EXPECT_EQ(bodies.back().find(testsupport::FailingOraclePassword), std::string::npos)
                << bodies.back();
            const auto notice = nlohmann::json::parse(bodies.back());
            EXPECT_EQ(notice["ClientID"], "OrluneRPro9Connector");
            EXPECT_EQ(notice["Area"], "GetSession");
            if (c.Down) {
                EXPECT_EQ(notice["LogType"], "INFO");
                EXPECT_EQ(notice["Level"], 1);
                EXPECT_EQ(notice["LogMessage"], "Database is currently down for maintenance");
            } else {
                EXPECT_EQ(notice["LogType"], "EXCEPTION");
                EXPECT_EQ(notice["Level"], 0);
                const std::string message = notice["LogMessage"];
                EXPECT_EQ(message.rfind("EDatabaseError: ", 0), 0u) << message;
                EXPECT_NE(message.find(c.Code), std::string::npos) << message;
            }

            const std::string log = LogSinceMark();
            EXPECT_EQ(log.find(testsupport::FailingOraclePassword), std::string::npos) << log;
            const size_t noticeSent = log.find("Support notification sent");
            const size_t connection = log.find(std::string("| Connection string: ") +
                                               testsupport::FailingOracleMaskedConnection);
            ASSERT_NE(noticeSent, std::string::npos) << log;
            EXPECT_EQ(connection != std::string::npos, c.HostUnknown) << log;
            if (c.HostUnknown) {
                EXPECT_GT(connection, noticeSent) << log;
            }
            // The unconnected session left behind is dropped before the next case.
            while (rpro::Session() != nullptr) rpro::ReleaseSession();
        }
    }
}

TEST_F(DatabaseNoticeTest, ASessionMadeSendsNothing) {
    // An empty file is an empty SQLite database.
    const std::string file = dir_.File("empty.db");
    std::ofstream(file).close();
    DbProvider = dbpSqlite;
    DbFile = file;
    for (const auto& taker : kTakers) {
        SCOPED_TRACE(taker.name);
        taker.take();
        if (rpro::SessionRefCount() > 0) rpro::ReleaseSession();
        EXPECT_EQ(rpro::Session(), nullptr);
    }
    EXPECT_TRUE(support_.Bodies().empty());
}

}  // namespace
