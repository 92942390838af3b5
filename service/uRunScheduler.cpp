#include "service/uRunScheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/uOrluneConfig.h"
#include "logging/uBxLogging.h"
#include "notify/uBxNotifySupport.h"

namespace {

constexpr int64_t MsPerDay = 86400000;

// The short "scaninterval" last warned of; none while the interval is long
// enough.
std::optional<int> ShortIntervalWarned;
// Scheduling by configured times without any time has been warned of.
bool NoTimesWarned = false;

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

// Real milliseconds from one local time to a later one: across a change to
// or from daylight saving time this is an hour more or less than the
// difference of the two clock readings.
int64_t RealMsBetween(core::TDateTime fromLocal, core::TDateTime toLocal) {
    return core::DateTimeToUnixMs(core::LocalToUtc(toLocal)) -
           core::DateTimeToUnixMs(core::LocalToUtc(fromLocal));
}

// The local time AMs real milliseconds after a local time.
core::TDateTime LocalAfter(core::TDateTime local, int64_t AMs) {
    return core::UtcToLocal(core::IncMilliseconds(core::LocalToUtc(local), AMs));
}

// The timer interval for a wait in milliseconds (the timer counts 32 bits;
// a wait is never negative).
uint32_t TimerMs(int64_t ms) {
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
}

// Interval scheduling: the timer runs at ScanInterval; the sleep period
// moves the next run to its end.
void ScheduleByInterval(core::TDateTime now, uint32_t& AInterval, core::TDateTime& ANextRun) {
    Say(1, "Scheduling by interval");
    if (ScanInterval < 0)
        throw ERangeError("Range check error: scaninterval " + std::to_string(ScanInterval) +
                          " is negative");
    int64_t interval = ScanInterval;
    NoTimesWarned = false;
    if (interval >= MinScanIntervalMs) ShortIntervalWarned.reset();
    if (interval < MinScanIntervalMs && ShortIntervalWarned != ScanInterval) {
        // Said once for each value loaded: the schedule is computed again
        // after every run.
        ShortIntervalWarned = ScanInterval;
        Say(0,
            "scaninterval " + std::to_string(ScanInterval) + " ms is shorter than " +
                std::to_string(MinScanIntervalMs) + " ms; runs start every " +
                std::to_string(MinScanIntervalMs) + " ms",
            LT_WARNING);
    }
    if (interval < MinScanIntervalMs) {
        // A 0 ms timer never fires, and runs back to back would leave no
        // time for anything else: the shortest interval is one second.
        interval = MinScanIntervalMs;
    }
    AInterval = static_cast<uint32_t>(interval);
    ANextRun = LocalAfter(now, interval);

    const core::TDateTime timeOfNext = core::TimeOf(ANextRun);
    if (InSleepPeriod(timeOfNext, SleepBegin, SleepEnd)) {
        // The end of the sleep period: that day's, or the next day's when
        // the next run falls before midnight in a period that crosses it.
        core::TDateTime endDay = core::DateOf(ANextRun);
        if (TimeOfDayMs(timeOfNext) > SlotMs(SleepEnd)) endDay += 1;
        ANextRun = endDay + SleepEnd;
        AInterval = TimerMs(RealMsBetween(now, ANextRun));
        Say(1, "Next run will be after the configured sleep period, starting at " +
                   core::FormatUsDateTime(ANextRun));
    }
}

// Scheduling by the configured day times: the earliest time after now, this
// week or next.
void ScheduleByTimes(core::TDateTime now, uint32_t& AInterval, core::TDateTime& ANextRun) {
    Say(1, "Scheduling by configured times");
    const int thisDay = core::DayOfWeek(now);
    const core::TDateTime thisTime = core::TimeOf(now);

    double target = 0;
    bool found = FindTimeOnDay(thisDay, thisTime, thisDay, target);
    for (int day = thisDay + 1; !found && day <= 7; ++day)
        found = FindTimeOnDay(day, -1, day, target);
    for (int day = 1; !found && day <= thisDay; ++day)
        found = FindTimeOnDay(day, -1, 7 + day, target);

    ShortIntervalWarned.reset();
    NoTimesWarned = NoTimesWarned && !found;
    if (found) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "Calculating next interval: target=[%5.4f] thisday=[%d] thistime=[%5.4f]",
                      target, thisDay, thisTime);
        Say(9, line);
        const int64_t dayNumber = static_cast<int64_t>(std::floor(target));
        // The due time on whole milliseconds, so that no rounding noise of
        // the slot's day fraction drops one.
        ANextRun = core::DateOf(now) + static_cast<double>(dayNumber - thisDay) +
                   static_cast<double>(SlotMs(target - static_cast<double>(dayNumber))) /
                       core::MSecsPerDay;
        AInterval = TimerMs(RealMsBetween(now, ANextRun));
    } else {
        Say(9, "No times configured, setting next batch in 24 hours");
        if (!NoTimesWarned) {
            // The default scheduling: a user who set only "scaninterval"
            // would wait a day without a word.
            NoTimesWarned = true;
            Say(0, NoRunTimesText, LT_WARNING);
        }
        AInterval = static_cast<uint32_t>(MsPerDay);
        ANextRun = LocalAfter(now, MsPerDay);
    }
}

