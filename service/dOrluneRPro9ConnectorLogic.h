// The connector logic module: owns the process and idle timers and the status
// listener, brings the connector up (InitService, Enable with the Oracle
// settle pause, the database check and the configuration wait) and down
// (Disable), and runs the timed run and the idle check on its timers.
// Created by the service host, in service and console mode alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/DateTime.h"
#include "platform/EventLoop.h"
#include "platform/PathStyle.h"
#include "service/uCycleProgress.h"
#include "service/uRunScheduler.h"
#include "sync/uOrluneMetrics.h"

struct TOrluneCycleReport;

class TStatusEndpoint;

// The database answered the last check (see Enable and InitDatabase). The
// timed run proceeds only while it is true.
extern bool DatabaseReady;
// The executable's file version, four dot-separated numbers ("2.0.0.79").
extern std::string AppVersion;
// The product version cut to its first two numbers (see ShortVersionLabel).
extern std::string AppShortVersion;

// The names of the connector's programs as they are on disk, and the name
// its log files carry.
inline constexpr const char* ServiceExeName = "OrluneRPro9Service" ORLUNE_EXE_SUFFIX;
inline constexpr const char* ConfiguratorExeName = "OrluneRPro9Configurator" ORLUNE_EXE_SUFFIX;
inline constexpr const char* ServiceModuleName = "OrluneRPro9Service";
// The registry key InitService reads "ServiceDirectory" from in service mode.
inline constexpr const char* LogicRegistryKey = "SOFTWARE\\Orlune\\dlgConnectorLogic";

// The short version label: a text longer than 6 characters is cut before its
// second "." unless that "." is its last character ("2.0.0.0" -> "2.0");
// anything else is returned unchanged.
std::string ShortVersionLabel(const std::string& AVersion);

// Seconds of the settle pause for a machine up AUptimeMs milliseconds: the
// uptime is taken modulo 4294967295 as an unsigned 32-bit count; below
// 180000 ms the rest up to 180000 in whole seconds (truncated), else 0; a
// result above 180 is 0.
uint32_t OracleSettleSeconds(uint64_t AUptimeMs);

class TdlgConnectorLogic {
  public:
    // Runs FormCreate: version labels, InitService, "Service started.".
    // InitService failures are logged there and raised from here.
    TdlgConnectorLogic();
    ~TdlgConnectorLogic();
    TdlgConnectorLogic(const TdlgConnectorLogic&) = delete;
    TdlgConnectorLogic& operator=(const TdlgConnectorLogic&) = delete;

    // Directories (registry, service mode only), configuration, logging, the
    // configuration dump and the first schedule. Logs a failure with the step
    // under way and raises it again.
    void InitService();
    // Brings the logic up: the settle pause and the first database check
    // (while the database is not ready), the configuration wait, the start-up
    // notifications, the timers and the status listener. Returns early, with
    // the logic not enabled, when a stop request arrives on the calling
    // thread's event loop: the pauses and the configuration wait end at once
    // and the closing flag is set. Failures are logged and raised again.
    void Enable();
    // Closing: clears DatabaseReady and the enabled flag, sets the closing
    // flag (timer events then do no work), stops the status listener and
    // tries once more to save a run's progress still waiting.
    void Disable();
    // The probes of the database under one session. True when they ran
    // without an exception; never raises.
    bool InitDatabase();
    // The cancel query of the sync cycle: FAbort or FClosing, or a stop
    // request waiting on the logic thread's event loop.
    bool CancelRequested() const;
    void StopEvent() { FAbort = true; }
    // Delegates to the run scheduler and arms tmProcess with the result; an
    // uncomputable schedule keeps the interval as it was. Records the
    // schedule settings it was called with. A run-immediate
    // request whose clearing could not be saved still gets its run: the
    // failure is logged as one ERROR line (support has been told by the
    // scheduler) and the stored request is ignored from then on (see
    // IgnoreServedRunImmediate). Any other failure is raised again.
    void SetTimerInterval();

