// The machine-wide key/value store: the service directory, the install values
// and the Oracle homes. Used by the service host and the Oracle lookup. On
// Windows it is the registry under HKEY_LOCAL_MACHINE (key paths relative to
// it, string values); elsewhere it is the file described below.
//
// Elsewhere the store is a text file. Each key is a section named by its full path with
// backslashes ("[SOFTWARE\ORACLE\KEY_x]"), followed by "name=value" lines.
// Key paths and value names compare without regard to letter case; leading and
// trailing backslashes of a path are ignored. Blank lines and lines starting
// with ";" or "#" are comments. The file is read afresh on every call, so
// changes made by other processes are seen; a missing file is an empty store.
// Writes replace the file atomically (temporary file in the same folder, then
// rename), so a reader never sees half a file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::registry {

// The environment variable naming the store file, and the file used without it.
inline constexpr const char* FileEnvVar = "ORLUNE_REGISTRY_FILE";
inline constexpr const char* DefaultFile = "/etc/orlune/registry.ini";

// The store file in use: $ORLUNE_REGISTRY_FILE when set and not empty, else
// DefaultFile ("HKEY_LOCAL_MACHINE" on Windows).
std::string FilePath();

// The value's text, or nullopt when the key or the value does not exist.
std::optional<std::string> ReadString(const std::string& keyPath, const std::string& name);

// Writes a value, creating the key (and the store file and its folder) when
// missing. An existing value of that name is replaced in place. Returns false
// when the store cannot be written, or when the path, the name or the value
// cannot be stored (empty path or name, a line break anywhere, "]" in the path,
// "=" in the name, blanks around the value).
bool WriteString(const std::string& keyPath, const std::string& name, const std::string& value);

// Removes a value; true when it existed and the store was written.
bool DeleteValue(const std::string& keyPath, const std::string& name);
// Removes a key with its values and every key beneath it; true when something
// was removed and the store was written.
bool DeleteKey(const std::string& keyPath);

// True when the key exists: it has a section of its own or a key beneath it.
bool KeyExists(const std::string& keyPath);

// The names of the direct child keys, in order of first appearance, each once
// (letter case as first written).
std::vector<std::string> SubKeys(const std::string& keyPath);

// The key's values as (name, value) pairs in file order; empty when the key
// does not exist.
std::vector<std::pair<std::string, std::string>> Values(const std::string& keyPath);

}  // namespace platform::registry
