// The connector logic module: creation, enabling, disabling, the database
// check, the timed run and the idle check. The schedule comes from the run
// scheduler; the sync cycle from the sync coordinator.
#include "service/dOrluneRPro9ConnectorLogic.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "config/uStoredTimes.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "logging/uLogFolder.h"
#include "notify/uBxNotifySupport.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Uptime.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "service/uConfigurationCheck.h"
#include "service/uCycleProgress.h"
#include "service/uDatabaseNotice.h"
#include "service/uOrluneRPro9Service.h"
#include "service/uRunScheduler.h"
#include "service/uStatusEndpoint.h"
#include "service/uSyncCycle.h"
#include "sync/uOrluneSync.h"

bool DatabaseReady = false;
std::string AppVersion;
std::string AppShortVersion;
TdlgConnectorLogic* dlgConnectorLogic = nullptr;

namespace {

constexpr const char* AreaInitService = "Connector.InitService";
constexpr const char* AreaEnable = "Connector.Enable";
constexpr const char* AreaInitDatabase = "Connector.TOrluneRPro9Connector.InitDatabase";
constexpr const char* AreaProcessTimer = "Connector.tmProcessTimer";
constexpr const char* AreaIdleTimer = "tmIdleTimer";
constexpr const char* AreaLastRun = "CheckLastSuccessfulRun";
const std::string Separator(54, '=');

// Uploads are overdue once the last one is more than this old.
constexpr int64_t OverdueUploadMs = 2LL * 86400000LL;
// A stuck resource is alerted at most this often.
constexpr std::chrono::hours StuckAlertEvery{24};

// The wait of a handler for the other one, which can only be under way when
// this handler was entered from a nested dispatch inside it.
// The last delivered batch as the configuration file stores it, 0 when it
// stores none: the loader puts a day ago in place of a missing value, which
// the metrics must not show as a delivery. A stored time ahead of the clock
// is shown as the time the load took in its place, as the overdue alert
// counts from it: left in the future, no monitoring rule would ever fire.
core::TDateTime StoredLastSuccessfulUpload() {
    try {
        TConfigValues values;
        if (!ReadConfigFile(ConfigFilePath(), values)) return 0;
        const core::TDateTime stored =
            ConfigUtcTextToDateTime(values.Value("lastsuccessfulupload")).value_or(0);
        for (const TStoredTimeFinding& finding : StoredTimeFindings()) {
            if (finding.Key == "lastsuccessfulupload" &&
                finding.Kind == TStoredTimeFinding::TKind::Ahead && finding.Value == stored)
                return finding.Replacement;
        }
        return stored;
    } catch (...) {
        return 0;
    }
}

void WaitWhile(const bool& AFlag) {
    while (AFlag) {
        std::this_thread::sleep_for(std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(125));
    }
}

std::string ReplacePlaceholder(const std::string& caption, const std::string& value) {
    std::string out = caption;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// A step of Enable that is also written to the log.
void LoggedStep(std::string& step, const char* text) {
    step = text;
    Log(1, text, LT_INFO, AreaEnable);
}

}  // namespace

std::string ShortVersionLabel(const std::string& AVersion) {
    if (AVersion.size() <= 6) return AVersion;
    int dots = 0;
    for (size_t i = 0; i < AVersion.size(); ++i) {
        if (AVersion[i] != '.') continue;
        if (++dots == 2) {
            return i + 1 < AVersion.size() ? AVersion.substr(0, i) : AVersion;
        }
    }
    return AVersion;
}

uint32_t OracleSettleSeconds(uint64_t AUptimeMs) {
    const auto uptime = static_cast<uint32_t>(AUptimeMs % 4294967295ull);
    if (uptime >= 180000) return 0;
    const uint32_t seconds = (180000 - uptime) / 1000;
    return seconds > 180 ? 0 : seconds;
}

TdlgConnectorLogic::TdlgConnectorLogic() : FLoop(platform::EventLoop::Current()) {
    tmProcess.OnTimer = [this] { tmProcessTimer(); };
    tmIdle.OnTimer = [this] { tmIdleTimer(); };
    FormCreate();
}

TdlgConnectorLogic::~TdlgConnectorLogic() {
    tmProcess.SetEnabled(false);
    tmIdle.SetEnabled(false);
    if (dlgConnectorLogic == this) dlgConnectorLogic = nullptr;
}

void TdlgConnectorLogic::FormCreate() {
    const std::string exe = platform::ExecutablePath();
    AppVersion = platform::ReadFileVersion(exe);
    AppShortVersion = ShortVersionLabel(platform::ReadProductVersion(exe));
    lblVersion = ReplacePlaceholder(lblVersion, AppShortVersion);
    lblBuild = ReplacePlaceholder(lblBuild, AppVersion);
    FEnabled = false;
    InitService();
    Log(1, "Service started.", LT_INFO);
}

void TdlgConnectorLogic::InitService() {
    std::string step;
    try {
        if (!ConsoleMode) {
            step = "reading registry";
            if (platform::registry::KeyExists(LogicRegistryKey)) {
                // A key without a usable value leaves the directories as they
                // are: an empty program folder would send the configuration
                // and the logs to whatever folder the process runs in.
                auto dir = platform::registry::ReadString(LogicRegistryKey, "ServiceDirectory");
                if (dir && !core::Trim(*dir).empty()) {
                    const std::string exeDir =
                        core::IncludeTrailingSeparator(core::NativePath(*dir));
                    SetExeDir(exeDir);
                    SetLogDir(exeDir + "logs/");
                    // The logger opens its files there from now on; without
                    // the folder those lines would be lost.
                    CreateLogFolder(exeDir + "logs");
                }
            }
        }
        step = "reading config";
        RemoveLeftoverConfigTempFiles();
        bool scheduleChanged = false;
        LoadConfig(scheduleChanged);
        IgnoreServedRunImmediate();

        step = "starting logging";
        StartLog(ServiceModuleName, false);
        LogInfo(1, Separator, AreaInitService);
        const std::string exeDir = GetExeDir();
        LogInfo(1, std::string(ServiceExeName) + ":      " +
                       platform::ReadFileVersion(core::PathJoin(exeDir, ServiceExeName)));
        LogInfo(1, std::string(ConfiguratorExeName) + ": " +
                       platform::ReadFileVersion(core::PathJoin(exeDir, ConfiguratorExeName)));
        LogInfo(1, "Loglevel: " + std::to_string(GetLogLevel()));
        LogInfo(1, "Configuration:", AreaInitService);
        LogInfo(1, Separator, AreaInitService);
        LogInfo(1, ConfigLog, AreaInitService);
        LogInfo(1, Separator, AreaInitService);
        if (const auto warning = OrluneInsecureEndpointWarning())
            Log(0, *warning, LT_WARNING, AreaInitService);

        step = "setting timer interval";
        SetTimerInterval();
    } catch (const std::exception& e) {
        LogException(e, std::string(AreaInitService) + " while " + step);
        throw;
    }
    Log(9, "END", LT_EXIT, AreaInitService);
}

void TdlgConnectorLogic::SetTimerInterval() {
    FScheduledFrom = CurrentScheduleSettings();
    uint32_t interval = tmProcess.Interval();
    const bool immediate = RunImmediate;
    FImmediateScheduled = immediate;
    try {
        if (::SetTimerInterval(interval, FNextRun, FTitle, AppVersion) ==
            TScheduleResult::srScheduled) {
            tmProcess.SetInterval(interval);
        }
    } catch (const std::exception& e) {
        // The scheduler cleared the request in memory and set the interval
        // of the immediate run before its save failed: only the stored flag
        // is left behind.
        if (!immediate || RunImmediate) throw;
        tmProcess.SetInterval(interval);
        FRunImmediateUncleared = true;
        Log(0,
            std::string("The run-immediate request could not be cleared in the configuration "
                        "file (") +
                core::EscapeControls(e.what()) +
                "); the run starts now, and the stored request is ignored until the file can "
                "be written",
            LT_ERROR, SchedulerArea);
    }
}

void TdlgConnectorLogic::IgnoreServedRunImmediate() {
    if (!FRunImmediateUncleared) return;
    if (!RunImmediate) {
        // Cleared in the file by someone else: a request from now on is new.
        FRunImmediateUncleared = false;
        return;
    }
    RunImmediate = false;
    try {
        SaveConfigValues({{"runimmediate", "0"}});
        FRunImmediateUncleared = false;
        Log(1, "The stored run-immediate request is cleared.", LT_INFO, SchedulerArea);
    } catch (...) {
        // Still not writable; tried again after the next load.
    }
}

void TdlgConnectorLogic::PauseUnlessStopping(uint32_t AMs) {
    if (FLoop != nullptr) {
        if (FLoop->SleepUnlessControl(AMs)) FClosing = true;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
    }
}

void TdlgConnectorLogic::OracleSettlePause(std::string& AStep) {
    AStep = "starting database connection";
    const uint32_t seconds = OracleSettleSeconds(platform::UptimeMs());
    if (seconds > 0) {
        Log(1,
            "Pausing " + std::to_string(seconds) +
                " seconds past system start time to allow Oracle to settle...",
            LT_INFO, AreaEnable);
        PauseUnlessStopping(seconds * 1000);
        if (FClosing) {
            Log(1, "Oracle pause cut short: the service is stopping.", LT_INFO, AreaEnable);
        } else {
            Log(1, "Oracle pause completed, continuing.", LT_INFO, AreaEnable);
        }
    }
}

void TdlgConnectorLogic::Enable() {
    LogEnter(1, AreaEnable);
    std::string step;
    try {
        FCommand.clear();
        FClosing = false;
        FProcessing = false;
        // A stop that is already waiting counts from the start.
        if (FLoop != nullptr && FLoop->ControlPending()) FClosing = true;

        if (!DatabaseReady) {
            // Once closing there is nothing to settle for: no pause, no lines.
            if (!FClosing) OracleSettlePause(step);
            if (FClosing) {
                Log(0, "Service is closing... aborting database connection...", LT_WARNING,
                    AreaEnable);
            } else {
                DatabaseReady = InitDatabase();
                if (DatabaseReady) {
                    Log(1, "Database connection established", LT_INFO, AreaEnable);
                } else {
                    Log(1, "Database is not ready; pausing...", LT_WARNING, AreaEnable);
                }
            }
        }

        if (!FClosing) {
            LoggedStep(step, "loading config");
            bool scheduleChanged = false;
            bool toldWhere = false;
            while (!FClosing && !LoadConfig(scheduleChanged)) {
                if (!toldWhere) {
                    // The line below never says where the file is expected
                    // or how to write it: said once.
                    toldWhere = true;
                    Log(0,
                        "No usable configuration: " + ConfigurationProblem() +
                            "; the service looks for it again every 2 seconds",
                        LT_WARNING, AreaEnable);
                }
                Log(0, "Configuration not found.  Pausing...", LT_ERROR);
                PauseUnlessStopping(2000);
            }
            IgnoreServedRunImmediate();
            // The first schedule was computed at creation, perhaps before the
            // file existed (from the defaults: a day away): the one loaded
            // now is the one that counts.
            // An immediate run already scheduled is kept: the end of that
            // run schedules from the loaded settings.
            if (!FClosing && !FImmediateScheduled && CurrentScheduleSettings() != FScheduledFrom) {
                LoggedStep(step, "rescheduling for the loaded configuration");
                SetTimerInterval();
            }
        }

        if (FClosing) {
            Log(0, "Service is closing... aborting startup...", LT_WARNING, AreaEnable);
        } else {
            LoggedStep(step, "instantiating notifier");
            {
                TSupportNotifier notifier(AppVersion);
                if (DatabaseReady) notifier.SetStoreIdentity(FSbsNo, FStoreNo);
                if (!DatabaseReady) {
                    notifier.Alert(SupportClientId, 1, AreaEnable, "The database was not ready.");
                }
                // The log cannot say it of itself, and standard error went
                // to the journal only: support hears of it here.
                if (const std::string problem = LogFolderProblem();
                    !ConsoleMode && !problem.empty()) {
                    notifier.Alert(SupportClientId, 1, AreaEnable,
                                   "The log folder cannot be used, nothing is logged: " + problem);
                }
                if (NotifyOnStartup) {
                    LoggedStep(step, "sending start-up notification");
                    notifier.Alert(SupportClientId, 1, AreaEnable,
                                   "The Orlune service has restarted.");
                }
                LoggedStep(step, "freeing notifier");
            }
        }

        if (FClosing) {
            Log(0, "Service is closing... aborting startup...", LT_WARNING, AreaEnable);
        } else {
            LoggedStep(step, "turning on timers");
            tmProcess.SetEnabled(true);
            tmIdle.SetEnabled(true);
            FEnabled = true;
            Log(1,
                "Connector logic enabled, awaiting trigger.  Process timer interval currently set "
                "to " +
                    std::to_string(tmProcess.Interval() / 1000) + " seconds",
                LT_INFO, AreaEnable);
            FMetrics.SetLastSuccess(StoredLastSuccessfulUpload());
            PublishBookmarks();
            if (StatusPort > 0) {
                if (!IdHTTPServer1)
                    IdHTTPServer1 = std::make_unique<TStatusEndpoint>(AppVersion, &FMetrics);
                IdHTTPServer1->Start(StatusPort);
            }
        }
    } catch (const std::exception& e) {
        LogException(e, std::string(AreaEnable) + " while " + step);
        throw;
    }
    Log(9, "END", LT_EXIT, AreaEnable);
}

void TdlgConnectorLogic::Disable() {
    DatabaseReady = false;
    FClosing = true;
    FEnabled = false;
    if (IdHTTPServer1) IdHTTPServer1->Stop();
    // No run follows to retry a save that failed: what was delivered is
    // written now, or the next start would send those rows again and take
    // the last upload time back. A stop never arrives during a run (control
    // requests are not dispatched inside one).
    FProgress.SavePending();
}

bool TdlgConnectorLogic::StatusListenerActive() const {
    return IdHTTPServer1 && IdHTTPServer1->Active();
}

bool TdlgConnectorLogic::InitDatabase() {
    LogEnter(1, AreaInitDatabase);
    bool result = false;
    try {
        const TNoticedSessionGuard session;
        rpro::TOrluneConnection& connection = session.Connection();
        rpro::GetRProVersion(connection, FRProSchemaVersion, FRProBuildNumber);
        rpro::GetSbsAndStoreNo(connection, FSbsNo, FStoreNo);
        DatabaseReady = rpro::DoesLocalUPCExist(connection);
        result = true;
    } catch (const std::exception& e) {
        LogException(e, AreaInitDatabase);
    } catch (...) {
        LogError("Unknown exception", AreaInitDatabase);
    }
    LogExit(1, AreaInitDatabase);
    return result;
}

bool TdlgConnectorLogic::CancelRequested() const {
    return FAbort || FClosing || (FLoop != nullptr && FLoop->ControlPending());
}

// ------------------------------------------------------------ the timed run

void TdlgConnectorLogic::tmProcessTimer() {
    Log(9, "BEGIN", LT_ENTER, AreaProcessTimer);
    std::string step;
    try {
        step = "disabling timer";
        tmProcess.SetEnabled(false);
        tmIdle.SetEnabled(false);
        WaitWhile(FIdling);
        if (!FClosing) {
            FProcessing = true;
            const auto started = std::chrono::steady_clock::now();
            const auto seconds = [&started] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                    .count();
            };
            try {
                const bool ok = ProcessRun(step);
                FMetrics.RunFinished(ok, seconds());
            } catch (...) {
                FMetrics.RunFinished(false, seconds());
                // The step under way stays in the message written below.
                RearmAfterRun();
                throw;
            }
            step = "setting timer interval";
            RearmAfterRun();
        }
    } catch (const std::exception& e) {
        LogException(e, std::string(AreaProcessTimer) + " while " + step);
        throw;
    }
    Log(9, "END", LT_EXIT, AreaProcessTimer);
}

