// One sync cycle: the passes over locations, users, customers, styles and
// variants, orders and their lines, and refunds, each reading its Retail Pro
// query from the bookmark on, mapping rows to cloud records, and delivering
// them in batches (live through the bulk upserts, or as JSON files in dry-run
// mode) while advancing the pass's bookmark. The timed run and "-runonce"
// create one coordinator per run, call RunCycle and read its report.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/Orlune.Client.h"
#include "api/Orlune.GraphQL.h"
#include "api/Orlune.Types.h"
#include "core/DateTime.h"
#include "core/Money.h"
#include "rpro/uOrluneDataAccess.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "sync/uOrluneBatchAccumulator.h"
#include "sync/uOrluneMetrics.h"
#include "sync/uOrluneSyncBookmark.h"

// The caller's cancel query: true means stop as soon as possible.
using TOrluneSyncCancelQuery = std::function<bool()>;

// Sleeps AMilliseconds in short steps, ending early when ACancel (may be
// empty) answers true. False when it ended for the cancellation.
bool SleepUnlessCancelled(int64_t AMilliseconds, const TOrluneSyncCancelQuery& ACancel);

// A check that answers true once ACancel has been answering true for
// AGraceMs milliseconds (empty when ACancel is). As the stop check of a
// coordinator it lets a request whose answer is on its way complete, so that
// its batch is delivered and saved, and abandons one that hangs.
TOrluneSyncCancelQuery AfterGrace(TOrluneSyncCancelQuery ACancel, int64_t AGraceMs);

// The grace a stop gives the request under way (see AfterGrace).
inline constexpr int64_t StopGraceMs = 5000;

// A value of the current row that cannot be converted (a date that is not a
// date, an amount out of range); the message names the column.
using TRowValueErrorBase = core::EConvertError;
ORLUNE_DECLARE_EXCEPTION(ERowValueError, TRowValueErrorBase);

// ---------------------------------------------------------------------------
// Row reading rules shared by all passes.

// Reads columns of the current row of one dataset by name. A column's index
// is looked up once per name and kept, so reading every row stays cheap.
class TOrluneRowReader {
  public:
    explicit TOrluneRowReader(const rpro::TOrluneDataset& ADataset) : FDataset(ADataset) {}
    const rpro::TOrluneDataset& Dataset() const { return FDataset; }
    // The column's index, or -1 when the result has no such column.
    int Column(std::string_view AName) const;

  private:
    const rpro::TOrluneDataset& FDataset;
    mutable std::vector<std::pair<std::string, int>> FColumns;
    mutable size_t FNext = 0;
};

// "" when the column is missing or null; otherwise its text trimmed.
std::string RowText(const TOrluneRowReader& ARow, std::string_view AColumn);
// The readers below raise ERowValueError for a value that cannot be
// converted.
// 0 when missing or null; otherwise its integer value.
int64_t RowInteger(const TOrluneRowReader& ARow, std::string_view AColumn);
// True only when the column exists, is not null and is not 0.
bool RowFlag(const TOrluneRowReader& ARow, std::string_view AColumn);
// 0 when missing or null; otherwise the database's local time, unchanged.
core::TDateTime RowDateTime(const TOrluneRowReader& ARow, std::string_view AColumn);
// 0 when missing or null; otherwise the exact fixed-point amount.
core::Money RowCurrency(const TOrluneRowReader& ARow, std::string_view AColumn);
// "1-5" for 1 and 5.
std::string JoinIds(int64_t A, int64_t B);
// "SUBSCRIBED" or "UNSUBSCRIBED".
std::string SubscriptionStatus(bool AFlag);

// ---------------------------------------------------------------------------
// Row mappings of the passes (exposed for the tests of the mappings).

TOrluneLocation MapStoreRow(const TOrluneRowReader& ARow);
TOrluneStaff MapEmployeeRow(const TOrluneRowReader& ARow);
// The employee's full name split at its first blank: first name before it,
// last name after it (both trimmed); a name without a blank is all last name.
void SplitFullName(std::string_view AFullName, std::string& AFirst, std::string& ALast);
TOrluneCustomer MapCustomerRow(const TOrluneRowReader& ARow);
TOrluneProduct MapStyleRow(const TOrluneRowReader& ARow);
TOrluneVariant MapItemRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
TOrlunePurchase MapInvoiceRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
TOrluneLineItem MapInvoiceLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
// A returned line; the times are left for the caller (they come from the
// invoice row for negative lines, from the return invoice for return lines).
TOrluneRefund MapRefundLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
// An amount rounded to a whole number, halves to the even neighbour, and
// raised to 1 when below 1 (quantities of lines and refunds).
int32_t RoundQuantity(core::Money AQty);

// ---------------------------------------------------------------------------
// What a cycle did, for the timed run and "-runonce".

