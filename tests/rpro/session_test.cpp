// The shared session (reference counting, failures and what they raise), the
// query wait, failed opens and the environment probes on small fixtures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "RProTestSupport.h"
#include "config/uOrluneConfig.h"
#include "logging/uBxLogging.h"
#include "platform/EventLoop.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "tests/support/FailingOracle.h"
#include "tools/rpro9-sample-db/uSampleDatabase.h"

using namespace rpro;

namespace {

// The logger writes to a temporary folder for the whole test program; Since()
// returns what was written after the last Mark().
class LogCapture {
  public:
    // One capture per process, built on first use, so logging is started once and shared by every
    // test.
    static LogCapture& Get() {
        static LogCapture c;
        return c;
    }
    // Flushes first so the mark counts everything already logged, not just what reached the file.
    void Mark() {
        FlushLogForTest();
        mark_ = All().size();
    }
    std::string Since() {
        FlushLogForTest();
        const std::string all = All();
        // If the log text has become shorter than the mark, the whole text is returned instead of
        // letting substr throw.
        return all.size() >= mark_ ? all.substr(mark_) : all;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        // Searching again from p + 1 counts overlapping matches; "aa" occurs twice in "aaa".
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

  private:
    // Folders are set and the logs folder created before StartLog so the log file lands in the
    // temporary folder; level 9 lets the session's detailed messages through.
    LogCapture() {
        SetExeDir(dir_.Path() + "/");
        SetLogDir(dir_.Path() + "/logs/");
        std::filesystem::create_directories(dir_.Path() + "/logs");
        StartLog("RProTests");
        SetLogLevel(9);
    }
    std::string All() const {
        std::string all;
        // Every regular file under logs is read and concatenated, so text in any log file the
        // logger creates is captured.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path() + "/logs")) {
            if (e.is_regular_file()) all += rprotest::ReadFile(e.path().string());
        }
        return all;
    }
    // Owned by the static instance, so the log folder lives until the program ends.
    rprotest::TempDir dir_;
    size_t mark_ = 0;
};

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Touching the capture here starts logging before any session code in the test can log.
        LogCapture::Get();
        sample_ = dir_.File("sample.db");
        // A fresh default sample database for each test; the global settings below route
        // GetSession to it.
        CreateSampleDatabase(sample_, TSampleDbOptions{});
        DbProvider = dbpSqlite;
        DbFile = sample_;
        DbHostName.clear();
        DbPassword.clear();
        DbOdbcDriver.clear();
        // Marked last so messages from creating the sample are not counted by the test.
        LogCapture::Get().Mark();
    }
    void TearDown() override {
        while (Session() != nullptr) ReleaseSession();
        DbProvider = dbpOracle;
        DbFile.clear();
        DbHostName.clear();
        DbPassword.clear();
    }

    rprotest::TempDir dir_;
    std::string sample_;
};

TEST_F(SessionTest, NestedAcquisitionsShareOneConnection) {
    GetSession();
    TOrluneConnection* first = Session();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Connected());
    GetSession();
    EXPECT_EQ(Session(), first);
    // The second GetSession only raised the count; the same connection object is handed out.
    EXPECT_EQ(SessionRefCount(), 2);
    ReleaseSession();
    EXPECT_EQ(Session(), first);
    EXPECT_EQ(SessionRefCount(), 1);
    ReleaseSession();
    EXPECT_EQ(Session(), nullptr);
    EXPECT_EQ(SessionRefCount(), 0);

    const std::string log = LogCapture::Get().Since();
    // Each log phrase marks one branch of acquire or release, so exact counts show which branches
    // ran.
    EXPECT_EQ(LogCapture::Count(log, "Instantiating session"), 1);
    EXPECT_EQ(LogCapture::Count(log, "Session already exists, exiting"), 1);
    EXPECT_EQ(LogCapture::Count(log, "Session reference counter not zero, exiting..."), 1);
    EXPECT_EQ(LogCapture::Count(log, "Session reference counter is zero, freeing session..."), 1);
    EXPECT_EQ(LogCapture::Count(log, "Incrementing session reference counter"), 2);

    // An unmatched release does not drive the count below zero.
    ReleaseSession();
    EXPECT_EQ(SessionRefCount(), 0);
    {
        // The guard acquires the session for its scope and releases it on exit, bringing the count
        // back to 0 and the session to nothing.
        TSessionGuard guard;
        EXPECT_EQ(SessionRefCount(), 1);
        std::string schema, build;
        GetRProVersion(guard.Connection(), schema, build);
        EXPECT_EQ(schema, "9.30");
    }
    EXPECT_EQ(Session(), nullptr);
}

