// Turns the process's termination signals into control requests of an event
// loop: SIGTERM and SIGINT become a stop request, SIGHUP a shutdown request.
// On Windows the console's control events do the same: Ctrl+C, Ctrl+Break and
// closing the console window are a stop, logoff and shutdown a shutdown.
// The service host creates one bridge for the loop of its service thread.
#pragma once

#include <memory>

#include "platform/EventLoop.h"

namespace platform {

// Blocks SIGTERM, SIGINT and SIGHUP for the calling thread (and every thread
// it creates afterwards) and ignores SIGPIPE. Call first thing in main(),
// before any other thread exists, so that only the bridge receives them.
// Nothing to do on Windows, where the events reach a handler of their own.
void BlockControlSignals();

// Gives SIGTERM, SIGINT and SIGHUP back their default action (ending the
// process) in the calling thread. For a mode of the program that runs no
// signal bridge after BlockControlSignals(): without it, Ctrl+C and a stop
// from the service manager would stay pending and never end that mode.
// Threads created before keep the signals blocked, so the calling thread
// receives them. On Windows the events keep their default action anyway.
void UnblockControlSignals();

// While it lives, a thread of its own waits for the blocked signals (on
// Windows: the console handler) and posts the matching control request to
// the loop. Each signal posts one request. One bridge at a time.
class SignalBridge {
  public:
    explicit SignalBridge(EventLoop& loop);
    ~SignalBridge();
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    // Number of signals turned into requests so far.
    int Received() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
