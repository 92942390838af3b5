// Reading a small text file whole and replacing it atomically, for the files
// the platform layer keeps for the connector: the registry store and the
// service unit.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The whole content of the file at path. An empty text when the file does not
// exist; nullopt when it exists but cannot be read to its end (a folder, no
// permission, an I/O error), so that a caller does not mistake part of a file
// for all of it.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file at path with content: a temporary file in the same
// folder, written and flushed to disk, then renamed over the old one, so
// that a reader sees the old file or the new one and a failure leaves the old
// one as it was; the rename itself is flushed to disk with its folder.
// Creates the folder when missing. The new file keeps the
// permissions of the one it replaces (newFileMode for a new one) and, where the
// process may give it, its owner; a path that is a
// symbolic link has the file it points to replaced, the link stays. Returns
// false, with the reason in error (without the path), when any step fails; no temporary file is
// left behind.
bool ReplaceFile(const std::string& path, const std::string& content, std::string& error,
                 unsigned newFileMode = 0644);

}  // namespace platform
