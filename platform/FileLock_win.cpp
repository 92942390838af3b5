// The advisory file lock on Windows: LockFileEx on the first byte of the
// lock file, tried without waiting and again after short sleeps until the
// time-out.
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/FileLock.h"
#include "platform/Process.h"
#include "platform/Utf16_win.h"

namespace platform {

struct FileLock::State {
    HANDLE File = INVALID_HANDLE_VALUE;
    ~State() {
        if (File != INVALID_HANDLE_VALUE) ::CloseHandle(File);  // drops the lock
    }
};

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(10);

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
    state->File = ::CreateFileW(win::Widen(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state->File == INVALID_HANDLE_VALUE) {
        error = "cannot open the lock file: " + SystemErrorText(::GetLastError());
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        OVERLAPPED at{};
        if (::LockFileEx(state->File, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &at))
            break;
        const DWORD err = ::GetLastError();
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
            error = "cannot lock the lock file: " + SystemErrorText(err);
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
