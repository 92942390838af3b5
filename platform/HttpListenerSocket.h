// The platform's part of HttpListener (platform/HttpListener.cpp): the
// socket calls its client connections and its bookkeeping need.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::listener_socket {

// True when the socket can be read (written) within timeoutMs (a connection
// shut down by a stop reads at once: end of stream).
bool WaitReadable(socket_t sock, int64_t timeoutMs);
bool WaitWritable(socket_t sock, int64_t timeoutMs);

// One receive or send of at most size bytes, as the system call answers it
// (interrupted calls are retried; a send never raises a signal).
ssize_t Receive(socket_t sock, char* buffer, size_t size);
ssize_t Send(socket_t sock, const char* data, size_t size);

// The numeric address and port of the connection's far (near) end; left
// as they are when the system cannot tell.
void PeerAddress(socket_t sock, std::string& ip, int& port);
void LocalAddress(socket_t sock, std::string& ip, int& port);

// Lets an IPv6 listening socket take IPv4 clients too, whatever the
// system's default.
void AcceptIpv4Too(socket_t sock);

// Shuts the connection down both ways, which ends a wait on it at once.
void Shutdown(socket_t sock);

void Close(socket_t sock);

}  // namespace platform::listener_socket
