// An HTTP listener on every local address, IPv6 and IPv4, whose stop also
// ends the connections of its clients, so that a client that idles or sends
// its request a byte at a time cannot hold a stop. The connector's status
// endpoint serves through it.
#pragma once

#include <httplib.h>

#include <mutex>
#include <set>

namespace platform {

class HttpListener : public httplib::Server {
  public:
    HttpListener() = default;
    ~HttpListener() override;
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds APort on all local addresses: one socket for IPv6 and IPv4
    // where the machine has IPv6, else IPv4 only. Address reuse lets a
    // restart bind at once after a stop; port sharing stays off, so a port
    // that another listener holds is refused. False when it cannot bind.
    bool BindAllAddresses(int APort);

    // Stops accepting and ends every client connection under way; the
    // serving threads then finish at once. Thread-safe; harmless twice.
    void StopAndDisconnect();

  private:
    // Serves one client connection: requests while the client keeps the
    // connection open, ended at once by StopAndDisconnect.
    bool process_and_close_socket(socket_t sock) override;

    std::mutex FLock;
    std::set<socket_t> FClients;
    bool FStopping = false;
};

}  // namespace platform
