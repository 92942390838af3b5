// The ODBC backend through the real driver manager (unixODBC) and the SQLite
// ODBC driver: the value types the connector reads, large results, failures.

#include <gtest/gtest.h>

#include <string>

#include "RProTestSupport.h"
#include "core/DateTime.h"
#include "core/Money.h"
#include "rpro/uOrluneDataAccess.h"

using namespace rpro;
using core::Money;

namespace {

// Builds a SQLite file holding table t, with three rows covering the value types, and table big,
// with 100000 rows. It then points a connection at the file through an ODBC connection string that
// names the SQLite ODBC driver.
class OdbcBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_.File("odbc.db");
        // The first id, 9000000000000000001, is above 2^53, so it can only come back exact as a
        // 64-bit integer, not through a double. The amount -0.0001 is one step of the fourth
        // decimal. The recursive CTE yields n = 1..100000 with v = n * 0.01.
        rprotest::ExecSql(
            file_,
            "create table t ( id integer, amount numeric(16,4), at timestamp, name varchar(40), "
            "flag integer );"
            "insert into t values ( 9000000000000000001, 19.99, '2024-03-05 17:04:09', "
            "'José Ødegaard', 1 );"
            "insert into t values ( -5, -0.0001, '1999-12-31 23:59:59', 'plain', null );"
            "insert into t values ( null, null, null, null, null );"
            "create table big ( n integer, v numeric(16,4) );"
            "with recursive c(n) as ( select 1 union all select n + 1 from c where n < 100000 ) "
            "insert into big select n, n * 0.01 from c;");
        // The provider stays Oracle while the ODBC connection string names the SQLite driver and
        // the file above. Every test in this fixture opens its datasets on this connection.
        conn_.Provider = TDbProvider::dpOracle;
        conn_.OdbcConnectionString = "DRIVER=SQLite3;Database=" + file_ + ";";
    }

    rprotest::TempDir dir_;
    std::string file_;
    TOrluneConnection conn_;
};

// The first row checks each type, the second checks negatives and a null flag, and the third is
// all nulls. FieldIndex("ID") finding column id shows that field lookup ignores letter case.
TEST_F(OdbcBackend, ValuesNullsAndText) {
    TOrluneDataset q(&conn_, "select id, amount, at, name, flag from t order by rowid");
    q.Open();
    ASSERT_TRUE(q.IsOpen());
    const int id = q.FieldIndex("ID"), amount = q.FieldIndex("amount"), at = q.FieldIndex("at"),
              name = q.FieldIndex("name"), flag = q.FieldIndex("flag");
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.AsInteger(id), 9000000000000000001LL);
    // The same large id as text must keep every digit.
    EXPECT_EQ(q.AsString(id), "9000000000000000001");
    EXPECT_EQ(q.AsMoney(amount), *Money::Parse("19.99"));
    EXPECT_EQ(core::FormatSqlDateTime(q.AsDateTime(at)), "2024-03-05 17:04:09");
    EXPECT_EQ(q.AsString(name), "José Ødegaard");
    EXPECT_EQ(q.AsInteger(flag), 1);
    q.Next();
    EXPECT_EQ(q.AsInteger(id), -5);
    // Raw counts steps of 0.0001, so -0.0001 is Raw -1.
    EXPECT_EQ(q.AsMoney(amount).Raw(), -1);
    EXPECT_EQ(core::FormatSqlDateTime(q.AsDateTime(at)), "1999-12-31 23:59:59");
    EXPECT_TRUE(q.IsNull(flag));
    q.Next();
    // Every null field reads as empty text, while money and date conversions refuse with
    // EConvertError.
    for (int i = 0; i < q.FieldCount(); ++i) {
        EXPECT_TRUE(q.IsNull(i)) << q.FieldName(i);
        EXPECT_EQ(q.AsString(i), "");
    }
    EXPECT_THROW(q.AsMoney(amount), core::EConvertError);
    EXPECT_THROW(q.AsDateTime(at), core::EConvertError);
    // After the third row there is none left.
    q.Next();
    EXPECT_TRUE(q.Eof());
}

