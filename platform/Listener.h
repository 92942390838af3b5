// The socket options of the status listener: a restart must bind at once
// after a stop, and a port that another listener holds must be refused, not
// shared. Linux gets that from SO_REUSEADDR; Windows, where SO_REUSEADDR
// would let the port be taken over, from SO_EXCLUSIVEADDRUSE.
#pragma once

#include <cstdint>

namespace platform {

// Applies the options to a socket before it is bound (a descriptor on Linux,
// a SOCKET on Windows).
void PrepareListeningSocket(uintptr_t socket);

}  // namespace platform
