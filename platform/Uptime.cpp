// Uptime from CLOCK_BOOTTIME, with the environment and test overrides.
#include "platform/Uptime.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/Text.h"

namespace platform {

namespace {

std::mutex gOverrideMutex;
std::optional<uint64_t> gTestOverride;

// When the process started; the environment override counts from here.
const std::chrono::steady_clock::time_point gProcessStart = std::chrono::steady_clock::now();

uint64_t MsSinceProcessStart() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - gProcessStart)
                                     .count());
}

std::optional<uint64_t> EnvOverride() {
    const char* env = std::getenv(UptimeEnvVar);
    if (env == nullptr) return std::nullopt;
    auto value = core::ParseInt(env);
    if (!value || *value < 0) return std::nullopt;
    return static_cast<uint64_t>(*value);
}

}  // namespace

uint64_t UptimeMs() {
    {
        std::lock_guard lock(gOverrideMutex);
        if (gTestOverride) return *gTestOverride;
    }
    if (auto env = EnvOverride()) {
        return *env + MsSinceProcessStart();
    }
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0 && ::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SetUptimeOverrideForTest(std::optional<uint64_t> ms) {
    std::lock_guard lock(gOverrideMutex);
    gTestOverride = ms;
}

}  // namespace platform
