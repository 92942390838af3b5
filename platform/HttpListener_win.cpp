// The HTTP listener on Windows sockets: a dual-stack IPv6 socket where the
// machine has IPv6, and client connections read and written here so that a
// stop can shut them down under the threads that serve them. The
// bookkeeping of the connections is platform/HttpListener.cpp.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// One client connection as the HTTP library reads and writes it, with a
// small read buffer (the library reads request lines a byte at a time).
class ClientStream final : public httplib::Stream {
  public:
    ClientStream(SOCKET sock, int64_t readTimeoutMs, int64_t writeTimeoutMs)
        : FSock(sock), FReadTimeoutMs(readTimeoutMs), FWriteTimeoutMs(writeTimeoutMs) {}

    bool is_readable() const override {
        return FBegin < FEnd || WaitSocket(FSock, POLLIN, FReadTimeoutMs);
    }
    bool is_writable() const override { return WaitSocket(FSock, POLLOUT, FWriteTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (FBegin == FEnd) {
            if (!WaitSocket(FSock, POLLIN, FReadTimeoutMs)) return -1;
            const int n = ::recv(FSock, FBuffer, static_cast<int>(sizeof FBuffer), 0);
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
        return ::send(FSock, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        int len = sizeof addr;
        if (::getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            AddressOf(addr, len, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        int len = sizeof addr;
        if (::getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            AddressOf(addr, len, ip, port);
    }
    socket_t socket() const override { return FSock; }

  private:
    SOCKET FSock;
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
