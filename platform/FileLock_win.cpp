// The lock file on Windows: a handle whose first byte is locked with
// LockFileEx.
#include <windows.h>

#include <string>

#include "platform/LockFile.h"
#include "platform/Process.h"
#include "platform/Utf16_win.h"

namespace platform::lockfile {

namespace {

// The token is the HANDLE value itself, as Open cast it, so this cast takes it back.
HANDLE AsHandle(std::uintptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

std::optional<std::uintptr_t> Open(const std::string& path, std::string& error) {
    // OPEN_ALWAYS creates a missing file and opens one that exists. The share flags let every
    // holder open the file at the same time; holders shut each other out only through the byte
    // lock.
    const HANDLE file = ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open the lock file: " + SystemErrorText(::GetLastError());
        return std::nullopt;
    }
    return reinterpret_cast<std::uintptr_t>(file);
}

Attempt TryLock(std::uintptr_t file, std::string& error) {
    // A zeroed OVERLAPPED starts the range at offset 0. With a length of 1 it covers the first
    // byte, which can be locked even in an empty file.
    OVERLAPPED at{};
    if (::LockFileEx(AsHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at))
        return Attempt::Taken;
    const DWORD err = ::GetLastError();
    // Both codes count as Busy, so Acquire keeps polling; any other error ends Acquire at once.
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return Attempt::Busy;
    error = "cannot lock the lock file: " + SystemErrorText(err);
    return Attempt::Failed;
}

void Close(std::uintptr_t file) {
    ::CloseHandle(AsHandle(file));  // drops the lock
}

}  // namespace platform::lockfile
