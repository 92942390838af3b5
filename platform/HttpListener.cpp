// The HTTP listener's bookkeeping of its client connections, so that a stop
// can shut them down under the threads that serve them; the platform reads
// and writes the sockets (platform/HttpListenerSocket.h).
#include "platform/HttpListener.h"

#include "platform/HttpListenerSocket.h"
#include "platform/Listener.h"

namespace platform {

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
        const std::unique_ptr<httplib::Stream> stream = listener_socket::OpenClientStream(
            sock, read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000,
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
            ret = process_request(*stream, count == 1, closed, nullptr);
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
