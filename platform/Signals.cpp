// Signal bridge on signalfd: the signals stay blocked in every thread and are
// read as data by the bridge's thread, which never runs connector code.
#include "platform/Signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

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

SignalBridge::SignalBridge(EventLoop& loop) : loop_(loop) {
    sigset_t set = ControlSignals();
    // The signals must be blocked in the calling thread too, or the default
    // action would end the process before the bridge could read them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) {
        const int err = errno;
        if (signalFd_ >= 0) ::close(signalFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        throw std::runtime_error("cannot watch the control signals: errno " + std::to_string(err));
    }
    thread_ = std::thread([this] { Serve(); });
}

SignalBridge::~SignalBridge() {
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(signalFd_);
    ::close(wakeFd_);
}

void SignalBridge::Serve() {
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
