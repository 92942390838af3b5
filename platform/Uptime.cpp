// The uptime with the environment and test overrides; the machine's own
// count comes from the platform file (SystemUptimeMs).
#include "platform/Uptime.h"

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
    return SystemUptimeMs();
}

void SetUptimeOverrideForTest(std::optional<uint64_t> ms) {
    std::lock_guard lock(gOverrideMutex);
    gTestOverride = ms;
}

}  // namespace platform