// A notification never raises: it never stops the scheduler.
void NotifyException(const std::exception& e, const std::string& appVersion) {
    TSupportNotifier(appVersion).Exc(SupportClientId, e, SchedulerArea);
}

}  // namespace

void ForgetScheduleWarnings() {
    ShortIntervalWarned.reset();
    NoTimesWarned = false;
}

namespace {

// "06:00", or "06:00:30" when the time has seconds.
std::string ClockText(core::TDateTime ATime) {
    const int64_t ms = SlotMs(core::TimeOf(ATime));
    const int64_t secs = (ms + 500) / 1000 % 86400;
    char text[16];
    if (secs % 60 == 0) {
        std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(secs / 3600),
                      static_cast<int>(secs / 60 % 60));
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(secs / 3600),
                      static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    }
    return text;
}

// "a", "a and b", "a, b and c".
std::string JoinAnd(const std::vector<std::string>& AItems) {
    std::string out;
    for (size_t i = 0; i < AItems.size(); ++i) {
        if (i > 0) out += i + 1 == AItems.size() ? " and " : ", ";
        out += AItems[i];
    }
    return out;
}

// "every 10 minutes", "every hour", "every 1500 ms".
std::string EveryText(int64_t AMs) {
    struct TUnit {
        int64_t Ms;
        const char* One;
        const char* Many;
    };
    static const TUnit units[] = {
        {3600000, "hour", "hours"}, {60000, "minute", "minutes"}, {1000, "second", "seconds"}};
    for (const TUnit& unit : units) {
        if (AMs % unit.Ms != 0) continue;
        const int64_t n = AMs / unit.Ms;
        return n == 1 ? std::string("every ") + unit.One
                      : "every " + std::to_string(n) + " " + unit.Many;
    }
    return "every " + std::to_string(AMs) + " ms";
}

}  // namespace

