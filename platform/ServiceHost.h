// Runs the service under the platform's service manager. On Linux the
// program runs in the foreground for systemd and SIGTERM/SIGINT/SIGHUP become
// control requests; on Windows the service control manager starts the
// program, StartServiceCtrlDispatcher hands it a service thread, and its stop
// and shutdown controls become the same control requests. Called by the
// service host when no mode switch is given.
#pragma once

#include <functional>
#include <string>

#include "platform/EventLoop.h"

namespace platform {

// What the service runs on its service thread: it receives that thread's
// event loop (whose control requests come from the service manager) and a
// callback to call once the service has started (Windows reports "running"
// then; until then it reports "start pending"). Returns the exit code: 0 for
// a clean stop, anything else for a failure.
using ServiceBody = std::function<int(EventLoop& loop, const std::function<void()>& reportRunning)>;

// Runs body as the service named serviceName and returns its exit code; 1
// when the service manager cannot be reached (on Windows, a program that the
// service control manager did not start), with the reason in error.
int RunServiceHost(const std::string& serviceName, const ServiceBody& body, std::string& error);

}  // namespace platform
