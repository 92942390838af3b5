// An HTTP listener on every local address, IPv6 and IPv4 (or on one address
// chosen by the configuration), whose stop also ends the connections of its
// clients, so that a client that idles or sends its request a byte at a time
// cannot hold a stop. Every request is bounded: its request line and headers
// (the head) may hold at most MaxRequestHeadBytes (else 431, then the
// connection is closed), a request that announces a body is refused unread
// (413, then closed), the whole head must arrive within the request deadline,
// and at most MaxClients connections are served at once (a further one is
// closed at once). No request can thus make the process grow, nor can slow
// clients hold the answers of others. The connector's status endpoint serves
// through it.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class HttpListener : public httplib::Server {
  public:
    // The largest request head (request line and headers with their line
    // ends, the blank line included) that is served.
    static constexpr size_t MaxRequestHeadBytes = 16 * 1024;
    // Connections served at once.
    static constexpr size_t MaxClients = 16;
    // The time a request's head may take to arrive, from the start of the
    // wait for its first byte.
    static constexpr int64_t DefaultRequestDeadlineMs = 10000;

    HttpListener();
    ~HttpListener() override;
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds APort on all local addresses: one socket for IPv6 and IPv4
    // where the machine has IPv6, else IPv4 only. Address reuse lets a
    // restart bind at once after a stop; port sharing stays off, so a port
    // that another listener holds is refused. False when it cannot bind.
    bool BindAllAddresses(int APort);
    // Binds APort on AAddress alone (a numeric IPv4 or IPv6 address, e.g.
    // "127.0.0.1" or "::1"); an empty or blank address is all addresses
    // (BindAllAddresses). False when it cannot bind.
    bool BindAddress(std::string_view AAddress, int APort);

    // The time a request's head may take to arrive (tests shorten
    // or lengthen it); set before the listener serves.
    void SetRequestDeadline(int64_t AMilliseconds) { FRequestDeadlineMs = AMilliseconds; }

    // The client connections being served now.
    size_t ServedConnections();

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
    int64_t FRequestDeadlineMs = DefaultRequestDeadlineMs;
};

// True when the request head (request line and headers) announces a body:
// a Content-Length other than 0, or any Transfer-Encoding. Header names are
// matched without regard to letter case.
bool RequestHeadAnnouncesBody(std::string_view AHead);

}  // namespace platform
