// The HTTP listener on Windows sockets: a dual-stack IPv6 socket where the
// machine has IPv6, and the calls that wait on, read, write and shut down
// its client connections. The client connections and their bookkeeping are
// platform/HttpListener.cpp.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/HttpListenerSocket.h"

namespace platform {

namespace {

// Waits until the socket can be read (or written); false on time-out or
// error. A connection shut down by a stop reads at once (end of stream).
bool WaitSocket(SOCKET sock, short events, int64_t timeoutMs) {
    WSAPOLLFD p{};
    p.fd = sock;
    p.events = events;
    return ::WSAPoll(&p, 1, static_cast<INT>(timeoutMs)) > 0;
}

void AddressOf(const sockaddr_storage& addr, int len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {0};
    char serv[NI_MAXSERV] = {0};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv,
                      sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

}  // namespace

namespace listener_socket {

bool WaitReadable(socket_t sock, int64_t timeoutMs) {
    return WaitSocket(sock, POLLIN, timeoutMs);
}

bool WaitWritable(socket_t sock, int64_t timeoutMs) {
    return WaitSocket(sock, POLLOUT, timeoutMs);
}

ssize_t Receive(socket_t sock, char* buffer, size_t size) {
    return ::recv(sock, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
}

ssize_t Send(socket_t sock, const char* data, size_t size) {
    return ::send(sock, data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
}

void PeerAddress(socket_t sock, std::string& ip, int& port) {
    sockaddr_storage addr{};
    int len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, len, ip, port);
}

void LocalAddress(socket_t sock, std::string& ip, int& port) {
    sockaddr_storage addr{};
    int len = sizeof addr;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, len, ip, port);
}

void AcceptIpv4Too(socket_t sock) {
    DWORD no = 0;
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no), sizeof no);
}

void Shutdown(socket_t sock) {
    ::shutdown(sock, SD_BOTH);
}

void Close(socket_t sock) {
    ::closesocket(sock);
}

}  // namespace listener_socket

}  // namespace platform
