// Windows: crash dumps are written by the system's error reporting as its
// administrator has set it up; the process has nothing to turn off.
#include "platform/CoreDumps.h"

namespace platform {

bool DisableCoreDumps() {
    return true;
}

}  // namespace platform
