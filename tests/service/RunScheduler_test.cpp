// The run scheduler driven by a set clock: interval scheduling with the
// shortest interval and the sleep period (also across midnight), scheduling
// by configured day times, waits across daylight-saving changes,
// run-immediate, and the schedules that cannot be computed.
#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "service/uRunScheduler.h"
#include "tests/notify/NotifyTestSupport.h"

using core::EncodeDateTime;
using core::EncodeTime;
using core::TDateTime;
using testsupport::LogCapture;

namespace {

// Prefix of the scheduler's log lines. `Lines` puts it in front of the fragments, so a count only
// takes lines that carry this area and every fragment given.
constexpr const char* Area = "|Connector.SetTimerInterval";

// 2024-01-01 is a Monday.
TDateTime Mon(int h, int n, int s = 0, int ms = 0) {
    // Fixed Monday, 1 January 2024, at the given time; the day-time cases count their weekdays
    // from it.
    return EncodeDateTime(2024, 1, 1, h, n, s, ms);
}
// A day of January 2024. At(6, …) is Saturday, At(7, …) Sunday and At(8, …) the next Monday.
TDateTime At(int day, int h, int n, int s = 0) {
    return EncodeDateTime(2024, 1, day, h, n, s, 0);
}
// A time of day alone, with no date part. It is the form the `DayTimes` slots and the sleep bounds
// are set in.
TDateTime T(int h, int n) {
    return EncodeTime(h, n, 0, 0);
}

// Sunday is 1, so `DayTimes` rows are indexed by weekday minus one, while `FindTimeOnDay` takes
// the weekday itself. The member is `Monday` because `Mon` names the helper above.
enum Weekday { Sun = 1, Monday, Tue, Wed, Thu, Fri, Sat };

class SchedulerTest : public ::testing::Test {
  protected:
    // Every test starts from defaults, after `InitConfig`; the day-time cases below rely on the
    // default scheduling type being by configured times.
    void SetUp() override {
        LogCapture::Instance();
        ResetConfigDefaults();
        InitConfig();
        ForgetScheduleWarnings();
        // Notifications go to a local port where nobody listens.
        SupportHost = "127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort());
        // Log counts in a test take only what is logged after this mark.
        LogCapture::Instance().Mark();
    }
    void TearDown() override {
        std::error_code ec;
        // The run-immediate test writes the file. The `error_code` overload keeps a missing file
        // from throwing.
        std::filesystem::remove_all(ConfigFilePath(), ec);
        ResetConfigDefaults();
    }
    int Lines(std::vector<std::string> fragments) {
        fragments.insert(fragments.begin(), Area);
        return LogCapture::Instance().Count(fragments);
    }
};

// `logged` fragments must each match exactly one line; `notLogged` fragments must match none.
struct Case {
    const char* name;
    TDateTime now;
    std::function<void()> settings;
    uint32_t interval;
    TDateTime nextRun;
    std::vector<std::string> logged;     // lines expected once each
    std::vector<std::string> notLogged;  // fragments that must not appear
};

TEST_F(SchedulerTest, ComputesIntervalAndNextRun) {
    const std::vector<Case> cases = {
        {"interval, the default Oracle delay is no part of the schedule",
         Mon(9, 30),
         [] { ScanScheduling = 0; },
         600000,
         Mon(9, 40),
         {"| Scheduling by interval",
          "| Idle.  Next run will start at 01/01/2024 09:40:00, timer set to 600 seconds"},
         {"sleep period", "Oracle delay", " WARNING "}},
        {"interval, a long Oracle delay moves nothing",
         Mon(9, 30),
         [] {
             // No `ScanInterval` is set, so the default of 600000 ms gives 09:40. A 900-second
             // delay leaves that untouched.
             ScanScheduling = 0;
             DbConnectDelay = 900;
         },
         600000,
         Mon(9, 40),
         {"| Idle.  Next run will start at 01/01/2024 09:40:00, timer set to 600 seconds"},
         {"Oracle delay"}},
        {"interval 0 runs every second",
         Mon(9, 30),
         [] {
             // Anything below 1000 ms is raised to 1000 ms with a warning, so the next run is
             // 09:30:01.
             ScanScheduling = 0;
             ScanInterval = 0;
         },
         1000,
         Mon(9, 30, 1),
         {"| scaninterval 0 ms is shorter than 1000 ms; runs start every 1000 ms",
          "timer set to 1 seconds"},
         {}},
        {"interval under a second runs every second",
         Mon(9, 30),
         [] {
             ScanScheduling = 0;
             ScanInterval = 999;
         },
         1000,
         Mon(9, 30, 1),
         {"| scaninterval 999 ms is shorter than 1000 ms; runs start every 1000 ms"},
         {}},
        {"interval of one second is taken as it is",
         Mon(9, 30),
         [] {
             // Exactly 1000 ms is the floor itself: no warning is logged.
             ScanScheduling = 0;
             ScanInterval = 1000;
         },
         1000,
         Mon(9, 30, 1),
         {},
         {" WARNING "}},
        {"interval, no delay",
         Mon(9, 30),
         [] {
             ScanScheduling = 0;
             DbConnectDelay = 0;
             ScanInterval = 60000;
         },
         60000,
         Mon(9, 31),
         {"timer set to 60 seconds"},
         {"Oracle delay"}},
        {"interval landing in the sleep period waits for its end",
         Mon(0, 55),
         [] {
             // 00:55 plus 10 minutes lands at 01:05, inside 01:00–05:00, so the run waits for
             // 05:00: 4 h 05 min, which is 245 min or 14700 s.
             ScanScheduling = 0;
             DbConnectDelay = 0;
             SleepBegin = T(1, 0);
             SleepEnd = T(5, 0);
         },
         (4 * 60 + 5) * 60000u,
         Mon(5, 0),
         {"| Next run will be after the configured sleep period, starting at 01/01/2024 05:00:00",
          "timer set to 14700 seconds"},
         {}},
        {"interval ending exactly at the sleep start is not moved",
         Mon(0, 50),
         [] {
             // 00:50 plus 10 minutes is exactly 01:00. A run at the sleep start counts as outside
             // the period.
             ScanScheduling = 0;
             DbConnectDelay = 0;
             SleepBegin = T(1, 0);
             SleepEnd = T(5, 0);
         },
         600000,
         Mon(1, 0),
         {},
         {"sleep period"}},
        {"sleep period across midnight, next run after midnight",
         Mon(23, 55),
         [] {
             // 23:55 plus 10 minutes is 00:05 on 2 January, inside the period that wraps midnight,
             // so the run waits until 06:00 that day: 6 h 05 min.
             ScanScheduling = 0;
             SleepBegin = T(22, 0);
             SleepEnd = T(6, 0);
         },
         (6 * 60 + 5) * 60000u,
         At(2, 6, 0),
         {"| Next run will be after the configured sleep period, starting at 01/02/2024 06:00:00"},
         {}},
        {"sleep period across midnight, next run before midnight",
         Mon(21, 55),
         [] {
             // 21:55 plus 10 minutes is 22:05, already asleep. The run waits for 06:00 the next
             // morning: 8 h 05 min.
             ScanScheduling = 0;
             SleepBegin = T(22, 0);
             SleepEnd = T(6, 0);
         },
         (8 * 60 + 5) * 60000u,
         At(2, 6, 0),
         {"| Next run will be after the configured sleep period, starting at 01/02/2024 06:00:00"},
         {}},
        {"sleep period across midnight, next run before it",
         Mon(21, 45),
         [] {
             ScanScheduling = 0;
             SleepBegin = T(22, 0);
             SleepEnd = T(6, 0);
         },
         600000,
         Mon(21, 55),
         {},
         {"sleep period"}},
        {"sleep period across midnight, next run at its end",
         Mon(5, 50),
         [] {
             // 05:50 plus 10 minutes is 06:00, the sleep end itself, which is not inside the
             // period.
             ScanScheduling = 0;
             SleepBegin = T(22, 0);
             SleepEnd = T(6, 0);
         },
         600000,
         Mon(6, 0),
         {},
         {"sleep period"}},
        {"invalid scheduling type falls back to the interval",
         Mon(9, 30),
         [] {
             // Any type other than the known ones falls back to interval scheduling; 0 is the
             // interval type.
             ScanScheduling = 5;
             DbConnectDelay = 0;
         },
         600000,
         Mon(9, 40),
         {"| Schedule type is invalid!  Switching to schedule by interval...",
          "| Scheduling by interval"},
         {}},
        {"Monday 09:30 with slots 08:00 and 12:00",
         Mon(9, 30),
         [] {
             // Monday is day 2, so the 12:00 slot is target 2 + 0.5 = 2.5000, and 09:30 is
             // thistime 9.5/24 = 0.3958. The wait is 150 min. A week ahead, the target passes 7:
             // Saturday 23:00 to Monday 08:00 is 9 + 8/24 = 9.3333.
             DayTimes[Monday - 1][0] = T(8, 0);
             DayTimes[Monday - 1][1] = T(12, 0);
         },
         150 * 60000u,
         Mon(12, 0),
         {"| Scheduling by configured times",
          "| Calculating next interval: target=[2.5000] thisday=[2] thistime=[0.3958]",
          "| Idle.  Next run will start at 01/01/2024 12:00:00, timer set to 9000 seconds"},
         {}},
        {"Saturday 23:00 to Monday 08:00 passes Sunday",
         At(6, 23, 0),
         [] { DayTimes[Monday - 1][0] = T(8, 0); },
         33 * 3600000u,
         At(8, 8, 0),
         {"target=[9.3333] thisday=[7] thistime=[0.9583]"},
         {}},
        {"no times on any day: 24 hours",
         At(4, 15, 20),
         [] {},
         86400000u,
         At(5, 15, 20),
         {"| No times configured, setting next batch in 24 hours", "timer set to 86400 seconds"},
         {"Calculating next interval"}},
        {"a slot equal to the current second is not taken",
         Mon(12, 0),
         [] {
             // A slot at the current second is skipped, so 15:00 is next, 3 h away.
             DayTimes[Monday - 1][0] = T(12, 0);
             DayTimes[Monday - 1][1] = T(15, 0);
         },
         3 * 3600000u,
         Mon(15, 0),
         {},
         {}},
        {"nor within that second",
         Mon(12, 0, 0, 500),
         [] {
             // At 12:00:00.500 the 12:00 slot is still skipped. The wait keeps the milliseconds: 3
             // h minus 500 ms.
             DayTimes[Monday - 1][0] = T(12, 0);
             DayTimes[Monday - 1][1] = T(15, 0);
         },
         3 * 3600000u - 500,
         Mon(15, 0),
         {},
         {}},
        {"a slot one second ahead is taken",
         Mon(11, 59, 59),
         [] { DayTimes[Monday - 1][0] = T(12, 0); },
         1000,
         Mon(12, 0),
         {},
         {}},
        {"slots out of order: the earliest qualifying time wins",
         Mon(9, 30),
         [] {
             // The slots are not assumed sorted. Slot 0 holds 12:00, but 10:00 in slot 1 is
             // earlier and wins.
             DayTimes[Monday - 1][0] = T(12, 0);
             DayTimes[Monday - 1][1] = T(10, 0);
         },
         30 * 60000u,
         Mon(10, 0),
         {},
         {}},
        {"slots out of order on a later day: the earliest wins",
         Mon(13, 0),
         [] {
             // Tuesday's slots sit at indices 0, 3 and 5. The earliest, 07:30, is 18 h 30 min
             // after Monday 13:00.
             DayTimes[Tue - 1][0] = T(18, 0);
             DayTimes[Tue - 1][3] = T(7, 30);
             DayTimes[Tue - 1][5] = T(12, 0);
         },
         (18 * 60 + 30) * 60000u,
         At(2, 7, 30),
         {},
         {}},
        {"the sixth slot alone",
         Mon(9, 30),
         [] { DayTimes[Monday - 1][5] = T(14, 0); },
         270 * 60000u,
         Mon(14, 0),
         {},
         {}},
        {"only an earlier time today: same day next week",
         Mon(13, 0),
         [] { DayTimes[Monday - 1][2] = T(8, 0); },
         (7 * 24 - 5) * 3600000u,
         At(8, 8, 0),
         {"thisday=[2]"},
         {}},
        {"a slot at midnight qualifies",
         At(6, 23, 0),
         [] {
             // From Saturday 23:00, Sunday's 00:00 qualifies and beats 00:01. Its target is day 8
             // exactly, 60 min away.
             DayTimes[Sun - 1][0] = T(0, 1);
             DayTimes[Sun - 1][1] = T(0, 0);
         },
         60 * 60000u,
         At(7, 0, 0),
         {"target=[8.0000]"},
         {}},
        {"a slot at midnight next week, the only one",
         Mon(0, 0, 0, 500),
         [] { DayTimes[Monday - 1][4] = T(0, 0); },
         7 * 86400000u - 500,
         At(8, 0, 0),
         {},
         {}},
        {"later in the week",
         Mon(9, 30),
         [] { DayTimes[Thu - 1][3] = T(18, 45); },
         (3 * 24 * 60 + 9 * 60 + 15) * 60000u,
         At(4, 18, 45),
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetConfigDefaults();
        InitConfig();
        // Settings go on after the reset, so each case starts from defaults plus only its own
        // changes.
        c.settings();
        LogCapture::Instance().Mark();
        // The scheduler reads this fixed time as now until the clock leaves scope at the end of
        // the iteration.
        core::ScopedClock clock(c.now);

        // 60000 is a starting value that each case's expected interval must replace.
        uint32_t interval = 60000;
        TDateTime nextRun = 0;
        std::string title;
        EXPECT_EQ(SetTimerInterval(interval, nextRun, title, "2.0.0.79"),
                  TScheduleResult::srScheduled);
        EXPECT_EQ(interval, c.interval);
        // Compared as formatted stamps, so differences below the stamp's resolution do not fail a
        // case.
        EXPECT_EQ(core::FormatLogStamp(nextRun), core::FormatLogStamp(c.nextRun));
        // The title shows whole seconds; for 3 h minus 500 ms, the integer division gives 10799.
        EXPECT_EQ(title, "Idle.  Next run will start at " + core::FormatUsDateTime(c.nextRun) +
                             ", timer set to " + std::to_string(c.interval / 1000) + " seconds");
        for (const auto& line : c.logged) EXPECT_EQ(Lines({line}), 1) << line;
        for (const auto& frag : c.notLogged) EXPECT_EQ(Lines({frag}), 0) << frag;
        // Each call logs exactly one enter line, one calculating line and one exit line.
        EXPECT_EQ(Lines({" >> ENTER", "| BEGIN"}), 1);
        EXPECT_EQ(Lines({" INFO    ", "| Calculating next start time"}), 1);
        EXPECT_EQ(Lines({" << EXIT ", "| END"}), 1);
    }
}

TEST_F(SchedulerTest, IntervalSchedulingLeavesTheOracleDelayToTheServiceStart) {
    // The delay (seconds) is the service's pause before it enables the
    // logic; the scheduler neither reads nor consumes it.
    ScanScheduling = 0;
    DbConnectDelay = 120;
    core::ScopedClock clock(Mon(9, 30));
    // A second call must see the same delay and schedule, which shows the first call left the
    // delay untouched.
    for (int call = 0; call < 2; ++call) {
        uint32_t interval = 0;
        TDateTime nextRun = 0;
        std::string title;
        SetTimerInterval(interval, nextRun, title, "v");
        EXPECT_EQ(interval, 600000u);
        EXPECT_EQ(nextRun, Mon(9, 40));
        EXPECT_EQ(DbConnectDelay, 120);
    }
    EXPECT_EQ(Lines({"Oracle delay"}), 0);
}

// Waits are real time: across a change to or from daylight saving time a
// configured time, an interval and the end of the sleep period keep their
// local clock times.
TEST_F(SchedulerTest, WaitsAcrossDaylightSavingChangesAreRealTime) {
    // US Eastern rules: summer time from 10 March 2024 02:00 to 3 November
    // 2024 02:00.
    struct ZoneReread {
        // Declared before the `TZ` override, so it is destroyed after it. `tzset` then rereads the
        // restored variable.
        ~ZoneReread() { ::tzset(); }  // after the variable is restored
    } reread;
    // POSIX zone string: UTC−5, summer time from the second Sunday of March to the first Sunday of
    // November.
    testsupport::ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    ::tzset();
    struct DstCase {
        const char* name;
        TDateTime now;
        std::function<void()> settings;
        uint32_t interval;
        TDateTime nextRun;
    };
    // The waits count real hours. Saturday 09:00 to Sunday 09:00 over the skipped hour is 23 h;
    // over the repeated hour it is 25 h. Six hours from midnight on 10 March read 07:00 on the
    // clock. From 23:30, one hour lands at 00:30, in the sleep period; 05:00 is 5 h 30 min of
    // clock time but 6 h 30 min real.
    const std::vector<DstCase> cases = {
        {"configured time the day the clocks go forward", EncodeDateTime(2024, 3, 9, 9, 0, 0, 0),
         [] { DayTimes[Sun - 1][0] = T(9, 0); }, 23 * 3600000u,
         EncodeDateTime(2024, 3, 10, 9, 0, 0, 0)},
        {"configured time the day the clocks go back", EncodeDateTime(2024, 11, 2, 9, 0, 0, 0),
         [] { DayTimes[Sun - 1][0] = T(9, 0); }, 25 * 3600000u,
         EncodeDateTime(2024, 11, 3, 9, 0, 0, 0)},
        {"interval over the skipped hour", EncodeDateTime(2024, 3, 10, 0, 0, 0, 0),
         [] {
             ScanScheduling = 0;
             ScanInterval = 6 * 3600000;
         },
         6 * 3600000u, EncodeDateTime(2024, 3, 10, 7, 0, 0, 0)},
        {"sleep period ending after the repeated hour", EncodeDateTime(2024, 11, 2, 23, 30, 0, 0),
         [] {
             ScanScheduling = 0;
             ScanInterval = 3600000;
             SleepBegin = T(0, 15);
             SleepEnd = T(5, 0);
         },
         (6 * 60 + 30) * 60000u, EncodeDateTime(2024, 11, 3, 5, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetConfigDefaults();
        InitConfig();
        c.settings();
        core::ScopedClock clock(c.now);
        uint32_t interval = 60000;
        TDateTime nextRun = 0;
        std::string title;
        EXPECT_EQ(SetTimerInterval(interval, nextRun, title, "v"), TScheduleResult::srScheduled);
        EXPECT_EQ(interval, c.interval);
        EXPECT_EQ(core::FormatLogStamp(nextRun), core::FormatLogStamp(c.nextRun));
    }
}

TEST_F(SchedulerTest, RunImmediateRunsInOneSecondAndStoresTheFlagCleared) {
    RunImmediate = true;
    // Stores the flag in the file, so the scheduler's clearing has a stored value to change.
    SaveConfig();
    core::ScopedClock clock(Mon(9, 30, 15));
    uint32_t interval = 600000;
    TDateTime nextRun = 0;
    std::string title;
    EXPECT_EQ(SetTimerInterval(interval, nextRun, title, "v"), TScheduleResult::srScheduled);
    EXPECT_EQ(interval, 1000u);
    // The next run is now itself, though the timer fires after 1000 ms.
    EXPECT_EQ(nextRun, Mon(9, 30, 15));
    EXPECT_EQ(title, "Idle.  Next run will start at 01/01/2024 09:30:15, timer set to 1 seconds");
    EXPECT_EQ(Lines({"| Run Immediate detected; setting run time to Now"}), 1);
    EXPECT_FALSE(RunImmediate);

    // The flag is set again only in memory. A reload must bring back the cleared value the
    // scheduler stored.
    RunImmediate = true;
    bool changed = false;
    ASSERT_TRUE(LoadConfig(changed));
    EXPECT_FALSE(RunImmediate);
}

struct UnchangedCase {
    const char* name;
    int scanScheduling;
};

TEST_F(SchedulerTest, NegativeIntervalKeepsThePreviousScheduleAndTellsSupport) {
    // Type 7 is invalid and falls back to the interval, so it meets the negative interval as well.
    const std::vector<UnchangedCase> cases = {{"by interval", 0}, {"invalid type", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SupportStandIn support;
        SupportHost = support.Host();
        ScanScheduling = c.scanScheduling;
        ScanInterval = -5;
        DbConnectDelay = 120;
        LogCapture::Instance().Mark();
        core::ScopedClock clock(Mon(9, 30));

        // These values stand for the previous schedule. All of them must come back unchanged.
        uint32_t interval = 45000;
        TDateTime nextRun = Mon(9, 0);
        std::string title = "Idle.  previous";
        EXPECT_EQ(SetTimerInterval(interval, nextRun, title, "2.0.0.79"),
                  TScheduleResult::srUnchanged);
        EXPECT_EQ(interval, 45000u);
        EXPECT_EQ(nextRun, Mon(9, 0));
        EXPECT_EQ(title, "Idle.  previous");
        EXPECT_EQ(DbConnectDelay, 120);  // not consumed by a schedule that failed

        // Counted without the area prefix, since this error line names the area in its own form.
        EXPECT_EQ(LogCapture::Instance().Count(
                      {" ERROR   ", "ERangeError in Connector.SetTimerInterval"}),
                  1);
        EXPECT_EQ(Lines({" WARNING ", "keeps its interval of 45 seconds"}), 1);
        // No end line: the call leaves through the error path.
        EXPECT_EQ(Lines({"| END"}), 0);

        const auto bodies = support.Bodies();
        ASSERT_EQ(bodies.size(), 1u);
        const auto env = nlohmann::json::parse(bodies.front());
        EXPECT_EQ(env["LogType"], "EXCEPTION");
        EXPECT_EQ(env["Level"], 0);
        EXPECT_EQ(env["Area"], "Connector.SetTimerInterval");
        EXPECT_EQ(env["Version"], "2.0.0.79");
        EXPECT_EQ(env["LogMessage"].get<std::string>().rfind("ERangeError: ", 0), 0u);
    }
}

TEST_F(SchedulerTest, NegativeIntervalDoesNotStopRunImmediateOrDayTimes) {
    ScanInterval = -1;
    DayTimes[Monday - 1][0] = T(12, 0);
    core::ScopedClock clock(Mon(9, 30));
    // Day-time scheduling ignores `ScanInterval`. The 12:00 slot gives 150 min whatever the
    // interval holds.
    uint32_t interval = 1;
    TDateTime nextRun = 0;
    std::string title;
    EXPECT_EQ(SetTimerInterval(interval, nextRun, title, "v"), TScheduleResult::srScheduled);
    EXPECT_EQ(interval, 150 * 60000u);
}

TEST_F(SchedulerTest, FailedSaveIsNotifiedAndRaised) {
    testsupport::SupportStandIn support;
    SupportHost = support.Host();
    // A folder where the configuration file belongs makes every save fail.
    std::filesystem::create_directories(ConfigFilePath());
    // The subfolder keeps the folder at the file's path from being empty.
    std::filesystem::create_directories(ConfigFilePath() + "/keep");
    RunImmediate = true;
    core::ScopedClock clock(Mon(9, 30));
    uint32_t interval = 600000;
    TDateTime nextRun = 0;
    std::string title = "before";
    EXPECT_THROW(SetTimerInterval(interval, nextRun, title, "v"), std::exception);
    // The one-second interval and the cleared flag are already set when the save throws; the title
    // is not.
    EXPECT_EQ(interval, 1000u);
    EXPECT_FALSE(RunImmediate);
    EXPECT_EQ(title, "before");
    EXPECT_EQ(Lines({"| END"}), 0);
    const auto bodies = support.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(bodies.front())["LogType"], "EXCEPTION");
}

TEST(FindTimeOnDayTest, EarliestTimeWholeSecondsMidnightAndUnsetSlots) {
    ResetConfigDefaults();
    InitConfig();
    // A negative value marks a slot with no time, and the search skips it.
    DayTimes[Wed - 1][0] = -1.0;
    DayTimes[Wed - 1][1] = EncodeTime(7, 0, 0, 0);
    DayTimes[Wed - 1][2] = EncodeTime(6, 0, 0, 0);
    DayTimes[Wed - 1][4] = EncodeTime(0, 0, 0, 0);
    struct {
        TDateTime floor;
        bool found;
        double target;
    } rows[] = {
        {-1, true, 11},  // the start of the day: 00:00 qualifies
        {0, true, 11 + EncodeTime(6, 0, 0, 0)},
        {EncodeTime(0, 0, 0, 999), true, 11 + EncodeTime(6, 0, 0, 0)},
        {EncodeTime(5, 59, 59, 999), true, 11 + EncodeTime(6, 0, 0, 0)},
        {EncodeTime(6, 0, 0, 0), true, 11 + EncodeTime(7, 0, 0, 0)},
        {EncodeTime(6, 59, 59, 999), true, 11 + EncodeTime(7, 0, 0, 0)},
        {EncodeTime(7, 0, 0, 0), false, 0},
        {EncodeTime(7, 0, 0, 900), false, 0},
    };
    for (const auto& r : rows) {
        // Preset so a found result must overwrite it.
        double target = -99;
        EXPECT_EQ(FindTimeOnDay(Wed, r.floor, 11, target), r.found) << r.floor;
        if (r.found) {
            EXPECT_DOUBLE_EQ(target, r.target);
        }
    }
    double target = 0;
    // Sunday has no slots, so nothing is found from any floor.
    EXPECT_FALSE(FindTimeOnDay(Sun, 0, 1, target));
    EXPECT_FALSE(FindTimeOnDay(Sun, -1, 1, target));
    ResetConfigDefaults();
}

}  // namespace