// Batches of one label ("customers", "orderitems", "refunds_p2", ...).
struct TOrluneBatchStats {
    int32_t Delivered = 0;  // batches sent (or written) successfully
    int32_t Failed = 0;     // batches dropped after their last attempt failed
    int64_t RecordsDelivered = 0;
    int64_t RecordsFailed = 0;
};

struct TOrlunePassReport {
    std::string Name;            // "SyncCustomers", ...
    bool Ran = false;            // the pass was reached and its switch was on
    bool Skipped = false;        // its switch was off
    int64_t RowsSeen = 0;        // rows of its main queries read
    bool Cancelled = false;      // it stopped for cancellation
    bool Capped = false;         // the row cap stopped one of its queries
    bool BatchFailures = false;  // a batch of the pass was dropped
    bool QueryFailed = false;    // one of its queries (or the clock, or the defaults) failed
    bool RowFailures = false;    // a row could not be converted and was skipped
    int64_t FutureRows = 0;      // rows read whose modified_date lies after the database clock
    std::string BookmarkKey;     // "orlune_last_sync_customers", ...
    core::TDateTime BookmarkBefore = 0;
    core::TDateTime BookmarkAfter = 0;
    bool BookmarkMoved() const { return BookmarkAfter != BookmarkBefore; }
    bool Failed() const { return BatchFailures || QueryFailed || RowFailures; }
};

struct TOrluneCycleReport {
    bool DryRun = false;
    bool Started = false;    // RunCycle was called
    bool Aborted = false;    // no client and dry run off: nothing ran
    bool Cancelled = false;  // the cancel query stopped the cycle
    bool Raised = false;     // an exception left the cycle
    // A batch got no answer from the endpoint in both attempts: nothing more
    // was sent and the passes after it were skipped.
    bool NoAnswer = false;
    std::string Error;  // its class name and message
    std::vector<TOrlunePassReport> Passes;
    std::map<std::string, TOrluneBatchStats> Batches;  // by label
    core::TDateTime LastDelivery = 0;  // local time of the last live batch delivered

    int64_t RowsSeen() const;
    int32_t BatchesDelivered() const;
    int32_t BatchesFailed() const;
    // A dropped batch, a query that failed, an aborted or raised cycle.
    bool Failed() const;
    // The keys of the bookmarks the cycle moved.
    std::vector<std::string> MovedBookmarks() const;
    const TOrlunePassReport* Pass(std::string_view AName) const;
};

// ---------------------------------------------------------------------------

// The client options the configuration asks for: the total time-out
// ("orlune_http_timeout") and the extra trusted CA file ("orlune_ca_file").
TOrluneClientOptions OrluneClientOptionsFromConfig();

class TOrluneSyncCoordinator {
  public:
    // Keeps the session (not owned), the subsidiary number, the store
    // number(s) for the start line and the cancel query (may be empty).
    // Builds the cloud client and its operations when the API key and the
    // endpoint are set; otherwise logs a warning and leaves them empty.
    TOrluneSyncCoordinator(rpro::TOrluneConnection* ASession, int32_t ASbsNo, std::string AStoreNos,
                           TOrluneSyncCancelQuery ACancel = {});
    ~TOrluneSyncCoordinator();
    TOrluneSyncCoordinator(const TOrluneSyncCoordinator&) = delete;
    TOrluneSyncCoordinator& operator=(const TOrluneSyncCoordinator&) = delete;

    // One full cycle: the passes in their fixed order, each after the first
    // only while not cancelled. Failed batches are logged and kept out of the
    // bookmarks; any other exception leaves the cycle (after being recorded
    // in the report) and reaches the caller.
    void RunCycle();

    void SyncLocations();
    void SyncUsers();
    void SyncCustomers();
    void SyncStylesAndVariants();
    void SyncOrdersAndItems();
    void SyncRefunds();

    // What the cycle (or the passes called so far) did.
    const TOrluneCycleReport& Report() const { return FReport; }

    // The pause before the second attempt of a failed batch (5000 ms). The
    // default sleeps until the pause ends or the cancel query answers true
    // (the retry is then not made); tests replace it so that they do not
    // wait.
    using TPause = std::function<void(int64_t AMilliseconds)>;
    void SetRetryPause(TPause APause) { FPause = std::move(APause); }

    // Where every delivered or dropped batch is also counted for monitoring
    // (not owned; may be null).
    void SetMetrics(TOrluneMetrics* AMetrics) { FMetrics = AMetrics; }

    // The check asked about once a second while a request waits (the HTTP
    // exchange, the 429 back-off, the rate-budget wait): true abandons the
    // request, whose batch then fails. Empty (the default): requests run to
    // their answer or time-out. The cancel query is asked only between rows
    // and batches.
    void SetStopCheck(TOrluneSyncCancelQuery ACheck) { FStopCheck = std::move(ACheck); }

