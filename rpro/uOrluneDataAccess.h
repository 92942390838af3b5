// The connector's data-access layer: one connection and a forward-only
// dataset, with two backends (Oracle through ODBC, embedded SQLite). The
// session (uOrluneSession), the query set (uOrluneRPro9Queries) and the
// probes (uOrluneRPro9Probes) create these objects; the sync passes walk the
// datasets they are handed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "core/Money.h"

namespace rpro {

// The root of the data-access exception classes.
using TRProExceptionBase = core::Exception;

// A failure reported by the database or its driver. The message carries the
// database's own error text (for Oracle "ORA-xxxxx: ...", for SQLite its
// error message), so callers can look for error codes in it.
ORLUNE_DECLARE_EXCEPTION(EDatabaseError, TRProExceptionBase);

// Which engine a connection talks to (the configuration's "dbprovider" picks
// it for the session). The configuration has a global enumeration of the
// same name: code that also does "using namespace rpro" writes
// rpro::TDbProvider.
enum class TDbProvider {
    dpOracle,  // ODBC through the driver manager (unixODBC) to the Oracle ODBC driver
    dpSqlite,  // an embedded SQLite file running the Oracle query texts
};

// The Oracle ODBC driver name used when the configuration names none.
inline constexpr const char* DefaultOracleOdbcDriver = "Oracle 19 ODBC driver";

class IDbConnectionBackend;
class IDbCursor;

// One database connection. Created without connecting; Open (or the first
// dataset opened on it) connects, Close or destruction disconnects.
//
// Oracle route: ConnectionString holds the ADO-style text the session builds
// and logs ("Provider=...;Data Source=...;User Id=...;Password=...;"). At
// connect time it is translated into the ODBC string
// "DRIVER={<OdbcDriver>};DBQ=<Data Source>;UID=<User Id>;PWD=<Password>;".
// When OdbcConnectionString is not empty it is used verbatim instead (any
// ODBC driver, "DRIVER=SQLite3;Database=/tmp/x.db;" for example).
//
// SQLite route: SqliteFile names the database file, opened read-only.
class TOrluneConnection {
  public:
    TOrluneConnection();
    ~TOrluneConnection();
    TOrluneConnection(const TOrluneConnection&) = delete;
    TOrluneConnection& operator=(const TOrluneConnection&) = delete;

    TDbProvider Provider = TDbProvider::dpOracle;
    std::string ConnectionString;
    std::string OdbcDriver = DefaultOracleOdbcDriver;
    std::string OdbcConnectionString;
    std::string SqliteFile;
    // Kept for parity with the classic connection component; a service never
    // prompts, so the value is not used.
    bool LoginPrompt = false;
    // Runs on every new connection right after it is made (session set-up
    // statements); when it throws, the connection is closed again and Open
    // throws that exception.
    std::function<void(TOrluneConnection&)> AfterConnect;

    // Connects when not connected. Throws EDatabaseError with the driver's
    // message when the connection fails; the object stays unconnected and a
    // later Open tries again.
    void Open();
    // Disconnects; open datasets must be closed first (they are not usable
    // after their connection closed).
    void Close();
    bool Connected() const;

    // The ODBC connection string the Oracle route would use for the current
    // settings (OdbcConnectionString when set, else the translation).
    std::string OdbcString() const;

    // Internal: the live backend (nullptr when not connected).
    IDbConnectionBackend* Backend() const { return backend_.get(); }

    // Runs AJob on the connection's own worker thread, which the first call
    // starts and the connection's end stops (after the jobs given to it),
    // and returns at once; jobs run one after another in the order given.
    // AJob must not throw, and tells its own end to whoever waits for it.
    void RunOnWorker(std::function<void()> AJob);

