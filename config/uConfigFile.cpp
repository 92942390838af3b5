// The on-disk form of the configuration file: masking, code page, line list
// and the atomic replacement of the file.
#include "config/uConfigFile.h"

#include <filesystem>
#include <limits>

#include "core/Errors.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "platform/FileReplace.h"
#include "platform/Utf8Path.h"

// --- TConfigValues --------------------------------------------------------

TConfigValues TConfigValues::FromText(std::string_view text) {
    // Scans once and cuts a line at each CR or LF, treating a CR directly followed by LF as one
    // break. For example, "a\r\nb\n\nc" gives "a", "b", "", "c": an empty line between two breaks
    // is kept.
    TConfigValues result;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            result.FLines.emplace_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    // Text after the last break forms the final line. With a trailing break, start equals the
    // text's size and nothing is added.
    if (start < text.size()) result.FLines.emplace_back(text.substr(start));
    return result;
}

std::string TConfigValues::Text() const {
    std::string out;
    size_t total = 0;
    // Each line gets two extra bytes for its CR LF, so one reserve covers the whole result. An
    // empty list gives an empty string.
    for (const auto& l : FLines) total += l.size() + 2;
    out.reserve(total);
    for (const auto& l : FLines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

std::string TConfigValues::NameAt(size_t i) const {
    const std::string& l = FLines.at(i);
    const size_t p = l.find('=');
    return p == std::string::npos ? std::string() : l.substr(0, p);
}

std::string TConfigValues::ValueAt(size_t i) const {
    const std::string& l = FLines.at(i);
    const size_t p = l.find('=');
    return p == std::string::npos ? std::string() : l.substr(p + 1);
}

int TConfigValues::IndexOfName(std::string_view name) const {
    // A line's name ends at its first "=", so no name holds one.
    if (name.find('=') != std::string_view::npos) return -1;
    for (size_t i = 0; i < FLines.size(); ++i) {
        const std::string& l = FLines[i];
        // The character right after the candidate prefix must be "=". So "Key" matches "key=1" but
        // not "keyx=1" or a bare "key"; only then is the prefix compared ignoring case.
        if (l.size() <= name.size() || l[name.size()] != '=') continue;
        if (core::SameText(std::string_view(l).substr(0, name.size()), name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TConfigValues::Value(std::string_view name) const {
    const int i = IndexOfName(name);
    // The value starts one past the name's length. That is the "=" position, because IndexOfName
    // only matches a line whose "=" sits exactly there.
    return i < 0 ? std::string() : FLines[static_cast<size_t>(i)].substr(name.size() + 1);
}

void TConfigValues::SetValue(std::string_view name, std::string_view value) {
    static const std::vector<std::string> kNoOrder;
    SetValueOrdered(name, value, kNoOrder);
}

void TConfigValues::SetValueOrdered(std::string_view name, std::string_view value,
                                    const std::vector<std::string>& keyOrder) {
    // Searches again after each erase, since erasing shifts the later lines; every line with the
    // name goes, not only the first.
    if (value.empty()) {
        for (int i = IndexOfName(name); i >= 0; i = IndexOfName(name))
            FLines.erase(FLines.begin() + i);
        return;
    }
    std::string line(name);
    line += '=';
    line += value;
    const int existing = IndexOfName(name);
    // An existing line is rewritten where it stands, whatever keyOrder says, and takes the
    // caller's spelling of the name.
    if (existing >= 0) {
        FLines[static_cast<size_t>(existing)] = std::move(line);
        return;
    }
    // Position of the name in the key order; unknown names go to the end.
    size_t rank = keyOrder.size();
    for (size_t k = 0; k < keyOrder.size(); ++k) {
        if (core::SameText(keyOrder[k], name)) {
            rank = k;
            break;
        }
    }
    // rank still equals the order's size only when the name is absent from keyOrder.
    if (rank == keyOrder.size()) {
        FLines.push_back(std::move(line));
        return;
    }
    // After the last line holding an earlier key of the order; else before
    // the first line holding a later one; else at the end.
    int after = -1;
    int before = -1;
    for (size_t i = 0; i < FLines.size(); ++i) {
        const std::string n = NameAt(i);
        if (n.empty()) continue;
        // Only the first order entry matching the line's name counts. Example: order {A,B,C},
        // lines "C=3","A=1", inserting B (rank 1): C sets before=0 and A sets after=1. after wins,
        // so B lands at index 2, right after A.
        for (size_t k = 0; k < keyOrder.size(); ++k) {
            if (!core::SameText(keyOrder[k], n)) continue;
            if (k < rank) after = static_cast<int>(i);
            if (k > rank && before < 0) before = static_cast<int>(i);
            break;
        }
    }
    if (after >= 0)
        FLines.insert(FLines.begin() + after + 1, std::move(line));
    else if (before >= 0)
        FLines.insert(FLines.begin() + before, std::move(line));
    else
        FLines.push_back(std::move(line));
}

std::optional<int> ParseConfigInt(std::string_view text) {
    const auto v = core::ParseInt(text);
    // A value ParseInt accepts but outside int's range, such as 3000000000, gives nullopt instead
    // of being narrowed.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

// --- Bytes on disk -----------------------------------------------------------

std::string ConfigFilePathIn(const std::string& dir) {
    return core::PathJoin(dir, ConfigFileName);
}

void ApplyConfigMask(std::string& bytes) {
    // XOR with the same byte undoes itself, so this one function serves both encoding and
    // decoding.
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ ConfigMask);
}

std::string EncodeConfigBytes(std::string_view utf8Text) {
    std::string bytes = core::Utf8ToCp1252(utf8Text);
    ApplyConfigMask(bytes);
    return bytes;
}

std::string DecodeConfigBytes(std::string_view maskedBytes) {
    std::string bytes(maskedBytes);
    // Unmasking comes before the code-page conversion, the reverse of EncodeConfigBytes, because
    // the mask covers the Windows-1252 bytes.
    ApplyConfigMask(bytes);
    return core::Cp1252ToUtf8(bytes);
}

std::string ReadConfigFileBytes(const std::string& path) {
    std::string bytes;
    std::string error;
    // Each failure kind gets its own message. Read leaves the switch for the throw below, which
    // also covers any value the switch does not list.
    switch (platform::ReadRegularFile(path, bytes, error, MaxConfigFileBytes)) {
        case platform::ReadFailure::None:
            return bytes;
        case platform::ReadFailure::Open:
            throw core::EInOutError("Unable to open configuration file " +
                                    core::EscapeControls(path) + ": " + error);
        case platform::ReadFailure::TooLarge:
            throw core::EInOutError("Unable to read configuration file " +
                                    core::EscapeControls(path) + ": larger than " +
                                    std::to_string(MaxConfigFileBytes) +
                                    " bytes, not a configuration file");
        case platform::ReadFailure::Read:
            break;
    }
    throw core::EInOutError("Unable to read configuration file " + core::EscapeControls(path) +
                            ": " + error);
}

bool ReadConfigFile(const std::string& path, TConfigValues& values) {
    // Only a missing file is "no file"; any other trouble is the read's to
    // report.
    std::error_code ec;
    // status with an error_code does not throw, so a failed status (a permission error, say) is
    // not not_found and goes on to the read, which raises.
    if (std::filesystem::status(platform::PathFromUtf8(path), ec).type() ==
        std::filesystem::file_type::not_found) {
        return false;
    }
    values = TConfigValues::FromText(DecodeConfigBytes(ReadConfigFileBytes(path)));
    return true;
}

void WriteConfigFile(const std::string& path, const TConfigValues& values) {
    // A new file is readable by its owner only: it holds the API key. A file
    // that is replaced keeps its owner and permission bits, so that an edit
    // made by an administrator does not lock the connector's own user out.
    const std::string bytes = EncodeConfigBytes(values.Text());
    // The limit is checked on the encoded bytes, after the conversion to Windows-1252, since those
    // are what the file holds.
    if (bytes.size() > MaxConfigFileBytes)
        throw core::EInOutError("Unable to replace configuration file " +
                                core::EscapeControls(path) + ": " + std::to_string(bytes.size()) +
                                " bytes are more than the " + std::to_string(MaxConfigFileBytes) +
                                " a configuration file may hold");
    std::string error;
    if (!platform::ReplaceFile(path, bytes, error, 0600))
        throw core::EInOutError("Unable to replace configuration file " +
                                core::EscapeControls(path) + ": " + error);
}

std::string ConfigLockPathFor(const std::string& path) {
    return path + ConfigLockSuffix;
}

TConfigFileLock::TConfigFileLock(const std::string& path, std::chrono::milliseconds timeout) {
    std::string error;
    if (!FLock.Acquire(ConfigLockPathFor(path), timeout, error))
        throw core::EInOutError("Unable to lock configuration file " + core::EscapeControls(path) +
                                ": " + error);
}

void RemoveStaleConfigTempFiles(const std::string& path) {
    // Every exception is swallowed, so a failed cleanup never stops the write that follows it.
    try {
        platform::RemoveLeftoverTemporaryFiles(path);
    } catch (...) {
        // A leftover that cannot be removed now is tried again at the next save.
    }
}

void ReplaceConfigFile(const std::string& path, const TConfigValues& values,
                       std::chrono::milliseconds timeout) {
    // The lock is taken before the cleanup, so leftovers are removed only while no other writer
    // can be mid-replacement. The lock is released when lock leaves scope, after the write.
    const TConfigFileLock lock(path, timeout);
    RemoveStaleConfigTempFiles(path);
    WriteConfigFile(path, values);
}

void UpdateConfigFile(const std::string& path, const std::function<bool(TConfigValues&)>& change,
                      std::chrono::milliseconds timeout) {
    const TConfigFileLock lock(path, timeout);
    RemoveStaleConfigTempFiles(path);
    TConfigValues values;
    // The false result for a missing file is ignored. values stays empty, so change starts from an
    // empty list, and a write creates the file.
    ReadConfigFile(path, values);
    if (change(values)) WriteConfigFile(path, values);
}

// --- Secrets -----------------------------------------------------------------

bool IsSecretConfigKey(std::string_view key) {
    // Trimmed and compared ignoring case, so " DBPassword " also counts as a secret.
    const std::string k = core::Trim(key);
    return core::SameText(k, "orlune_api_key") || core::SameText(k, "braskftppassword") ||
           core::SameText(k, "dbpassword");
}

std::string MaskSecret(std::string_view value) {
    // Count characters, not bytes, so that a multi-byte character is never cut.
    size_t chars = 0;
    size_t cut = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        // Continuation bytes (10xxxxxx) are skipped, so chars counts UTF-8 characters. cut keeps
        // the byte offset where the fifth character starts, which is the end of the first four.
        if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
        ++chars;
        if (chars == 5) cut = i;
    }
    // Example: the 9-character "abcdefghi" gives "abcd****", while any secret of 8 characters or
    // fewer gives "****" alone.
    if (chars <= 8) return "****";
    return core::EscapeControls(value.substr(0, cut)) + "****";
}

namespace {

// The text cut to its first maxChars characters (never inside a multi-byte
// character), with its full length named when it was cut.
std::string CutForDump(std::string_view text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // On reaching the character after the first maxChars, the rest are counted to give the
        // full length. Example: 205 ASCII characters with maxChars 200 give the first 200 followed
        // by "... [205 characters]".
        if (chars == maxChars) {
            size_t total = chars;
            for (size_t j = i; j < text.size(); ++j)
                if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++total;
            return std::string(text.substr(0, i)) + "... [" + std::to_string(total) +
                   " characters]";
        }
        ++chars;
    }
    return std::string(text);
}

}  // namespace

std::string ConfigDumpText(const TConfigValues& values) {
    std::string out;
    for (const std::string& line : values.Lines()) {
        const std::string_view l(line);
        const size_t p = l.find('=');
        if (p == std::string_view::npos) {
            out += core::EscapeControls(CutForDump(l, ConfigDumpMaxChars));
        } else {
            const std::string_view name = l.substr(0, p);
            // Cutting happens before escaping, so the limit counts raw characters and the escaped
            // text may be longer. A secret's value bypasses CutForDump because MaskSecret already
            // shortens and escapes it.
            out += core::EscapeControls(CutForDump(name, ConfigDumpMaxChars));
            out += '=';
            out += IsSecretConfigKey(name)
                       ? MaskSecret(l.substr(p + 1))
                       : core::EscapeControls(CutForDump(l.substr(p + 1), ConfigDumpMaxChars));
        }
        out += "\r\n";
    }
    return out;
}

std::string MaskedConfigText(const TConfigValues& values) {
    std::string out;
    for (size_t i = 0; i < values.Count(); ++i) {
        const std::string& line = values.Lines()[i];
        const size_t p = line.find('=');
        // Unlike ConfigDumpText, nothing is shortened here. A line without "=" or with a
        // non-secret name is escaped whole.
        if (p != std::string::npos && IsSecretConfigKey(std::string_view(line).substr(0, p)))
            out += core::EscapeControls(line.substr(0, p + 1)) +
                   MaskSecret(std::string_view(line).substr(p + 1));
        else
            out += core::EscapeControls(line);
        out += "\r\n";
    }
    return out;
}
