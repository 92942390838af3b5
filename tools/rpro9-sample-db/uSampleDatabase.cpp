/*
 * Builds a SQLite file with a fixed set of tables and fills them with rows derived from the row
 * numbers and a seeded generator, optionally writing the same schema, rows and indexes as a SQL
 * script. It also sets modified_date of chosen rows in an existing file. Schema() is the single
 * table description: table creation, both type mappings, index creation and Writer's insert
 * statements all read it, so each row given to Writer::Insert lists its values in that table's
 * column order. CreateSampleDatabase creates the tables, inserts every row inside one transaction,
 * adds the indexes, commits and then runs analyze. The generator draws happen in a fixed order, so
 * the same options and seed reproduce the same file.
 */
#include "tools/rpro9-sample-db/uSampleDatabase.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/DateTime.h"
#include "platform/Utf8Path.h"
#include "rpro/uOrluneDbBackend.h"

namespace rpro {

namespace {

// ---------------------------------------------------------------------------
// Schema

enum class Kind { Int, Num, Text, Date };

// kind selects both the SQLite and the script type. size is read only for Text, as the VARCHAR2
// length in the script.
struct ColumnDef {
    const char* name;
    Kind kind;
    int size = 0;  // text length
};

// primaryKey is pasted verbatim into "primary key (...)", so it is a comma-separated column list.
// Each index entry has the form "name(columns)" and is split at its first '(' when indexes are
// created.
struct TableDef {
    const char* name;
    std::vector<ColumnDef> columns;
    const char* primaryKey;
    std::vector<const char*> indexes;  // "name(columns)"
};

// Built once on first call and kept for the program's life. The order of tables here is the order
// of creation and index creation. Column order is the positional order Writer binds values in.
const std::vector<TableDef>& Schema() {
    static const std::vector<TableDef> tables = {
        {"currency",
         {{"currency_id", Kind::Int},
          {"currency_abbr", Kind::Text, 10},
          {"currency_name", Kind::Text, 40}},
         "currency_id",
         {}},
        {"subsidiary",
         {{"sbs_no", Kind::Int},
          {"sbs_name", Kind::Text, 40},
          {"active_price_lvl", Kind::Int},
          {"active_season_id", Kind::Int},
          {"currency_id", Kind::Int}},
         "sbs_no",
         {}},
        {"store",
         {{"sbs_no", Kind::Int},
          {"store_no", Kind::Int},
          {"store_code", Kind::Text, 5},
          {"store_name", Kind::Text, 40},
          {"address1", Kind::Text, 40},
          {"address2", Kind::Text, 40},
          {"address3", Kind::Text, 40},
          {"address4", Kind::Text, 40},
          {"address5", Kind::Text, 40},
          {"zip", Kind::Text, 10},
          {"phone1", Kind::Text, 30},
          {"web_store", Kind::Int},
          {"active", Kind::Int},
          {"archived", Kind::Int},
          {"modified_date", Kind::Date}},
         "sbs_no, store_no",
         {"store_modified(modified_date)"}},
        {"controller",
         {{"controller_id", Kind::Int},
          {"sbs_no", Kind::Int},
          {"store_no", Kind::Int},
          {"is_local", Kind::Int}},
         "controller_id",
         {}},
        {"version",
         {{"component_id", Kind::Int},
          {"component_type", Kind::Text, 40},
          {"version", Kind::Text, 40}},
         "component_id",
         {}},
        {"customer",
         {{"cust_sid", Kind::Int},
          {"sbs_no", Kind::Int},
          {"first_name", Kind::Text, 30},
          {"last_name", Kind::Text, 30},
          {"email_addr", Kind::Text, 60},
          {"allow_email", Kind::Int},
          {"allow_phone", Kind::Int},
          {"active", Kind::Int},
          {"archived", Kind::Int},
          {"created_date", Kind::Date},
          {"modified_date", Kind::Date}},
         "cust_sid",
         {"customer_modified(modified_date)", "customer_sbs_modified(sbs_no, modified_date)"}},
        {"cust_address",
         {{"cust_sid", Kind::Int},
          {"addr_no", Kind::Int},
          {"addr_name", Kind::Text, 30},
          {"address1", Kind::Text, 40},
          {"address2", Kind::Text, 40},
          {"address3", Kind::Text, 40},
          {"address4", Kind::Text, 40},
          {"address5", Kind::Text, 40},
          {"zip", Kind::Text, 10},
          {"phone1", Kind::Text, 30},
          {"country_id", Kind::Int},
          {"default_addr", Kind::Int},
          {"archived", Kind::Int}},
         "cust_sid, addr_no",
         {}},
        {"employee",
         {{"empl_id", Kind::Int},
          {"sbs_no", Kind::Int},
          {"empl_name", Kind::Text, 20},
          {"rpro_full_name", Kind::Text, 60},
          {"hire_date", Kind::Date},
          {"modified_date", Kind::Date},
          {"cust_sid", Kind::Int},
          {"active", Kind::Int},
          {"archived", Kind::Int}},
         "empl_id",
         {"employee_modified(modified_date)"}},
        {"invn_style", {{"style_sid", Kind::Int}, {"style_code", Kind::Text, 20}}, "style_sid", {}},
        {"invn_sbs",
         {{"item_sid", Kind::Int},
          {"sbs_no", Kind::Int},
          {"style_sid", Kind::Int},
          {"alu", Kind::Text, 20},
          {"local_upc", Kind::Text, 20},
          {"description1", Kind::Text, 60},
          {"description2", Kind::Text, 60},
          {"attr", Kind::Text, 10},
          {"siz", Kind::Text, 10},
          {"vend_code", Kind::Text, 10},
          {"dcs_code", Kind::Text, 12},
          {"active", Kind::Int},
          {"archived", Kind::Int},
          {"currency_id", Kind::Int},
          {"created_date", Kind::Date},
          {"modified_date", Kind::Date}},
         "item_sid, sbs_no",
         {"invn_sbs_style(style_sid)", "invn_sbs_modified(modified_date)",
          "invn_sbs_sbs_modified(sbs_no, modified_date)"}},
        {"invn_sbs_price",
         {{"item_sid", Kind::Int},
          {"sbs_no", Kind::Int},
          {"season_id", Kind::Int},
          {"price_lvl", Kind::Int},
          {"price", Kind::Num}},
         "item_sid, sbs_no, season_id, price_lvl",
         {}},
        {"invoice",
         {{"invc_sid", Kind::Int},
          {"sbs_no", Kind::Int},
          {"store_no", Kind::Int},
          {"invc_no", Kind::Int},
          {"invc_type", Kind::Int},
          {"cust_sid", Kind::Int},
          {"cashier_id", Kind::Int},
          {"clerk_id", Kind::Int},
          {"clerk_id2", Kind::Int},
          {"clerk_id3", Kind::Int},
          {"clerk_id4", Kind::Int},
          {"clerk_id5", Kind::Int},
          {"disc_amt", Kind::Num},
          {"trans_disc_amt", Kind::Num},
          {"ref_invc_sid", Kind::Int},
          {"archived", Kind::Int},
          {"created_date", Kind::Date},
          {"modified_date", Kind::Date}},
         "invc_sid",
         {"invoice_modified(modified_date)", "invoice_type_modified(invc_type, modified_date)",
          "invoice_sbs_modified(sbs_no, modified_date)"}},
        {"invc_item",
         {{"invc_sid", Kind::Int},
          {"item_pos", Kind::Int},
          {"item_sid", Kind::Int},
          {"qty", Kind::Num},
          {"price", Kind::Num},
          {"orig_price", Kind::Num},
          {"tax_amt", Kind::Num},
          {"tax_amt2", Kind::Num},
          {"ref_invc_sid", Kind::Int},
          {"ref_item_pos", Kind::Int}},
         "invc_sid, item_pos",
         {"invc_item_ref(ref_invc_sid)"}},
    };
    return tables;
}

// SQLite derives affinity from these declared types. INTEGER gives integer affinity, and VARCHAR2
// contains CHAR, so it gets text affinity. NUMBER(16,4) and DATE get numeric affinity, but date
// text such as "2024-01-01 08:00:00" does not look like a number and stays text.
const char* SqliteType(const ColumnDef& c) {
    switch (c.kind) {
        case Kind::Int:
            return "INTEGER";
        case Kind::Num:
            return "NUMBER(16,4)";
        case Kind::Date:
            return "DATE";
        default:
            return "VARCHAR2";
    }
}

// The same kinds mapped for the script; only text carries a length, so a Text column of size 40
// becomes VARCHAR2(40 CHAR).
std::string OracleType(const ColumnDef& c) {
    switch (c.kind) {
        case Kind::Int:
            return "NUMBER(19)";
        case Kind::Num:
            return "NUMBER(16,4)";
        case Kind::Date:
            return "DATE";
        default:
            return "VARCHAR2(" + std::to_string(c.size) + " CHAR)";
    }
}

// ---------------------------------------------------------------------------
// Values and writers

struct Null {};
// Separate wrapper types let a text payload be written three ways in the script: DateText through
// TO_DATE, Decimal unquoted, and plain std::string as a quoted literal. In SQLite all three are
// bound as text.
struct DateText {
    std::string text;
};
struct Decimal {
    std::string text;
};
using Value = std::variant<Null, int64_t, Decimal, std::string, DateText>;

// Works on the absolute value so the remainder is never negative, then adds the sign. For example,
// 12345 gives "123.45" and -5 gives "-0.05".
std::string Cents(int64_t cents) {
    char buf[32];
    const bool neg = cents < 0;
    const int64_t a = neg ? -cents : cents;
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", neg ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return buf;
}

// Deterministic pseudo-random numbers (splitmix64), the same on every platform.
class Rng {
  public:
    // All arithmetic is on uint64_t and wraps, so the seed mix and every step give identical
    // sequences on all platforms for any seed.
    explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 12345) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Maps a draw into 0..n-1 by remainder. For n <= 0 it returns 0 without drawing, so later
    // draws are not shifted.
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

// Converts seconds to days through core::SecsPerDay, adds them to base and formats the result with
// FormatDbDateTime. Negative seconds give earlier times, which the created and hire dates use.
std::string DateAt(core::TDateTime base, int64_t seconds) {
    return FormatDbDateTime(base + static_cast<double>(seconds) / core::SecsPerDay);
}

// Sends each row to SQLite through one cached prepared statement per table. When oracle is not
// null, it also writes the row as an INSERT line; the statements are finalized in the destructor.
class Writer {
  public:
    Writer(sqlite3* db, std::ostream* oracle) : db_(db), oracle_(oracle) {}
    ~Writer() {
        for (auto& [name, stmt] : stmts_) sqlite3_finalize(stmt);
    }

