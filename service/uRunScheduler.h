// Decides when the next timed run starts: by a fixed interval moved past the
// nightly sleep period, or by up to six configured times per weekday, with
// the one-shot run-immediate request. Called by the connector logic module
// at creation, from the idle check and at the end of every run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/DateTime.h"
#include "core/Errors.h"

// Area of every line the scheduler logs and of its support notification.
inline constexpr const char* SchedulerArea = "Connector.SetTimerInterval";

// Raised inside the scheduler for a schedule that cannot be computed (a
// negative "scaninterval"); SetTimerInterval handles it itself.
using TSchedulerExceptionBase = core::Exception;
ORLUNE_DECLARE_EXCEPTION(ERangeError, TSchedulerExceptionBase);

// What the scheduler hands back to the logic module.
enum class TScheduleResult {
    srScheduled,  // AInterval, ANextRun and ATitle hold the new schedule
    srUnchanged,  // the schedule could not be computed (negative "scaninterval"):
                  // logged and notified; all three outputs keep their values and
                  // the process timer should be re-armed as it was
};

// The shortest interval between runs; a shorter "scaninterval" (0 included)
// is taken as this, with a WARNING line once for each value loaded.
inline constexpr int MinScanIntervalMs = 1000;

// The level-0 WARNING of scheduling by configured times without any time
// configured, written once until times are configured or the scheduling
// changes.
inline constexpr const char* NoRunTimesText =
    "no run times configured: the connector runs once every 24 hours; set scanscheduling=0 to "
    "run every scaninterval";

// The loaded schedule in words, as "-check" shows it: "every 10 minutes,
// not between 23:00 and 05:00", "at 06:00 and 18:00, Monday to Friday".
std::string ScheduleInWords();

// Forgets which schedule warnings were written, so that the next schedule
// writes them again. For tests.
void ForgetScheduleWarnings();

// The settings a schedule is computed from, to tell whether a load changed
// the schedule the process timer was set from.
struct TScheduleSettings {
    int ScanScheduling = 0;
    int ScanInterval = 0;
    core::TDateTime SleepBegin = 0;
    core::TDateTime SleepEnd = 0;
    std::array<std::array<core::TDateTime, 6>, 7> DayTimes{};
    bool operator==(const TScheduleSettings&) const = default;
};
// The schedule settings as loaded now.
TScheduleSettings CurrentScheduleSettings();

// Whether a time of day falls inside the sleep period from ABegin to AEnd
// (both ends excluded, in whole milliseconds). A period whose beginning is
// after its end covers the beginning to midnight and midnight to the end;
// one whose ends are equal covers nothing.
bool InSleepPeriod(core::TDateTime ATimeOfDay, core::TDateTime ABegin, core::TDateTime AEnd);

// Computes the next run from the loaded schedule settings and core::Now().
// Waits are real time between now and the local due time, so that a change
// to or from daylight saving time moves neither a configured time nor the
// end of the sleep period.
// AInterval: in, the process timer's current interval; out, the new one (ms).
// ANextRun, ATitle: out, the due time and the status line ("Idle.  Next run
// will start at ..."). Consumes a run-immediate request (clears it and saves
// the configuration).
// AAppVersion: the version text sent with a support notification.
// Any other failure (a failed save of the configuration) is sent as a
// support notification and raised again; the outputs then hold what was set
// before the failure (a run-immediate request has already set 1000 ms).
TScheduleResult SetTimerInterval(uint32_t& AInterval, core::TDateTime& ANextRun,
                                 std::string& ATitle, const std::string& AAppVersion);

// The earliest configured time of weekday ADay (1 Sunday .. 7 Saturday)
// that is later than AFloor in whole seconds, or any time of the day (00:00
// included) when AFloor is negative; ATarget := ADayNumber + that time.
// False when no slot qualifies.
bool FindTimeOnDay(int ADay, core::TDateTime AFloor, int ADayNumber, double& ATarget);