// Text longer than one read buffer arrives whole, also when a multi-byte
// character straddles the buffer boundary.
TEST_F(OdbcBackend, LongTextArrivesWhole) {
    // Counts just below, at and well above 1024, plus the two-byte é and the three-byte € in
    // UTF-8. At some counts a multi-byte character then falls across a buffer boundary.
    const struct {
        int count;
        const char* piece;
    } cases[] = {{1023, "a"}, {1024, "a"}, {3001, "a"}, {1500, "é"}, {2500, "€"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.piece);
        // hex(zeroblob(n)) gives n pairs of "00". Replacing each pair with the piece gives n
        // copies between x and y; for example, count 2 with "a" gives "xaay".
        TOrluneDataset q(&conn_, "select 'x' || replace(hex(zeroblob(" + std::to_string(c.count) +
                                     ")), '00', '" + c.piece + "') || 'y' as t");
        q.Open();
        std::string expected = "x";
        for (int i = 0; i < c.count; ++i) expected += c.piece;
        expected += "y";
        EXPECT_EQ(q.AsString("t"), expected);
    }
}

// Reads all 100000 rows in order and checks each n against a running count. The amounts are summed
// in Money, so the exact total below must match.
TEST_F(OdbcBackend, HundredThousandRows) {
    TOrluneDataset q(&conn_, "select n, v from big order by n");
    q.Open();
    const int n = q.FieldIndex("n"), v = q.FieldIndex("v");
    int64_t count = 0;
    // Starts at zero. Money keeps the sum exact, where adding 0.01 as doubles could drift.
    Money sum;
    for (; !q.Eof(); q.Next()) {
        ++count;
        EXPECT_EQ(q.AsInteger(n), count);
        sum += q.AsMoney(v);
    }
    EXPECT_EQ(count, 100000);
    // 0.01 * (1 + ... + 100000), exact.
    EXPECT_EQ(sum, Money::FromRaw(5000050000LL * 100));
}

// A bad query throws EDatabaseError carrying the driver's text. The dataset then reads as closed
// and at Eof, and OpenError keeps the message. A connection naming an ODBC driver that does not
// exist must fail to open and stay disconnected.
TEST_F(OdbcBackend, FailuresCarryTheDriversMessage) {
    TOrluneDataset q(&conn_, "select nope from missing_table");
    try {
        q.Open();
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(q.IsOpen());
    EXPECT_TRUE(q.Eof());
    EXPECT_NE(q.OpenError().find("missing_table"), std::string::npos);

    TOrluneConnection bad;
    bad.OdbcDriver = "No Such ODBC Driver";
    // Only the driver name points nowhere; Open must throw and Connected must stay false.
    bad.ConnectionString = "Provider=OraOLEDB.Oracle;Data Source=X;User Id=custom;Password=p;";
    EXPECT_THROW(bad.Open(), EDatabaseError);
    EXPECT_FALSE(bad.Connected());
}

// Two datasets stay open on one connection and their reads are interleaved. a gives 1, 2 and 3,
// and b gives its two non-null names. On the third step b is at Eof, so only "3" is added.
TEST_F(OdbcBackend, SeveralOpenQueriesOnOneConnection) {
    TOrluneDataset a(&conn_, "select n from big where n <= 3 order by n");
    TOrluneDataset b(&conn_, "select name from t where name is not null order by rowid");
    a.Open();
    b.Open();
    std::string seen;
    for (; !a.Eof(); a.Next()) {
        seen += a.AsString("n");
        if (!b.Eof()) {
            seen += b.AsString("name");
            b.Next();
        }
    }
    EXPECT_EQ(seen, "1José Ødegaard2plain3");
}

}  // namespace