    // Binds values by 1-based position, so row must hold one value per column in schema order. The
    // script line is written only after SQLite accepted the row, so a failed insert never reaches
    // the script.
    void Insert(const TableDef& t, const std::vector<Value>& row) {
        sqlite3_stmt* stmt = Statement(t);
        for (size_t i = 0; i < row.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            const Value& v = row[i];
            if (std::holds_alternative<Null>(v)) {
                sqlite3_bind_null(stmt, n);
            } else if (auto p = std::get_if<int64_t>(&v)) {
                sqlite3_bind_int64(stmt, n, *p);
            } else if (auto d = std::get_if<Decimal>(&v)) {
                // Numeric affinity stores the decimal text as a number.
                sqlite3_bind_text(stmt, n, d->text.c_str(), static_cast<int>(d->text.size()),
                                  SQLITE_TRANSIENT);
            } else if (auto s = std::get_if<std::string>(&v)) {
                sqlite3_bind_text(stmt, n, s->c_str(), static_cast<int>(s->size()),
                                  SQLITE_TRANSIENT);
            } else {
                const auto& dt = std::get<DateText>(v).text;
                sqlite3_bind_text(stmt, n, dt.c_str(), static_cast<int>(dt.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            throw std::runtime_error(std::string("Inserting into ") + t.name +
                                     " failed: " + sqlite3_errmsg(db_));
        }
        // Reset makes the cached statement reusable for the next row of the same table.
        sqlite3_reset(stmt);
        if (oracle_ != nullptr) WriteOracle(t, row);
    }

  private:
    // Searches the cache linearly by table name. The first insert into a table prepares "insert
    // into name values (?, ...)" with one placeholder per schema column, for example three for
    // currency.
    sqlite3_stmt* Statement(const TableDef& t) {
        for (auto& [name, stmt] : stmts_) {
            if (name == t.name) return stmt;
        }
        std::string sql = std::string("insert into ") + t.name + " values (";
        for (size_t i = 0; i < t.columns.size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error("Preparing " + sql + " failed: " + sqlite3_errmsg(db_));
        }
        stmts_.emplace_back(t.name, stmt);
        return stmt;
    }

    // Strings are single-quoted with each embedded quote doubled, so O'Brien becomes 'O''Brien'.
    // Decimals go in unquoted, and dates go through TO_DATE with the same yyyy-mm-dd hh:nn:ss
    // layout that SQLite stores.
    void WriteOracle(const TableDef& t, const std::vector<Value>& row) {
        std::string line = std::string("INSERT INTO ") + t.name + " VALUES (";
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) line += ", ";
            const Value& v = row[i];
            if (std::holds_alternative<Null>(v)) {
                line += "NULL";
            } else if (auto p = std::get_if<int64_t>(&v)) {
                line += std::to_string(*p);
            } else if (auto d = std::get_if<Decimal>(&v)) {
                line += d->text;
            } else if (auto s = std::get_if<std::string>(&v)) {
                line += "'";
                for (char c : *s) {
                    line += c;
                    if (c == '\'') line += '\'';
                }
                line += "'";
            } else {
                line += "TO_DATE('" + std::get<DateText>(v).text + "', 'YYYY-MM-DD HH24:MI:SS')";
            }
        }
        line += ");\n";
        *oracle_ << line;
    }

    sqlite3* db_;
    std::ostream* oracle_;
    std::vector<std::pair<std::string, sqlite3_stmt*>> stmts_;
};

// An unknown name is a programming error and throws logic_error rather than runtime_error.
const TableDef& Table(const char* name) {
    for (const auto& t : Schema()) {
        if (std::string_view(t.name) == name) return t;
    }
    throw std::logic_error(std::string("unknown table ") + name);
}

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error(msg + " in: " + sql.substr(0, 200));
    }
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// The handle goes into DbPtr before rc is checked, so a handle returned with an error is still
// closed when the exception leaves. A null handle is reported as out of memory.
DbPtr OpenDb(const std::string& file, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("Cannot open \"" + file +
                                 "\": " + (raw ? sqlite3_errmsg(raw) : "out of memory"));
    }
    return db;
}

// Indexes into these arrays below use hard-coded moduli equal to their sizes (18, 16, 8, 6, 6, 5,
// 6, 5 in order). Adding or removing an entry requires changing the matching modulus.
const char* const FirstNames[] = {"James",  "Mary",     "José",  "Zoë",    "Łukasz", "Søren",
                                  "Ana",    "François", "Chloé", "Ming",   "Olga",   "Peter",
                                  "Jürgen", "Aisha",    "Renée", "Thomas", "Inés",   "Noah"};
const char* const LastNames[] = {"Smith",  "Müller",   "García",  "O'Brien", "Nowak", "Ødegaard",
                                 "Brown",  "Lefèvre",  "Johnson", "Dvořák",  "Lee",   "Martín",
                                 "Wilson", "Kowalski", "Ñúñez",   "Taylor"};
const char* const Streets[] = {"Main St",     "Oak Ave",   "Elm St",  "Rue de la Paix",
                               "Königstraße", "Market St", "Pine Rd", "Cedar Ln"};
const char* const Cities[] = {"Springfield", "Portland", "Montréal", "Austin", "Denver", "Toronto"};
const char* const Regions[] = {"OR", "TX", "QC", "CO", "ON", "WA"};
const char* const Attrs[] = {"Red", "Blue", "Black", "White", "Green"};
const char* const Sizes[] = {"S", "M", "L", "XL", "32", "34"};
const char* const Vendors[] = {"ACME", "NORTH", "BLUEB", "ZEPHR", "KINGS"};

constexpr int64_t CustomerSidBase = SampleCustomerSidBase;
constexpr int64_t StyleSidBase = SampleStyleSidBase;
constexpr int64_t ItemSidBase = SampleItemSidBase;
constexpr int64_t InvoiceSidBase = SampleInvoiceSidBase;
constexpr int64_t ReturnSidBase = SampleReturnSidBase;

}  // namespace

