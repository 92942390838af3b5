// The HTTP listener on POSIX sockets: a dual-stack IPv6 socket where the
// machine has IPv6, and client connections read and written here so that a
// stop can shut them down under the threads that serve them. The
// bookkeeping of the connections is platform/HttpListener.cpp.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// One client connection as the HTTP library reads and writes it, with a
// small read buffer (the library reads request lines a byte at a time).
class ClientStream final : public httplib::Stream {
  public:
    ClientStream(int sock, int64_t readTimeoutMs, int64_t writeTimeoutMs)
        : FSock(sock), FReadTimeoutMs(readTimeoutMs), FWriteTimeoutMs(writeTimeoutMs) {}

    bool is_readable() const override {
        return FBegin < FEnd || WaitSocket(FSock, POLLIN, FReadTimeoutMs);
    }
    bool is_writable() const override { return WaitSocket(FSock, POLLOUT, FWriteTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (FBegin == FEnd) {
            if (!WaitSocket(FSock, POLLIN, FReadTimeoutMs)) return -1;
            ssize_t n;
            do {
                n = ::recv(FSock, FBuffer, sizeof FBuffer, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            FBegin = 0;
            FEnd = static_cast<size_t>(n);
        }
        const size_t take = std::min(size, FEnd - FBegin);
        std::memcpy(ptr, FBuffer + FBegin, take);
        FBegin += take;
        return static_cast<ssize_t>(take);
    }

    using httplib::Stream::write;
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(FSock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            AddressOf(addr, len, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            AddressOf(addr, len, ip, port);
    }
    socket_t socket() const override { return FSock; }

  private:
    int FSock;
    int64_t FReadTimeoutMs;
    int64_t FWriteTimeoutMs;
    char FBuffer[4096];
    size_t FBegin = 0;
    size_t FEnd = 0;
};

}  // namespace

namespace listener_socket {

std::unique_ptr<httplib::Stream> OpenClientStream(socket_t sock, int64_t readTimeoutMs,
                                                  int64_t writeTimeoutMs) {
    return std::make_unique<ClientStream>(sock, readTimeoutMs, writeTimeoutMs);
}

bool WaitReadable(socket_t sock, int64_t timeoutMs) {
    return WaitSocket(sock, POLLIN, timeoutMs);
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
