// One sync cycle: the passes over locations, users, customers, styles and
// variants, orders and their lines, and refunds, each reading its Retail Pro
// query from the bookmark on, mapping rows to cloud records, and delivering
// them in batches (live through the bulk upserts, or as JSON files in dry-run
// mode) while advancing the pass's bookmark. The timed run and "-runonce"
// create one coordinator per run, call RunCycle and read its report.
//
// The coordinator's work is spread over one file per job: the row reader
// (uOrluneSyncRows), the row mappings (uOrluneSyncMappings), the cycle
// report (uOrluneCycleReport), the passes (uOrluneSyncPasses.cpp), batch
// delivery (uOrluneBatchDelivery.cpp); the cycle and the pass state stay in
// uOrluneSync.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
#include "sync/uOrluneCycleReport.h"
#include "sync/uOrluneMetrics.h"
#include "sync/uOrluneSyncBookmark.h"
#include "sync/uOrluneSyncMappings.h"
#include "sync/uOrluneSyncRows.h"
#include "sync/uRecordIsolation.h"
#include "sync/uRejectedRecords.h"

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

    // Called with the report (the moving bookmarks in BookmarkAfter) each
    // time a delivered batch moved a bookmark while the cycle runs, so that
    // the progress can be saved before the cycle ends.
    using TProgressFn = std::function<void(const TOrluneCycleReport&)>;
    void SetOnProgress(TProgressFn AOnProgress) { FOnProgress = std::move(AOnProgress); }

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
    // Maps the current row and appends its record to the batch.
    using TAppendFn = std::function<void(const TOrluneRowReader&)>;
    // Runs after a batch of a main query was flushed (AOk: it was
    // delivered), for the work that belongs to it (the lines of its
    // invoices); false when some of that was not delivered, which keeps the
    // bookmark before the batch.
    using TAfterFn = std::function<bool(bool AOk)>;
    // The begin line's details of the subsidiary defaults a pass reads.
    using TDefaultsTextFn = std::function<std::string(const rpro::TSbsDefaults&)>;

    // Asks the cancel query, one thread at a time (batches on their way ask
    // it from threads of their own).
    bool IsCancelled() const;
    // True once the endpoint gave no answer to both attempts of a batch, or
    // refused the API key in both, or failed both attempts of several
    // batches in a row: nothing more is sent in this cycle.
    bool NoAnswer() const {
        return FReport.NoAnswer || FReport.KeyRefused || FReport.CloudFailing || FSendingStopped;
    }
    // Why the passes still to come send nothing (the endpoint did not
    // answer, the API kept failing, the key was refused), or nothing.
    const char* SkipReason() const {
        if (FReport.NoAnswer) return "the Orlune endpoint did not answer";
        if (FReport.CloudFailing) return "the Orlune API kept failing";
        if (FReport.KeyRefused) return "the Orlune API refused the API key";
        return nullptr;
    }
    // The batch size: the configured one, or less once the cloud found a
    // request too complex in this run.
    int32_t BatchSize() const;
    // The run's limit of records per request (made on first use).
    TSendLimit& SendLimit();
    // The database session; raises when the coordinator was given none.
    rpro::TOrluneConnection& Session() const;

    // ---- Pass bookkeeping (uOrluneSync.cpp)

    // Marks the pass skipped and logs ASkipLine when its switch is off;
    // otherwise marks it as running. True when the pass is to run.
    bool PassSwitchedOn(TPassState& APass, bool AEnabled, const std::string& ASkipLine);
    // Flushes and records a failed batch in the pass. With room for several
    // requests at once (live runs), the batch only leaves: it is sent by one
    // of the pass's sending threads and its outcome is committed later, in
    // the order of the batches (the result is then true); otherwise it is
    // sent here and the result says whether it was delivered.
    bool FlushForPass(TPassState& APass, TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                      const std::string& ALabel);
    // After everything flushed so far in the pass is committed, runs
    // AAction (at once when nothing is on its way).
    void AfterFlushed(TPassState& APass, std::function<void()> AAction);
    void Progress(TPassState& APass);
    // A batch of the pass, and everything that belongs to it (the lines of
    // its invoices), is delivered, and so is every batch before it: the
    // pass's bookmark advances to the batch's safe point ATarget, never back,
    // never past the pass's ceiling, and not at all once a batch or row of
    // the pass has failed or in a dry run. Every bookmark a pass moves goes
    // through here.
    void BatchDelivered(TPassState& APass, core::TDateTime ATarget);
    // The safe point of a batch cut from AWalk: what the walk covers once
    // the batch is delivered, held down by the other query of the pass
    // (APass.StreamLimit).
    static core::TDateTime BatchTarget(const TPassState& APass, const TWalk& AWalk);
    // The limit a finished walk sets on a later query of the same pass: none
    // when it read to its end, its safe point when the row cap stopped it.
    static core::TDateTime StreamLimitAfter(const TWalk& AWalk);

    // ---- The passes (uOrluneSyncPasses.cpp)

    // The start every pass shares: its switch (ASkipLine is logged when it
    // is off), the stored bookmark, the value its queries read from, the
    // batch size and the database clock; with ADefaultsText also the
    // subsidiary defaults, whose details the begin line then shows. False
    // when the pass is not to go on.
    bool StartPass(TPassState& APass, bool AEnabled, const std::string& ASkipLine,
                   const TDefaultsTextFn& ADefaultsText = {});
    // The end of a pass with one bookmark for the whole pass: the
    // cancellation line; or, when nothing failed, the bookmark takes ASafe
    // (live mode only) and ACompleteHead is logged with it; or the failure
    // line.
    void EndWholePass(TPassState& APass, bool ACancelled, const std::string& ACancelLine,
                      core::TDateTime ASafe, const std::string& ACompleteHead);
    // Walks a query: before each row the cancel query and the row cap are
    // checked; each row is recorded in the walk's tracker and handed to
    // AOnRow, which maps and appends it and answers whether a batch is full;
    // then the query moves on and, when a batch is full, AOnFull runs with
    // the next row's modified_date known.
    //
    // A row whose values cannot be converted is set aside, or, past the
    // pass's limit, skipped and fails the pass (RowUnreadable); the walk goes
    // on with the next row.
    TWalk WalkRows(rpro::TOrluneDataset& AQuery, TPassState& APass, std::string_view ALabel,
                   const TIdFn& AIdOf, const TRowFn& AOnRow, const TFullFn& AOnFull);
    // Walks a main query in batches of the pass's size: AAppend adds each
    // row's record to AAcc; every full batch, and the last one unless the
    // run is cancelled, is flushed under ALabel as batch ++ABatches, then
    // AAfter (may be empty) runs, and once both delivered, the batch's
    // safe point is committed (BatchDelivered).
    TWalk WalkInBatches(rpro::TOrluneDataset& AQuery, TPassState& APass,
                        TOrluneBatchAccumulator& AAcc, const std::string& ALabel,
                        const TIdFn& AIdOf, const TAppendFn& AAppend, int32_t& ABatches,
                        const TAfterFn& AAfter = {});
    // What distinguishes the lines read for a batch of invoices: the order
    // lines of sales invoices or the lines of return invoices.
    struct TLineWalk {
        const char* What;   // the query, for error lines
        const char* Label;  // the batch label
        std::function<rpro::TOrluneDatasetPtr(const std::string& AIds)> Open;
        TAppendFn Append;
        // The last, unfilled batch is delivered even after a cancellation
        // (return lines); otherwise it is kept back.
        bool DeliverLastWhenCancelled;
    };
    // Reads the lines of the invoices of AIdList (at most MaxIdsPerInList
    // per query) and delivers them in batches of the pass's size, numbered
    // from ANextBatchNo on (which is left at the number the next batch would
    // get, or at the last one's when that was the unfilled one). Stops for
    // the cancel query (setting ACancelled, which also keeps it from
    // starting) and once the endpoint gave no answer. Empties AAcc.
    void WalkLines(TPassState& APass, TOrluneBatchAccumulator& AAcc, const std::string& AIdList,
                   const TLineWalk& ALines, int32_t& ANextBatchNo, bool& ACancelled);
    // Logs a row that could not be converted and marks the pass failed.
    void RowFailed(TPassState& APass, std::string_view ALabel, const std::string& AId,
                   const std::exception& AError);
    // A row that could not be converted: set aside while the pass's limit
    // of unreadable rows allows, otherwise RowFailed.
    void RowUnreadable(TPassState& APass, std::string_view ALabel, const std::string& AId,
                       const ERowValueError& AError);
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
    struct TPerBatchPass;
    // Runs a single-query pass with the per-batch bookmark rule.
    void RunPerBatchPass(const TPerBatchPass& ADef);

    // ---- Batch delivery (uOrluneBatchDelivery.cpp)
    // What sending a batch came to, made where it was sent and committed on
    // the pass thread.
    struct TBatchSent {
        bool Ok = false;
        bool Skipped = false;                  // not sent: nothing more is sent in this cycle
        bool NoAnswer = false;                 // neither attempt got an answer
        bool KeyRefused = false;               // both attempts refused the API key
        bool RetryFailed = false;              // the second attempt was made and failed
        bool FailedWithAnswer = false;         // both attempts answered with a failure (5xx, 429)
        std::vector<TSetAsideRecord> Refused;  // records the cloud refused on their own
    };
    // The records of a batch, counted before it leaves.
    struct TBatchCounts {
        int64_t Records = 0;
        TOrluneMetrics::TCounts PerResource{};
    };
    TBatchCounts CountBatch(const TOrluneBatchAccumulator& AAcc);
    // Sends the batch (one retry after the pause); safe to run on several
    // threads at once. Logs each attempt's failure as it happens.
    TBatchSent SendBatch(const TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                         const std::string& ALabel);
    // Applies a sent batch to the cycle, in the order of the batches: the
    // run's stop on a dead endpoint, a refused key or a failing cloud, the
    // records set aside, the last delivery, the batch counts and the
    // metrics. True when it was delivered.
    bool CommitBatch(const TBatchSent& ASent, const TBatchCounts& ACounts, int32_t ABatchNo,
                     const std::string& ALabel);
    // Sends every non-empty list of the batch in the fixed order, isolating
    // the records the cloud refuses on their own (added to ARefused); with
    // AStatusLines, logs each request's status.
    void SendLists(const TOrluneBatchAccumulator& AAcc, const std::string& APrefix,
                   bool AStatusLines, std::vector<TSetAsideRecord>& ARefused);
    // Writes a record set aside to rejected/ (live runs only), logs its
    // WARNING and counts it in the report and the metrics.
    void SetAside(const TSetAsideRecord& ARecord);

    bool FlushBatchToFiles(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                           const std::string& ALabel);
    // Writes AText (a JSON array of ACount input objects) as a new file.
    void WriteJsonToFile(const std::string& AName, int32_t ABatchNo, const std::string& AText,
                         size_t ACount);

    rpro::TOrluneConnection* FSession;
    std::shared_ptr<IOrluneClient> FClient;
    std::unique_ptr<TOrluneGraphQL> FGraphQL;
    TOrluneSyncCancelQuery FCancel;
    mutable std::mutex FCancelLock;
    int32_t FSbsNo;
    std::string FStoreNos;
    TPause FPause;
    // One retry pause at a time: the pause may be a test's recorder.
    std::mutex FPauseLock;
    // Set where a batch was sent, as soon as neither of its attempts got an
    // answer or both refused the key: no further batch leaves.
    std::atomic<bool> FSendingStopped{false};
    TOrluneMetrics* FMetrics = nullptr;
    TOrluneSyncCancelQuery FStopCheck;
    TProgressFn FOnProgress;
    TOrluneCycleReport FReport;
    // Batches in a row whose both attempts the cloud answered with a failure.
    int32_t FFailingBatches = 0;
    // The cycle runs the daily sweep.
    bool FSweep = false;
    int32_t FFlushes = 0;  // flushes attempted in this cycle, for the progress lines
    std::optional<TSendLimit> FSendLimit;
    // Upserts whose whole list the cloud refused in this run: their lists
    // are no longer split.
    std::set<std::string> FRefusingOps;
    // Upserts of which the cloud accepted records in this run: a lone
    // record it then refuses is set aside.
    std::set<std::string> FAcceptingOps;
    std::mutex FOpsLock;  // guards FRefusingOps and FAcceptingOps
    TRejectedRecords FRejected;
    int64_t FLastSetAside = 0;  // records the last flush set aside
};
