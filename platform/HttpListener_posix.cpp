// The HTTP listener on POSIX sockets: a dual-stack IPv6 socket where the
// machine has IPv6, and client connections read and written here so that a
// stop can shut them down under the threads that serve them.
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

#include "platform/HttpListener.h"
#include "platform/Listener.h"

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

HttpListener::~HttpListener() {
    StopAndDisconnect();
}

bool HttpListener::BindAllAddresses(int APort) {
    set_socket_options([](socket_t sock) {
        PrepareListeningSocket(static_cast<uintptr_t>(sock));
        // IPv4 clients too, whatever the system's default for IPv6 sockets.
        int no = 0;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    });
    if (bind_to_port("::", APort)) return true;
    // No IPv6 on this machine (or the port is taken): IPv4 alone.
    return bind_to_port("0.0.0.0", APort);
}

void HttpListener::StopAndDisconnect() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        for (const socket_t sock : FClients) ::shutdown(sock, SHUT_RDWR);
    }
    stop();
}

bool HttpListener::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopping) {
            ::close(sock);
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
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

}  // namespace platform
