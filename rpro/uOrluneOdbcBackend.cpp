// The production backend: ODBC through the driver manager to the Oracle ODBC
// driver. Every fetched row is read completely (some drivers allow reading
// columns only in order): numbers as the driver's decimal text, date-times
// as timestamp structures, character data as UTF-16 converted to UTF-8 so
// that the client character set does not matter.

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Text.h"
#include "platform/Odbc.h"
#include "rpro/uOrluneDataAccess.h"
#include "rpro/uOrluneDbBackend.h"

namespace rpro {

namespace {

// The driver's diagnostics, "[state] message" joined by "; ".
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    // Reads diagnostic records from number 1 upward until SQLGetDiagRec stops succeeding, so an
    // empty result means the handle had none. The 8-byte state buffer holds the five-character
    // SQLSTATE and its terminator.
    std::string out;
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLCHAR state[8] = {};
        SQLINTEGER native = 0;
        SQLCHAR msg[2048] = {};
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRec(type, handle, rec, state, &native, msg,
                                           static_cast<SQLSMALLINT>(sizeof msg), &len);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!out.empty()) out += "; ";
        out += "[";
        out += reinterpret_cast<const char*>(state);
        out += "] ";
        out += reinterpret_cast<const char*>(msg);
        // Stops after the 21st record even when more remain, which bounds the length of the thrown
        // message.
        if (rec > 20) break;
    }
    return out;
}

// Throws EDatabaseError with what alone when the handle is null or has no diagnostics, otherwise
// with what, ": " and the diagnostics, e.g. "Fetching a row failed: [state] message".
[[noreturn]] void Fail(const std::string& what, SQLSMALLINT type, SQLHANDLE handle) {
    std::string diag = handle != SQL_NULL_HANDLE ? Diagnostics(type, handle) : std::string();
    throw EDatabaseError(diag.empty() ? what : what + ": " + diag);
}

// A high surrogate followed by a low one becomes one code point and both units are consumed, e.g.
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner
// becomes U+FFFD, and every other unit is its own code point.
void AppendUtf16AsUtf8(std::string& out, const SQLWCHAR* text, size_t units) {
    for (size_t i = 0; i < units; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        core::AppendUtf8(out, cp);
    }
}

enum class ColumnClass { Text, Number, DateTime, Binary };

// The name and class come from SQLDescribeCol once; the value fields below describe the current
// row and are overwritten by ReadColumn on every fetch.
struct Column {
    std::string name;
    ColumnClass cls = ColumnClass::Text;
    // Current row.
    bool isNull = true;
    // A date-time value the calendar does not know (month 13, year 0): kept
    // as its text, so that reading it fails for this value and column only.
    bool invalid = false;
    // Decimal or hex text for Number and Binary, UTF-8 for Text, FormatDbDateTime text for a valid
    // date-time and the raw timestamp text for an invalid one; empty when null.
    std::string text;
    core::TDateTime dateTime = 0;
};

