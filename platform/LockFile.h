// The platform's part of FileLock (platform/FileLock.cpp): opening the lock
// file, one attempt to lock it without waiting, and closing it, which drops
// the lock. A lock file is a descriptor on Linux, a HANDLE on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::lockfile {

// Opens the lock file at path, creating it when missing; nullopt with the
// reason in error when it cannot.
std::optional<std::uintptr_t> Open(const std::string& path, std::string& error);

enum class Attempt { Taken, Busy, Failed };
// Tries once to take the exclusive lock: Taken, Busy while another holder
// keeps it, or Failed with the reason in error.
Attempt TryLock(std::uintptr_t file, std::string& error);

// Closes the lock file; its lock ends with it.
void Close(std::uintptr_t file);

}  // namespace platform::lockfile
