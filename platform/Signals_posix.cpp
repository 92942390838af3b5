// Signal bridge on signalfd: the signals stay blocked in every thread and are
// read as data by the bridge's thread, which never runs connector code.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Signals.h"

namespace platform {

namespace {

sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

struct SignalBridge::Impl {
    explicit Impl(EventLoop& loop) : loop_(loop) {}
    void Serve();

    EventLoop& loop_;
    int signalFd_ = -1;
    int wakeFd_ = -1;  // eventfd that ends the thread
    std::atomic<int> received_{0};
    std::thread thread_;
};

void BlockControlSignals() {
    sigset_t set = ControlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void UnblockControlSignals() {
    sigset_t set = ControlSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalBridge::SignalBridge(EventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {
    Impl& b = *impl_;
    sigset_t set = ControlSignals();
    // The signals must be blocked in the calling thread too, or the default
    // action would end the process before the bridge could read them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    b.signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    b.wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (b.signalFd_ < 0 || b.wakeFd_ < 0) {
        const int err = errno;
        if (b.signalFd_ >= 0) ::close(b.signalFd_);
        if (b.wakeFd_ >= 0) ::close(b.wakeFd_);
        throw std::runtime_error("cannot watch the control signals: errno " + std::to_string(err));
    }
    b.thread_ = std::thread([&b] { b.Serve(); });
}

SignalBridge::~SignalBridge() {
    Impl& b = *impl_;
    const uint64_t one = 1;
    while (::write(b.wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (b.thread_.joinable()) b.thread_.join();
    ::close(b.signalFd_);
    ::close(b.wakeFd_);
}

int SignalBridge::Received() const {
    return impl_->received_.load();
}

void SignalBridge::Impl::Serve() {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        // A descriptor in error would be reported at once on every poll.
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        const ssize_t got = ::read(signalFd_, &info, sizeof info);
        if (got != static_cast<ssize_t>(sizeof info)) continue;
        ++received_;
        loop_.PostControl(info.ssi_signo == SIGHUP ? ControlRequest::Shutdown
                                                   : ControlRequest::Stop);
    }
}

}  // namespace platform