TEST_F(SessionTest, FailedConnectCountsNothingAndLeavesTheSessionBehind) {
    // A file that does not exist makes the connect fail.
    DbFile = dir_.File("missing.db");
    EXPECT_THROW(GetSession(), EDatabaseUnusable);
    // The session object remains after the failure, unconnected and not counted.
    EXPECT_NE(Session(), nullptr);
    EXPECT_FALSE(Session()->Connected());
    EXPECT_EQ(SessionRefCount(), 0);
    const std::string log = LogCapture::Get().Since();
    EXPECT_NE(log.find("EDatabaseError in GetSession"), std::string::npos) << log;

    // The next acquisition reuses it; a query on it fails to open and says so.
    LogCapture::Get().Mark();
    GetSession();
    EXPECT_EQ(SessionRefCount(), 1);
    // The query on the unconnected session does not throw: it reports not open, at its end, and
    // keeps an error naming the file.
    auto q = OpenQueryOnOrluneStores(*Session(), 0, 0);
    EXPECT_FALSE(q->IsOpen());
    EXPECT_TRUE(q->Eof());
    EXPECT_NE(q->OpenError().find("missing.db"), std::string::npos) << q->OpenError();
    EXPECT_NE(LogCapture::Get().Since().find("TOpenThread.Execute"), std::string::npos);
    ReleaseSession();
    EXPECT_EQ(Session(), nullptr);
}

TEST_F(SessionTest, OracleRouteNeverLogsThePassword) {
    DbProvider = dbpOracle;
    DbHostName = "dbserver.invalid";
    DbPassword = "dbSECRETpw";
    DbOdbcDriver = "No Such Oracle Driver";
    EXPECT_THROW(GetSession(), EDatabaseUnusable);
    ASSERT_NE(Session(), nullptr);
    // The password is in the connection string itself; the check at 254 is that it never reaches
    // the log.
    EXPECT_NE(Session()->ConnectionString.find("Password=dbSECRETpw;"), std::string::npos);
    EXPECT_NE(Session()->OdbcString().find("DRIVER={No Such Oracle Driver}"), std::string::npos);
    const std::string log = LogCapture::Get().Since();
    EXPECT_NE(log.find("Using ConstructOracleADOConnectionString to assemble connection string"),
              std::string::npos);
    EXPECT_EQ(log.find("dbSECRETpw"), std::string::npos);
    ReleaseSession();
}

