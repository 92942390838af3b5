// The schedule as "-check" says it in words, and the scheduler's warnings
// written once for each value loaded instead of at every scheduling.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "service/uRunScheduler.h"
#include "tests/notify/NotifyTestSupport.h"

using core::EncodeTime;
using testsupport::LogCapture;

namespace {

// Both SetUp and TearDown reset the settings and forget earlier warnings, so values set in one
// test never reach the next. SetUp then marks the log capture, so the warning counts below start
// from this point. SupportHost points at a closed local port, so anything that tries to reach it
// cannot get through to a real host.
class ScheduleWordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LogCapture::Instance();
        ResetConfigDefaults();
        ForgetScheduleWarnings();
        SupportHost = "127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort());
        LogCapture::Instance().Mark();
    }
    void TearDown() override {
        ResetConfigDefaults();
        ForgetScheduleWarnings();
    }
};

// DayTimes index: 0 = Sunday ... 6 = Saturday.
void SetDays(std::initializer_list<int> ADays, std::initializer_list<core::TDateTime> ATimes) {
    // Each listed day gets the same times in slots 0, 1, … in the order given. Slots past the list
    // keep their earlier values, so a second call for other days leaves the first days as they
    // were.
    for (const int day : ADays) {
        int slot = 0;
        for (const core::TDateTime time : ATimes) DayTimes[day][slot++] = time;
    }
}

// These numbers match the DayTimes index above, so SetDays({Sat, Sun}, …) fills rows 6 and 0.
constexpr int Sun = 0, Mon = 1, Tue = 2, Wed = 3, Thu = 4, Fri = 5, Sat = 6;

}  // namespace

// Each case starts again from the defaults before its settings run, so no case relies on the one
// before it.
TEST_F(ScheduleWordsTest, SaysTheLoadedScheduleInWords) {
    struct Case {
        const char* name;
        std::function<void()> settings;
        std::string words;
    };
    const Case cases[] = {
        {"interval", [] { ScanScheduling = 0; }, "every 10 minutes"},
        {"interval with a sleep period across midnight",
         [] {
             ScanScheduling = 0;
             SleepBegin = EncodeTime(23, 0, 0, 0);
             SleepEnd = EncodeTime(5, 0, 0, 0);
         },
         "every 10 minutes, not between 23:00 and 05:00"},
        {"one hour",
         [] {
             ScanScheduling = 0;
             // 3600000 ms is 60 whole minutes, which is said as "every hour" rather than "every 60
             // minutes".
             ScanInterval = 3600000;
         },
         "every hour"},
        {"seconds",
         [] {
             ScanScheduling = 0;
             // 90000 ms is whole seconds but not whole minutes (1.5 minutes), so it is said in
             // seconds.
             ScanInterval = 90000;
         },
         "every 90 seconds"},
        {"milliseconds",
         [] {
             ScanScheduling = 0;
             // 1500 ms is not a whole number of seconds, so the words keep milliseconds.
             ScanInterval = 1500;
         },
         "every 1500 ms"},
        {"below the shortest",
         [] {
             ScanScheduling = 0;
             // 500 ms is below the 1000 ms shortest interval, so the words name one second and
             // give the loaded value.
             ScanInterval = 500;
         },
         "every second (scaninterval 500 ms is below the shortest)"},
        {"negative",
         [] {
             ScanScheduling = 0;
             ScanInterval = -5;
         },
         "none: scaninterval -5 is negative, the timer keeps its interval"},
        {"invalid scheduling runs by interval",
         [] {
             ScanScheduling = 2;
             ScanInterval = 60000;
         },
         "scanscheduling=2 is neither 0 nor 1, so by interval: every minute"},
        {"day times, none set (the default)", [] {},
         "once every 24 hours (no run times configured: the connector runs once every 24 hours; "
         "set scanscheduling=0 to run every scaninterval)"},
        {"two times on working days",
         [] {
             // The times are given as 18:00 first, yet the words list them as 06:00 and 18:00.
             SetDays({Mon, Tue, Wed, Thu, Fri}, {EncodeTime(18, 0, 0, 0), EncodeTime(6, 0, 0, 0)});
         },
         "at 06:00 and 18:00, Monday to Friday"},
        {"every day",
         [] {
             SetDays({Sun, Mon, Tue, Wed, Thu, Fri, Sat}, {EncodeTime(7, 30, 0, 0)});
         },
         "at 07:30, every day"},
        {"working days and the weekend apart",
         [] {
             SetDays({Mon, Tue, Wed, Thu, Fri}, {EncodeTime(6, 0, 0, 0)});
             SetDays({Sat, Sun}, {EncodeTime(9, 0, 0, 0)});
         },
         "at 06:00, Monday to Friday; at 09:00, Saturday and Sunday"},
        {"days apart, a time twice, seconds",
         [] {
             // The same time appears twice and is said once; its nonzero seconds make the words
             // use hh:mm:ss.
             SetDays({Mon, Wed}, {EncodeTime(8, 0, 30, 0), EncodeTime(8, 0, 30, 0)});
         },
         "at 08:00:30, Monday and Wednesday"},
    };
    // SCOPED_TRACE attaches the case name to any failure inside this loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetConfigDefaults();
        c.settings();
        EXPECT_EQ(ScheduleInWords(), c.words);
    }
}

