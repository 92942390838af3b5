// The HTTP listener's bookkeeping of its client connections, so that a stop
// can shut them down under the threads that serve them, and the bounds of
// each request; the platform reads and writes the sockets
// (platform/HttpListenerSocket.h).
#include "platform/HttpListener.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/Text.h"
#include "platform/HttpListenerSocket.h"
#include "platform/Listener.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// What reading a request head came to.
enum class THeadRead {
    Complete,  // the buffer starts with a whole head
    TooLarge,  // no head ends within MaxRequestHeadBytes
    Ended,     // the client closed, the deadline passed or the stop came
};

// One client connection as the HTTP library reads and writes it. Each
// request head is read ahead into a buffer of at most MaxRequestHeadBytes;
// the library then reads that head and nothing beyond it (a body is never
// read: the library sees the end of the stream there).
class ClientStream final : public httplib::Stream {
  public:
    ClientStream(socket_t sock, int64_t writeTimeoutMs)
        : FSock(sock), FWriteTimeoutMs(writeTimeoutMs) {
        FBuffer.reserve(HttpListener::MaxRequestHeadBytes);
    }

    // True when bytes of a next request arrived with the last one.
    bool HasBuffered() const { return FHeadEnd < FBuffer.size(); }

    // Reads until the buffered bytes start with a whole request head (up to
    // and including its blank line), which the library then reads.
    THeadRead ReadHead(Clock::time_point ADeadline) {
        FBuffer.erase(0, FHeadEnd);
        FBegin = FHeadEnd = FScanned = 0;
        for (;;) {
            if (const size_t end = HeadEnd(); end != std::string::npos) {
                FHeadEnd = end;
                return THeadRead::Complete;
            }
            if (FBuffer.size() >= HttpListener::MaxRequestHeadBytes) return THeadRead::TooLarge;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now())
                    .count();
            if (left <= 0 || !listener_socket::WaitReadable(FSock, left)) return THeadRead::Ended;
            // Never more than a head may hold: what a client sends beyond it
            // is not read.
            const size_t had = FBuffer.size();
            FBuffer.resize(HttpListener::MaxRequestHeadBytes);
            const ssize_t n = listener_socket::Receive(FSock, FBuffer.data() + had,
                                                       HttpListener::MaxRequestHeadBytes - had);
            FBuffer.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
            if (n <= 0) return THeadRead::Ended;
        }
    }

    // The head ReadHead found.
    std::string_view Head() const { return std::string_view(FBuffer).substr(0, FHeadEnd); }

    bool is_readable() const override { return FBegin < FHeadEnd; }
    bool is_writable() const override {
        return listener_socket::WaitWritable(FSock, FWriteTimeoutMs);
    }

    ssize_t read(char* ptr, size_t size) override {
        const size_t take = std::min(size, FHeadEnd - std::min(FBegin, FHeadEnd));
        std::memcpy(ptr, FBuffer.data() + FBegin, take);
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
    // The length of the head at the start of the buffer: up to the first
    // empty line ("\n\n" or "\n\r\n"); npos while none has arrived.
    size_t HeadEnd() {
        for (; FScanned < FBuffer.size(); ++FScanned) {
            if (FBuffer[FScanned] != '\n') continue;
            const size_t next = FScanned + 1;
            if (next >= FBuffer.size()) break;
            if (FBuffer[next] == '\n') return next + 1;
            if (FBuffer[next] == '\r') {
                if (next + 1 >= FBuffer.size()) break;
                if (FBuffer[next + 1] == '\n') return next + 2;
            }
        }
        return std::string::npos;
    }

    socket_t FSock;
    int64_t FWriteTimeoutMs;
    std::string FBuffer;
    size_t FBegin = 0;    // the library's read position in the head
    size_t FHeadEnd = 0;  // the length of the head being served
    size_t FScanned = 0;  // bytes already searched for the head's end
};

// Answers a request that is refused before it is served, and asks for the
// connection to end.
void SendRefusal(ClientStream& stream, int status, const char* reason) {
    const std::string page =
        "<HTML><BODY><B>" + std::to_string(status) + " " + reason + "</B></BODY></HTML>";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = stream.write(answer.data() + sent, answer.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

bool RequestHeadAnnouncesBody(std::string_view AHead) {
    size_t pos = AHead.find('\n');  // the request line names no header
    while (pos != std::string_view::npos && pos + 1 < AHead.size()) {
        const size_t begin = pos + 1;
        pos = AHead.find('\n', begin);
        const std::string_view line =
            AHead.substr(begin, (pos == std::string_view::npos ? AHead.size() : pos) - begin);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = core::Trim(line.substr(0, colon));
        const std::string value = core::Trim(line.substr(colon + 1));
        if (core::SameText(name, "Transfer-Encoding")) return true;
        if (core::SameText(name, "Content-Length") &&
            value.find_first_not_of('0') != std::string::npos)
            return true;
    }
    return false;
}

HttpListener::HttpListener() {
    // One thread more than the clients served at once: a connection beyond
    // them always finds a thread that closes it at once, instead of waiting
    // in the queue behind slow clients. The library owns the queue it is
    // given.
    new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(MaxClients + 1).release(); };
}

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

bool HttpListener::BindAddress(std::string_view AAddress, int APort) {
    const std::string address = core::Trim(AAddress);
    if (address.empty()) return BindAllAddresses(APort);
    set_socket_options([](socket_t sock) { PrepareListeningSocket(static_cast<uintptr_t>(sock)); });
    return bind_to_port(address.c_str(), APort);
}

size_t HttpListener::ServedConnections() {
    std::lock_guard<std::mutex> lock(FLock);
    return FClients.size();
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
        if (FStopping || FClients.size() >= MaxClients) {
            listener_socket::Close(sock);
            return false;
        }
        FClients.insert(sock);
    }
    bool ret = false;
    {
        ClientStream stream(sock, write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
        size_t count = keep_alive_max_count_;
        while (count > 0) {
            // The deadline counts from the wait for the request's first
            // byte, which the keep-alive time-out also bounds.
            const auto deadline = Clock::now() + std::chrono::milliseconds(FRequestDeadlineMs);
            if (!stream.HasBuffered() &&
                !listener_socket::WaitReadable(
                    sock, std::min<int64_t>(keep_alive_timeout_sec_ * 1000, FRequestDeadlineMs)))
                break;
            bool stopping;
            {
                std::lock_guard<std::mutex> lock(FLock);
                stopping = FStopping;
            }
            if (stopping) break;
            const THeadRead head = stream.ReadHead(deadline);
            if (head == THeadRead::TooLarge) {
                SendRefusal(stream, 431, "Request Header Fields Too Large");
                break;
            }
            if (head != THeadRead::Complete) break;
            if (RequestHeadAnnouncesBody(stream.Head())) {
                SendRefusal(stream, 413, "Payload Too Large");
                break;
            }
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
