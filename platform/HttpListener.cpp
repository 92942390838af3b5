// The HTTP listener's bookkeeping of its client connections, so that a stop
// can shut them down under the threads that serve them; the platform reads
// and writes the sockets (platform/HttpListenerSocket.h).
#include "platform/HttpListener.h"

#include <algorithm>
#include <cstring>

#include "platform/HttpListenerSocket.h"
#include "platform/Listener.h"

namespace platform {

namespace {

// One client connection as the HTTP library reads and writes it, with a
// small read buffer (the library reads request lines a byte at a time);
// each wait ends after the given time.
class ClientStream final : public httplib::Stream {
  public:
    ClientStream(socket_t sock, int64_t readTimeoutMs, int64_t writeTimeoutMs)
        : FSock(sock), FReadTimeoutMs(readTimeoutMs), FWriteTimeoutMs(writeTimeoutMs) {}

    bool is_readable() const override {
        return FBegin < FEnd || listener_socket::WaitReadable(FSock, FReadTimeoutMs);
    }
    bool is_writable() const override {
        return listener_socket::WaitWritable(FSock, FWriteTimeoutMs);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (FBegin == FEnd) {
            if (!listener_socket::WaitReadable(FSock, FReadTimeoutMs)) return -1;
            const ssize_t n = listener_socket::Receive(FSock, FBuffer, sizeof FBuffer);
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
        return listener_socket::Send(FSock, ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        listener_socket::PeerAddress(FSock, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        listener_socket::LocalAddress(FSock, ip, port);
    }
    socket_t socket() const override { return FSock; }

  private:
    socket_t FSock;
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
        listener_socket::AcceptIpv4Too(sock);
    });
    if (bind_to_port("::", APort)) return true;
    // No IPv6 on this machine (or the port is taken): IPv4 alone.
    return bind_to_port("0.0.0.0", APort);
}

void HttpListener::StopAndDisconnect() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        for (const socket_t sock : FClients) listener_socket::Shutdown(sock);
    }
    stop();
}

bool HttpListener::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopping) {
            listener_socket::Close(sock);
            return false;
        }
        FClients.insert(sock);
    }
    bool ret = false;
    {
        ClientStream stream(sock, read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000,
                            write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
        size_t count = keep_alive_max_count_;
        while (count > 0 && listener_socket::WaitReadable(sock, keep_alive_timeout_sec_ * 1000)) {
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
    listener_socket::Shutdown(sock);
    listener_socket::Close(sock);
    return ret;
}

}  // namespace platform
