// The machine's uptime on Windows: the 64-bit tick count, which does not wrap
// after 49.7 days as the 32-bit one does.
#include <windows.h>

#include "platform/Uptime.h"

namespace platform {

uint64_t SystemUptimeMs() {
    return static_cast<uint64_t>(::GetTickCount64());
}

}  // namespace platform