// Owns the statement handle it is given. The constructor describes the columns and fetches the
// first row, and each Next reads every column of the new row into columns_, so the getters only
// read stored values.
class OdbcCursor : public IDbCursor {
  public:
    // If describing or the first fetch throws, the destructor does not run, so Execute's catch
    // frees the handle instead.
    OdbcCursor(SQLHSTMT stmt) : stmt_(stmt) {
        SQLSMALLINT n = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &n))) {
            Fail("Reading the result columns failed", SQL_HANDLE_STMT, stmt_);
        }
        columns_.resize(static_cast<size_t>(n));
        for (SQLSMALLINT i = 0; i < n; ++i) {
            SQLCHAR name[256] = {};
            SQLSMALLINT nameLen = 0, dataType = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), name,
                                              sizeof name, &nameLen, &dataType, &size, &digits,
                                              &nullable))) {
                Fail("Describing a result column failed", SQL_HANDLE_STMT, stmt_);
            }
            Column& col = columns_[static_cast<size_t>(i)];
            // Lower-cased so that FieldIndexLower, which takes lower-case names, finds it; when
            // two columns share a lower-case name, emplace keeps the first one's index.
            col.name = core::LowerCase(reinterpret_cast<const char*>(name));
            // Date and timestamp types are read as timestamps, the listed numeric types (SQL_BIT
            // included) as decimal text, binary types as hex text, and all others as UTF-16 text.
            switch (dataType) {
                case SQL_TYPE_DATE:
                case SQL_TYPE_TIMESTAMP:
                case SQL_DATE:
                case SQL_TIMESTAMP:
                    col.cls = ColumnClass::DateTime;
                    break;
                case SQL_DECIMAL:
                case SQL_NUMERIC:
                case SQL_INTEGER:
                case SQL_SMALLINT:
                case SQL_TINYINT:
                case SQL_BIGINT:
                case SQL_FLOAT:
                case SQL_REAL:
                case SQL_DOUBLE:
                case SQL_BIT:
                    col.cls = ColumnClass::Number;
                    break;
                case SQL_BINARY:
                case SQL_VARBINARY:
                case SQL_LONGVARBINARY:
                    col.cls = ColumnClass::Binary;
                    break;
                default:
                    col.cls = ColumnClass::Text;
            }
            index_.emplace(col.name, static_cast<int>(i));
        }
        // A statement without a result set (session set-up) has no rows.
        if (n == 0) return;
        // A statement with no columns skips the fetch and keeps eof_ true; otherwise Eof tells
        // whether a first row exists.
        Fetch();
    }
    ~OdbcCursor() override {
        SQLCloseCursor(stmt_);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }

    bool Eof() const override { return eof_; }
    void Next() override { Fetch(); }
    int FieldCount() const override { return static_cast<int>(columns_.size()); }
    const std::string& FieldName(int index) const override {
        return columns_[static_cast<size_t>(index)].name;
    }
    int FieldIndexLower(std::string_view lowerName) const override {
        const auto it = index_.find(std::string(lowerName));
        return it == index_.end() ? -1 : it->second;
    }
    // Numbers and binary values report vkText and never vkInteger or vkFloat, so callers read them
    // through TextValue. A date-time the calendar refused also reports vkText and carries its raw
    // text.
    TValueKind Kind(int index) const override {
        const Column& c = columns_[static_cast<size_t>(index)];
        if (c.isNull) return TValueKind::vkNull;
        return c.cls == ColumnClass::DateTime && !c.invalid ? TValueKind::vkDateTime
                                                            : TValueKind::vkText;
    }
    // Kind never reports vkInteger or vkFloat here, so these two are not reached through it.
    int64_t IntegerValue(int) const override { return 0; }
    double FloatValue(int) const override { return 0; }
    // The view points into the column's stored text and stays valid only until the next Next
    // clears and refills it.
    std::string_view TextValue(int index) const override {
        return columns_[static_cast<size_t>(index)].text;
    }
    core::TDateTime DateTimeValue(int index) const override {
        return columns_[static_cast<size_t>(index)].dateTime;
    }

  private:
    // Reads every column right after a successful fetch, in ascending order, because some drivers
    // let SQLGetData read columns only in that order.
    void Fetch() {
        const SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_NO_DATA) {
            eof_ = true;
            return;
        }
        if (!SQL_SUCCEEDED(rc)) {
            // Marks the cursor ended before throwing, so after a failed fetch Eof is true and no
            // stale row looks current.
            eof_ = true;
            Fail("Fetching a row failed", SQL_HANDLE_STMT, stmt_);
        }
        eof_ = false;
        for (size_t i = 0; i < columns_.size(); ++i) ReadColumn(static_cast<SQLUSMALLINT>(i + 1));
    }

    // Resets every value field first, so nothing from the previous row survives the early returns
    // below.
    void ReadColumn(SQLUSMALLINT no) {
        Column& col = columns_[no - 1];
        col.text.clear();
        col.dateTime = 0;
        col.isNull = false;
        col.invalid = false;
        SQLLEN ind = 0;
        if (col.cls == ColumnClass::DateTime) {
            SQL_TIMESTAMP_STRUCT ts{};
            const SQLRETURN rc = SQLGetData(stmt_, no, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
            if (!SQL_SUCCEEDED(rc))
                Fail("Reading column " + col.name + " failed", SQL_HANDLE_STMT, stmt_);
            if (ind == SQL_NULL_DATA) {
                col.isNull = true;
                return;
            }
            try {
                // EncodeDateTime throws for values the calendar does not accept. The fraction is
                // in nanoseconds, so 123456789 becomes 123 milliseconds.
                col.dateTime =
                    core::EncodeDateTime(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                                         static_cast<int>(ts.fraction / 1000000));
            } catch (const std::exception&) {
                // The raw text keeps the fields as the driver gave them, without the fraction.
                // Only this column of this row is marked invalid, and the fetch goes on.
                char raw[64];
                std::snprintf(raw, sizeof raw, "%04d-%02d-%02d %02d:%02d:%02d",
                              static_cast<int>(ts.year), static_cast<int>(ts.month),
                              static_cast<int>(ts.day), static_cast<int>(ts.hour),
                              static_cast<int>(ts.minute), static_cast<int>(ts.second));
                col.invalid = true;
                col.text = raw;
                return;
            }
            col.text = FormatDbDateTime(col.dateTime);
            return;
        }
        if (col.cls == ColumnClass::Number || col.cls == ColumnClass::Binary) {
            // Decimal text (or, for binary columns, the driver's hex text).
            col.isNull = !ReadChunks<char, 512>(
                no, SQL_C_CHAR, col.name,
                [&col](const char* buf, size_t units) { col.text.append(buf, units); });
            return;
        }
        col.isNull = !ReadChunks<SQLWCHAR, 1024>(
            no, SQL_C_WCHAR, col.name,
            [&col](const SQLWCHAR* buf, size_t units) { AppendUtf16AsUtf8(col.text, buf, units); });
    }

    // Reads a character column piece by piece (the driver hands over at most
    // one buffer at a time and truncates with SQL_SUCCESS_WITH_INFO); false
    // when the value is null.
    template <typename Unit, size_t Units, typename Append>
    bool ReadChunks(SQLUSMALLINT no, SQLSMALLINT cType, const std::string& name, Append append) {
        Unit buf[Units];
        // One unit of the buffer holds the terminator.
        constexpr size_t capUnits = Units - 1;
        SQLLEN ind = 0;
        for (;;) {
            const SQLRETURN rc = SQLGetData(stmt_, no, cType, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc))
                Fail("Reading column " + name + " failed", SQL_HANDLE_STMT, stmt_);
            if (ind == SQL_NULL_DATA) return false;
            // A full piece is reported with ind at or above the capacity, or as SQL_NO_TOTAL, and
            // then holds exactly capUnits units. Example with narrow text of 1300 bytes: 511
            // units, 511 units, then ind 278 with SQL_SUCCESS, 1300 in all.
            const size_t units =
                (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(capUnits * sizeof(Unit)))
                    ? capUnits
                    : static_cast<size_t>(ind) / sizeof(Unit);
            append(buf, units);
            // SQL_SUCCESS_WITH_INFO signals truncation, so the loop asks for the rest; SQL_SUCCESS
            // means this piece was the last.
            if (rc == SQL_SUCCESS) break;
        }
        return true;
    }

    SQLHSTMT stmt_;
    bool eof_ = true;
    std::vector<Column> columns_;
    std::unordered_map<std::string, int> index_;
};

