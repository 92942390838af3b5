// One sync cycle as the service runs it: the coordinator set up for the
// store (retry pause, metrics, stop grace), the cycle, and its report handed
// on while the session is still held. Shared by the timed run of the
// connector logic and "-runonce".
#pragma once

#include <cstdint>
#include <functional>

#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "sync/uOrluneMetrics.h"
#include "sync/uOrluneSync.h"

// The environment variable that shortens the pause before the second
// attempt of a failed batch (milliseconds, 0 or more; default 5000), so that
// tests and demos with injected faults do not wait.
inline constexpr const char* RetryPauseEnvVar = "ORLUNE_RETRY_PAUSE_MS";
// Applies RetryPauseEnvVar to a coordinator when it is set to a valid value;
// the pause ends early when ACancel (the coordinator's cancel query) answers
// true.
void ApplyRetryPauseSetting(TOrluneSyncCoordinator& ACoordinator,
                            TOrluneSyncCancelQuery ACancel = {});

// The environment variable that shortens the interval of the progress
// saves while a cycle runs (milliseconds, 0 to ProgressSaveMs), so that tests
// see a save without waiting half a minute.
inline constexpr const char* ProgressSaveEnvVar = "ORLUNE_PROGRESS_SAVE_MS";
// While a cycle runs, what it delivered is saved at least this often, so
// that a process killed part way loses at most this much of its work.
inline constexpr int64_t ProgressSaveMs = 30000;

// What one cycle runs for and with.
struct TCycleRun {
    // Area of the "Dispatching Orlune sync cycle." line.
    const char* Area = "";
    int32_t SbsNo = 0;
    int32_t StoreNo = 0;
    // Asked between batches and passes; true ends the cycle early (the
    // request under way gets StopGraceMs).
    TOrluneSyncCancelQuery Cancel;
    // Counts the cycle's rows, batches and requests when set.
    TOrluneMetrics* Metrics = nullptr;
    // Sees the report once the cycle has ended, also when it raised part way
    // (before the exception goes on), while the session is still held: what
    // the cycle advanced can be saved either way.
    std::function<void(const TOrluneCycleReport&)> OnEnd;
    // Sees the report while the cycle runs, when a delivered batch moved a
    // bookmark and the last call is ProgressSaveMs (or ProgressSaveEnvVar)
    // ago: what was delivered so far can be saved.
    std::function<void(const TOrluneCycleReport&)> OnProgress;
};

// Runs one sync cycle of ARun's store on the session ASession holds and
// returns its report. What setting up or running the cycle raises goes on
// to the caller; once the cycle has started, only after ARun.OnEnd.
TOrluneCycleReport RunOneCycle(const rpro::TSessionGuard& ASession, const TCycleRun& ARun);
