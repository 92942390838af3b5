// The advisory file lock on POSIX systems: flock on the lock file, tried
// without blocking and again after short sleeps until the time-out.
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace platform {

struct FileLock::State {
    int Fd = -1;
    ~State() {
        if (Fd >= 0) ::close(Fd);  // closing the last descriptor drops the lock
    }
};

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(10);

int OpenLockFile(const std::string& path) {
    // The lock file holds nothing; anyone who may write the guarded file
    // must be able to open it, whoever created it first.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) {
        // An existing lock file of another user: a read-only descriptor
        // locks as well.
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

// "10 s" for whole seconds, "30 ms" otherwise.
std::string DurationText(std::chrono::milliseconds t) {
    if (t.count() > 0 && t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
    return std::to_string(t.count()) + " ms";
}

}  // namespace

FileLock::FileLock() = default;
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;

bool FileLock::Acquire(const std::string& lockPath, std::chrono::milliseconds timeout,
                       std::string& error) {
    Release();
    auto state = std::make_unique<State>();
    state->Fd = OpenLockFile(lockPath);
    if (state->Fd < 0) {
        error = std::string("cannot open the lock file: ") + std::strerror(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (::flock(state->Fd, LOCK_EX | LOCK_NB) == 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            error = std::string("cannot lock the lock file: ") + std::strerror(err);
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            error = "another program kept the lock for more than " + DurationText(timeout);
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollPause, deadline - now));
    }
    FState = std::move(state);
    return true;
}

void FileLock::Release() {
    FState.reset();
}

bool FileLock::Held() const {
    return FState != nullptr;
}

}  // namespace platform