std::string ScheduleInWords() {
    if (ScanScheduling == 1) {
        // The weekdays from Monday, each with its sorted times.
        static const char* const names[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                             "Friday", "Saturday", "Sunday"};
        std::vector<std::vector<int64_t>> days(7);
        for (int d = 0; d < 7; ++d) {
            const int weekday = (d + 1) % 7;  // DayTimes: 0 = Sunday
            for (const core::TDateTime time : DayTimes[weekday]) {
                if (time < 0) continue;
                days[d].push_back(SlotMs(time) / 1000);
            }
            std::sort(days[d].begin(), days[d].end());
            days[d].erase(std::unique(days[d].begin(), days[d].end()), days[d].end());
        }
        std::vector<std::string> parts;
        std::vector<bool> said(7, false);
        for (int d = 0; d < 7; ++d) {
            if (said[d] || days[d].empty()) continue;
            std::vector<int> same;
            for (int e = d; e < 7; ++e)
                if (!said[e] && days[e] == days[d]) same.push_back(e);
            for (const int e : same) said[e] = true;
            std::vector<std::string> times;
            for (const int64_t secs : days[d])
                times.push_back(ClockText(static_cast<double>(secs) / 86400.0));
            std::string when;
            const bool run = same.back() - same.front() + 1 == static_cast<int>(same.size());
            if (same.size() == 7) {
                when = "every day";
            } else if (run && same.size() >= 3) {
                when = std::string(names[same.front()]) + " to " + names[same.back()];
            } else {
                std::vector<std::string> dayNames;
                for (const int e : same) dayNames.emplace_back(names[e]);
                when = JoinAnd(dayNames);
            }
            parts.push_back("at " + JoinAnd(times) + ", " + when);
        }
        if (parts.empty()) return "once every 24 hours (" + std::string(NoRunTimesText) + ")";
        std::string out;
        for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
        return out;
    }
    std::string out;
    if (ScanScheduling != 0) {
        out = "scanscheduling=" + std::to_string(ScanScheduling) +
              " is neither 0 nor 1, so by interval: ";
    }
    if (ScanInterval < 0)
        return out + "none: scaninterval " + std::to_string(ScanInterval) +
               " is negative, the timer keeps its interval";
    out += EveryText(std::max<int64_t>(ScanInterval, MinScanIntervalMs));
    if (ScanInterval < MinScanIntervalMs)
        out += " (scaninterval " + std::to_string(ScanInterval) + " ms is below the shortest)";
    // A sleep period shorter than a minute (the default is one second) is
    // not worth a word.
    const int64_t begin = SlotMs(SleepBegin), end = SlotMs(SleepEnd);
    const int64_t span = begin <= end ? end - begin : MsPerDay - begin + end;
    if (span >= 60000)
        out += ", not between " + ClockText(SleepBegin) + " and " + ClockText(SleepEnd);
    return out;
}

TScheduleSettings CurrentScheduleSettings() {
    TScheduleSettings s;
    s.ScanScheduling = ScanScheduling;
    s.ScanInterval = ScanInterval;
    s.SleepBegin = SleepBegin;
    s.SleepEnd = SleepEnd;
    for (int d = 0; d < 7; ++d)
        for (int slot = 0; slot < 6; ++slot) s.DayTimes[d][slot] = DayTimes[d][slot];
    return s;
}

bool InSleepPeriod(core::TDateTime ATimeOfDay, core::TDateTime ABegin, core::TDateTime AEnd) {
    const int64_t t = TimeOfDayMs(ATimeOfDay);
    const int64_t begin = SlotMs(ABegin);
    const int64_t end = SlotMs(AEnd);
    if (begin < end) return t > begin && t < end;
    if (begin > end) return t > begin || t < end;  // across midnight
    return false;
}

bool FindTimeOnDay(int ADay, core::TDateTime AFloor, int ADayNumber, double& ATarget) {
    if (ADay < 1 || ADay > 7) return false;
    // Whole seconds; -1 lets a time of 00:00:00 qualify.
    const int64_t floorSecs = AFloor < 0 ? -1 : TimeOfDayMs(AFloor) / 1000;
    bool found = false;
    core::TDateTime earliest = 0;
    for (int slot = 0; slot < 6; ++slot) {
        const core::TDateTime time = DayTimes[ADay - 1][slot];
        if (time < 0) continue;  // unset
        if (SlotMs(time) / 1000 > floorSecs && (!found || time < earliest)) {
            earliest = time;
            found = true;
        }
    }
    if (found) ATarget = ADayNumber + earliest;
    return found;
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
            // Only the request is cleared in the file as it is now: every
            // other key stays as stored, whoever wrote it.
            SaveConfigValues({{"runimmediate", "0"}});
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