// A failed connect raises EDatabaseUnusable, which reads as the database's
// error and tells the service what to send support: whether the database is
// down, and for an unknown host the connection string, its password masked.
// The session itself logs the error and sends nothing.
TEST_F(SessionTest, ConnectFailuresRaiseWhatTheNoticeNeeds) {
    // Each fixture case gives an Oracle error code with the down and unknown-host flags it should
    // produce.
    for (const auto& c : testsupport::OracleFailures) {
        SCOPED_TRACE(c.Code);
        testsupport::ConfigureFailingOracle(dir_.Path(), c.Code);
        LogCapture::Get().Mark();
        try {
            GetSession();
            // Reached only if GetSession returns normally.
            FAIL() << "no exception";
        } catch (const EDatabaseUnusable& e) {
            // The exception keeps the class name of the underlying database error, not its own.
            EXPECT_STREQ(e.ClassName(), "EDatabaseError");
            EXPECT_NE(std::string(e.what()).find(c.Code), std::string::npos) << e.what();
            EXPECT_EQ(e.DownForMaintenance(), c.Down);
            EXPECT_EQ(e.HostUnknown(), c.HostUnknown);
            EXPECT_EQ(e.MaskedConnectionString(), testsupport::FailingOracleMaskedConnection);
        }
        EXPECT_EQ(SessionRefCount(), 0);
        const std::string log = LogCapture::Get().Since();
        EXPECT_NE(log.find(c.Code), std::string::npos) << log;
        EXPECT_EQ(log.find(testsupport::FailingOraclePassword), std::string::npos) << log;
        EXPECT_EQ(
            log.find("EDatabaseError in GetSession: the database is down: ") != std::string::npos,
            c.Down)
            << log;
        // The connection string is kept on the exception for the notice and is never logged by the
        // session.
        EXPECT_EQ(log.find("Connection string: "), std::string::npos) << log;
        // The unconnected session left behind is dropped before the next case.
        while (Session() != nullptr) ReleaseSession();
    }

    // A failure that is not the database's keeps its own class name.
    DbHostName.clear();
    // With no registry file and no tnsnames folder the Oracle configuration cannot be resolved, so
    // GetSession fails before any database error.
    rprotest::ScopedEnv noRegistry("ORLUNE_REGISTRY_FILE", dir_.File("no-registry"));
    rprotest::ScopedEnv noTnsNames("TNS_ADMIN", dir_.Path());
    try {
        GetSession();
        FAIL() << "no exception";
    } catch (const EDatabaseUnusable& e) {
        EXPECT_STREQ(e.ClassName(), "EOracleConfigError");
        EXPECT_FALSE(e.DownForMaintenance());
        EXPECT_FALSE(e.HostUnknown());
        // Configuration failures carry no connection string.
        EXPECT_EQ(e.MaskedConnectionString(), "");
    }
}

TEST_F(SessionTest, TheQueryWaitDispatchesMessagesButNotControlRequests) {
    TOrluneConnection conn;
    conn.Provider = rpro::TDbProvider::dpSqlite;
    conn.SqliteFile = sample_;
    std::atomic<bool> ran{false}, controlStillPending{false}, open{false};
    // A thread of its own gives the query its own event loop with an ordinary message and a Stop
    // request queued before the open starts.
    std::thread t([&] {
        platform::EventLoop loop;
        loop.Post([&] { ran = true; });
        loop.PostControl(platform::ControlRequest::Stop);
        auto q = OpenQueryOnOrluneCustomers(conn, 0, 0);
        // The open still succeeds and has rows while the loop's messages are being pumped.
        open = q->IsOpen() && !q->Eof();
        // Stop must remain queued after the wait, since dispatching it during a query would act on
        // the request mid-open.
        controlStillPending = loop.ControlPending();
    });
    t.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(controlStillPending);
    EXPECT_TRUE(open);
}

// The queries of one connection open on one thread of its own, started by
// the first and kept for the next ones; another connection has another; the
// connection's end waits for the jobs given to it before it stops that thread.
TEST_F(SessionTest, AConnectionsQueriesOpenOnOneWorkerOfItsOwn) {
    std::mutex lock;
    std::vector<std::thread::id> workers;
    // Runs on worker threads, so appends are made under the mutex.
    auto where = [&] {
        std::lock_guard guard(lock);
        workers.push_back(std::this_thread::get_id());
    };
    std::atomic<int> late{0};
    {
        TOrluneConnection conn, other;
        for (TOrluneConnection* c : {&conn, &other}) {
            c->Provider = rpro::TDbProvider::dpSqlite;
            c->SqliteFile = sample_;
        }
        // Three queries on conn record the same worker at indexes 0 to 2; other's worker is
        // recorded at index 3.
        for (int i = 0; i < 3; ++i) {
            auto q = OpenQueryOnOrluneStores(conn, 0, 0);
            EXPECT_TRUE(q->IsOpen()) << q->OpenError();
            conn.RunOnWorker(where);
        }
        auto q = OpenQueryOnOrluneStores(other, 0, 0);
        EXPECT_TRUE(q->IsOpen()) << q->OpenError();
        other.RunOnWorker(where);
        // Given just before the end: still run.
        conn.RunOnWorker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++late;
        });
        conn.RunOnWorker([&] { ++late; });
    }
    EXPECT_EQ(late.load(), 2);
    // Only the where jobs append, giving 3 entries from conn and 1 from other.
    ASSERT_EQ(workers.size(), 4u);
    EXPECT_NE(workers[0], std::this_thread::get_id());
    EXPECT_EQ(workers[1], workers[0]);
    EXPECT_EQ(workers[2], workers[0]);
    EXPECT_NE(workers[3], workers[0]);
}

