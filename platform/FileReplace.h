// Reading a small file whole and replacing it atomically, for the files the
// connector keeps: the configuration file, the registry store and the
// service unit; and opening the files the log writes.
//
// On Linux, a file or folder that root makes (or a root-owned file it opens
// for writing) in a folder of another user is given to that user and the
// folder's group: an administrator who runs a program on the service
// account's state or logs leaves them writable by the service.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The whole content of the file at path. An empty text when the file does not
// exist; nullopt when it exists but cannot be read to its end (a folder, no
// permission, an I/O error), so that a caller does not mistake part of a file
// for all of it.
std::optional<std::string> ReadWholeFile(const std::string& path);

// What a path names, as a stat of the file system reports it (symbolic links
// followed). ModifiedUnixMs is the last modification time in milliseconds
// since 1970-01-01 UTC.
struct FileFacts {
    bool Exists = false;
    bool IsDirectory = false;
    bool IsRegular = false;
    int64_t ModifiedUnixMs = 0;
};
FileFacts StatFile(const std::string& path);

// Creates the file at path with content, never replacing one: Exists when a
// file (or anything else) of that name is there already. On CreateFailed
// (the file could not be made) or WriteFailed (its content could not be
// written), error holds the reason (without the path) and no part of the
// file is left. The new file gets newFileMode: 0600 makes it its owner's
// alone (on Windows, a mode without bits for others, such as 0600 or 0640,
// gives it an access list of its owner, SYSTEM and the administrators only;
// other modes leave it the folder's).
enum class CreateResult { Created, Exists, CreateFailed, WriteFailed };
CreateResult CreateNewFile(const std::string& path, const std::string& content, std::string& error,
                           unsigned newFileMode = 0644);

// Creates the folder and every missing folder above it, each new one with
// newFolderMode (0700: its owner's alone; 0750: its owner's and its group's
// to read; on Windows, a mode without bits for others gives it an access
// list of its owner, SYSTEM and the administrators only, inherited by what
// is created in it). Folders that
// exist keep their permissions. Returns false when the folder is not there
// in the end; the caller's write into it reports why.
bool CreateFolders(const std::string& folder, unsigned newFolderMode);

// Why ReadRegularFile failed: the file could not be opened, or it was opened
// but is no regular file or could not be read to its end, or it holds more
// than the bytes the caller accepts.
enum class ReadFailure { None, Open, Read, TooLarge };

// Reads the regular file at path whole into bytes. A folder, pipe or device
// in the file's place is refused ("not a regular file") without waiting on
// it. A file of more than maxBytes is refused (TooLarge) without reading
// more of it. On failure, error holds the reason (without the path).
ReadFailure ReadRegularFile(const std::string& path, std::string& bytes, std::string& error,
                            size_t maxBytes = SIZE_MAX);

// Replaces the file at path with content: a temporary file in the same
// folder, written and flushed to disk, then renamed over the old one, so
// that a reader sees the old file or the new one and a failure leaves the old
// one as it was; the rename itself is flushed to disk with its folder.
// Creates the folder when missing. The new file keeps the
// permissions of the one it replaces (newFileMode for a new one; on Windows a
// mode without bits for others gives a new file an access list of its
// owner, SYSTEM and the administrators only) and, where the process may give
// them, its owner and group (else its group alone); a path that is a
// symbolic link has the file it points to replaced, the link stays. Returns
// false, with the reason in error (without the path), when any step fails; no temporary file is
// left behind.
bool ReplaceFile(const std::string& path, const std::string& content, std::string& error,
                 unsigned newFileMode = 0644);

// Closes a stream opened by OpenFileForWriting.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// How OpenFileForWriting treats a file that exists: written at its end, or
// emptied first.
enum class WriteAt { End, Start };

// Opens the file at path for writing in binary mode, created with
// newFileMode when missing (the mode is given at its creation, so that the
// file is never open to others; on Windows a mode without bits for others
// gives it an access list of its owner, SYSTEM and the administrators only).
// A file that exists keeps its permissions; WriteAt::End appends to it,
// WriteAt::Start empties it. The stream is not inherited by programs this
// process starts. Returns no stream, with the reason in error (without the
// path), when the file cannot be opened.
UniqueFile OpenFileForWriting(const std::string& path, WriteAt where, unsigned newFileMode,
                              std::string& error);

// Removes the temporary files that ReplaceFile of path leaves behind when its
// process is killed before the rename. Only for a caller that knows no
// replacement of path is under way (it holds the file's lock). Returns how
// many were removed; failures are skipped.
int RemoveLeftoverTemporaryFiles(const std::string& path);

}  // namespace platform
