// Walking 100000 customer rows: through OpenQueryOnOrluneCustomers reading
// every column by name, against the same walk through the bare SQLite C API.
// Run by hand: build/bin/rpro_bench (the database is built on first use in
// the temporary folder).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "core/Text.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "rpro/uOrluneSqlRewriter.h"
#include "tools/rpro9-sample-db/uSampleDatabase.h"

namespace {

// The 19 columns the dataset walk reads by name on every row; the bare walk reads every column the
// statement returns instead.
const char* const kColumns[] = {"cust_sid",     "sbs_no",        "first_name",  "last_name",
                                "email_addr",   "allow_email",   "allow_phone", "active",
                                "created_date", "modified_date", "addr_name",   "address1",
                                "address2",     "address3",      "address4",    "address5",
                                "zip",          "phone1",        "country_id"};

const std::string& Database() {
    // A function-local static, so the 100000-customer database is built once per process by the
    // first benchmark that asks for it, and both benchmarks then read the same file. Styles and
    // items are kept at one and invoices and returns at zero, so only the customer table is large.
    static const std::string file = [] {
        const std::string f =
            (std::filesystem::temp_directory_path() / "rpro_bench_100k.db").string();
        rpro::TSampleDbOptions opt;
        opt.Customers = 100000;
        opt.Styles = 1;
        opt.Items = 1;
        opt.Invoices = 0;
        opt.Returns = 0;
        rpro::CreateSampleDatabase(f, opt);
        return f;
    }();
    return file;
}

void BM_CustomersThroughTheDataset(benchmark::State& state) {
    rpro::TOrluneConnection conn;
    conn.Provider = rpro::TDbProvider::dpSqlite;
    conn.SqliteFile = Database();
    conn.Open();
    int64_t rows = 0;
    for (auto _ : state) {
        // A fresh query in each iteration, so the timing covers opening the query as well as
        // walking it. rows accumulates over all iterations and kIsRate turns it into rows per
        // second.
        auto q = rpro::OpenQueryOnOrluneCustomers(conn, 0, 0);
        size_t bytes = 0;
        for (; !q->Eof(); q->Next()) {
            for (const char* col : kColumns) bytes += q->AsString(col).size();
            ++rows;
        }
        // Keeps the AsString calls from being optimised away, since nothing else uses their
        // results.
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_CustomersThroughBareSqlite(benchmark::State& state) {
    sqlite3* db = nullptr;
    // Read-only open of the file that Database() built, shared with the dataset benchmark.
    sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The same query in SQLite's own terms.
    const std::string sql =
        core::ReplaceAll(rpro::RewriteOracleSqlForSqlite(rpro::CustomersSql(0, 0)),
                         "to_char(c.cust_sid)", "cast(c.cust_sid as text)");
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        // Prepared anew in each iteration, as the dataset opens its query each time. The statement
        // is CustomersSql(0, 0) after the SQLite rewrite, with to_char(c.cust_sid) swapped for a
        // text cast.
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        const int n = sqlite3_column_count(st);
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < n; ++i) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // A NULL column gives a null pointer and counts as an empty string. Each value is
                // copied into a std::string, so this side also builds one string per column.
                std::string value = p ? std::string(p, sqlite3_column_bytes(st, i)) : std::string();
                bytes += value.size();
            }
            ++rows;
        }
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// Real time: the dataset opens its query on a worker thread, whose work the
// calling thread's CPU time would not show.
BENCHMARK(BM_CustomersThroughBareSqlite)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
// Registered after the bare walk, so it runs second. Whichever benchmark runs first calls
// Database() before its timed loop, so the one-time build is never timed.
BENCHMARK(BM_CustomersThroughTheDataset)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
