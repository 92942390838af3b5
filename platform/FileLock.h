// A cross-process advisory lock held through a lock file, so that programs
// that read, change and replace the same file (the connector's bookmark
// save, its run-immediate clearing and the orlune-config tool) take turns.
// Every holder must use the same lock file; the lock ends with the process.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// The exclusive lock of one lock file while the object holds it (RAII: the
// destructor releases it). The lock file is created when missing and never
// removed, so that a later holder always locks the same file.
class FileLock {
  public:
    FileLock();
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock of the file at lockPath, waiting up to timeout while
    // another holder (this process or another) keeps it. Returns false, with
    // the reason in error (without the path), when the file cannot be opened
    // or created, or the lock was not free in time; the object then holds
    // nothing. A lock already held by this object is released first.
    bool Acquire(const std::string& lockPath, std::chrono::milliseconds timeout,
                 std::string& error);
    // Gives the lock back; nothing when none is held.
    void Release();
    bool Held() const;

  private:
    struct State;
    std::unique_ptr<State> FState;
};

}  // namespace platform
