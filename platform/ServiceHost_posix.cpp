// The service on Linux: the calling thread is the service thread, and a
// signal bridge turns systemd's SIGTERM (and SIGINT, SIGHUP) into control
// requests of its loop.
#include "platform/ServiceHost.h"
#include "platform/Signals.h"

namespace platform {

int RunServiceHost(const std::string&, const ServiceBody& body, std::string&) {
    EventLoop loop;
    SignalBridge signals(loop);
    return body(loop, [] {});
}

}  // namespace platform