    // The event of tmProcess: one timed run (the overdue alert, the database
    // check, one sync cycle under the session, saving what it advanced),
    // then the next run scheduled and both timers on again, on every path.
    // An exception is logged with the step under way and raised again.
    void tmProcessTimer();
    // The event of tmIdle: reloads the configuration (keeping a run's
    // progress that still waits to be saved) and reschedules when the
    // schedule differs from the one the process timer was set from or an
    // immediate run was asked for.
    void tmIdleTimer();
    // Sends the "No successful uploads since ..." alert once the last
    // successful upload is more than two days old, and the alert of each
    // stuck resource at most once a day and only in a run without the
    // first alert. Never raises.
    void CheckLastSuccessfulRun();
    // One support alert for a live run that set records aside, counting
    // them per resource; the same summary goes to OnSetAside first.
    void NotifySetAside(const TOrluneCycleReport& AReport);
    // Receives the summary of a live run that set records aside ("Records
    // set aside in this run: customers 2 (see ...)"); the service hands it to
    // the system's event log. Empty for none; must not raise.
    std::function<void(const std::string& ASummary)> OnSetAside;
    // The last cycle's progress not yet written to the configuration file.
    const TCycleProgress& Progress() const { return FProgress; }
    // What the runs delivered, for monitoring (answered by the status
    // listener on "/metrics").
    const TOrluneMetrics& Metrics() const { return FMetrics; }

    // The components.
    platform::Timer tmProcess{60000, false};
    platform::Timer tmIdle{5000, false};
    std::string lblVersion = "Version: %s";
    std::string lblBuild = "Build: %s";

    // The run state (read and written by the timed run).
    int32_t FSbsNo = 0;
    int32_t FStoreNo = 0;
    bool FProcessing = false;
    bool FClosing = false;
    bool FIdling = false;
    core::TDateTime FNextRun = 0;
    int32_t FRowsToProcess = 0;
    int32_t FCurrentRow = 0;
    bool FAbort = false;
    std::string FTitle;
    std::string FCommand;
    std::string FRProSchemaVersion;
    std::string FRProBuildNumber;
    bool FEnabled = false;

    bool StatusListenerActive() const;

  private:
    void FormCreate();
    // The settle pause of a freshly booted machine (a step of Enable).
    void OracleSettlePause(std::string& AStep);
    // Sleeps AMs unless a stop request is waiting; when one is, sets the
    // closing flag at once.
    void PauseUnlessStopping(uint32_t AMs);

    // After a configuration load: a stored run-immediate request that was
    // served but could not be cleared in the file is not a new one. It is
    // ignored, and its clearing tried again, until the file takes it (or
    // the stored flag is found cleared), so that one request never starts a
    // run and a support notification at every idle check.
    void IgnoreServedRunImmediate();

    // The body of a timed run once the timers are off (steps under way go
    // into AStep for the error message). True when the cycle ran without a
    // failure; false when it was skipped or a batch or query failed.
    bool ProcessRun(std::string& AStep);
    // The metrics take the bookmarks as the settings now hold them.
    void PublishBookmarks();
    // The end of every run: the next schedule, both timers on again, and
    // the idle check when it is due. Runs that come faster than the idle
    // timer's period restart its count each time; without this the file
    // would never be read again.
    void RearmAfterRun();
    // The idle timer's period has passed since the last idle check began.
    bool IdleCheckDue() const;

    platform::EventLoop* FLoop = nullptr;  // the loop of the creating thread
    TCycleProgress FProgress;
    // Declared before the status listener, which reads it until it stops.
    TOrluneMetrics FMetrics;
    // The stored run-immediate request has been served, but the file still
    // holds it.
    bool FRunImmediateUncleared = false;
    // The schedule settings the process timer was last set from: a load
    // that leaves different ones reschedules, whatever it reports.
    TScheduleSettings FScheduledFrom;
    // The process timer holds the one-second wait of a run-immediate
    // request (until the next schedule replaces it).
    bool FImmediateScheduled = false;
    // When each stuck resource was last alerted.
    std::map<std::string, std::chrono::steady_clock::time_point> FStuckAlerted;
    // When the last idle check began.
    std::chrono::steady_clock::time_point FLastIdleCheck = std::chrono::steady_clock::now();
    std::unique_ptr<TStatusEndpoint> IdHTTPServer1;
};

// The one logic module of the process (not owned here), or nullptr.
extern TdlgConnectorLogic* dlgConnectorLogic;
