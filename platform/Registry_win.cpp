// The machine's registry under HKEY_LOCAL_MACHINE. Key paths are relative to
// that root; values are strings (REG_SZ, REG_EXPAND_SZ read unexpanded).
// A 64-bit program sees the 64-bit view; "SOFTWARE\WOW6432Node" names the
// 32-bit programs' keys explicitly.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Utf16_win.h"

namespace platform::registry {

namespace {

using win::Narrow;
using win::Widen;

// Closes a registry key when it goes out of scope.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Hands RegOpenKeyExW or RegCreateKeyExW the slot to fill; the destructor then closes whatever
    // handle landed there, so each Key must be given to one open call only.
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// The key path as the registry takes it: without leading and trailing
// backslashes.
std::wstring NormalKey(const std::string& path) {
    size_t b = 0;
    size_t e = path.size();
    while (b < e && (path[b] == '\\' || path[b] == ' ')) ++b;
    while (e > b && (path[e - 1] == '\\' || path[e - 1] == ' ')) --e;
    return Widen(path.substr(b, e - b));
}

// Every function below goes through this root; failure of any kind, such as a missing key or
// denied access, reads as false without the error code.
bool Open(const std::string& keyPath, REGSAM access, Key& key) {
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, NormalKey(keyPath).c_str(), 0, access, key.Out()) ==
           ERROR_SUCCESS;
}

// A string value of an open key; nullopt when absent or not a string.
std::optional<std::string> QueryString(HKEY key, const std::wstring& name) {
    // The first call passes no buffer and only learns the type and the data size in bytes.
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // One extra wchar_t covers stored data without a terminating null: 10 bytes gives 5 + 1 = 6
    // characters, so got starts at 12 bytes.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                           &got) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // got is the byte count actually written, which may hold one or more trailing nulls; they are
    // stripped so the text ends at its last real character.
    buf.resize(got / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return Narrow(buf);
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

// There is no file; the root's name stands where other platforms name a file path.
std::string FilePath() {
    return "HKEY_LOCAL_MACHINE";
}

std::optional<std::string> ReadString(const std::string& keyPath, const std::string& name) {
    Key key;
    if (!Open(keyPath, KEY_QUERY_VALUE, key)) return std::nullopt;
    return QueryString(key.Get(), Widen(name));
}

bool WriteString(const std::string& keyPath, const std::string& name, const std::string& value) {
    // An empty key would write into the root and an empty name would set the key's default value;
    // both, and line breaks anywhere, make it return false before anything is created.
    if (NormalKey(keyPath).empty() || name.empty() || HasLineBreak(keyPath) || HasLineBreak(name) ||
        HasLineBreak(value)) {
        return false;
    }
    Key key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, NormalKey(keyPath).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.Out(),
                          nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring text = Widen(value);
    // The size counts the terminating null: "ab" is stored as (2 + 1) * 2 = 6 bytes.
    return ::RegSetValueExW(key.Get(), Widen(name).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

bool DeleteValue(const std::string& keyPath, const std::string& name) {
    Key key;
    if (!Open(keyPath, KEY_SET_VALUE, key)) return false;
    return ::RegDeleteValueW(key.Get(), Widen(name).c_str()) == ERROR_SUCCESS;
}

bool DeleteKey(const std::string& keyPath) {
    const std::wstring path = NormalKey(keyPath);
    if (path.empty()) return false;
    // RegDeleteTreeW removes the key's values and subkeys and, given a
    // subkey name, the key itself; a key it left behind goes too.
    if (::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return false;
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    return true;
}

bool KeyExists(const std::string& keyPath) {
    Key key;
    return !NormalKey(keyPath).empty() && Open(keyPath, KEY_READ, key);
}

std::vector<std::string> SubKeys(const std::string& keyPath) {
    std::vector<std::string> names;
    Key key;
    if (!Open(keyPath, KEY_ENUMERATE_SUB_KEYS, key)) return names;
    // Counts up until RegEnumKeyExW returns anything other than success, which ends the list both
    // at its normal end and on an error.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG rc =
            ::RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        // length comes back without the terminating null, so the view holds the name only.
        names.push_back(Narrow(std::wstring_view(name, length)));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> Values(const std::string& keyPath) {
    std::vector<std::pair<std::string, std::string>> values;
    Key key;
    if (!Open(keyPath, KEY_QUERY_VALUE, key)) return values;
    for (DWORD i = 0;; ++i) {
        // 16384 characters fits the longest value name the registry allows; values whose data is
        // not a string are skipped by QueryString.
        wchar_t name[16384];
        DWORD length = 16384;
        const LONG rc =
            ::RegEnumValueW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        const std::wstring wname(name, length);
        if (auto value = QueryString(key.Get(), wname)) {
            values.emplace_back(Narrow(wname), *value);
        }
    }
    return values;
}

}  // namespace platform::registry