bool TdlgConnectorLogic::ProcessRun(std::string& AStep) {
    Log(1, "======Starting run========", LT_INFO, AreaProcessTimer);
    try {
        Log(1, "Version:  " + lblVersion, LT_INFO, AreaProcessTimer);
        Log(1, "Build:    " + lblBuild, LT_INFO, AreaProcessTimer);
        Log(1, "Loglevel: " + std::to_string(GetLogLevel()), LT_INFO);
    } catch (...) {
    }
    CheckLastSuccessfulRun();
    // A check that failed (the database gone, a probe that raised) counts
    // as a database not usable, whatever the previous check found: the run
    // is skipped with the warning rather than failing at the session.
    if (!InitDatabase()) DatabaseReady = false;
    if (!DatabaseReady) {
        Log(0, "Database could not be properly accessed; skipping this run...", LT_WARNING,
            AreaProcessTimer);
        // Progress of an earlier run that could not be saved then.
        FProgress.SavePending();
        return false;
    }
    bool ok = false;

    TOrluneCycleReport report;
    AStep = "getting session";
    {
        const TNoticedSessionGuard session;
        AStep = "running Orlune sync cycle";
        TCycleRun run;
        run.Area = AreaProcessTimer;
        run.SbsNo = FSbsNo;
        run.StoreNo = FStoreNo;
        run.Cancel = [this] { return CancelRequested(); };
        run.Metrics = &FMetrics;
        // What the cycle advanced is written before anything reloads the
        // configuration, also when the cycle raised part way.
        run.OnEnd = [this](const TOrluneCycleReport& AReport) {
            FProgress.Save(AReport);
            PublishBookmarks();
        };
        run.OnProgress = [this](const TOrluneCycleReport& AReport) {
            FProgress.SaveProgress(AReport);
            PublishBookmarks();
        };
        report = RunOneCycle(session, run);
        ok = !report.Failed();
    }
    // Outside the session: the alert may wait for the support service.
    NotifySetAside(report);
    Log(1, "======Run completed=======", LT_INFO, AreaProcessTimer);
    return ok;
}

