// The connector's HTTP status listener: answers the version request
// ("/version" gives "V:3.1;" and the program version) and, given the
// connector's metrics, "GET /metrics" for monitoring, on its own threads.
// Started and stopped by the connector logic module from Enable/Disable.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "config/uOrluneConfig.h"

namespace platform {
class HttpListener;
}
class TOrluneMetrics;

// One answer of the status handler.
struct TStatusReply {
    int StatusCode = 400;
    bool HasContent = false;  // false: the short page is sent instead
    std::string Content;      // single-byte text
};

// The handler's decision for one request document (the decoded path of the
// URL): 400 for "/" alone, 200 otherwise; content "V:3.1;" + AAppVersion
// when the rest of the path, trimmed and upper-cased, is "VERSION".
TStatusReply StatusReplyFor(std::string_view ADocument, std::string_view AAppVersion);

// The page sent for a reply without content:
// "<HTML><BODY><B>" status " " reason "</B></BODY></HTML>".
std::string StatusShortPage(int AStatusCode);

// The content type of the metrics answer (Prometheus text format).
inline constexpr const char* MetricsContentType = "text/plain; version=0.0.4";

class TStatusEndpoint {
  public:
    // With AMetrics (not owned; must outlive the endpoint), "GET /metrics"
    // answers 200 with AMetrics rendered; without, it is a path like any
    // other.
    explicit TStatusEndpoint(std::string AAppVersion, const TOrluneMetrics* AMetrics = nullptr);
    ~TStatusEndpoint();  // stops the listener
    TStatusEndpoint(const TStatusEndpoint&) = delete;
    TStatusEndpoint& operator=(const TStatusEndpoint&) = delete;

    // Listens on APort on all local addresses, IPv6 and IPv4 (IPv4 alone
    // where the machine has no IPv6), serving on a thread of its own. A port of 0 or less does
    // nothing. A port that cannot be bound is one WARNING line in the log; the result is then false
    // and the connector runs on. Starting while active restarts on the new port.
    // The address is the configuration's "statusaddress" (StatusAddress).
    bool Start(int APort = DefaultStatusPort);
    // As Start(APort), on AAddress alone (a numeric IPv4 or IPv6 address);
    // an empty address is every address.
    bool Start(int APort, const std::string& AAddress);
    // Stops listening, ends the clients' connections (an idle or slow
    // client does not hold it) and waits for the serving thread; harmless
    // when idle.
    void Stop();
    bool Active() const;

  private:
    std::string FAppVersion;
    const TOrluneMetrics* FMetrics;
    mutable std::mutex FLock;
    std::unique_ptr<platform::HttpListener> FServer;
    std::thread FThread;
};
