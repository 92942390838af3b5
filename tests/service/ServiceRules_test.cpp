// The small rules of the service host and the logic module: the short
// version label, the settle pause, the start delay, the command-line
// switches.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "service/dOrluneRPro9ConnectorLogic.h"
#include "service/uOrluneRPro9Service.h"

TEST(ShortVersionLabel, CutsBeforeTheSecondDot) {
    struct Case {
        const char* version;
        const char* label;
    };
    const Case cases[] = {
        {"2.0.0.0", "2.0"},       {"2.0.0.79", "2.0"},
        {"10.20.30.40", "10.20"}, {"2.0.0", "2.0.0"},  // 6 characters or fewer: unchanged
        {"1.2.3", "1.2.3"},       {"", ""},
        {"1234567", "1234567"},    // no dot at all
        {"12345.6", "12345.6"},    // one dot only
        {"123456.", "123456."},    // one dot, the last character
        {"12345.6.", "12345.6."},  // the second dot is the last character
        {"1.23456.", "1.23456."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortVersionLabel(c.version), c.label) << c.version;
    }
}

TEST(OracleSettleSeconds, PausesUntilThreeMinutesAfterBoot) {
    struct Case {
        uint64_t uptimeMs;
        uint32_t seconds;
    };
    const Case cases[] = {
        {0, 180},
        {60000, 120},
        {179000, 1},
        {179500, 0},  // half a second left: no pause
        {180000, 0},
        {3600000, 0},
        // The uptime is taken modulo 4294967295, as a 32-bit tick count wraps.
        {4294967295ull + 60000, 120},
        {4294967295ull * 2 + 179999, 0},
        {4294967294ull, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OracleSettleSeconds(c.uptimeMs), c.seconds) << c.uptimeMs;
    }
}

TEST(ServiceStartDelayMs, CountsEverySecondOfTheDelay) {
    struct Case {
        int seconds;
        uint64_t ms;
    };
    const Case cases[] = {
        {120, 120000},
        {0, 0},
        {-5, 0},  // a negative delay is none
        {std::numeric_limits<int>::min(), 0},
        // Beyond 32 bits of milliseconds: no wrap to a short pause.
        {4294967, 4294967000ull},
        {4294968, 4294968000ull},
        {std::numeric_limits<int>::max(), 2147483647000ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceStartDelayMs(c.seconds), c.ms) << c.seconds;
    }
}

TEST(FindCmdLineSwitch, DashOrSlashAnyCase) {
    struct Case {
        std::vector<const char*> args;
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {{"prog", "-console"}, "console", true},
        {{"prog", "/CONSOLE"}, "console", true},
        {{"prog", "-Console"}, "console", true},
        {{"prog", "loglevel=9", "/install", "-SILENT"}, "silent", true},
        {{"prog", "console"}, "console", false},
        {{"prog", "--console"}, "console", false},
        {{"prog", "-consoles"}, "console", false},
        {{"prog", "-"}, "console", false},
        {{"-console"}, "console", false},  // the program's own name does not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindCmdLineSwitch(static_cast<int>(c.args.size()), c.args.data(), c.name),
                  c.found)
            << c.args.back();
    }
}