// The schedule is computed again after every run: a warning about the
// settings is written when a loaded value calls for it, not at every run.
TEST_F(ScheduleWordsTest, ScheduleWarningsAreWrittenOnceForEachValue) {
    // Both counts are running totals since SetUp, not per-step amounts.
    struct Step {
        const char* name;
        std::function<void()> settings;
        int shortWarnings;    // so far
        int noTimesWarnings;  // so far
    };
    const Step steps[] = {
        {"short interval", [] { ScanScheduling = 0, ScanInterval = 500; }, 1, 0},
        {"the same again", [] {}, 1, 0},
        {"another short one", [] { ScanInterval = 700; }, 2, 0},
        {"long enough", [] { ScanInterval = 1000; }, 2, 0},
        {"short again", [] { ScanInterval = 700; }, 3, 0},
        {"day times without a time", [] { ScanScheduling = 1; }, 3, 1},
        {"the same again", [] {}, 3, 1},
        {"a time set", [] { DayTimes[Mon][0] = EncodeTime(6, 0, 0, 0); }, 3, 1},
        {"the time removed", [] { DayTimes[Mon][0] = -1; }, 3, 2},
    };
    // A fixed clock makes each scheduling compute from the same moment, whatever the real time.
    const core::ScopedClock clock(core::EncodeDateTime(2024, 1, 1, 9, 30, 0, 0));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.settings();
        // The inputs are fresh for every step, so the only thing one step passes to the next is
        // the loaded settings.
        uint32_t interval = 60000;
        core::TDateTime next = 0;
        std::string title;
        // Every step must still schedule, even with no run times, where the fallback is 24 hours.
        ASSERT_EQ(SetTimerInterval(interval, next, title, "2.0.0.79"),
                  TScheduleResult::srScheduled);
        // Here is how the short-interval total goes: 500 warns (1); the same value again does not;
        // 700 is a new value (2); 1000 is long enough; 700 once more follows a different value, so
        // it warns again (3).
        EXPECT_EQ(LogCapture::Instance().Count({" WARNING ", "ms is shorter than 1000 ms"}),
                  step.shortWarnings);
        // Removing the only time is a new loaded value, so it warns a second time, while repeating
        // the same empty schedule does not.
        EXPECT_EQ(LogCapture::Instance().Count({" WARNING ", NoRunTimesText}),
                  step.noTimesWarnings);
    }
    // There are three schedulings with no run time: scheduling switched to 1, the repeat of that,
    // and the time removed.
    EXPECT_EQ(
        LogCapture::Instance().Count({"| No times configured, setting next batch in 24 hours"}), 3)
        << "the level-9 line stays at every scheduling";
}
