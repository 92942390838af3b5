// Turns the process's termination signals into control requests of an event
// loop: SIGTERM and SIGINT become a stop request, SIGHUP a shutdown request.
// The service host creates one bridge for the loop of its service thread.
#pragma once

#include <atomic>
#include <thread>

#include "platform/EventLoop.h"

namespace platform {

// Blocks SIGTERM, SIGINT and SIGHUP for the calling thread (and every thread
// it creates afterwards) and ignores SIGPIPE. Call first thing in main(),
// before any other thread exists, so that only the bridge receives them.
void BlockControlSignals();

// Gives SIGTERM, SIGINT and SIGHUP back their default action (ending the
// process) in the calling thread. For a mode of the program that runs no
// signal bridge after BlockControlSignals(): without it, Ctrl+C and a stop
// from the service manager would stay pending and never end that mode.
// Threads created before keep the signals blocked, so the calling thread
// receives them.
void UnblockControlSignals();

// While it lives, a thread of its own waits for the blocked signals and posts
// the matching control request to the loop. Each signal posts one request.
class SignalBridge {
  public:
    explicit SignalBridge(EventLoop& loop);
    ~SignalBridge();
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    // Number of signals turned into requests so far.
    int Received() const { return received_.load(); }

  private:
    void Serve();

    EventLoop& loop_;
    int signalFd_ = -1;
    int wakeFd_ = -1;  // eventfd that ends the thread
    std::atomic<int> received_{0};
    std::thread thread_;
};

}  // namespace platform
