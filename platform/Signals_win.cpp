// Console control events as control requests: a console control handler
// (SetConsoleCtrlHandler) posts them to the loop of the live bridge. The
// system calls the handler on a thread of its own; closing the console,
// logging off and shutting down end the process when the handler returns, so
// for those the handler waits (a few seconds at most) until the bridge is
// gone, that is until the service thread has finished its stop.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/Signals.h"
#include "platform/Utf16_win.h"

namespace platform {

struct SignalBridge::Impl {
    explicit Impl(EventLoop& loop)
        : loop_(loop), done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    EventLoop& loop_;
    std::atomic<int> received_{0};
    win::Handle done_;  // set when the bridge goes
};

namespace {

// The bridge the handler serves. The system's handler takes no context, so
// the one live bridge is kept here.
struct HandlerTarget {
    std::mutex mutex;
    SignalBridge::Impl* bridge = nullptr;
};

HandlerTarget& Target() {
    static HandlerTarget target;
    return target;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    HandlerTarget& target = Target();
    HANDLE done = nullptr;
    {
        std::lock_guard lock(target.mutex);
        SignalBridge::Impl* bridge = target.bridge;
        if (bridge == nullptr) return FALSE;
        const bool shutdown = event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
        ++bridge->received_;
        bridge->loop_.PostControl(shutdown ? ControlRequest::Shutdown : ControlRequest::Stop);
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
        done = bridge->done_.Get();
    }
    // The process ends when this returns: give the stop its time.
    if (done != nullptr) ::WaitForSingleObject(done, 9000);
    return TRUE;
}

}  // namespace

void BlockControlSignals() {}

void UnblockControlSignals() {}

SignalBridge::SignalBridge(EventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {
    {
        std::lock_guard lock(Target().mutex);
        Target().bridge = impl_.get();
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

SignalBridge::~SignalBridge() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    {
        std::lock_guard lock(Target().mutex);
        if (Target().bridge == impl_.get()) Target().bridge = nullptr;
    }
    ::SetEvent(impl_->done_.Get());
}

int SignalBridge::Received() const {
    return impl_->received_.load();
}

}  // namespace platform