TEST_F(SessionTest, RefusedOpenIsNotAnEmptyResult) {
    const std::string file = dir_.File("broken.db");
    // A customer table with only cust_sid makes the customer query fail on its missing columns.
    rprotest::ExecSql(file, "create table customer ( cust_sid integer );");
    TOrluneConnection conn;
    conn.Provider = rpro::TDbProvider::dpSqlite;
    conn.SqliteFile = file;
    auto q = OpenQueryOnOrluneCustomers(conn, 1, 0);
    EXPECT_FALSE(q->IsOpen());
    EXPECT_TRUE(q->Eof());
    EXPECT_FALSE(q->OpenError().empty());
    const std::string log = LogCapture::Get().Since();
    EXPECT_NE(log.find("TOpenThread.Execute"), std::string::npos);
    // The refused SQL appears in the log, giving its text for diagnosis.
    EXPECT_NE(log.find("SQL: select to_char(c.cust_sid)"), std::string::npos);

    // An empty result is open and at its end.
    rprotest::ExecSql(file,
                      "create table store ( sbs_no, store_no, store_code, store_name, "
                      "address1, address2, address3, address4, address5, zip, phone1, "
                      "web_store, active, modified_date, archived );");
    auto empty = OpenQueryOnOrluneStores(conn, 0, 0);
    EXPECT_TRUE(empty->IsOpen());
    EXPECT_TRUE(empty->Eof());

    // A malformed id list is refused before any SQL is sent.
    LogCapture::Get().Mark();
    // The id list is checked before any query is built; nothing logged with "SQL: " shows none was
    // sent.
    EXPECT_THROW(OpenQueryOnOrluneOrderItems(conn, "1) or (1=1"), EInvalidIdList);
    EXPECT_EQ(LogCapture::Get().Since().find("SQL: "), std::string::npos);
}

TEST_F(SessionTest, ProbeFailures) {
    const std::string file = dir_.File("probe.db");
    TOrluneConnection conn;
    conn.Provider = rpro::TDbProvider::dpSqlite;
    conn.SqliteFile = file;
    rprotest::ExecSql(file,
                      "create table version ( component_id integer, component_type text, version "
                      "text );"
                      "create table controller ( sbs_no integer, store_no integer, is_local "
                      "integer );"
                      "insert into controller values ( 4, 2, 0 );"
                      "create table invn_sbs ( item_sid integer, alu text );");
    std::string schema, build;
    int32_t sbs = 0, store = 0;
    // Empty version table, no local controller, no LOCAL_UPC column.
    EXPECT_ANY_THROW(GetRProVersion(conn, schema, build));
    EXPECT_ANY_THROW(GetSbsAndStoreNo(conn, sbs, store));
    EXPECT_FALSE(DoesLocalUPCExist(conn));

    // Closed so the next probe reopens the file and sees rows written by the separate connection.
    conn.Close();
    rprotest::ExecSql(file,
                      "insert into version values ( 1, 'B', 'second' );"
                      "insert into version values ( 0, null, 'first' );"
                      "insert into controller values ( null, 3, 1 );"
                      "insert into controller values ( 5, 6, 1 );");
    EXPECT_ANY_THROW(GetRProVersion(conn, schema, build));  // null component_type
    EXPECT_ANY_THROW(GetSbsAndStoreNo(conn, sbs, store));   // null sbs_no in the first row
    conn.Close();
    rprotest::ExecSql(file,
                      "update version set component_type = 'A' where component_id = 0;"
                      "delete from controller where sbs_no is null;");
    // The row with component_id 0 is the one read although it was inserted second.
    GetRProVersion(conn, schema, build);
    EXPECT_EQ(schema, "A");
    EXPECT_EQ(build, "first");
    GetSbsAndStoreNo(conn, sbs, store);
    // The remaining local controller row gives 5 and 6; the non-local row (4, 2) is ignored.
    EXPECT_EQ(sbs, 5);
    EXPECT_EQ(store, 6);

    // A database that does not answer.
    TOrluneConnection down;
    down.Provider = rpro::TDbProvider::dpSqlite;
    down.SqliteFile = dir_.File("nothing-here.db");
    try {
        // A missing database file surfaces from the probe as EDatabaseNotReady with a fixed
        // message.
        DoesLocalUPCExist(down);
        FAIL() << "no exception";
    } catch (const EDatabaseNotReady& e) {
        EXPECT_STREQ(e.what(), "The database is not responding correctly");
        EXPECT_STREQ(e.ClassName(), "EDatabaseNotReady");
    }
}

