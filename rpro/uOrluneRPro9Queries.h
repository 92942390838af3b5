// The query set: the SQL texts the connector sends to the Retail Pro database
// and the OpenQueryOn... functions that open them. The sync passes open their
// queries here and read the database clock and the subsidiary's defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "rpro/uOrluneDataAccess.h"

namespace rpro {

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
// OrderItemsSql and ReturnItemsSql throw EInvalidIdList for a malformed list.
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

}  // namespace rpro
