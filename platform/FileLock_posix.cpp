// The lock file on POSIX systems: a descriptor locked with flock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/LockFile.h"

namespace platform::lockfile {

std::optional<std::uintptr_t> Open(const std::string& path, std::string& error) {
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
    if (fd < 0) {
        error = std::string("cannot open the lock file: ") + std::strerror(errno);
        return std::nullopt;
    }
    return static_cast<std::uintptr_t>(fd);
}

Attempt TryLock(std::uintptr_t file, std::string& error) {
    for (;;) {
        if (::flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0) return Attempt::Taken;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EWOULDBLOCK) return Attempt::Busy;
        error = std::string("cannot lock the lock file: ") + std::strerror(err);
        return Attempt::Failed;
    }
}

void Close(std::uintptr_t file) {
    ::close(static_cast<int>(file));  // closing the last descriptor drops the lock
}

}  // namespace platform::lockfile
