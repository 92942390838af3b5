/*
 * Runs one sync cycle and keeps the bookkeeping every pass shares. The constructor builds the
 * cloud client and its operations only when both the API key and the endpoint are set. RunCycle
 * checks for a client and a session, decides on the daily sweep, then runs the locations pass and
 * the other passes in a fixed order. Each pass holds a TPassState, which adds the pass's report
 * entry when it is made and fills it when it ends. FlushForPass either sends a batch and commits
 * it at once, or hands it to the pass's window and commits it later in batch order. Every bookmark
 * move goes through BatchDelivered.
 */
#include "sync/uOrluneSync.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "sync/uOrluneSyncPass.h"

// ---------------------------------------------------------------------------
// Creation

bool SleepUnlessCancelled(int64_t AMilliseconds, const TOrluneSyncCancelQuery& ACancel) {
    // With a cancel query the wait is cut into steps of at most 100 ms, and the query is asked
    // before each step and once more at the end: 250 ms sleeps 100, 100 and 50. A cancellation
    // during the last step still returns false. Without a query there is one sleep for the whole
    // time.
    constexpr int64_t kStepMs = 100;
    for (int64_t rest = AMilliseconds;;) {
        if (ACancel && ACancel()) return false;
        if (rest <= 0) return true;
        const int64_t step = ACancel ? std::min(rest, kStepMs) : rest;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        rest -= step;
    }
}

