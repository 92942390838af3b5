// The rpro9-sample-db tool as a process: help, deterministic output, the
// Oracle script, and touching rows for an incremental sync.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "RProTestSupport.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "tools/rpro9-sample-db/uSampleDatabase.h"

using namespace rpro;

namespace {

// Exit code and combined stdout/stderr of one tool run; code is -1 when the tool could not be
// started or did not exit normally.
struct Result {
    int code;
    std::string out;
};

// Runs the built tool through the shell with the given argument string, so arguments holding
// spaces must carry their own quotes (as the --at values below do).
Result RunTool(const std::string& args) {
    // Redirecting stderr into the pipe lets usage and error text be checked along with normal
    // output.
    const std::string cmd = std::string(ORLUNE_BIN_DIR) + "/rpro9-sample-db " + args + " 2>&1";
    // Starts at -1 so a failed popen returns a code that no real exit can produce.
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // A run ended by a signal has no exit status and is reported as -1 rather than as a misleading
    // number.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(SampleDbTool, HelpCreateTouch) {
    const Result help = RunTool("--help");
    EXPECT_EQ(help.code, 0);
    for (const char* word :
         {"--customers", "--styles", "--items", "--invoices", "--returns", "--seed", "--oracle-sql",
          "--touch-customers", "--touch-invoices", "--at"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    // Bad command lines, including an empty one, end with exit code 2, distinct from the code 1
    // used for refused touches below.
    EXPECT_EQ(RunTool("--no-such-option x.db").code, 2);
    EXPECT_EQ(RunTool("").code, 2);

    rprotest::TempDir dir;
    const std::string a = dir.File("a.db"), b = dir.File("b.db"), ora = dir.File("a.sql");
    // The same counts and seed are given to a second run at 52 so the two database files can be
    // compared byte for byte; only this run also writes the Oracle script.
    ASSERT_EQ(RunTool("--customers 25 --invoices 12 --seed 7 --oracle-sql " + ora + " " + a).code,
              0);
    ASSERT_EQ(RunTool("--customers 25 --invoices 12 --seed 7 " + b).code, 0);
    EXPECT_EQ(rprotest::ReadFile(a), rprotest::ReadFile(b));  // same options, same file
    const std::string script = rprotest::ReadFile(ora);
    EXPECT_NE(script.find("CREATE TABLE customer ("), std::string::npos);
    EXPECT_NE(script.find("INSERT INTO invc_item VALUES ("), std::string::npos);
    // Dates are written as TO_DATE with an explicit format so Oracle does not depend on its
    // session date format.
    EXPECT_NE(script.find("TO_DATE('2024-01-01 08:00:00', 'YYYY-MM-DD HH24:MI:SS')"),
              std::string::npos);
    // A name holding an apostrophe comes out with the quote doubled, the SQL escape inside a
    // string literal.
    EXPECT_NE(script.find("'O''Brien'"), std::string::npos);

    // After touching, an incremental read from the latest bookmark sees
    // exactly the touched rows.
    const int64_t cust = SampleCustomerSidBase + 3;
    const int64_t invc = SampleInvoiceSidBase + 2;
    const Result touched =
        RunTool("--touch-customers " + std::to_string(cust) + " --touch-invoices " +
                std::to_string(invc) + " --at \"2030-06-01 12:00:00\" " + a);
    EXPECT_EQ(touched.code, 0) << touched.out;
    TOrluneConnection conn;
    conn.Provider = TDbProvider::dpSqlite;
    conn.SqliteFile = a;
    // The bookmark lies after the generated rows (the script shows 2024 times) and before the 2030
    // touch, so only touched rows can qualify.
    const core::TDateTime since = core::EncodeDateTime(2029, 1, 1, 0, 0, 0, 0);
    auto c = OpenQueryOnOrluneCustomers(conn, 0, since);
    ASSERT_FALSE(c->Eof());
    EXPECT_EQ(c->AsInteger("cust_sid"), cust);
    c->Next();
    EXPECT_TRUE(c->Eof());
    auto o = OpenQueryOnOrluneOrders(conn, 0, since);
    ASSERT_FALSE(o->Eof());
    EXPECT_EQ(o->AsInteger("invc_sid"), invc);
    o->Next();
    EXPECT_TRUE(o->Eof());

    // Unknown ids and malformed times are refused, and nothing changes.
    EXPECT_EQ(RunTool("--touch-customers 1 --at \"2030-06-01 12:00:00\" " + a).code, 1);
    EXPECT_EQ(RunTool("--touch-customers " + std::to_string(cust) + " --at 2030-06-01 " + a).code,
              1);
}

}  // namespace
