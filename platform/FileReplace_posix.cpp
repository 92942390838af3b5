// Whole-file reads and atomic replacement on POSIX files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/FileReplace.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now; false when the close reports an error (a write that did
    // not reach the disk).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string ErrnoText(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// The file a path names in the end: symbolic links followed (relative ones
// from their own folder), at most a few deep; the path itself otherwise.
fs::path FinalTarget(const fs::path& path) {
    fs::path target = path;
    for (int depth = 0; depth < 16; ++depth) {
        std::error_code ec;
        if (!fs::is_symlink(target, ec)) break;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// Root's file or folder in a folder of another user (the service account's
// state or logs, when an administrator runs a program on them) is given to
// that user and the folder's group, so that the account can still write it
// and the files beside it. Nothing for any other process, in a folder of
// root's, or for a file that is not root's.
void GiveToFolderOwner(int fd, const fs::path& path) {
    if (::geteuid() != 0) return;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat home {};
    struct stat self {};
    if (::stat(folder.c_str(), &home) != 0 || home.st_uid == 0 || ::fstat(fd, &self) != 0 ||
        self.st_uid != 0) {
        return;
    }
    if (::fchown(fd, home.st_uid, home.st_gid) != 0) {
        // Left root's.
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return std::nullopt;
    }
    FileDescriptor file(fd);
    std::string content;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

FileFacts StatFile(const std::string& path) {
    FileFacts facts;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return facts;
    facts.Exists = true;
    facts.IsDirectory = S_ISDIR(st.st_mode);
    facts.IsRegular = S_ISREG(st.st_mode);
    facts.ModifiedUnixMs =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return facts;
}

CreateResult CreateNewFile(const std::string& path, const std::string& content, std::string& error,
                           unsigned newFileMode) {
    // The mode is given at creation, so that the file is never open to
    // others, not even for a moment (the umask can only take more away).
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                               static_cast<mode_t>(newFileMode)));
    if (file.Get() < 0) {
        if (errno == EEXIST) return CreateResult::Exists;
        error = std::strerror(errno);
        return CreateResult::CreateFailed;
    }
    GiveToFolderOwner(file.Get(), path);
    bool ok = WriteAll(file.Get(), content);
    int err = errno;
    if (!file.Close() && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(path.c_str());
        error = std::strerror(err);
        return CreateResult::WriteFailed;
    }
    return CreateResult::Created;
}

bool CreateFolders(const std::string& folder, unsigned newFolderMode) {
    // The dry run asks for its folder before every file it writes: a folder
    // that is there already costs one look.
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // One folder at a time from the top, so that each new one gets the mode
    // at its creation; a folder that exists is left as it is.
    fs::path partial;
    for (const fs::path& part : fs::path(folder)) {
        if (part.empty()) continue;  // the trailing separator
        partial /= part;
        if (::mkdir(partial.c_str(), static_cast<mode_t>(newFolderMode)) != 0) {
            // There already, or not possible: the check below decides.
            continue;
        }
        FileDescriptor made(::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (made.Get() >= 0) GiveToFolderOwner(made.Get(), partial);
    }
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

UniqueFile OpenFileForWriting(const std::string& path, WriteAt where, unsigned newFileMode,
                              std::string& error) {
    // The mode is given at creation, as for CreateNewFile; a file that
    // exists keeps its own.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (where == WriteAt::End ? O_APPEND : O_TRUNC);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, static_cast<mode_t>(newFileMode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return {};
    }
    GiveToFolderOwner(fd, path);
    UniqueFile file(::fdopen(fd, where == WriteAt::End ? "ab" : "wb"));
    if (!file) {
        const int err = errno;
        ::close(fd);
        error = std::strerror(err);
    }
    return file;
}

ReadFailure ReadRegularFile(const std::string& path, std::string& bytes, std::string& error,
                            size_t maxBytes) {
    // Opened without blocking, so that a pipe or device put in the file's
    // place is refused instead of holding the caller forever.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        error = std::strerror(errno);
        return ReadFailure::Open;
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) {
        error = std::strerror(errno);
        return ReadFailure::Read;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return ReadFailure::Read;
    }
    bytes.clear();
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return ReadFailure::Read;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > maxBytes) {
            bytes.clear();
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            return ReadFailure::TooLarge;
        }
    }
    return ReadFailure::None;
}

bool ReplaceFile(const std::string& path, const std::string& content, std::string& error,
                 unsigned newFileMode) {
    const fs::path target = FinalTarget(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);

    mode_t mode = static_cast<mode_t>(newFileMode);
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (replacing) mode = existing.st_mode & 07777;

    std::string tmp = target.string() + ".tmp.XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText("cannot create a temporary file", errno);
        return false;
    }
    FileDescriptor file(fd);
    // The owner stays too where this process may give it (an administrator
    // writing a file the service account owns). A member of the file's
    // group may give it that group only: the service account then still
    // reads and writes it through its group.
    if (replacing && ::fchown(file.Get(), existing.st_uid, existing.st_gid) != 0 &&
        ::fchown(file.Get(), static_cast<uid_t>(-1), existing.st_gid) != 0) {
        // The new file belongs to this process's user and group.
    }
    if (!replacing) GiveToFolderOwner(file.Get(), target);
    bool ok = ::fchmod(file.Get(), mode) == 0 && WriteAll(file.Get(), content) &&
              ::fsync(file.Get()) == 0;
    int err = errno;
    if (!file.Close() && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        error = std::strerror(err);
        return false;
    }
    // Make the rename itself durable.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
    return true;
}

int RemoveLeftoverTemporaryFiles(const std::string& path) {
    const fs::path target = FinalTarget(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The names ReplaceFile gives: the file's name, ".tmp." and the six
    // characters mkostemp fills in.
    const std::string prefix = target.filename().string() + ".tmp.";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code sec;
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
        std::error_code rec;
        if (fs::remove(it->path(), rec)) ++removed;
    }
    return removed;
}

}  // namespace platform
