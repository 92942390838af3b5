// The advisory file lock: the lock file's lock is tried without waiting and
// again after short sleeps until the time-out; the platform opens, locks and
// closes the file (platform/LockFile.h).
#include "platform/FileLock.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/LockFile.h"

namespace platform {

// Owns the platform's file token; its destructor closes it, which drops the lock. So resetting
// FState (Release, destruction, move assignment) ends the lock. Acquire builds one before locking,
// so every early return there closes the file too.
struct FileLock::State {
    explicit State(std::uintptr_t file) : File(file) {}
    ~State() { lockfile::Close(File); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    std::uintptr_t File;
};

namespace {

// The pause between tries. The last sleep is cut to what is left before the deadline, so Acquire
// does not overrun the time-out by a whole pause.
constexpr auto kPollPause = std::chrono::milliseconds(10);

// "10 s" for whole seconds, "30 ms" otherwise.
std::string DurationText(std::chrono::milliseconds t) {
    // For example, 10000 ms gives "10 s" and 1500 ms gives "1500 ms". Zero fails the count > 0
    // test and gives "0 ms".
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
    // Releasing first means a failed Acquire leaves the object holding nothing, even when it held
    // a lock before.
    Release();
    const std::optional<std::uintptr_t> file = lockfile::Open(lockPath, error);
    if (!file) return false;
    auto state = std::make_unique<State>(*file);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const lockfile::Attempt attempt = lockfile::TryLock(state->File, error);
        if (attempt == lockfile::Attempt::Taken) break;
        if (attempt == lockfile::Attempt::Failed) return false;
        const auto now = std::chrono::steady_clock::now();
        // The deadline is checked only after a try, so a zero time-out still tries the lock once.
        if (now >= deadline) {
            error = "another program kept the lock for more than " + DurationText(timeout);
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollPause, deadline - now));
    }
    // Only a Taken attempt reaches this point.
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
