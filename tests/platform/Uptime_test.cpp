// Uptime and its overrides.
#include "platform/Uptime.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using testsupport::ScopedEnv;

TEST(Uptime, MachineClockAndOverrides) {
    platform::SetUptimeOverrideForTest(std::nullopt);
    {
        ScopedEnv unset(platform::UptimeEnvVar, "");
        const uint64_t a = platform::UptimeMs();
        const uint64_t b = platform::UptimeMs();
        EXPECT_GT(a, 0u);
        EXPECT_GE(b, a) << "never goes back";
    }
    {
        ScopedEnv env(platform::UptimeEnvVar, "60000");
        const uint64_t up = platform::UptimeMs();
        EXPECT_GE(up, 60000u) << "the override plus the time the process has run";
        EXPECT_LT(up, 60000u + 24u * 3600u * 1000u);
    }
    // A value that is not a count is ignored: the machine's clock, which is
    // far past the few milliseconds a misread value would give.
    for (const char* bad : {"abc", "-5", "12x"}) {
        uint64_t machine = 0;
        {
            ScopedEnv none(platform::UptimeEnvVar, "");
            machine = platform::UptimeMs();
        }
        ScopedEnv env(platform::UptimeEnvVar, bad);
        EXPECT_GE(platform::UptimeMs(), machine) << bad;
    }
    platform::SetUptimeOverrideForTest(179500);
    {
        ScopedEnv env(platform::UptimeEnvVar, "1");
        EXPECT_EQ(platform::UptimeMs(), 179500u) << "the test override wins";
    }
    platform::SetUptimeOverrideForTest(std::nullopt);
}