// Holds the environment and connection handles for its lifetime. Each Execute allocates a new
// statement handle, whose ownership passes to the returned cursor.
class OdbcBackend : public IDbConnectionBackend {
  public:
    // Any failure inside the try releases whatever handles exist, because the destructor does not
    // run for a constructor that throws.
    explicit OdbcBackend(const std::string& connectionString) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
            throw EDatabaseError("The ODBC driver manager could not be initialised");
        }
        try {
            // The ODBC version has to be set on the environment before a connection handle is
            // allocated from it.
            SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                          0);
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
                Fail("Allocating an ODBC connection failed", SQL_HANDLE_ENV, env_);
            }
            SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
            SQLCHAR out[1024];
            SQLSMALLINT outLen = 0;
            std::string in = connectionString;
            const SQLRETURN rc = SQLDriverConnect(
                dbc_, nullptr, reinterpret_cast<SQLCHAR*>(in.data()),
                static_cast<SQLSMALLINT>(in.size()), out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
            if (!SQL_SUCCEEDED(rc)) Fail("Connecting to the database failed", SQL_HANDLE_DBC, dbc_);
            // Release calls SQLDisconnect only when this is set, so a connect that failed is only
            // freed.
            connected_ = true;
            SQLSetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE,
                              reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
        } catch (...) {
            Release();
            throw;
        }
    }
    ~OdbcBackend() override { Release(); }

    // A statement that ends with SQL_NO_DATA still gets a cursor; without result columns that
    // cursor is at Eof at once.
    std::unique_ptr<IDbCursor> Execute(const std::string& sql) override {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
            Fail("Allocating a statement failed", SQL_HANDLE_DBC, dbc_);
        }
        std::string text = sql;
        const SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                                           static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            // Diagnostics are read before the handle is freed because they belong to it. The
            // message is the diagnostics alone, or a fixed text when there are none.
            std::string diag = Diagnostics(SQL_HANDLE_STMT, stmt);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            throw EDatabaseError(diag.empty() ? "The query failed" : diag);
        }
        try {
            // From here the cursor owns stmt. If its constructor throws, the handle is freed below
            // and the exception passes on.
            return std::make_unique<OdbcCursor>(stmt);
        } catch (...) {
            // The cursor was not built: its destructor did not free the handle.
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            throw;
        }
    }

  private:
    // Disconnects when connected, then frees the connection before the environment it came from,
    // and nulls each handle so that a second call does nothing.
    void Release() {
        if (dbc_ != SQL_NULL_HDBC) {
            if (connected_) SQLDisconnect(dbc_);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
            dbc_ = SQL_NULL_HDBC;
        }
        if (env_ != SQL_NULL_HENV) {
            SQLFreeHandle(SQL_HANDLE_ENV, env_);
            env_ = SQL_NULL_HENV;
        }
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

}  // namespace

// Throws EDatabaseError when the driver manager, the connection handle or the connect fails.
std::unique_ptr<IDbConnectionBackend> OpenOdbcBackend(const std::string& odbcConnectionString) {
    return std::make_unique<OdbcBackend>(odbcConnectionString);
}

}  // namespace rpro
