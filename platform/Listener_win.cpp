// Listener options on Windows.
#include <winsock2.h>

#include "platform/Listener.h"

namespace platform {

// Call before bind: SO_EXCLUSIVEADDRUSE makes a bind to a port that another socket holds fail,
// rather than share or take it over.
void PrepareListeningSocket(uintptr_t socket) {
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace platform