  private:
    class TWorker;
    std::unique_ptr<IDbConnectionBackend> backend_;
    // Declared after the backend, so that it ends first: a job under way
    // may still be using the backend.
    std::unique_ptr<TWorker> worker_;
};

// Translates the ADO-style connection string into an ODBC connection string
// for the given driver (exposed for tests). Keys are matched without regard
// to case; a value in braces is one value whatever it holds ("}}" is "}");
// values holding ";", "{" or "}" are written in braces.
std::string AdoToOdbcConnectionString(std::string_view ado, std::string_view driver);

// A connection string value as written after "key=": unchanged, or in
// braces with every "}" doubled when it holds ";", "{" or "}" or blanks at
// either end.
std::string QuoteConnectionValue(std::string_view value);
// Where the value that starts at AStart of a connection string ends (the
// ";" after it, or the end of the text); AValue, when given, receives the
// value without its braces.
size_t ConnectionValueEnd(std::string_view text, size_t start, std::string* value = nullptr);

// A forward-only, read-only query result.
//
// Life cycle: set Connection and SQL, call Open (connects the connection on
// demand; throws EDatabaseError when the statement fails), walk with
// Eof/Next, Close (also done by the destructor).
//
// Open / failed / empty: after a successful Open, IsOpen() is true and Eof()
// tells whether there is a current row (an empty result is open and at its
// end). A dataset that is not open (never opened, closed, or whose Open
// failed) reports Eof() true and IsOpen() false; when an Open failed,
// OpenError() holds the message.
//
// Columns: look a column up once with FieldIndex (case-insensitive, -1 when
// the result has no such column) and read it by index for every row; the
// by-name readers do that lookup for you and throw EDatabaseError for a
// missing column. Reading a null column: IsNull is true, AsString gives "",
// the numeric and date readers throw core::EConvertError (callers decide what
// null means). Values are read from the current row only; reading while at
// the end throws EDatabaseError.
class TOrluneDataset {
  public:
    TOrluneDataset();
    explicit TOrluneDataset(TOrluneConnection* connection, std::string sql = {});
    ~TOrluneDataset();
    TOrluneDataset(const TOrluneDataset&) = delete;
    TOrluneDataset& operator=(const TOrluneDataset&) = delete;

    TOrluneConnection* Connection = nullptr;
    std::string SQL;

    void Open();
    void Close();
    bool IsOpen() const { return cursor_ != nullptr; }
    bool Eof() const;
    void Next();
    // The message of the last failed Open ("" when the last Open succeeded).
    const std::string& OpenError() const { return openError_; }
    // Records a failed open that happened elsewhere (the query set's worker).
    void SetOpenError(std::string message) { openError_ = std::move(message); }

    // Column metadata of an open dataset.
    int FieldCount() const;
    std::string FieldName(int index) const;
    int FieldIndex(std::string_view name) const;
    bool HasField(std::string_view name) const { return FieldIndex(name) >= 0; }

    // Readers by column index (0-based, from FieldIndex).
    bool IsNull(int index) const;
    // The column's text: decimal text for numbers, "yyyy-mm-dd hh:nn:ss"
    // (with ".zzz" when there are milliseconds) for date-times, "" for null.
    std::string AsString(int index) const;
    // The same text without a copy; valid until the dataset moves or closes.
    std::string_view AsStringView(int index) const;
    // Integer value; a decimal with a fraction is truncated toward zero.
    // Throws core::EConvertError for null or text that is not a number.
    int64_t AsInteger(int index) const;
    double AsFloat(int index) const;
    // Date-time (the database's local time, unchanged). Accepts the
    // database's date-time values and "yyyy-mm-dd[ hh:nn:ss[.fff]]" text.
    core::TDateTime AsDateTime(int index) const;
    // Exact fixed-point amount, converted from the column's decimal text.
    core::Money AsMoney(int index) const;

    // Readers by column name (lookup through FieldIndex).
    bool IsNull(std::string_view name) const { return IsNull(Require(name)); }
    std::string AsString(std::string_view name) const { return AsString(Require(name)); }
    int64_t AsInteger(std::string_view name) const { return AsInteger(Require(name)); }
    double AsFloat(std::string_view name) const { return AsFloat(Require(name)); }
    core::TDateTime AsDateTime(std::string_view name) const { return AsDateTime(Require(name)); }
    core::Money AsMoney(std::string_view name) const { return AsMoney(Require(name)); }

  private:
    int Require(std::string_view name) const;
    void CheckRow(int index) const;

    std::unique_ptr<IDbCursor> cursor_;
    std::string openError_;
};

// A dataset handed to the caller, who owns it (the query set returns these).
using TOrluneDatasetPtr = std::unique_ptr<TOrluneDataset>;

}  // namespace rpro
