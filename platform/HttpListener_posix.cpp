// The HTTP listener on POSIX sockets: a dual-stack IPv6 socket where the
// machine has IPv6, and the calls that wait on, read, write and shut down
// its client connections. The client connections and their bookkeeping are
// platform/HttpListener.cpp.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/HttpListenerSocket.h"

namespace platform {

namespace {

// Waits until the socket can be read (or written); false on time-out or
// error. A connection shut down by a stop reads at once (end of stream).
bool WaitSocket(int sock, short events, int64_t timeoutMs) {
    pollfd p{};
    p.fd = sock;
    p.events = events;
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeoutMs));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

void AddressOf(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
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
    ssize_t n;
    do {
        n = ::recv(sock, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t Send(socket_t sock, const char* data, size_t size) {
    ssize_t n;
    do {
        n = ::send(sock, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void PeerAddress(socket_t sock, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, len, ip, port);
}

void LocalAddress(socket_t sock, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, len, ip, port);
}

void AcceptIpv4Too(socket_t sock) {
    int no = 0;
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
}

void Shutdown(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
}

void Close(socket_t sock) {
    ::close(sock);
}

}  // namespace listener_socket

}  // namespace platform