// The passes cap their bookmarks at the database clock; the embedded
// database answers Oracle's clock query with the local time to the second.
TEST_F(SessionTest, TheDatabaseClockIsReadWithOraclesQuery) {
    TSessionGuard guard;
    // Floored to whole seconds because the clock has second resolution; at 10:00:00.700 before
    // becomes 10:00:00.000, so a clock reading of 10:00:00 passes.
    const core::TDateTime before = std::floor(core::Now() * core::SecsPerDay) / core::SecsPerDay;
    const core::TDateTime clock = ReadDatabaseClock(guard.Connection());
    const core::TDateTime after = core::Now();
    // Half a millisecond of slack absorbs rounding in the day-fraction arithmetic.
    EXPECT_GE(clock, before - 0.5 / core::MSecsPerDay);
    EXPECT_LE(clock, after);
    const std::string log = LogCapture::Get().Since();
    EXPECT_NE(log.find("| SQL: select sysdate from dual"), std::string::npos) << log;
}

// Oracle connections are set to time zone +00:00 before anything else runs
// on them; a connection whose set-up fails is not left half made.
TEST_F(SessionTest, OracleConnectionsRunInTimeZoneZero) {
    DbProvider = dbpOracle;
    DbHostName = "dbserver.invalid";
    DbOdbcDriver = "No Such Oracle Driver";
    EXPECT_THROW(GetSession(), EDatabaseUnusable);
    ASSERT_NE(Session(), nullptr);
    // The Oracle route installs an after-connect set-up even though this connect fails.
    EXPECT_TRUE(static_cast<bool>(Session()->AfterConnect)) << "set for the Oracle route";
    ReleaseSession();

    const std::string file = dir_.File("odbc.db");
    rprotest::ExecSql(file, "create table t ( x integer ); insert into t values ( 1 );");
    struct Case {
        const char* name;
        std::function<void(TOrluneConnection&)> setUp;
        bool connects;
    } cases[] = {
        // The SQLite driver does not know Oracle's statement: the set-up fails.
        {"Oracle's set-up", OracleSessionSetUp(), false},
        {"a set-up without result set",
         [](TOrluneConnection& c) {
             // A temp table exists only on the connection that made it, so the later count proves
             // the set-up ran there.
             TOrluneDataset q(&c, "create temp table seen ( x integer )");
             q.Open();
         },
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Get().Mark();
        TOrluneConnection conn;
        conn.Provider = rpro::TDbProvider::dpOracle;
        // Oracle provider with an ODBC string for the SQLite driver, so the Oracle connect path
        // runs on a local file.
        conn.OdbcConnectionString = "DRIVER=SQLite3;Database=" + file + ";";
        conn.AfterConnect = c.setUp;
        // The dataset is bound to the connection before it is opened.
        TOrluneDataset q(&conn, "select count(*) from seen");
        if (c.connects) {
            conn.Open();
            EXPECT_TRUE(conn.Connected());
            q.Open();
            EXPECT_EQ(q.AsInteger(0), 0) << "the set-up ran on this connection";
        } else {
            EXPECT_THROW(conn.Open(), EDatabaseError);
            // A failing set-up leaves the connection unconnected rather than open without its time
            // zone.
            EXPECT_FALSE(conn.Connected());
            const std::string log = LogCapture::Get().Since();
            // The set-up's statement is logged under the GetSession caller field, padded as the
            // log lays out that column.
            EXPECT_NE(log.find("|GetSession" + std::string(40, ' ') +
                               "| SQL: ALTER SESSION SET TIME_ZONE = '+00:00'"),
                      std::string::npos)
                << log;
        }
    }
}

}  // namespace
