// Listener options on Linux.
#include <sys/socket.h>

#include "platform/Listener.h"

namespace platform {

void PrepareListeningSocket(uintptr_t socket) {
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace platform
