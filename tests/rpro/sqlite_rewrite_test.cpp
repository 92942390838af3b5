// The embedded backend's rewrites of Oracle query texts: what is rewritten,
// what is left alone, and that a rewritten query returns the rows the
// original form gives; and its reuse of the line queries' statements, whose
// id lists it binds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RProTestSupport.h"
#include "core/Text.h"
#include "rpro/uOrluneDbBackend.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "rpro/uOrluneSqlRewriter.h"
#include "tools/rpro9-sample-db/uSampleDatabase.h"

using namespace rpro;

namespace {

constexpr const char* kNumbered =
    "select c.cust_sid, a.phone1 from customer c   left join ( select cust_sid, phone1, "
    "row_number() over ( partition by cust_sid order by default_addr desc nulls last, addr_no "
    ") rn from cust_address where ( archived is null or archived = 0 ) ) a     on a.cust_sid = "
    "c.cust_sid and a.rn = 1  where c.sbs_no = 1";
constexpr const char* kLookup =
    "select c.cust_sid, a.phone1 from customer c   left join cust_address a on a.rowid = ( "
    "select rowid from cust_address where cust_sid = c.cust_sid and ( ( archived is null or "
    "archived = 0 ) ) order by default_addr desc nulls last, addr_no limit 1 )  where c.sbs_no "
    "= 1";

TEST(SqliteRewrite, FirstRowPerKeyJoinBecomesOneOrderedLookup) {
    struct Case {
        const char* name;
        std::string from;
        std::string to;  // empty: left as it is
    } cases[] = {
        {"numbered join with a filter", kNumbered, kLookup},
        {"without a filter, upper case, with AS",
         "SELECT X.ID, P.V FROM T X LEFT JOIN ( SELECT K, V, ROW_NUMBER() OVER ( PARTITION BY K "
         "ORDER BY N ) AS RN FROM S ) AS P ON P.K = X.ID AND P.RN = 1",
         "SELECT X.ID, P.V FROM T X left join S P on P.rowid = ( select rowid from S where K = "
         "X.ID order by N limit 1 )"},
        {"two such joins",
         "select 1 from t x left join ( select k, row_number() over ( partition by k order by n "
         ") rn from s ) a on a.k = x.k and a.rn = 1 left join ( select k, row_number() over ( "
         "partition by k order by m desc ) r from u where z = 0 ) b on b.k = x.j and b.r = 1",
         "select 1 from t x left join s a on a.rowid = ( select rowid from s where k = x.k order "
         "by n limit 1 ) left join u b on b.rowid = ( select rowid from u where k = x.j and ( z "
         "= 0 ) order by m desc limit 1 )"},
        {"condition in the other order",
         core::ReplaceAll(kNumbered, "a.cust_sid = c.cust_sid and a.rn = 1",
                          "a.rn = 1 and a.cust_sid = c.cust_sid"),
         ""},
        {"not the first row", core::ReplaceAll(kNumbered, "a.rn = 1", "a.rn = 2"), ""},
        {"a further condition stays after the lookup",
         core::ReplaceAll(kNumbered, "a.rn = 1 ", "a.rn = 1 and a.zip = c.zip "),
         core::ReplaceAll(kLookup, "limit 1 ) ", "limit 1 ) and a.zip = c.zip ")},
        {"numbering read again later",
         core::ReplaceAll(kNumbered, "where c.sbs_no = 1", "where coalesce(a.rn, 1) = 1"), ""},
        {"partition by two columns",
         core::ReplaceAll(kNumbered, "partition by cust_sid", "partition by cust_sid, zip"), ""},
        {"subquery with a join",
         core::ReplaceAll(kNumbered, "from cust_address where",
                          "from cust_address join customer using (cust_sid) where"),
         ""},
        {"subquery with grouping",
         core::ReplaceAll(kNumbered, "archived = 0 ) )", "archived = 0 ) group by cust_sid )"), ""},
        {"inner join", core::ReplaceAll(kNumbered, "left join (", "join ("), ""},
        {"key of the subquery's own table",
         core::ReplaceAll(kNumbered, "= c.cust_sid and", "= a.cust_sid and"), ""},
        {"quoted text",
         "select 'left join ( select k, row_number() over ( partition by k order "
         "by n ) rn from s ) a on a.k = x.k and a.rn = 1' from dual",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RewriteOracleSqlForSqlite(c.from), c.to.empty() ? c.from : c.to);
    }
}

struct Row {
    std::vector<std::string> values;  // "<null>" for a null
    bool operator==(const Row&) const = default;
};

std::vector<Row> RunAll(IDbConnectionBackend& db, const std::string& sql) {
    std::vector<Row> rows;
    for (auto c = db.Execute(sql); !c->Eof(); c->Next()) {
        Row r;
        for (int i = 0; i < c->FieldCount(); ++i) {
            r.values.push_back(c->Kind(i) == TValueKind::vkNull ? "<null>"
                                                                : std::string(c->TextValue(i)));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// The customers' and employees' address choice through the one-row lookup
// gives the rows the numbered subquery gives, over addresses that tie on the
// default flag, have larger flags, have none at all, or are all archived.
TEST(SqliteRewrite, LookupChoosesTheAddressTheNumberingChooses) {
    rprotest::TempDir dir;
    const std::string file = dir.File("sample.db");
    TSampleDbOptions options;
    options.Customers = 60;
    CreateSampleDatabase(file, options);
    const std::string c = std::to_string(SampleCustomerSidBase);
    rprotest::ExecSql(file,
                      // Customer 4 (no address so far): two defaults, the
                      // lower number wins; customer 8: flag 2 beats flag 1;
                      // customer 12: only null flags, the lower number wins;
                      // customer 16: every address archived; customer 20:
                      // numbers out of insertion order.
                      "insert into cust_address (cust_sid, addr_no, addr_name, phone1, "
                      "default_addr, archived) values "
                      "(" +
                          c + " + 4, 7, 'a', '4-7', 1, null), (" + c +
                          " + 4, 5, 'b', '4-5', 1, 0),"
                          "(" +
                          c + " + 8, 1, 'a', '8-1', 1, null), (" + c +
                          " + 8, 2, 'b', '8-2', 2, null),"
                          "(" +
                          c + " + 12, 9, 'a', '12-9', null, null), (" + c +
                          " + 12, 3, 'b', '12-3', null, 0),"
                          "(" +
                          c + " + 16, 1, 'a', '16-1', 1, 1), (" + c +
                          " + 16, 2, 'b', '16-2', null, 1),"
                          "(" +
                          c + " + 20, 30, 'a', '20-30', 0, null), (" + c +
                          " + 20, 10, 'b', '20-10', 0, null);"
                          // Employees linked to them.
                          "update employee set cust_sid = " +
                          c +
                          " + 8 where empl_id = 3;"
                          "update employee set cust_sid = " +
                          c + " + 12 where empl_id = 8;");
    auto db = OpenSqliteBackend(file);
    const std::string numberedOn = "a.rn = 1 and a.cust_sid = ";
    struct Query {
        const char* name;
        std::string sql;
        std::string outerKey;
    } queries[] = {
        {"customers", CustomersSql(0, 0), "c.cust_sid"},
        {"employees", EmployeesSql(0, 0), "e.cust_sid"},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.name);
        // The same query with its join condition turned round is not
        // rewritten: SQLite numbers the rows itself.
        const std::string numbered = core::ReplaceAll(
            q.sql, "a.cust_sid = " + q.outerKey + " and a.rn = 1", numberedOn + q.outerKey);
        ASSERT_NE(numbered, q.sql);
        ASSERT_NE(RewriteOracleSqlForSqlite(q.sql).find("a.rowid = ( select rowid"),
                  std::string::npos);
        ASSERT_NE(RewriteOracleSqlForSqlite(numbered).find("row_number()"), std::string::npos);
        const auto expected = RunAll(*db, numbered);
        EXPECT_GT(expected.size(), 5u);
        EXPECT_EQ(RunAll(*db, q.sql), expected);
    }
    // The chosen phones themselves.
    const auto phones =
        RunAll(*db, "select phone1 from ( " + CustomersSql(0, 0) + " ) where cust_sid in ( '" +
                        std::to_string(SampleCustomerSidBase + 4) + "', '" +
                        std::to_string(SampleCustomerSidBase + 8) + "' ) order by 1");
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].values[0], "4-5");
    EXPECT_EQ(phones[1].values[0], "8-2");
}

// "invc_sid/item_pos" of the positive lines of the listed invoices, read
// straight from the file.
std::vector<std::string> PositiveLines(const std::string& file, const std::string& ids) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const std::string sql =
        "select invc_sid || '/' || item_pos from invc_item where qty > 0 and invc_sid in (" + ids +
        ") order by invc_sid, item_pos";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::string LineKey(const IDbCursor& c) {
    return std::string(c.TextValue(0)) + "/" + std::string(c.TextValue(1));
}

std::vector<std::string> ReadLines(IDbCursor& c) {
    std::vector<std::string> rows;
    for (; !c.Eof(); c.Next()) rows.push_back(LineKey(c));
    return rows;
}

// The line queries of a pass differ only in their ids, which the backend
// binds to one statement kept between queries. Each query still reads its
// own invoices' lines: one after another, two of the same shape open at
// once, again after both ended, and after the backend itself has ended.
TEST(SqliteStatementReuse, EachLineQueryReadsItsOwnInvoices) {
    rprotest::TempDir dir;
    const std::string file = dir.File("sample.db");
    TSampleDbOptions options;
    options.Invoices = 40;
    CreateSampleDatabase(file, options);
    auto list = [](std::initializer_list<int> numbers) {
        std::string ids;
        for (int n : numbers) {
            if (!ids.empty()) ids += ',';
            ids += std::to_string(SampleInvoiceSidBase + n);
        }
        return ids;
    };
    const std::string a = list({1, 2, 3, 4}), b = list({5, 6, 7, 8}), c = list({9, 10});
    const auto expectedA = PositiveLines(file, a), expectedB = PositiveLines(file, b),
               expectedC = PositiveLines(file, c);
    ASSERT_GT(expectedA.size(), 4u);
    ASSERT_GT(expectedB.size(), 4u);
    ASSERT_NE(expectedA, expectedB);

    auto db = OpenSqliteBackend(file);
    EXPECT_EQ(ReadLines(*db->Execute(OrderItemsSql(a))), expectedA);
    EXPECT_EQ(ReadLines(*db->Execute(OrderItemsSql(b))), expectedB);
    EXPECT_EQ(ReadLines(*db->Execute(OrderItemsSql(c))), expectedC);
    {
        // Both open at once, read in turns.
        auto first = db->Execute(OrderItemsSql(b));
        std::vector<std::string> rowsFirst{LineKey(*first)};
        first->Next();
        auto second = db->Execute(OrderItemsSql(a));
        EXPECT_EQ(ReadLines(*second), expectedA);
        for (const auto& row : ReadLines(*first)) rowsFirst.push_back(row);
        EXPECT_EQ(rowsFirst, expectedB);
    }
    EXPECT_EQ(ReadLines(*db->Execute(OrderItemsSql(a))), expectedA);
    EXPECT_EQ(ReadLines(*db->Execute(OrderItemsSql(b))), expectedB);
    // A cursor that outlives its backend reads on.
    auto last = db->Execute(OrderItemsSql(a));
    db.reset();
    EXPECT_EQ(ReadLines(*last), expectedA);
}

// Ids that do not fit in 64 bits, and lists of other things, run as text.
TEST(SqliteStatementReuse, ListsThatAreNotIdsRunAsWritten) {
    rprotest::TempDir dir;
    const std::string file = dir.File("sample.db");
    CreateSampleDatabase(file, TSampleDbOptions{});
    auto db = OpenSqliteBackend(file);
    const std::string one = std::to_string(SampleInvoiceSidBase + 1);
    struct Case {
        std::string sql;
        size_t rows;
    } cases[] = {
        {OrderItemsSql("99999999999999999999999"), 0},
        {OrderItemsSql(one + ",99999999999999999999999"), PositiveLines(file, one).size()},
        {"select store_no from store where store_no in ( 1, 2 ) and store_code not in ( 'in "
         "(1)' )",
         4},
        {"select count(*) from invoice where invc_sid in ( select invc_sid from invc_item )", 1},
        {"select 1 where 2 in ( 1.5, 2 )", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        size_t rows = 0;
        for (auto cursor = db->Execute(c.sql); !cursor->Eof(); cursor->Next()) ++rows;
        EXPECT_EQ(rows, c.rows);
    }
}

}  // namespace
