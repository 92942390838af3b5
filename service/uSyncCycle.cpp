/*
 * Sets up and runs one sync cycle for the service. Two environment variables can shorten the
 * coordinator's retry pause and the interval between progress saves. RunOneCycle wires cancel,
 * metrics, the stop check and a throttled progress callback into a local coordinator, runs the
 * cycle, and hands the report to OnEnd on both the normal and the exceptional path.
 */
#include "service/uSyncCycle.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/Text.h"
#include "logging/uBxLogging.h"

void ApplyRetryPauseSetting(TOrluneSyncCoordinator& ACoordinator, TOrluneSyncCancelQuery ACancel) {
    const char* text = std::getenv(RetryPauseEnvVar);
    if (text == nullptr) return;
    const auto ms = core::ParseInt(core::Trim(text));
    // Unset, unparsable, negative or above 3600000 ms leaves the coordinator's own pause; the
    // value the coordinator passes to the pause is ignored.
    if (!ms || *ms < 0 || *ms > 3600000) return;
    const int64_t pause = *ms;
    ACoordinator.SetRetryPause([pause, ACancel](int64_t) { SleepUnlessCancelled(pause, ACancel); });
}

namespace {

int64_t ProgressSaveInterval() {
    const char* text = std::getenv(ProgressSaveEnvVar);
    if (text == nullptr) return ProgressSaveMs;
    const auto ms = core::ParseInt(core::Trim(text));
    // Out-of-range values fall back to the default instead of being clamped: 60000 gives 30000.
    if (!ms || *ms < 0 || *ms > ProgressSaveMs) return ProgressSaveMs;
    return *ms;
}

}  // namespace

TOrluneCycleReport RunOneCycle(const rpro::TSessionGuard& ASession, const TCycleRun& ARun) {
    Log(1, "Dispatching Orlune sync cycle.", LT_INFO, ARun.Area);
    TOrluneSyncCoordinator coordinator(&ASession.Connection(), ARun.SbsNo,
                                       std::to_string(ARun.StoreNo), ARun.Cancel);
    ApplyRetryPauseSetting(coordinator, ARun.Cancel);
    if (ARun.Metrics != nullptr) coordinator.SetMetrics(ARun.Metrics);
    coordinator.SetStopCheck(AfterGrace(ARun.Cancel, StopGraceMs));
    if (ARun.OnProgress) {
        // Progress delivered since the last save waits at most the interval:
        // the first batch delivered after it saves everything before.
        const auto interval = std::chrono::milliseconds(ProgressSaveInterval());
        // The clock starts now, so a progress report within the first interval is skipped; ARun is
        // captured by reference, which holds while the local coordinator lives.
        auto last = std::chrono::steady_clock::now();
        coordinator.SetOnProgress(
            [&ARun, interval, last](const TOrluneCycleReport& AReport) mutable {
                const auto now = std::chrono::steady_clock::now();
                if (now - last < interval) return;
                last = now;
                ARun.OnProgress(AReport);
            });
    }
    try {
        coordinator.RunCycle();
    } catch (...) {
        // OnEnd sees the partial report before the exception goes on, so what was advanced can
        // still be saved.
        if (ARun.OnEnd) ARun.OnEnd(coordinator.Report());
        throw;
    }
    if (ARun.OnEnd) ARun.OnEnd(coordinator.Report());
    return coordinator.Report();
}
