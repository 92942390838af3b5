// Whole-file reads and atomic replacement on Windows files: a temporary file
// in the same folder, flushed, then put in place with ReplaceFileW (which
// keeps the replaced file's access list and attributes) or, for a new file,
// MoveFileExW with MOVEFILE_WRITE_THROUGH.
#include <windows.h>

// After <windows.h>, whose types it uses.
#include <sddl.h>
// <windows.h> names ReplaceFileW ReplaceFile; this file defines the
// platform layer's own function of that name.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <string>

#include "platform/FileReplace.h"
#include "platform/Process.h"
#include "platform/Utf16_win.h"
#include "platform/Utf8Path.h"

namespace platform {

namespace {

using win::Handle;
using win::Widen;

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

bool WriteAll(HANDLE file, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data.data() + done, chunk, &written, nullptr)) return false;
        done += written;
    }
    return true;
}

// Frees a security descriptor made by ConvertStringSecurityDescriptor.
class LocalMemory {
  public:
    explicit LocalMemory(void* p = nullptr) : p_(p) {}
    ~LocalMemory() {
        if (p_ != nullptr) ::LocalFree(p_);
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    void** Out() { return &p_; }
    void* Get() const { return p_; }

  private:
    void* p_;
};

// For a mode without bits for others (a file or folder closed to everyone
// but its owner and its group: 0600, 0640, 0700, 0750), fills descriptor
// with the access list sddl and returns true. Windows has no group of the
// file to match the POSIX one: the administrators stand for it.
bool OwnerOnly(unsigned mode, const wchar_t* sddl, LocalMemory& descriptor) {
    return (mode & 07) == 0 &&
           ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
               sddl, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out()),
               nullptr);
}

}  // namespace

FileFacts StatFile(const std::string& path) {
    FileFacts facts;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() ||
        !::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
        return facts;
    }
    facts.Exists = true;
    facts.IsDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.IsRegular = !facts.IsDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    const int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
    facts.ModifiedUnixMs = (ticks - kUnixEpochIn100ns) / 10000;
    return facts;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::string bytes;
    std::string error;
    if (!StatFile(path).Exists) return std::string();
    if (ReadRegularFile(path, bytes, error) != ReadFailure::None) return std::nullopt;
    return bytes;
}