    // Sends (live, with one retry after a pause) or writes (dry run) every
    // non-empty list of the batch and empties it; true on success. A failed
    // batch is logged, counted in the report and dropped.
    bool FlushBatch(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo, const std::string& ALabel);

    // The operations object (null when the client is not configured).
    TOrluneGraphQL* GraphQL() const { return FGraphQL.get(); }

  private:
    struct TPassState;
    enum class TStop { sEnd, sCancelled, sCapped, sNoAnswer };
    struct TWalk {
        TStop Stop = TStop::sEnd;
        int64_t RowsSeen = 0;  // rows read by this walk (the row cap counts these)
        // The modified_date of the row the query would hand out next (none
        // at its end); known when the walk stopped for the row cap.
        std::optional<core::TDateTime> Next;
        TOrluneBookmarkTracker Tracker;
    };
    using TRowFn = std::function<bool(const TOrluneRowReader&)>;
    using TFullFn = std::function<void(const TWalk&)>;
    // The id of the current row, for error lines (text reads only).
    using TIdFn = std::function<std::string(const TOrluneRowReader&)>;

    bool IsCancelled() const;
    // True once the endpoint gave no answer to both attempts of a batch.
    bool NoAnswer() const { return FReport.NoAnswer; }
    int32_t BatchSize() const;
    // The database session; raises when the coordinator was given none.
    rpro::TOrluneConnection& Session() const;
    // Marks the pass skipped and logs ASkipLine when its switch is off;
    // otherwise marks it as running. True when the pass is to run.
    bool PassSwitchedOn(TPassState& APass, bool AEnabled, const std::string& ASkipLine);
    // The end of a pass with one bookmark for the whole pass: the
    // cancellation line; or, when nothing failed, the bookmark takes ASafe
    // (live mode only) and ACompleteHead is logged with it; or the failure
    // line.
    void EndWholePass(TPassState& APass, bool ACancelled, const std::string& ACancelLine,
                      core::TDateTime ASafe, const std::string& ACompleteHead);
    bool FlushBatchLive(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo, const std::string& ALabel);
    bool FlushBatchToFiles(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                           const std::string& ALabel);
    // Writes AText (a JSON array of ACount input objects) as a new file.
    void WriteJsonToFile(const std::string& AName, int32_t ABatchNo, const std::string& AText,
                         size_t ACount);

    // Walks a query: before each row the cancel query and the row cap are
    // checked; each row is recorded in the walk's tracker and handed to
    // AOnRow, which maps and appends it and answers whether a batch is full;
    // then the query moves on and, when a batch is full, AOnFull runs with
    // the next row's modified_date known.
    //
    // A row whose values cannot be converted is skipped and fails the pass
    // (RowFailed); the walk goes on with the next row.
    TWalk WalkRows(rpro::TOrluneDataset& AQuery, TPassState& APass, core::TDateTime AStored,
                   std::string_view ALabel, const TIdFn& AIdOf, const TRowFn& AOnRow,
                   const TFullFn& AOnFull);
    // Logs a row that could not be converted and marks the pass failed.
    void RowFailed(TPassState& APass, std::string_view ALabel, const std::string& AId,
                   const std::exception& AError);
    // Reads the database clock before a pass's first query; the pass's
    // bookmark never moves past it minus one second. Logs and fails the
    // pass when it cannot be read.
    bool ReadClock(TPassState& APass);
    // The subsidiary defaults for the passes that need them; logs and fails
    // the pass when they cannot be read.
    bool ReadDefaults(TPassState& APass, rpro::TSbsDefaults& ADefaults);
    // Opens a query through AOpen; a query that raises or does not open is
    // logged, marks the pass failed and gives null.
    rpro::TOrluneDatasetPtr OpenQuery(TPassState& APass, std::string_view AWhat,
                                      const std::function<rpro::TOrluneDatasetPtr()>& AOpen);
    // Flushes and records a failed batch in the pass.
    bool FlushForPass(TPassState& APass, TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                      const std::string& ALabel);
    struct TPerBatchPass;
    // Runs a single-query pass with the per-batch bookmark rule.
    void RunPerBatchPass(const TPerBatchPass& ADef);
    void Progress(TPassState& APass);

    rpro::TOrluneConnection* FSession;
    std::shared_ptr<IOrluneClient> FClient;
    std::unique_ptr<TOrluneGraphQL> FGraphQL;
    TOrluneSyncCancelQuery FCancel;
    int32_t FSbsNo;
    std::string FStoreNos;
    TPause FPause;
    TOrluneMetrics* FMetrics = nullptr;
    TOrluneSyncCancelQuery FStopCheck;
    TOrluneCycleReport FReport;
    int32_t FFlushes = 0;  // flushes attempted in this cycle, for the progress lines
};
