// Linux: prctl(PR_SET_DUMPABLE, 0) and a core size limit of 0.
#include <sys/prctl.h>
#include <sys/resource.h>

#include "platform/CoreDumps.h"

namespace platform {

bool DisableCoreDumps() {
    rlimit none{};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

}  // namespace platform
