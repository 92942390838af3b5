// How long the machine has been running, as the service's start-up uses it to
// give the database time to settle after a boot. Called by the connector
// logic's Enable.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The environment variable that replaces the machine's uptime: a decimal
// count of milliseconds the machine is taken to have been up when the
// process started (the time the process has run since is added). Lets tests
// and demonstrations skip the settle pause of a freshly booted machine.
inline constexpr const char* UptimeEnvVar = "ORLUNE_UPTIME_MS";

// Milliseconds since the system started, or the override above when it is
// set to a valid number.
uint64_t UptimeMs();

// The machine's own count, without overrides: CLOCK_BOOTTIME on Linux (it
// keeps counting while suspended), GetTickCount64 on Windows.
uint64_t SystemUptimeMs();

// Replaces the uptime for the calling process (tests); nullopt removes it.
// Takes precedence over the environment variable.
void SetUptimeOverrideForTest(std::optional<uint64_t> ms);

}  // namespace platform
