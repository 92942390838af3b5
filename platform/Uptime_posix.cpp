// The machine's uptime on Linux: CLOCK_BOOTTIME, CLOCK_MONOTONIC where the
// kernel lacks it.
#include <time.h>

#include "platform/Uptime.h"

namespace platform {

uint64_t SystemUptimeMs() {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0 && ::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform
