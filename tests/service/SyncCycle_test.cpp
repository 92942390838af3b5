// One sync cycle as the timed run and "-runonce" run it: the report reaches
// the caller's hook once, while the session is still held, also when the
// cycle raises part way, and the exception then goes on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "service/uSyncCycle.h"
#include "tests/notify/NotifyTestSupport.h"

namespace {

using testsupport::LogCapture;

constexpr const char* Area = "SyncCycleTest";

// A dry run against an empty SQLite database: every query of a pass fails
// to open, which fails the pass but not the cycle.
class SyncCycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LogCapture::Instance();
        ResetConfigDefaults();
        testsupport::WriteFile(FDir.Path() + "/empty.db", "");
        DbProvider = dbpSqlite;
        DbFile = FDir.Path() + "/empty.db";
        OrluneDryRun = true;
        OrluneDryRunPath = FDir.Path() + "/dryrun";
        LogCapture::Instance().Mark();
    }
    void TearDown() override { ResetConfigDefaults(); }

    // A run whose hook counts its calls, keeps the report it saw and the
    // session references held then.
    TCycleRun Run(TOrluneSyncCancelQuery ACancel) {
        TCycleRun run;
        run.Area = Area;
        run.SbsNo = 1;
        run.StoreNo = 1;
        run.Cancel = std::move(ACancel);
        run.OnEnd = [this](const TOrluneCycleReport& AReport) {
            ++FEnds;
            FRefsAtEnd = rpro::SessionRefCount();
            FSeen = AReport;
        };
        return run;
    }

    testsupport::TempDir FDir{"orlune-cycle-"};
    int FEnds = 0;
    int FRefsAtEnd = -1;
    TOrluneCycleReport FSeen;
};

TEST_F(SyncCycleTest, ACycleThatEndsHandsOnTheReportItReturns) {
    TOrluneCycleReport returned;
    {
        const rpro::TSessionGuard session;
        returned = RunOneCycle(session, Run([] { return false; }));
    }
    EXPECT_EQ(FEnds, 1);
    EXPECT_EQ(FRefsAtEnd, 1) << "handed on while the session is held";
    EXPECT_TRUE(FSeen.Started);
    EXPECT_FALSE(FSeen.Raised);
    EXPECT_EQ(FSeen.Passes.size(), 6u);
    EXPECT_EQ(returned.Passes.size(), FSeen.Passes.size());
    EXPECT_EQ(returned.Failed(), FSeen.Failed());
    EXPECT_EQ(LogCapture::Instance().Count({Area, "Dispatching Orlune sync cycle."}), 1);
    EXPECT_EQ(rpro::SessionRefCount(), 0);
}

TEST_F(SyncCycleTest, ACycleThatRaisesHandsOnItsReportBeforeTheExceptionGoesOn) {
    const auto failingCancel = []() -> bool { throw std::runtime_error("cancel query failed"); };
    {
        const rpro::TSessionGuard session;
        EXPECT_THROW(RunOneCycle(session, Run(failingCancel)), std::runtime_error);
    }
    EXPECT_EQ(FEnds, 1);
    EXPECT_EQ(FRefsAtEnd, 1) << "handed on while the session is held";
    EXPECT_TRUE(FSeen.Started);
    EXPECT_TRUE(FSeen.Raised);
    EXPECT_NE(FSeen.Error.find("cancel query failed"), std::string::npos) << FSeen.Error;
    EXPECT_EQ(rpro::SessionRefCount(), 0);
}

}  // namespace