void TdlgConnectorLogic::PublishBookmarks() {
    FMetrics.SetBookmark("customers", OrluneLastSyncCustomers);
    FMetrics.SetBookmark("locations", OrluneLastSyncLocations);
    FMetrics.SetBookmark("users", OrluneLastSyncUsers);
    FMetrics.SetBookmark("products", OrluneLastSyncProducts);
    FMetrics.SetBookmark("orders", OrluneLastSyncOrders);
    FMetrics.SetBookmark("refunds", OrluneLastSyncRefunds);
}

void TdlgConnectorLogic::RearmAfterRun() {
    try {
        SetTimerInterval();
    } catch (...) {
    }
    try {
        tmProcess.SetEnabled(true);
    } catch (...) {
    }
    if (!tmIdle.Enabled()) tmIdle.SetEnabled(true);
    FProcessing = false;
    if (!CancelRequested() && IdleCheckDue()) {
        try {
            tmIdleTimer();
        } catch (...) {
            // Logged by the idle check; the timers are on again.
        }
    }
}

bool TdlgConnectorLogic::IdleCheckDue() const {
    return std::chrono::steady_clock::now() - FLastIdleCheck >=
           std::chrono::milliseconds(tmIdle.Interval());
}

void TdlgConnectorLogic::CheckLastSuccessfulRun() {
    bool overdueSent = false;
    try {
        if (LastSuccessfulUpload > 0 &&
            core::DateTimeToUnixMs(core::Now()) - core::DateTimeToUnixMs(LastSuccessfulUpload) >
                OverdueUploadMs) {
            TSupportNotifier notifier(AppVersion);
            if (DatabaseReady) notifier.SetStoreIdentity(FSbsNo, FStoreNo);
            notifier.SetCancel([this] { return CancelRequested(); });
            notifier.Alert(
                SupportClientId, 1, AreaLastRun,
                "No successful uploads since " + core::FormatDashDateTime(LastSuccessfulUpload));
            overdueSent = true;
        }
    } catch (...) {
    }
    // One resource can stay stuck (its pass failing run after run) while the
    // others keep the last upload fresh: each is reported on its own, once a
    // day, and not in a run whose overdue alert already tells support that
    // nothing gets through. A stop request ends the alerts (an unreachable
    // support host would otherwise hold the stop for its time-outs once per
    // resource); the WARNING lines are still written.
    try {
        const auto now = std::chrono::steady_clock::now();
        for (const TStuckResource& stuck : StuckResources(core::Now())) {
            const std::string message = StuckResourceMessage(stuck);
            Log(0, message, LT_WARNING, AreaLastRun);
            if (overdueSent || CancelRequested()) continue;
            const auto last = FStuckAlerted.find(stuck.Resource);
            if (last != FStuckAlerted.end() && now - last->second < StuckAlertEvery) continue;
            FStuckAlerted[stuck.Resource] = now;
            TSupportNotifier notifier(AppVersion);
            if (DatabaseReady) notifier.SetStoreIdentity(FSbsNo, FStoreNo);
            notifier.SetCancel([this] { return CancelRequested(); });
            notifier.Alert(SupportClientId, 1, AreaLastRun, message);
        }
    } catch (...) {
    }
}

