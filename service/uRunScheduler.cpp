#include "service/uRunScheduler.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "config/uOrluneConfig.h"
#include "logging/uBxLogging.h"
#include "notify/uBxNotifySupport.h"

namespace {

constexpr int64_t MsPerDay = 86400000;

void Say(int level, const std::string& msg, const char* type = LT_INFO) {
    Log(level, msg, type, SchedulerArea);
}

// A time of day in whole milliseconds, rounded so that day fractions that
// carry floating-point noise land on the millisecond that was meant.
int64_t TimeOfDayMs(core::TDateTime value) {
    return static_cast<int64_t>(std::llround(core::TimeOf(value) * core::MSecsPerDay));
}

int64_t SlotMs(core::TDateTime slot) {
    return static_cast<int64_t>(std::llround(slot * core::MSecsPerDay));
}

// Interval scheduling: the timer runs at ScanInterval; the Oracle delay
// (once per configuration load) and the sleep period move the next run.
void ScheduleByInterval(core::TDateTime now, uint32_t& AInterval, core::TDateTime& ANextRun) {
    Say(1, "Scheduling by interval");
    if (ScanInterval < 0)
        throw ERangeError("Range check error: scaninterval " + std::to_string(ScanInterval) +
                          " is negative");
    AInterval = static_cast<uint32_t>(ScanInterval);

    if (DbConnectDelay > 0)
        Say(1,
            "Factoring in Oracle delay of " + std::to_string(DbConnectDelay / 1000) + " seconds");
    int64_t delay = DbConnectDelay;
    DbConnectDelay = 0;
    if (delay < ScanInterval) delay = ScanInterval;

    ANextRun = core::IncMilliseconds(now, delay);

    const core::TDateTime timeOfNext = core::TimeOf(ANextRun);
    if (timeOfNext > SleepBegin && timeOfNext < SleepEnd) {
        ANextRun = core::DateOf(ANextRun) + SleepEnd;
        AInterval = static_cast<uint32_t>(core::MillisecondsBetween(now, ANextRun));
        Say(1, "Next run will be after the configured sleep period, starting at " +
                   core::FormatUsDateTime(ANextRun));
    }
}

// Scheduling by the configured day times: the first slot after now, this
// week or next.
void ScheduleByTimes(core::TDateTime now, uint32_t& AInterval, core::TDateTime& ANextRun) {
    Say(1, "Scheduling by configured times");
    const int thisDay = core::DayOfWeek(now);
    const core::TDateTime thisTime = core::TimeOf(now);

    double target = 0;
    bool found = FindTimeOnDay(thisDay, thisTime, thisDay, target);
    for (int day = thisDay + 1; !found && day <= 7; ++day)
        found = FindTimeOnDay(day, 0, day, target);
    for (int day = 1; !found && day <= thisDay; ++day)
        found = FindTimeOnDay(day, 0, 7 + day, target);

    if (found) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "Calculating next interval: target=[%5.4f] thisday=[%d] thistime=[%5.4f]",
                      target, thisDay, thisTime);
        Say(9, line);
        // (target - thisday - thistime) days in whole milliseconds, computed
        // on whole milliseconds so that no rounding noise drops one.
        const int64_t dayNumber = static_cast<int64_t>(std::floor(target));
        const int64_t ms =
            (dayNumber - thisDay) * MsPerDay + SlotMs(target - dayNumber) - TimeOfDayMs(now);
        AInterval = static_cast<uint32_t>(ms);
        ANextRun = core::DateOf(now) + (target - thisDay);
    } else {
        Say(9, "No times configured, setting next batch in 24 hours");
        AInterval = static_cast<uint32_t>(MsPerDay);
        ANextRun = now + 1.0;
    }
}

void NotifyException(const std::exception& e, const std::string& appVersion) {
    try {
        TSupportNotifier notifier(appVersion);
        notifier.Exc(SupportClientId, e, SchedulerArea);
    } catch (...) {
        // A notification never stops the scheduler.
    }
}

}  // namespace

bool FindTimeOnDay(int ADay, core::TDateTime AFloor, int ADayNumber, double& ATarget) {
    if (ADay < 1 || ADay > 7) return false;
    const int64_t floorSecs = TimeOfDayMs(AFloor) / 1000;
    for (int slot = 0; slot < 6; ++slot) {
        const core::TDateTime time = DayTimes[ADay - 1][slot];
        if (time < 0) continue;  // unset
        if (SlotMs(time) / 1000 > floorSecs) {
            ATarget = ADayNumber + time;
            return true;
        }
    }
    return false;
}

TScheduleResult SetTimerInterval(uint32_t& AInterval, core::TDateTime& ANextRun,
                                 std::string& ATitle, const std::string& AAppVersion) {
    Say(9, "BEGIN", LT_ENTER);
    Say(2, "Calculating next start time");
    try {
        const core::TDateTime now = core::Now();
        if (RunImmediate) {
            Say(1, "Run Immediate detected; setting run time to Now");
            ANextRun = now;
            AInterval = 1000;
            RunImmediate = false;
            SaveConfig();
        } else {
            switch (ScanScheduling) {
                case 0:
                    ScheduleByInterval(now, AInterval, ANextRun);
                    break;
                case 1:
                    ScheduleByTimes(now, AInterval, ANextRun);
                    break;
                default:
                    Say(1, "Schedule type is invalid!  Switching to schedule by interval...");
                    ScheduleByInterval(now, AInterval, ANextRun);
                    break;
            }
        }
        ATitle = "Idle.  Next run will start at " + core::FormatUsDateTime(ANextRun) +
                 ", timer set to " + std::to_string(AInterval / 1000) + " seconds";
        Say(1, ATitle);
    } catch (const ERangeError& e) {
        // The schedule cannot be computed from these settings: say so, tell
        // support, and leave the timer as it was so that runs go on.
        LogException(e, SchedulerArea);
        NotifyException(e, AAppVersion);
        Say(0,
            "Schedule could not be computed; the process timer keeps its interval of " +
                std::to_string(AInterval / 1000) + " seconds",
            LT_WARNING);
        return TScheduleResult::srUnchanged;
    } catch (const std::exception& e) {
        NotifyException(e, AAppVersion);
        throw;
    }
    Say(9, "END", LT_EXIT);
    return TScheduleResult::srScheduled;
}
