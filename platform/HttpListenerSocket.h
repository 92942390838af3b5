// The platform's part of HttpListener (platform/HttpListener.cpp): the
// client connection as the HTTP library reads and writes it, and the socket
// calls the listener's bookkeeping needs.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>

namespace platform::listener_socket {

// One client connection, read through a small buffer (the library reads
// request lines a byte at a time); each wait ends after the given time.
std::unique_ptr<httplib::Stream> OpenClientStream(socket_t sock, int64_t readTimeoutMs,
                                                  int64_t writeTimeoutMs);

// True when the socket can be read within timeoutMs (a connection shut down
// by a stop reads at once: end of stream).
bool WaitReadable(socket_t sock, int64_t timeoutMs);

// Lets an IPv6 listening socket take IPv4 clients too, whatever the
// system's default.
void AcceptIpv4Too(socket_t sock);

// Shuts the connection down both ways, which ends a wait on it at once.
void Shutdown(socket_t sock);

void Close(socket_t sock);

}  // namespace platform::listener_socket
