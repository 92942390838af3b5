// The on-disk form of the connector's configuration file "OrluneRPro9.cfg":
// key=value lines in Windows-1252, every byte XORed with one fixed mask byte.
// LoadConfig/SaveConfig, the bookmark merge and the orlune-config tool all
// read and write the file through this one module.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileLock.h"

// The file's name inside the program folder.
inline constexpr const char* ConfigFileName = "OrluneRPro9.cfg";

// The lock file beside the configuration file, "OrluneRPro9.cfg.lock": every
// writer holds its lock for the whole read-change-replace of the file.
inline constexpr const char* ConfigLockSuffix = ".lock";
// How long a writer waits for another one to finish before it gives up.
inline constexpr std::chrono::seconds ConfigLockTimeout{10};
// The largest configuration file read or written: anything larger is not a
// configuration file, and reading it whole could exhaust the memory.
inline constexpr size_t MaxConfigFileBytes = 1024 * 1024;

// The mask every byte of the file is XORed with, in both directions.
inline constexpr unsigned char ConfigMask = 0xA7;

// An ordered list of "name=value" lines, as the file holds them. Lines are
// kept as they are (a line without "=" stays in the list but never matches a
// name). Names match without regard to letter case; the first match wins.
class TConfigValues {
  public:
    TConfigValues() = default;
    // Splits text at CR LF, CR or LF. A trailing line break ends the last
    // line; it does not add an empty one.
    static TConfigValues FromText(std::string_view text);

    // Every line followed by CR LF.
    std::string Text() const;

    const std::vector<std::string>& Lines() const { return FLines; }
    std::vector<std::string>& Lines() { return FLines; }
    size_t Count() const { return FLines.size(); }
    bool Empty() const { return FLines.empty(); }
    void Clear() { FLines.clear(); }
    void Add(std::string line) { FLines.push_back(std::move(line)); }

    // The name of line i (the text before its first "="), empty when the
    // line holds no "=".
    std::string NameAt(size_t i) const;
    // The value of line i (everything after its first "=", blanks included).
    std::string ValueAt(size_t i) const;

    // Index of the first line whose name equals name ignoring case, or -1.
    int IndexOfName(std::string_view name) const;
    bool HasName(std::string_view name) const { return IndexOfName(name) >= 0; }
    // The value of the first line named name; empty when there is none.
    std::string Value(std::string_view name) const;

    // Non-empty value: replaces the value of the first line named name, or
    // appends "name=value". Empty value: removes every line named name, so
    // that no later duplicate can take the removed value's place.
    void SetValue(std::string_view name, std::string_view value);
    // Like SetValue, but a name that is not present yet is inserted at its
    // place in the given key order (after the nearest earlier key of that
    // order present in the list), instead of at the end.
    void SetValueOrdered(std::string_view name, std::string_view value,
                         const std::vector<std::string>& keyOrder);

  private:
    std::vector<std::string> FLines;
};

// An integer value of the file: a decimal 32-bit integer, blanks around it
// allowed; nullopt for any other text.
std::optional<int> ParseConfigInt(std::string_view text);

// The full path of the configuration file in a folder.
std::string ConfigFilePathIn(const std::string& dir);

// Text (UTF-8) -> masked Windows-1252 bytes, and back. Characters that
// Windows-1252 cannot hold become "?".
std::string EncodeConfigBytes(std::string_view utf8Text);
std::string DecodeConfigBytes(std::string_view maskedBytes);
// XORs every byte with ConfigMask in place.
void ApplyConfigMask(std::string& bytes);

// The file's raw (masked) bytes. Raises core::EInOutError when the file
// cannot be opened or read, a missing file included, when it is not a
// regular file (a folder or a pipe in its place), or when it holds more than
// MaxConfigFileBytes.
std::string ReadConfigFileBytes(const std::string& path);

// Reads and unmasks the whole file. Returns false when the file does not
// exist; raises core::EInOutError when it exists but cannot be read.
bool ReadConfigFile(const std::string& path, TConfigValues& values);

// Replaces the file with the given lines, atomically: the bytes go to a
// temporary file in the same folder, which is flushed to disk and renamed
// over the old file. On any failure the temporary file is removed, the old
// file is left as it was, and core::EInOutError is raised. An existing
// file's owner (where the writer may set it) and permission bits are kept;
// a new file is readable by its owner only. Lines that would make a file
// larger than MaxConfigFileBytes are refused the same way.
void WriteConfigFile(const std::string& path, const TConfigValues& values);

// The lock file of the configuration file at path.
std::string ConfigLockPathFor(const std::string& path);

// Holds the cross-process lock of the configuration file at path while it
// lives. Raises core::EInOutError ("Unable to lock configuration file
// PATH: ...") when the lock cannot be taken within the time-out. Never to be
// held across network or database work.
class TConfigFileLock {
  public:
    explicit TConfigFileLock(const std::string& path,
                             std::chrono::milliseconds timeout = ConfigLockTimeout);

  private:
    platform::FileLock FLock;
};

// Removes the temporary files that a replacement of the file at path left
// behind when its process was killed (they hold the whole file, secrets
// included). Call only while holding the file's lock, so that no
// replacement is under way. Never raises.
void RemoveStaleConfigTempFiles(const std::string& path);

// Replaces the whole file with the given lines under its lock (stale
// temporary files removed first). Raises core::EInOutError like
// WriteConfigFile, or when the lock cannot be taken.
void ReplaceConfigFile(const std::string& path, const TConfigValues& values,
                       std::chrono::milliseconds timeout = ConfigLockTimeout);

// One read-change-replace of the file at path under its lock: stale
// temporary files are removed, the file is read (a missing one as an empty
// list), change edits the lines and answers whether to write them, and the
// file is replaced when it does. Raises core::EInOutError when the lock
// cannot be taken or the file cannot be read or written; the file then
// stays as it was.
void UpdateConfigFile(const std::string& path, const std::function<bool(TConfigValues&)>& change,
                      std::chrono::milliseconds timeout = ConfigLockTimeout);

// The keys whose values are secrets: they are masked wherever the
// configuration is shown or logged.
bool IsSecretConfigKey(std::string_view key);
// The shown form of a secret: its first 4 characters followed by "****"
// when it is longer than 8 characters (their control characters escaped),
// otherwise "****" alone, so that a short secret is never shown whole.
std::string MaskSecret(std::string_view value);
// The lines' text (CR LF after each line) with the values of secret keys
// masked and the control characters of the rest escaped (core/Quote.h).
std::string MaskedConfigText(const TConfigValues& values);

// The longest name or value the configuration dump in the log shows whole.
inline constexpr size_t ConfigDumpMaxChars = 200;
// The configuration dump written to the log: MaskedConfigText with every
// name and value longer than ConfigDumpMaxChars characters cut to that many,
// followed by "... [N characters]" with its full length.
std::string ConfigDumpText(const TConfigValues& values);