CreateResult CreateNewFile(const std::string& path, const std::string& content, std::string& error,
                           unsigned newFileMode) {
    const std::wstring wide = Widen(path);
    // A file only its owner may read gets an access list of its own at its
    // creation instead of the folder's.
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    LocalMemory descriptor;
    if (OwnerOnly(newFileMode, L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", descriptor))
        attributes.lpSecurityDescriptor = descriptor.Get();
    Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0,
                              attributes.lpSecurityDescriptor ? &attributes : nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return CreateResult::Exists;
        error = SystemErrorText(err);
        return CreateResult::CreateFailed;
    }
    if (!WriteAll(file.Get(), content)) {
        error = SystemErrorText(::GetLastError());
        file.Reset();
        ::DeleteFileW(wide.c_str());
        return CreateResult::WriteFailed;
    }
    return CreateResult::Created;
}

bool CreateFolders(const std::string& folder, unsigned newFolderMode) {
    namespace fs = std::filesystem;
    // The dry run asks for its folder before every file it writes: a folder
    // that is there already costs one look.
    if (StatFile(folder).IsDirectory) return true;
    // An owner-only folder: its owner, SYSTEM and the administrators, passed
    // on to the files and folders created in it.
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    LocalMemory descriptor;
    if (OwnerOnly(newFolderMode, L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                  descriptor))
        attributes.lpSecurityDescriptor = descriptor.Get();
    // One folder at a time from the top, so that each new one gets the
    // access list at its creation; a folder that exists is left as it is.
    fs::path partial;
    for (const fs::path& part : PathFromUtf8(folder)) {
        if (part.empty()) continue;  // the trailing separator
        partial /= part;
        if (!partial.has_relative_path()) continue;  // the drive or share
        if (!::CreateDirectoryW(partial.c_str(),
                                attributes.lpSecurityDescriptor ? &attributes : nullptr)) {
            // There already, or not possible: the check below decides.
        }
    }
    return StatFile(folder).IsDirectory;
}

UniqueFile OpenFileForWriting(const std::string& path, WriteAt where, unsigned newFileMode,
                              std::string& error) {
    // A new file closed to others gets an access list of its own at its
    // creation; a file that exists keeps its own (CreateFileW ignores the
    // descriptor when it opens one).
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    LocalMemory descriptor;
    if (OwnerOnly(newFileMode, L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", descriptor))
        attributes.lpSecurityDescriptor = descriptor.Get();
    // Shared for reading and writing, as the C library's fopen opens a file.
    Handle file(::CreateFileW(
        Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        attributes.lpSecurityDescriptor ? &attributes : nullptr,
        where == WriteAt::End ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        error = SystemErrorText(::GetLastError());
        return {};
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()),
                                     (where == WriteAt::End ? _O_APPEND : 0) | _O_BINARY);
    if (fd < 0) {
        error = "cannot hand the file to the C library";
        return {};
    }
    // The descriptor owns the handle from here on.
    file.Release();
    UniqueFile stream(::_fdopen(fd, where == WriteAt::End ? "ab" : "wb"));
    if (!stream) {
        ::_close(fd);
        error = "cannot hand the file to the C library";
    }
    return stream;
}

ReadFailure ReadRegularFile(const std::string& path, std::string& bytes, std::string& error,
                            size_t maxBytes) {
    Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD err = ::GetLastError();
        // A folder opens only with backup semantics: say what it is.
        error = err == ERROR_ACCESS_DENIED && StatFile(path).IsDirectory ? "not a regular file"
                                                                         : SystemErrorText(err);
        return err == ERROR_ACCESS_DENIED && StatFile(path).IsDirectory ? ReadFailure::Read
                                                                        : ReadFailure::Open;
    }
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        error = "not a regular file";
        return ReadFailure::Read;
    }
    bytes.clear();
    char buf[8192];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), buf, sizeof buf, &got, nullptr)) {
            error = SystemErrorText(::GetLastError());
            return ReadFailure::Read;
        }
        if (got == 0) break;
        bytes.append(buf, got);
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
    namespace fs = std::filesystem;
    const fs::path target = PathFromUtf8(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const FileFacts existing = StatFile(path);
    if (existing.IsDirectory) {
        // MoveFileExW may put a file in an empty folder's place.
        error = "a folder is in the file's place";
        return false;
    }
    const bool replacing = existing.Exists;

    // A new file that only its owner may read (the configuration with its
    // API key) gets an access list of its own instead of the folder's.
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    LocalMemory descriptor;
    if (!replacing && (newFileMode & 07) == 0 &&
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out()), nullptr)) {
        attributes.lpSecurityDescriptor = descriptor.Get();
    }

    std::wstring tmp;
    Handle file;
    for (unsigned attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
        tmp = target.wstring() + L".tmp." + std::to_wstring(::GetCurrentProcessId()) + L"." +
              std::to_wstring(::GetTickCount64() + attempt);
        file.Reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0,
                                 attributes.lpSecurityDescriptor ? &attributes : nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file.Valid()) {
        error = "cannot create a temporary file: " + SystemErrorText(::GetLastError());
        return false;
    }
    bool ok = WriteAll(file.Get(), content) && ::FlushFileBuffers(file.Get());
    DWORD err = ok ? 0 : ::GetLastError();
    file.Reset();
    if (ok) {
        const std::wstring final = target.wstring();
        bool moved = false;
        if (replacing) {
            moved = ::ReplaceFileW(final.c_str(), tmp.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        }
        if (!moved) {
            moved = ::MoveFileExW(tmp.c_str(), final.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }
        if (!moved) {
            ok = false;
            err = ::GetLastError();
        }
    }
    if (!ok) {
        ::DeleteFileW(tmp.c_str());
        error = SystemErrorText(err);
        return false;
    }
    return true;
}

int RemoveLeftoverTemporaryFiles(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target = PathFromUtf8(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The names ReplaceFile gives: the file's name, ".tmp.", the process id,
    // "." and a counter.
    const std::wstring prefix = target.filename().wstring() + L".tmp.";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().wstring();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code sec;
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
        std::error_code rec;
        if (fs::remove(it->path(), rec)) ++removed;
    }
    return removed;
}

}  // namespace platform