TOrluneSyncCancelQuery AfterGrace(TOrluneSyncCancelQuery ACancel, int64_t AGraceMs) {
    if (!ACancel) return {};
    // The start time is shared by every copy of the returned query. It is set by the first true
    // answer and never cleared, so the grace runs from the first stop request. With AGraceMs 5000
    // the query answers false until 5 s after that answer.
    auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [ACancel = std::move(ACancel), AGraceMs, since] {
        if (!ACancel()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (!*since) *since = now;
        return now - **since >= std::chrono::milliseconds(AGraceMs);
    };
}

TOrluneClientOptions OrluneClientOptionsFromConfig() {
    TOrluneClientOptions options;
    // A timeout of zero or less keeps the client's own default.
    if (OrluneHttpTimeout > 0) options.TotalTimeoutSec = OrluneHttpTimeout;
    options.CaFile = OrluneCaFile;
    return options;
}

TOrluneSyncCoordinator::TOrluneSyncCoordinator(rpro::TOrluneConnection* ASession, int32_t ASbsNo,
                                               std::string AStoreNos,
                                               TOrluneSyncCancelQuery ACancel)
    : FSession(ASession),
      FCancel(std::move(ACancel)),
      FSbsNo(ASbsNo),
      FStoreNos(std::move(AStoreNos)),
      FPause([this](int64_t AMilliseconds) {
          // The retry pause asks IsCancelled, so a cancelled run ends the pause early and skips
          // the retry.
          SleepUnlessCancelled(AMilliseconds, [this] { return IsCancelled(); });
      }),
      FRejected(TRejectedRecords::FolderBeside(ConfigFilePath())) {
    // Trim makes a key or endpoint of only spaces count as not set.
    if (!core::Trim(OrluneApiKey).empty() && !core::Trim(OrluneEndpoint).empty()) {
        TOrluneClientOptions options = OrluneClientOptionsFromConfig();
        // The stop check ends a request under way and the client's waits.
        options.Cancel = [this] { return FStopCheck && FStopCheck(); };
        // The batches of a pass on their way at once each need an exchange.
        options.MaxInFlight = OrluneMaxInFlight;
        FClient = std::make_shared<TOrluneClient>(OrluneApiKey, OrluneEndpoint, std::move(options));
        FGraphQL = std::make_unique<TOrluneGraphQL>(FClient);
    } else {
        Log(0, "Orlune API key or endpoint is not configured; sync calls will no-op.", LT_WARNING,
            "OrluneSync.Create");
    }
}

TOrluneSyncCoordinator::~TOrluneSyncCoordinator() {
    FGraphQL.reset();
    FClient.reset();
}

// The lock is needed because sending threads ask the cancel query too, not only the pass thread.
bool TOrluneSyncCoordinator::IsCancelled() const {
    if (!FCancel) return false;
    std::lock_guard<std::mutex> g(FCancelLock);
    return FCancel();
}

int32_t TOrluneSyncCoordinator::BatchSize() const {
    // A configured size below 1 falls back to 50. Once a send limit exists the smaller value wins:
    // configured 200 with a limit of 80 gives 80.
    const int32_t configured = OrluneBatchSize < 1 ? 50 : OrluneBatchSize;
    return FSendLimit ? std::min(configured, FSendLimit->Value()) : configured;
}

TSendLimit& TOrluneSyncCoordinator::SendLimit() {
    // The limit starts at BatchSize(), which is still the configured size because FSendLimit is
    // empty at this point.
    if (!FSendLimit) FSendLimit.emplace(BatchSize());
    return *FSendLimit;
}

rpro::TOrluneConnection& TOrluneSyncCoordinator::Session() const {
    if (FSession == nullptr) throw core::Exception("No database session for the sync passes.");
    return *FSession;
}

// ---------------------------------------------------------------------------
// Pass bookkeeping

TOrluneSyncCoordinator::TPassState::TPassState(TOrluneSyncCoordinator& AOwner, std::string AName,
                                               std::string AKey, core::TDateTime& ABookmark)
    : Owner(AOwner),
      Name(std::move(AName)),
      Area("OrluneSync." + Name),
      Bookmark(ABookmark),
      FlushesAtStart(AOwner.FFlushes),
      Window(OrluneDryRun ? 1 : OrluneMaxInFlight) {
    // The entry is pushed now and found again through Index, not through a reference, because
    // later passes push entries that may reallocate Passes. The before and after bookmarks both
    // start at the stored value.
    TOrlunePassReport report;
    report.Name = Name;
    report.BookmarkKey = std::move(AKey);
    report.BookmarkBefore = ABookmark;
    report.BookmarkAfter = ABookmark;
    Owner.FReport.Passes.push_back(std::move(report));
    Index = Owner.FReport.Passes.size() - 1;
}

TOrluneSyncCoordinator::TPassState::~TPassState() {
    // A pass left early (it raised) still commits what was delivered.
    try {
        // Draining commits the batches still on their way, so the report below includes the
        // bookmark moves they make.
        Window.Drain();
    } catch (...) {
        // A destructor must not throw; the batches not committed travel again.
    }
    if (FutureRows > 0) {
        try {
            Log(0,
                Name + ": " + std::to_string(FutureRows) +
                    " row(s) carry a modified_date after the database clock [ " +
                    RegionalText(Clock) +
                    " ]; the bookmark stays below them, so they are sent again every cycle.",
                LT_WARNING, Area);
        } catch (...) {
            // The line cannot be built or written: the report below is still
            // completed, and a destructor must not throw.
        }
    }
    // SweepFrom is non-zero only when this pass read its sweep window.
    if (SweepFrom != 0) {
        try {
            Log(1,
                Name + " daily sweep: rows changed since [ " + RegionalText(SweepFrom) +
                    " ] read again; " + std::to_string(ReRead) + " row(s) re-sent.",
                LT_INFO, Area);
        } catch (...) {
        }
    }
    // These fields are copied last, after the drain, so they cover every committed batch.
    TOrlunePassReport& report = Owner.FReport.Passes[Index];
    report.RowsSeen = RowsTotal;
    report.BookmarkAfter = Bookmark;
    report.BatchFailures = BatchFailures;
    report.QueryFailed = QueryFailed;
    report.RowFailures = RowFailures;
    report.SetAside = SetAside;
    report.FutureRows = FutureRows;
    report.Cancelled = Cancelled;
    report.Capped = Capped;
}

bool TOrluneSyncCoordinator::PassSwitchedOn(TPassState& APass, bool AEnabled,
                                            const std::string& ASkipLine) {
    if (!AEnabled) {
        APass.Report().Skipped = true;
        Log(5, ASkipLine, LT_INFO, APass.Area);
        return false;
    }
    APass.Report().Ran = true;
    return true;
}

bool TOrluneSyncCoordinator::FlushForPass(TPassState& APass, TOrluneBatchAccumulator& AAcc,
                                          int32_t ABatchNo, const std::string& ALabel) {
    // The set-aside count of the last flush is moved into the pass and then zeroed, so the next
    // flush counts only its own records.
    auto record = [this, &APass](bool AOk) {
        if (!AOk) APass.BatchFailures = true;
        APass.SetAside += FLastSetAside;
        FLastSetAside = 0;
    };
    // Without a parallel window or a GraphQL client, batches are sent one at a time here.
    if (!APass.Window.Parallel() || !FGraphQL) {
        // One batch at a time: sent and committed here.
        const bool ok = FlushBatch(AAcc, ABatchNo, ALabel);
        record(ok);
        return ok;
    }
    // The batch leaves with its records; the accumulator goes on with the
    // empty lists of a batch that came back, if any.
    std::shared_ptr<TOrluneBatchAccumulator> batch;
    // Accumulators that came back are reused. The swap hands their records to the batch and leaves
    // AAcc with empty lists.
    if (APass.SpareBatches.empty()) {
        batch = std::make_shared<TOrluneBatchAccumulator>();
    } else {
        batch = std::move(APass.SpareBatches.back());
        APass.SpareBatches.pop_back();
    }
    std::swap(*batch, AAcc);
    auto sent = std::make_shared<TBatchSent>();
    // The stop is also decided here, on the pass thread. A skipped batch is neither counted in
    // FFlushes nor made into a send limit.
    const bool skip = NoAnswer();
    TBatchCounts counts;
    if (!skip) {
        ++FFlushes;
        counts = CountBatch(*batch);
        // Made here, before any batch on its way reads it.
        SendLimit();
    }
    APass.Window.Send(
        [this, batch, sent, skip, ABatchNo, ALabel] {
            // FSendingStopped is asked again on the sending thread, because an earlier batch may
            // have stopped sending after this one left.
            if (skip || FSendingStopped) {
                // The endpoint is gone for this cycle: the batch is kept back unsent.
                sent->Skipped = true;
            } else {
                *sent = SendBatch(*batch, ABatchNo, ALabel);
            }
        },
        [this, &APass, batch, sent, counts, ABatchNo, ALabel, record] {
            // The batch is emptied and returned as a spare before it is committed. A skipped batch
            // is never committed and counts as failed through record(false).
            batch->Reset();
            APass.SpareBatches.push_back(batch);
            record(!sent->Skipped && CommitBatch(*sent, counts, ABatchNo, ALabel));
        });
    // True only means the batch left; its outcome is recorded when it is committed.
    return true;
}

void TOrluneSyncCoordinator::AfterFlushed(TPassState& APass, std::function<void()> AAction) {
    APass.Window.Then(std::move(AAction));
}

void TOrluneSyncCoordinator::BatchDelivered(TPassState& APass, core::TDateTime ATarget) {
    // Once the pass has failed, no later batch moves the bookmark.
    if (OrluneDryRun || APass.Failed()) return;
    // The target is clamped to the ceiling: with a ceiling of 10:00 and a target of 10:05 the
    // bookmark becomes 10:00. A value not above the current bookmark changes nothing and does not
    // report progress.
    const core::TDateTime value = std::min(ATarget, APass.Ceiling());
    if (value <= APass.Bookmark) return;
    APass.Bookmark = value;
    APass.Report().BookmarkAfter = value;
    if (FOnProgress) FOnProgress(FReport);
}

core::TDateTime TOrluneSyncCoordinator::BatchTarget(const TPassState& APass, const TWalk& AWalk) {
    // The safe point is what the tracker allows before the next row, held down by the other
    // query's limit.
    return std::min(AWalk.Tracker.SafeValue(AWalk.Next), APass.StreamLimit);
}

core::TDateTime TOrluneSyncCoordinator::StreamLimitAfter(const TWalk& AWalk) {
    // Only a walk stopped by the row cap limits later queries; a walk that read to its end sets no
    // limit.
    if (AWalk.Stop == TStop::sCapped) return AWalk.Tracker.SafeValue(AWalk.Next);
    return TPassState::NoStreamLimit;
}

void TOrluneSyncCoordinator::Progress(TPassState& APass) {
    // The batch count is the cycle's flushes since this pass started.
    Log(1,
        APass.Name + " progress: rowsSeen=" + std::to_string(APass.RowsTotal) +
            " batches=" + std::to_string(FFlushes - APass.FlushesAtStart),
        LT_INFO, APass.Area);
}

// ---------------------------------------------------------------------------
// The cycle

void TOrluneSyncCoordinator::RunCycle() {
    static const char* Area = "OrluneSync.RunCycle";
    // These flags are set before anything can raise, so the report of a failed cycle still shows
    // that it started and whether it was a dry run.
    FReport.Started = true;
    FReport.DryRun = OrluneDryRun;
    Log(1,
        "Orlune sync cycle starting ( sbs=" + std::to_string(FSbsNo) + ", stores=[ " + FStoreNos +
            " ] dryRun=" + BoolText(OrluneDryRun) + " )",
        LT_ENTER, Area);
    try {
        // A dry run writes files and needs no client.
        if (!FGraphQL && !OrluneDryRun) {
            Log(0,
                "Orlune sync cycle aborted: GraphQL client is not initialised and dry-run is off.",
                LT_ERROR, Area);
            FReport.Aborted = true;
        } else {
            if (OrluneDryRun) {
                Log(1,
                    "Dry-run mode active -- batches will be written to [ " + OrluneDryRunFolder() +
                        " ] instead of being POSTed.",
                    LT_INFO, Area);
            }
            // Without a session no pass can read anything: the cycle raises.
            Session();
            // The sweep is never run in a dry run.
            FSweep = !OrluneDryRun && OrluneSweepDue(core::Now());
            if (FSweep) {
                Log(1,
                    "Daily sweep: every pass also reads again the rows changed in the last " +
                        std::to_string(OrluneSweepHours) + " hour(s) and sends them again.",
                    LT_INFO, Area);
            }
            // Locations run first, without the cancel and skip checks the other passes get.
            SyncLocations();
            using TPassFn = void (TOrluneSyncCoordinator::*)();
            static constexpr TPassFn Rest[] = {
                &TOrluneSyncCoordinator::SyncUsers, &TOrluneSyncCoordinator::SyncCustomers,
                &TOrluneSyncCoordinator::SyncStylesAndVariants,
                &TOrluneSyncCoordinator::SyncOrdersAndItems, &TOrluneSyncCoordinator::SyncRefunds};
            // Each name belongs to the pass at the same position in Rest and is used for the skip
            // line's log area.
            static constexpr const char* RestNames[] = {"SyncUsers", "SyncCustomers",
                                                        "SyncStylesAndVariants",
                                                        "SyncOrdersAndItems", "SyncRefunds"};
            for (size_t i = 0; i < std::size(Rest); ++i) {
                if (IsCancelled()) {
                    FReport.Cancelled = true;
                    break;
                }
                // Every further batch would wait out its time-outs, cost its
                // attempts and pause, or be refused the same way, for nothing.
                if (const char* why = SkipReason()) {
                    // FSendingStopped alone does not skip a pass, because SkipReason does not look
                    // at it. Each skipped pass logs its own line and keeps its bookmark.
                    Log(0,
                        std::string(RestNames[i]) + " skipped: " + why + "; bookmark NOT advanced.",
                        LT_WARNING, std::string("OrluneSync.") + RestNames[i]);
                    continue;
                }
                const TPassFn pass = Rest[i];
                (this->*pass)();
            }
        }
    } catch (const std::exception& e) {
        // The error is recorded and the exception raised again, so the cancel roll-up and the
        // sweep stamp below do not run.
        FReport.Raised = true;
        FReport.Error = core::EscapeControls(ErrorText(e));
        throw;
    }
    for (const auto& pass : FReport.Passes) {
        // A pass cancelled midway marks the whole cycle as cancelled, which also keeps the sweep
        // from being stamped.
        if (pass.Cancelled) FReport.Cancelled = true;
    }
    // A sweep cut short by a stop or by the cloud is made again at the next
    // run; one that went through every pass is not repeated before the next
    // day.
    if (FSweep && !FReport.Cancelled && !NoAnswer()) {
        // Stamping the time keeps OrluneSweepDue from running the sweep again before the next day.
        OrluneLastSweep = core::Now();
        FReport.Swept = true;
    }
    Log(1, "Orlune sync cycle complete.", LT_EXIT, Area);
}