TSampleDbSummary CreateSampleDatabase(const std::string& AFile, const TSampleDbOptions& AOptions) {
    // Repeats main's checks for any other caller. At least one style and one item are needed
    // because the item loop takes a remainder by Styles, and invoice and return lines take one by
    // Items.
    if (AOptions.Customers < 0 || AOptions.Styles < 1 || AOptions.Items < AOptions.Styles ||
        AOptions.Invoices < 0 || AOptions.Returns < 0) {
        throw std::runtime_error(
            "Invalid sizes: customers, invoices and returns must not be negative, styles at least "
            "1, items at least as many as styles");
    }
    std::error_code ignored;
    // Removes an old file and its rollback journal first and ignores errors such as the file not
    // existing, so the tables below are created in a fresh database.
    std::filesystem::remove(platform::PathFromUtf8(AFile), ignored);
    std::filesystem::remove(platform::PathFromUtf8(AFile + "-journal"), ignored);
    DbPtr dbp = OpenDb(AFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = dbp.get();
    // Turns off the rollback journal and disk syncing. A run that stops midway leaves a partial
    // file, which the next run deletes.
    Exec(db, "pragma journal_mode = off; pragma synchronous = off;");

    std::unique_ptr<std::ofstream> oracle;
    if (!AOptions.OracleSqlFile.empty()) {
        // Binary mode keeps "\n" line endings on every platform. SET DEFINE OFF keeps '&' in the
        // data from being read as a substitution variable.
        oracle = std::make_unique<std::ofstream>(platform::PathFromUtf8(AOptions.OracleSqlFile),
                                                 std::ios::binary);
        if (!*oracle) throw std::runtime_error("Cannot write \"" + AOptions.OracleSqlFile + "\"");
        *oracle << "-- Sample Retail Pro 9 data (schema CMS). Run as the schema owner.\n"
                   "SET DEFINE OFF;\n";
    }

    // Creates each table in SQLite and in the script from the same column list. For example,
    // currency becomes "create table currency (currency_id INTEGER, currency_abbr VARCHAR2,
    // currency_name VARCHAR2, primary key (currency_id))".
    for (const auto& t : Schema()) {
        std::string sql = std::string("create table ") + t.name + " (";
        std::string ora = std::string("CREATE TABLE ") + t.name + " (";
        for (size_t i = 0; i < t.columns.size(); ++i) {
            sql += std::string(i ? ", " : "") + t.columns[i].name + " " + SqliteType(t.columns[i]);
            ora += std::string(i ? ", " : "") + t.columns[i].name + " " + OracleType(t.columns[i]);
        }
        sql += std::string(", primary key (") + t.primaryKey + "))";
        ora += std::string(", PRIMARY KEY (") + t.primaryKey + "));\n";
        Exec(db, sql);
        if (oracle) *oracle << ora;
    }

    TSampleDbSummary sum;
    Rng rng(AOptions.Seed);
    // w is declared after dbp, so it is destroyed first and finalizes its statements while the
    // connection is still open.
    Writer w(db, oracle.get());
    // One transaction holds all inserts and the index creation, and it is committed after the
    // indexes.
    Exec(db, "begin");

    // Every date below is an offset from this fixed moment, so the data does not depend on when
    // the tool runs.
    const core::TDateTime base = core::EncodeDateTime(2024, 1, 1, 8, 0, 0, 0);

    // Currencies and subsidiaries: 1 in USD, 2 in a currency stored with
    // blanks around its abbreviation, 3 without currency, price level or season.
    w.Insert(Table("currency"), {int64_t{1}, std::string("USD"), std::string("US Dollar")});
    w.Insert(Table("currency"), {int64_t{2}, std::string(" CAD "), std::string("Canadian Dollar")});
    w.Insert(Table("currency"), {int64_t{3}, std::string("EUR"), std::string("Euro")});
    w.Insert(Table("subsidiary"),
             {int64_t{1}, std::string("Orlune Outfitters US"), int64_t{1}, int64_t{0}, int64_t{1}});
    w.Insert(Table("subsidiary"),
             {int64_t{2}, std::string("Orlune Outfitters CA"), int64_t{2}, int64_t{3}, int64_t{2}});
    // Subsidiary columns are sbs_no, name, active price level, active season and currency.
    // Subsidiary 2's level 2 and season 3 match the only price row its items get below.
    w.Insert(Table("subsidiary"), {int64_t{3}, std::string("Outlet"), Null{}, Null{}, Null{}});

    // Stores: sbs 1 has an active store, a web store, an inactive store and an
    // archived one; one store has a null web_store flag.
    struct StoreRow {
        int sbs, no;
        const char* code;
        const char* name;
        Value web, active, archived;
        int minutes;
    };
    const StoreRow stores[] = {
        {1, 1, "MAIN", "Main Street", int64_t{0}, int64_t{1}, Null{}, 0},
        {1, 2, "WEB", "Web Store", int64_t{1}, int64_t{1}, int64_t{0}, 10},
        {1, 3, "OLD", "Closed Store", int64_t{0}, int64_t{0}, Null{}, 20},
        {1, 4, "ARC", "Archived Store", int64_t{0}, int64_t{1}, int64_t{1}, 30},
        {2, 1, "TOR", "Toronto Flagship", Null{}, int64_t{1}, Null{}, 40},
        {3, 1, "", "", int64_t{0}, int64_t{1}, int64_t{0}, 50},
    };
    // Address fields come from the store and subsidiary numbers: address1 is a street, address3
    // and address4 are city and region, and address5 is the country. address2 stays null.
    // modified_date is base plus the row's minutes.
    for (const auto& s : stores) {
        w.Insert(Table("store"),
                 {int64_t{s.sbs}, int64_t{s.no}, std::string(s.code), std::string(s.name),
                  std::string(std::to_string(100 + s.no) + " " + Streets[s.no % 8]), Null{},
                  std::string(Cities[s.sbs % 6]), std::string(Regions[s.sbs % 6]),
                  std::string(s.sbs == 2 ? "CA" : "US"), std::string("9720" + std::to_string(s.no)),
                  std::string("(503) 555-01" + std::to_string(10 + s.no)), s.web, s.active,
                  s.archived, DateText{DateAt(base, s.minutes * 60LL)}});
    }

    // Controllers: the local one names subsidiary 1, store 1.
    w.Insert(Table("controller"), {int64_t{1}, int64_t{2}, int64_t{1}, int64_t{0}});
    // This is the is_local row. LocalSbsNo and LocalStoreNo below must be kept equal to its sbs_no
    // and store_no.
    w.Insert(Table("controller"), {int64_t{2}, int64_t{1}, int64_t{1}, int64_t{1}});
    sum.LocalSbsNo = 1;
    sum.LocalStoreNo = 1;

    w.Insert(Table("version"), {int64_t{0}, std::string("9.30"), std::string("9.30.0.482")});
    w.Insert(Table("version"), {int64_t{1}, std::string("9.30 POS"), std::string("9.30.1.17")});
    w.Insert(Table("version"), {int64_t{2}, std::string("ECM"), std::string("9.30.2.3")});

    // Customers: groups of five share one modified_date. Address patterns by
    // number: n % 4 == 0 none; 1 one default; 2 two, the second default; 3
    // three without a default, the first archived. Every 17th is archived,
    // every 13th inactive; every 5th has a null allow_email, every 7th a null
    // allow_phone.
    for (int i = 1; i <= AOptions.Customers; ++i) {
        const int64_t sid = CustomerSidBase + i;
        // Each customer uses two draws, so changing --customers shifts every later draw. Item
        // prices and invoice line counts then change too, even with the same seed.
        const char* first = FirstNames[(i + rng.Below(3)) % 18];
        const char* last = LastNames[(i * 7 + rng.Below(5)) % 16];
        std::string email =
            i % 9 == 0 ? std::string() : "customer" + std::to_string(i) + "@example.com";
        const int64_t sbs = i % 3 == 0 ? 2 : 1;
        w.Insert(Table("customer"),
                 {sid, sbs, std::string(first), std::string(last),
                  email.empty() ? Value(Null{}) : Value(email),
                  i % 5 == 0 ? Value(Null{}) : Value(int64_t{i % 2}),
                  i % 7 == 0 ? Value(Null{}) : Value(int64_t{(i / 2) % 2}),
                  Value(int64_t{i % 13 == 0 ? 0 : 1}),
                  i % 17 == 0 ? Value(int64_t{1}) : (i % 2 ? Value(Null{}) : Value(int64_t{0})),
                  DateText{DateAt(base, -86400LL * (30 + i % 300))},
                  DateText{DateAt(base, 60LL * (i / 5))}});
        ++sum.Customers;
        const int pattern = i % 4;
        // Writes address no of the current customer. Address 1 is named Home and the others Work,
        // and only address 2 has a suite in address2. The zip is "9" plus a four-digit number; for
        // customer 5, address 2, that is 1000 + 10, giving "91010".
        auto address = [&](int no, Value deflt, Value archived) {
            w.Insert(
                Table("cust_address"),
                {sid, int64_t{no}, std::string(no == 1 ? "Home" : "Work"),
                 std::to_string(10 + i % 900) + " " + Streets[(i + no) % 8],
                 no == 2 ? Value(std::string("Suite " + std::to_string(no * 100))) : Value(Null{}),
                 std::string(Cities[(i + no) % 6]), std::string(Regions[(i + no) % 6]),
                 std::string("US"), std::string("9").append(std::to_string(1000 + (i * no) % 9000)),
                 std::string("503-555-" + std::to_string(1000 + (i * 3 + no) % 9000)), int64_t{1},
                 deflt, archived});
            ++sum.Addresses;
        };
        if (pattern == 1) {
            address(1, int64_t{1}, Null{});
        } else if (pattern == 2) {
            address(1, int64_t{0}, int64_t{0});
            address(2, int64_t{1}, Null{});
        } else if (pattern == 3) {
            address(1, Null{}, int64_t{1});
            address(2, Null{}, Null{});
            address(3, int64_t{0}, Null{});
        }
    }

    // Employees: linked to customers 1..4 where they exist; one inactive, one
    // archived, one without a full name, one without a customer.
    struct EmplRow {
        int id, sbs;
        const char* name;
        const char* full;
        int cust;  // customer number, 0 = none
        int active, archived;
    };
    const EmplRow empls[] = {
        {1, 1, "JSMITH", "John Smith", 1, 1, 0},
        {2, 1, "MGARCIA", "María García", 2, 1, 0},
        {3, 1, "PLEE", "", 0, 1, 0},
        {4, 1, "OLD", "Old Timer", 3, 0, 0},
        {5, 1, "GONE", "Gone Away", 0, 1, 1},
        {6, 2, "TBROWN", "Tom Brown", 6, 1, 0},
        {7, 2, "ZOE", "Zoë Ødegaard", 4, 1, 0},
        {8, 1, "NOCUST", "No Customer", 0, 1, 0},
    };
    for (const auto& e : empls) {
        // A customer link is written only when that customer row exists, so with --customers 5
        // employee TBROWN (customer 6) gets a null cust_sid. modified_date groups ids by id / 2,
        // so employees 2 and 3 share one time.
        const bool linked = e.cust > 0 && e.cust <= AOptions.Customers;
        w.Insert(Table("employee"),
                 {int64_t{e.id}, int64_t{e.sbs}, std::string(e.name),
                  *e.full ? Value(std::string(e.full)) : Value(Null{}),
                  DateText{DateAt(base, -86400LL * 400 * e.id)},
                  DateText{DateAt(base, 600LL * (e.id / 2))},
                  linked ? Value(CustomerSidBase + e.cust) : Value(Null{}), int64_t{e.active},
                  e.archived ? Value(int64_t{1}) : Value(Null{})});
    }

    // Styles and items. Item j belongs to style j % styles (style numbers
    // from 1), exists in subsidiary 1 and, for even j, in subsidiary 2. Later
    // items of a style carry later modified_dates. Every 9th item has no
    // price, every 23rd is archived, every 11th inactive.
    for (int s = 1; s <= AOptions.Styles; ++s) {
        w.Insert(Table("invn_style"),
                 {StyleSidBase + s, std::string("ST" + std::to_string(10000 + s))});
        ++sum.Styles;
    }
    // A style with sid 0 that must never be read.
    w.Insert(Table("invn_style"), {int64_t{0}, std::string("NOSTYLE")});
    // Item j's price in cents, indexed from 1, so slot 0 stays unused. Invoice lines read it back,
    // so their prices equal the item's season 0, level 1 price in subsidiary 1.
    std::vector<int64_t> itemPriceCents(static_cast<size_t>(AOptions.Items) + 1, 0);
    for (int j = 1; j <= AOptions.Items; ++j) {
        // Styles are assigned round robin: with 12 styles, items 1 and 13 both get style 1.
        const int style = (j - 1) % AOptions.Styles + 1;
        const int64_t cents = 500 + rng.Below(20000);
        itemPriceCents[static_cast<size_t>(j)] = cents;
        for (int sbs = 1; sbs <= 2; ++sbs) {
            if (sbs == 2 && j % 2 != 0) continue;
            w.Insert(Table("invn_sbs"),
                     {ItemSidBase + j, int64_t{sbs}, StyleSidBase + style,
                      std::string("ALU" + std::to_string(j)),
                      j % 6 == 0 ? Value(Null{}) : Value(std::to_string(400000000000LL + j)),
                      std::string(std::string(j % 10 == 0 ? "Café " : "") + "Item " +
                                  std::to_string(j) + " of style " + std::to_string(style)),
                      j % 4 == 0 ? Value(Null{}) : Value(std::string("Cotton")),
                      j % 5 == 0 ? Value(Null{}) : Value(std::string(Attrs[j % 5])),
                      j % 7 == 0 ? Value(Null{}) : Value(std::string(Sizes[j % 6])),
                      std::string(Vendors[j % 5]), std::string("D").append(std::to_string(j % 12)),
                      int64_t{j % 11 == 0 ? 0 : 1}, j % 23 == 0 ? Value(int64_t{1}) : Value(Null{}),
                      int64_t{sbs}, DateText{DateAt(base, -86400LL * 60 + 60LL * (j % 500))},
                      DateText{DateAt(base, 120LL * (j / 3))}});
            if (sbs == 1) ++sum.Items;
            // This test comes after the item row is written, so every 9th item exists in its
            // subsidiaries but has no price rows at all.
            if (j % 9 == 0) continue;
            // With 1000 cents, subsidiary 1 gets 10.00 (season 0, level 1), 9.00 (season 0, level
            // 2) and 8.00 (season 3, level 1), and subsidiary 2 gets 13.00 (season 3, level 2).
            // The divisions truncate, so 1234 cents at 9/10 gives 11.10.
            if (sbs == 1) {
                w.Insert(Table("invn_sbs_price"), {ItemSidBase + j, int64_t{1}, int64_t{0},
                                                   int64_t{1}, Decimal{Cents(cents)}});
                w.Insert(Table("invn_sbs_price"), {ItemSidBase + j, int64_t{1}, int64_t{0},
                                                   int64_t{2}, Decimal{Cents(cents * 9 / 10)}});
                w.Insert(Table("invn_sbs_price"), {ItemSidBase + j, int64_t{1}, int64_t{3},
                                                   int64_t{1}, Decimal{Cents(cents * 8 / 10)}});
            } else {
                w.Insert(Table("invn_sbs_price"), {ItemSidBase + j, int64_t{2}, int64_t{3},
                                                   int64_t{2}, Decimal{Cents(cents * 13 / 10)}});
            }
        }
    }

    // Sales invoices: groups of four share a modified_date. Every 29th has no
    // lines, every 31st only lines of quantity 0 or below, every 37th is
    // archived, every 41st names a store that does not exist. Lines: mostly
    // positive; every 7th line has quantity 0; every 11th line (from the
    // second invoice on) is negative and refers to an earlier invoice.
    const int employeesOfSbs1[] = {1, 2, 3, 8};
    for (int k = 1; k <= AOptions.Invoices; ++k) {
        const int64_t sid = InvoiceSidBase + k;
        const int sbs = k % 5 == 0 ? 2 : 1;
        // Invoices with k divisible by 41 use store 99. Otherwise subsidiary 1 uses store 1 for
        // even k and store 2 for odd k, and subsidiary 2 always uses store 1.
        const int store = k % 41 == 0 ? 99 : (sbs == 1 ? 1 + (k % 2) : 1);
        const int cashier = employeesOfSbs1[k % 4];
        // Customer numbers wrap over 1..Customers: with 40 customers, invoice 39 names customer 40
        // and invoice 40 names customer 1. The zero test avoids a remainder by zero.
        const int64_t cust = (k % 6 == 0 || AOptions.Customers == 0)
                                 ? 0
                                 : CustomerSidBase + 1 + k % AOptions.Customers;
        // Type 0 marks a sale; returns use 2. clerk_id2 repeats the cashier every 3rd invoice,
        // clerk_id3 is employee 2 every 8th, clerk_id4 is always 0, disc_amt is 5.00 every 10th
        // and trans_disc_amt is 2.50 every 12th.
        w.Insert(Table("invoice"),
                 {sid, int64_t{sbs}, int64_t{store}, int64_t{100000 + k}, int64_t{0},
                  cust ? Value(cust) : Value(Null{}), int64_t{cashier},
                  Value(int64_t{employeesOfSbs1[(k + 1) % 4]}),
                  k % 3 == 0 ? Value(int64_t{cashier}) : Value(Null{}),
                  k % 8 == 0 ? Value(int64_t{2}) : Value(Null{}), Value(int64_t{0}), Null{},
                  k % 10 == 0 ? Value(Decimal{"5.00"}) : Value(Decimal{"0"}),
                  k % 12 == 0 ? Value(Decimal{"2.50"}) : Value(Null{}), Null{},
                  k % 37 == 0 ? Value(int64_t{1}) : Value(Null{}),
                  DateText{DateAt(base, 86400LL + 45LL * k)},
                  DateText{DateAt(base, 86400LL + 90LL * (k / 4))}});
        ++sum.Invoices;
        // Invoices without lines also skip the draw below, so they do not shift the generator.
        if (k % 29 == 0) continue;
        const int lines = 1 + static_cast<int>((k * 7 + rng.Below(3)) % 5);
        for (int pos = 1; pos <= lines; ++pos) {
            // Always within 1..Items, so the itemPriceCents lookup stays in bounds.
            const int item = 1 + (k * 3 + pos) % AOptions.Items;
            int64_t qty = 1 + (pos + k) % 3;
            Value ref = Null{}, refPos = Null{};
            if (k % 31 == 0) {
                qty = pos % 2 ? 0 : -1;
            } else if (pos % 7 == 0) {
                qty = 0;
            } else if ((k * 5 + pos) % 11 == 0 && k > 1) {
                qty = -1;
                ref = InvoiceSidBase + (k - 1);
                refPos = int64_t{1};
            }
            const int64_t price = itemPriceCents[static_cast<size_t>(item)];
            const int64_t orig = (pos % 3 == 0) ? price + 250 : price;
            w.Insert(
                Table("invc_item"),
                {sid, int64_t{pos}, ItemSidBase + item, Decimal{std::to_string(qty)},
                 Decimal{Cents(price)}, pos % 4 == 0 ? Value(Null{}) : Value(Decimal{Cents(orig)}),
                 pos % 5 == 0 ? Value(Null{}) : Value(Decimal{Cents(price * 7 / 100)}),
                 pos % 2 == 0 ? Value(Decimal{Cents(price / 100)}) : Value(Null{}), ref, refPos});
            ++sum.InvoiceLines;
        }
    }

    // Returns: each refers to an earlier sales invoice (its header's
    // ref_invc_sid) with one or two lines; every 10th has no reference and
    // must not be read.
    for (int r = 1; r <= AOptions.Returns; ++r) {
        const int64_t sid = ReturnSidBase + r;
        // With 30 invoices, return 3 refers to invoice 1 + 39 % 30 = 10. With no invoices, ref is
        // 0 and no return gets a reference.
        const int ref = AOptions.Invoices > 0 ? 1 + (r * 13) % AOptions.Invoices : 0;
        const bool withRef = r % 10 != 0 && ref > 0;
        // Returns use subsidiary 1, store 1, cashier 1 and no customer. The sale reference sits in
        // the header's ref_invc_sid, while the lines carry only ref_item_pos.
        w.Insert(Table("invoice"),
                 {sid, int64_t{1}, int64_t{1}, int64_t{500000 + r}, int64_t{2}, Null{}, int64_t{1},
                  Null{}, Null{}, Null{}, Null{}, Null{}, Decimal{"0"}, Null{},
                  withRef ? Value(InvoiceSidBase + ref) : Value(Null{}), Null{},
                  DateText{DateAt(base, 86400LL * 2 + 60LL * r)},
                  DateText{DateAt(base, 86400LL * 2 + 120LL * (r / 2))}});
        ++sum.Returns;
        for (int pos = 1; pos <= 1 + r % 2; ++pos) {
            w.Insert(Table("invc_item"),
                     {sid, int64_t{pos}, ItemSidBase + 1 + (r + pos) % AOptions.Items, Decimal{"1"},
                      Decimal{Cents(1999 + 100 * pos)}, Null{}, Null{}, Null{}, Null{},
                      withRef ? Value(int64_t{pos}) : Value(Null{})});
        }
    }

    // Each entry is split at its first '(': "customer_modified(modified_date)" becomes "create
    // index customer_modified on customer (modified_date)".
    for (const auto& t : Schema()) {
        for (const char* idx : t.indexes) {
            const std::string def(idx);
            const size_t paren = def.find('(');
            const std::string name = def.substr(0, paren);
            Exec(db, "create index " + name + " on " + t.name + " " + def.substr(paren));
            if (oracle)
                *oracle << "CREATE INDEX " << name << " ON " << t.name << " " << def.substr(paren)
                        << ";\n";
        }
    }
    Exec(db, "commit");
    // Runs after commit and stores table statistics for the query planner.
    Exec(db, "analyze");
    if (oracle) {
        *oracle << "COMMIT;\n";
        oracle->flush();
        // Flushing before the state check makes a failed write of buffered text show up here as an
        // error.
        if (!*oracle) throw std::runtime_error("Writing \"" + AOptions.OracleSqlFile + "\" failed");
    }
    return sum;
}

// Sets modified_date of every listed customer and invoice to AAt in one transaction: either all
// listed rows change or, after any error, none do.
void TouchSampleRows(const std::string& AFile, const std::vector<int64_t>& ACustomerSids,
                     const std::vector<int64_t>& AInvoiceSids, const std::string& AAt) {
    core::TDateTime at = 0;
    // The text must be exactly 19 characters and must parse. It is then stored exactly as given,
    // not reformatted from at.
    if (AAt.size() != 19 || !ParseDbDateTimeText(AAt, at)) {
        throw std::runtime_error("Invalid time \"" + AAt + "\": expected yyyy-mm-dd hh:nn:ss");
    }
    // No create flag, so a missing file is an error rather than a new empty database.
    DbPtr dbp = OpenDb(AFile, SQLITE_OPEN_READWRITE);
    sqlite3* db = dbp.get();
    // Waits up to 5000 ms for another connection's lock. "begin immediate" takes the write lock
    // before any update, so the updates do not wait for it one by one.
    sqlite3_busy_timeout(db, 5000);
    Exec(db, "begin immediate");
    auto touch = [&](const char* table, const char* key, int64_t id) {
        const std::string sql =
            std::string("update ") + table + " set modified_date = ? where " + key + " = ?";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        sqlite3_bind_text(stmt, 1, AAt.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, id);
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        // Exactly one changed row is required, so an unknown id throws and the whole run is rolled
        // back. An id listed twice passes, since each update changes that row again.
        if (sqlite3_changes(db) != 1) {
            throw std::runtime_error(std::string(table) + " " + std::to_string(id) + " not found");
        }
    };
    try {
        for (int64_t id : ACustomerSids) touch("customer", "cust_sid", id);
        for (int64_t id : AInvoiceSids) touch("invoice", "invc_sid", id);
        Exec(db, "commit");
    } catch (...) {
        // The rollback's own result is ignored, so the rethrown exception is the original one.
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace rpro
