#include "service/uSyncCycle.h"

#include <cstdlib>
#include <string>

#include "core/Text.h"
#include "logging/uBxLogging.h"

void ApplyRetryPauseSetting(TOrluneSyncCoordinator& ACoordinator, TOrluneSyncCancelQuery ACancel) {
    const char* text = std::getenv(RetryPauseEnvVar);
    if (text == nullptr) return;
    const auto ms = core::ParseInt(core::Trim(text));
    if (!ms || *ms < 0 || *ms > 3600000) return;
    const int64_t pause = *ms;
    ACoordinator.SetRetryPause([pause, ACancel](int64_t) { SleepUnlessCancelled(pause, ACancel); });
}

TOrluneCycleReport RunOneCycle(const rpro::TSessionGuard& ASession, const TCycleRun& ARun) {
    Log(1, "Dispatching Orlune sync cycle.", LT_INFO, ARun.Area);
    TOrluneSyncCoordinator coordinator(&ASession.Connection(), ARun.SbsNo,
                                       std::to_string(ARun.StoreNo), ARun.Cancel);
    ApplyRetryPauseSetting(coordinator, ARun.Cancel);
    if (ARun.Metrics != nullptr) coordinator.SetMetrics(ARun.Metrics);
    coordinator.SetStopCheck(AfterGrace(ARun.Cancel, StopGraceMs));
    try {
        coordinator.RunCycle();
    } catch (...) {
        if (ARun.OnEnd) ARun.OnEnd(coordinator.Report());
        throw;
    }
    if (ARun.OnEnd) ARun.OnEnd(coordinator.Report());
    return coordinator.Report();
}
