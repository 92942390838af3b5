// The HTTP listener on Windows sockets: a dual-stack IPv6 socket where the
// machine has IPv6, and client connections read and written here so that a
// stop can shut them down under the threads that serve them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/HttpListener.h"
#include "platform/Listener.h"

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

HttpListener::~HttpListener() {
    StopAndDisconnect();
}

bool HttpListener::BindAllAddresses(int APort) {
    set_socket_options([](socket_t sock) {
        PrepareListeningSocket(static_cast<uintptr_t>(sock));
        // IPv4 clients too, whatever the system's default for IPv6 sockets.
        DWORD no = 0;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no),
                     sizeof no);
    });
    if (bind_to_port("::", APort)) return true;
    // No IPv6 on this machine (or the port is taken): IPv4 alone.
    return bind_to_port("0.0.0.0", APort);
}

void HttpListener::StopAndDisconnect() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        for (const socket_t sock : FClients) ::shutdown(sock, SD_BOTH);
    }
    stop();
}

bool HttpListener::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopping) {
            ::closesocket(sock);
            return false;
        }
        FClients.insert(sock);
    }
    bool ret = false;
    {
        ClientStream stream(sock, read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000,
                            write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
        size_t count = keep_alive_max_count_;
        while (count > 0 && WaitSocket(sock, POLLIN, keep_alive_timeout_sec_ * 1000)) {
            bool stopping;
            {
                std::lock_guard<std::mutex> lock(FLock);
                stopping = FStopping;
            }
            if (stopping) break;
            bool closed = false;
            ret = process_request(stream, count == 1, closed, nullptr);
            if (!ret || closed) break;
            --count;
        }
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FClients.erase(sock);
    }
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
    return ret;
}

}  // namespace platform