void TdlgConnectorLogic::NotifySetAside(const TOrluneCycleReport& AReport) {
    if (AReport.DryRun || AReport.RecordsSetAside() == 0) return;
    try {
        std::string counts;
        for (const auto& [resource, count] : AReport.SetAside) {
            if (count == 0) continue;
            if (!counts.empty()) counts += ", ";
            counts += resource + " " + std::to_string(count);
        }
        const std::string message = "Records set aside in this run: " + counts + " (see " +
                                    TRejectedRecords::FolderBeside(ConfigFilePath()) + ")";
        if (OnSetAside) OnSetAside(message);
        if (CancelRequested()) return;
        TSupportNotifier notifier(AppVersion);
        if (DatabaseReady) notifier.SetStoreIdentity(FSbsNo, FStoreNo);
        notifier.SetCancel([this] { return CancelRequested(); });
        notifier.Alert(SupportClientId, 1, AreaProcessTimer, message);
    } catch (...) {
    }
}

// ------------------------------------------------------------ the idle check

void TdlgConnectorLogic::tmIdleTimer() {
    tmIdle.SetEnabled(false);
    WaitWhile(FProcessing);
    if (!FClosing) {
        FLastIdleCheck = std::chrono::steady_clock::now();
        FIdling = true;
        try {
            bool scheduleChanged = false;
            try {
                LoadConfig(scheduleChanged);
            } catch (...) {
            }
            // The load gave every bookmark its stored value; a run's progress
            // that could not be saved yet must not be taken back.
            FProgress.Reapply();
            PublishBookmarks();
            IgnoreServedRunImmediate();
            // A changed schedule does not replace an immediate run that is
            // about to start (its end schedules from the new settings).
            const bool changed = scheduleChanged || CurrentScheduleSettings() != FScheduledFrom;
            if ((RunImmediate || (changed && !FImmediateScheduled)) && tmProcess.Enabled()) {
                if (RunImmediate) {
                    Log(1, "Run Immediate detected; calling SetTimerInterval", LT_INFO,
                        AreaIdleTimer);
                }
                tmProcess.SetEnabled(false);
                try {
                    SetTimerInterval();
                } catch (...) {
                    // The process timer runs on with the interval it had:
                    // left off, no run would ever start again.
                    tmProcess.SetEnabled(true);
                    try {
                        throw;
                    } catch (const std::exception& e) {
                        LogException(e,
                                     std::string(AreaIdleTimer) + " while setting timer interval");
                    } catch (...) {
                    }
                    throw;
                }
                tmProcess.SetEnabled(true);
            }
        } catch (...) {
            FIdling = false;
            tmIdle.SetEnabled(true);
            throw;
        }
        FIdling = false;
    }
    tmIdle.SetEnabled(true);
}
