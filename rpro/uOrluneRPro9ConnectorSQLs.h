// The Retail Pro 9 session, query set and environment probes. The connector
// logic takes the shared session (GetSession/ReleaseSession) around its
// database check and each run; the sync passes open their queries here; the
// database check runs the probes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "rpro/uOrluneDataAccess.h"

namespace rpro {

// ---------------------------------------------------------------------------
// The shared session

// OLE DB provider named in the Oracle connection string; not configurable.
inline constexpr const char* OracleProvider = "OraOLEDB.Oracle";
// Fixed connection parameters of the Retail Pro database.
inline constexpr const char* RProServiceName = "RPROODS";
inline constexpr int RProPort = 1521;
inline constexpr const char* RProUser = "custom";

// The shared connection: nullptr until the first GetSession, then the one
// connection object while the reference count is above 0.
TOrluneConnection* Session();
// Number of GetSession calls not yet matched by ReleaseSession.
int32_t SessionRefCount();
// Guards the session and its reference count.
std::mutex& SessionLock();

// Takes a reference on the shared session, creating and connecting it when
// there is none. The provider comes from the configuration ("dbprovider":
// oracle or sqlite; "dbfile" for sqlite; "dbhostname", "dbodbcdriver",
// "dbpassword" for oracle). Throws (after logging and notifying) when the
// connection cannot be made; a GetSession that throws has not counted a
// reference and must not be released. A failed connect leaves an unconnected
// session behind, which the next GetSession reuses.
void GetSession();
// Drops one reference; the last one frees the session.
void ReleaseSession();

// Holds one session reference for its lifetime.
class TSessionGuard {
  public:
    TSessionGuard() { GetSession(); }
    ~TSessionGuard() {
        try {
            ReleaseSession();
        } catch (...) {
        }
    }
    TSessionGuard(const TSessionGuard&) = delete;
    TSessionGuard& operator=(const TSessionGuard&) = delete;
    TOrluneConnection& Connection() const { return *Session(); }
};

// The password of the database account: "dbpassword" of the configuration
// when set, otherwise the built-in one.
std::string RProPassword();

// ---------------------------------------------------------------------------
// The query set
//
// Every OpenQueryOn... function builds its SQL text, logs it ("SQL: " + text,
// level 9), opens it on a worker thread while the calling thread dispatches
// its posted messages and timers (never control requests), and returns the
// dataset, which the caller owns.
//
// Result: the dataset is open and on its first row (Eof() when there are no
// rows), or, when the database refused the open, NOT open: IsOpen() is false,
// Eof() is true and OpenError() holds the database's message; the failure is
// also logged under "TOpenThread.Execute". Callers that must tell a failed
// open from an empty result test IsOpen().
//
// Exceptions: a failure while preparing the query (an id list holding
// anything but decimal ids separated by ",", for example) is logged and
// thrown; no dataset is returned then.
//
// since: a bookmark in the database's local time; 0 or below reads all rows.
// sbsNo: 0 or below reads every subsidiary.

// Refused id list.
ORLUNE_DECLARE_EXCEPTION(EInvalidIdList, TRProExceptionBase);

using TOrluneDatasetPtr = std::unique_ptr<TOrluneDataset>;

TOrluneDatasetPtr OpenQueryOnOrluneCustomers(TOrluneConnection& ASession, int32_t ASbsNo,
                                             core::TDateTime ASince);
TOrluneDatasetPtr OpenQueryOnOrluneStores(TOrluneConnection& ASession, int32_t ASbsNo,
                                          core::TDateTime ASince);
TOrluneDatasetPtr OpenQueryOnOrluneEmployees(TOrluneConnection& ASession, int32_t ASbsNo,
                                             core::TDateTime ASince);
TOrluneDatasetPtr OpenQueryOnOrluneStyles(TOrluneConnection& ASession, int32_t ASbsNo,
                                          core::TDateTime ASince);
TOrluneDatasetPtr OpenQueryOnOrluneItems(TOrluneConnection& ASession, int32_t ASbsNo,
                                         int32_t ASeasonId, int32_t APriceLvl,
                                         core::TDateTime ASince);
TOrluneDatasetPtr OpenQueryOnOrluneOrders(TOrluneConnection& ASession, int32_t ASbsNo,
                                          core::TDateTime ASince);
// AIdList: invc_sid values joined by "," (no blanks, no quotes).
TOrluneDatasetPtr OpenQueryOnOrluneOrderItems(TOrluneConnection& ASession,
                                              std::string_view AIdList);
TOrluneDatasetPtr OpenQueryOnOrluneReturnInvoices(TOrluneConnection& ASession, int32_t ASbsNo,
                                                  core::TDateTime ASince);
TOrluneDatasetPtr OpenQueryOnOrluneReturnItems(TOrluneConnection& ASession,
                                               std::string_view AIdList);
TOrluneDatasetPtr OpenQueryOnOrluneNegativeRefundLines(TOrluneConnection& ASession, int32_t ASbsNo,
                                                       core::TDateTime ASince);

// The SQL texts the functions above send (and log), for tests and tools.
// BuildIdListSql... throw EInvalidIdList for a malformed list.
std::string CustomersSql(int32_t ASbsNo, core::TDateTime ASince);
std::string StoresSql(int32_t ASbsNo, core::TDateTime ASince);
std::string EmployeesSql(int32_t ASbsNo, core::TDateTime ASince);
std::string StylesSql(int32_t ASbsNo, core::TDateTime ASince);
std::string ItemsSql(int32_t ASbsNo, int32_t ASeasonId, int32_t APriceLvl, core::TDateTime ASince);
std::string OrdersSql(int32_t ASbsNo, core::TDateTime ASince);
std::string OrderItemsSql(std::string_view AIdList);
std::string ReturnInvoicesSql(int32_t ASbsNo, core::TDateTime ASince);
std::string ReturnItemsSql(std::string_view AIdList);
std::string NegativeRefundLinesSql(int32_t ASbsNo, core::TDateTime ASince);
std::string SubsidiaryDefaultsSql(int32_t ASbsNo);

// True when the list is one or more runs of decimal digits separated by ",".
bool IsValidIdList(std::string_view AIdList);

// Oracle refuses an "in ( ... )" list of more than 1000 expressions
// (ORA-01795): the line queries are opened once per piece of at most this
// many ids.
inline constexpr size_t MaxIdsPerInList = 1000;
// Splits an id list ("1,2,3") into pieces of at most AMaxIds ids each, in
// order; an empty list gives no piece.
std::vector<std::string> SplitIdList(std::string_view AIdList, size_t AMaxIds = MaxIdsPerInList);

// The database's clock: Oracle's sysdate (the server's local time, as the
// modified_date columns are written), or the embedded backend's current
// local time. Logged as "SQL: " like the queries. Throws EDatabaseError when
// it cannot be read.
inline constexpr const char* DatabaseClockSql = "select sysdate from dual";
core::TDateTime ReadDatabaseClock(TOrluneConnection& ASession);

// Run on every Oracle connection right after it is made: the bookmark is
// compared as a time at offset +00:00 with DATE columns, which Oracle turns
// into times of the session's zone; in zone +00:00 both mean the same wall
// clock time, as the bookmark does.
inline constexpr const char* OracleSessionTimeZoneSql = "ALTER SESSION SET TIME_ZONE = '+00:00'";
// The set-up the session gives its Oracle connections (AfterConnect): logs
// "SQL: " and the statement above at level 5, then runs it.
std::function<void(TOrluneConnection&)> OracleSessionSetUp();

// Price level, season and currency of a subsidiary.
struct TSbsDefaults {
    int32_t PriceLvl = 1;
    int32_t SeasonId = 0;
    std::string CurrencyAbbr = "USD";
};

// Fills ADefaults for the subsidiary (0 or below: the first subsidiary row;
// no such row leaves the defaults). Never throws for a database failure: it
// is logged, the record keeps its defaults and whatever was read before the
// failure, AError (when given) receives the failure's text, and the result
// is false; true otherwise.
bool GetSubsidiaryDefaults(TOrluneConnection& ASession, int32_t ASbsNo, TSbsDefaults& ADefaults,
                           std::string* AError = nullptr);

// ---------------------------------------------------------------------------
// Environment probes (run on the calling thread, no worker)

// The database does not answer the LOCAL_UPC probe.
ORLUNE_DECLARE_EXCEPTION(EDatabaseNotReady, TRProExceptionBase);

// Schema text (component_type) and build text (version) of the version row
// with the lowest component_id among 0 and 1. Throws (after logging) when
// there is no such row or a value is null.
void GetRProVersion(TOrluneConnection& ASession, std::string& ASchema, std::string& ABuild);
// Subsidiary and store number of the local controller. Throws (after
// logging) when there is no local controller row or a value is null.
void GetSbsAndStoreNo(TOrluneConnection& ASession, int32_t& ASbsNo, int32_t& AStoreNo);
// True when CMS.INVN_SBS has the LOCAL_UPC column. Any failure becomes
// EDatabaseNotReady("The database is not responding correctly").
bool DoesLocalUPCExist(TOrluneConnection& ASession);

}  // namespace rpro
