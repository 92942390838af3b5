// The file-backed registry store. The file is kept as its list of lines so
// that a write changes only the line it is about and keeps comments, order
// and everything it does not understand.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/Text.h"
#include "platform/FileReplace.h"
#include "platform/Registry.h"

namespace platform::registry {

namespace {

// Serialises every store call within this process; StoreLock holds it for the whole read or
// read-modify-write.
std::mutex gStoreMutex;

// The key path as compared: without leading and trailing backslashes.
std::string NormalKey(std::string_view path) {
    size_t b = 0;
    size_t e = path.size();
    while (b < e && (path[b] == '\\' || path[b] == ' ')) ++b;
    while (e > b && (path[e - 1] == '\\' || path[e - 1] == ' ')) --e;
    return std::string(path.substr(b, e - b));
}

enum class LineKind { Other, Section, Value };

// text is the raw line and is what Save writes back, so lines it does not understand survive a
// write unchanged. key is set only for Section, name and value only for Value.
struct Line {
    std::string text;
    LineKind kind = LineKind::Other;
    std::string key;    // Section: the normalised key path
    std::string name;   // Value: the trimmed name
    std::string value;  // Value: the trimmed value
};

// A line is Other when blank or starting with ";" or "#". It is Section when bracketed, and Value
// when it has an "=" after the first character. The first "=" splits it: "a=b=c" is name "a",
// value "b=c"; "=x" stays Other.
Line ClassifyLine(std::string text) {
    Line line;
    line.text = std::move(text);
    std::string t = core::Trim(line.text);
    if (t.empty() || t[0] == ';' || t[0] == '#') {
        return line;
    }
    if (t.front() == '[' && t.back() == ']') {
        line.kind = LineKind::Section;
        line.key = NormalKey(core::Trim(std::string_view(t).substr(1, t.size() - 2)));
        return line;
    }
    const size_t eq = t.find('=');
    if (eq != std::string::npos && eq > 0) {
        line.kind = LineKind::Value;
        line.name = core::Trim(std::string_view(t).substr(0, eq));
        line.value = core::Trim(std::string_view(t).substr(eq + 1));
    }
    return line;
}

struct Store {
    std::vector<Line> lines;
};

// Reads the store. A missing file is an empty store; nullopt when the file
// exists but cannot be read to its end (a write must then not replace it).
std::optional<Store> Load(const std::string& path) {
    const std::optional<std::string> content = ReadWholeFile(path);
    if (!content) return std::nullopt;
    Store store;
    size_t pos = 0;
    while (pos < content->size()) {
        // Splits at "\n" and drops one trailing "\r", so CRLF files read like LF files. A last
        // line without "\n" is kept; content ending in "\n" adds no empty line.
        size_t nl = content->find('\n', pos);
        std::string text =
            content->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        store.lines.push_back(ClassifyLine(std::move(text)));
        if (nl == std::string::npos) {
            break;
        }
        pos = nl + 1;
    }
    return store;
}

// Replaces the file with the store's content, atomically.
bool Save(const std::string& path, const Store& store) {
    // Every line is written with "\n", so a CRLF file, or one without a final line end, is
    // rewritten with LF line ends.
    std::string content;
    for (const auto& line : store.lines) {
        content += line.text;
        content += '\n';
    }
    std::string error;
    return ReplaceFile(path, content, error);
}

// Holds the process-wide lock and, for writes, an exclusive lock on a
// companion file so that two processes do not lose each other's changes.
class StoreLock {
  public:
    // Reads take only the process mutex. Writes first create the store's folder (errors ignored)
    // and then hold flock on path + ".lock" until destruction, retrying when interrupted. When the
    // lock file cannot be opened, the write goes ahead under the mutex alone.
    StoreLock(const std::string& path, bool forWrite) : guard_(gStoreMutex) {
        if (!forWrite) return;
        std::error_code ec;
        const std::filesystem::path target(path);
        if (target.has_parent_path()) {
            std::filesystem::create_directories(target.parent_path(), ec);
        }
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

  private:
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// An empty parent is the root, so every non-empty key is under it. Otherwise the parent must be
// followed by a backslash and at least one character: with parent "A\B", "A\B\C" is under it,
// while "A\BC" and "A\B" are not.
bool IsUnder(const std::string& key, const std::string& parent) {
    if (parent.empty()) return !key.empty();
    return key.size() > parent.size() + 1 && key[parent.size()] == '\\' &&
           core::SameText(std::string_view(key).substr(0, parent.size()), parent);
}

// [first, last) line indexes of the sections named key (there may be more
// than one when the file was edited by hand; all count).
template <typename F>
void ForEachLineOfKey(const Store& store, const std::string& key, F&& f) {
    // inside is reset at every header, so lines of every section with this key are passed,
    // comments and blanks included. Lines before the first header belong to no key.
    bool inside = false;
    for (size_t i = 0; i < store.lines.size(); ++i) {
        const Line& line = store.lines[i];
        if (line.kind == LineKind::Section) {
            inside = core::SameText(line.key, key);
            continue;
        }
        if (inside) f(i, line);
    }
}

bool HasLineBreak(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

}  // namespace

std::string FilePath() {
    const char* env = std::getenv(FileEnvVar);
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return DefaultFile;
}

// The first matching value wins across duplicate sections. Returns nullopt when the store cannot
// be loaded or nothing matches.
std::optional<std::string> ReadString(const std::string& keyPath, const std::string& name) {
    const std::string path = FilePath();
    StoreLock lock(path, false);
    auto store = Load(path);
    if (!store) return std::nullopt;
    const std::string key = NormalKey(keyPath);
    const std::string wanted = core::Trim(name);
    std::optional<std::string> result;
    ForEachLineOfKey(*store, key, [&](size_t, const Line& line) {
        if (!result && line.kind == LineKind::Value && core::SameText(line.name, wanted)) {
            result = line.value;
        }
    });
    return result;
}

bool WriteString(const std::string& keyPath, const std::string& name, const std::string& value) {
    const std::string key = NormalKey(keyPath);
    const std::string trimmedName = core::Trim(name);
    // Refuses what would not read back as written. A name starting with ";", "#" or "[" would read
    // as a comment or a section. Blanks around the value would be trimmed away, and a line break
    // would split the line.
    if (key.empty() || trimmedName.empty() || HasLineBreak(keyPath) || HasLineBreak(name) ||
        HasLineBreak(value) || key.find(']') != std::string::npos ||
        trimmedName.find('=') != std::string::npos || core::Trim(value) != value ||
        trimmedName.front() == ';' || trimmedName.front() == '#' || trimmedName.front() == '[') {
        return false;
    }
    const std::string path = FilePath();
    StoreLock lock(path, true);
    auto store = Load(path);
    if (!store) return false;

    // Built through ClassifyLine so that its kind, name and value match what a later Load gives.
    Line newLine = ClassifyLine(trimmedName + "=" + value);
    std::optional<size_t> existing;
    std::optional<size_t> lastOfSection;
    // existing is the first value of that name. lastOfSection is the last value in any section of
    // the key, which may be a later duplicate section.
    ForEachLineOfKey(*store, key, [&](size_t i, const Line& line) {
        if (!existing && line.kind == LineKind::Value && core::SameText(line.name, trimmedName)) {
            existing = i;
        }
        if (line.kind == LineKind::Value) lastOfSection = i;
    });
    if (existing) {
        // Keep the spelling of the name as it is in the file.
        store->lines[*existing] = ClassifyLine(store->lines[*existing].name + "=" + value);
    } else {
        // After the section's last value, or right after its header.
        std::optional<size_t> header;
        // The first header of the key; it is used only when the key has no values yet.
        for (size_t i = 0; i < store->lines.size(); ++i) {
            if (store->lines[i].kind == LineKind::Section &&
                core::SameText(store->lines[i].key, key)) {
                header = i;
                break;
            }
        }
        if (lastOfSection) {
            store->lines.insert(store->lines.begin() + static_cast<long>(*lastOfSection) + 1,
                                newLine);
        } else if (header) {
            store->lines.insert(store->lines.begin() + static_cast<long>(*header) + 1, newLine);
        } else {
            // A new section goes at the end of the file, after a blank line unless the file is
            // empty or already ends with one.
            if (!store->lines.empty() && !core::Trim(store->lines.back().text).empty()) {
                store->lines.push_back(ClassifyLine(""));
            }
            store->lines.push_back(ClassifyLine("[" + key + "]"));
            store->lines.push_back(newLine);
        }
    }
    return Save(path, *store);
}

// Removes every value of that name in every section of the key. The section headers stay, even
// when left empty.
bool DeleteValue(const std::string& keyPath, const std::string& name) {
    const std::string path = FilePath();
    StoreLock lock(path, true);
    auto store = Load(path);
    if (!store) return false;
    const std::string key = NormalKey(keyPath);
    const std::string wanted = core::Trim(name);
    std::vector<size_t> remove;
    ForEachLineOfKey(*store, key, [&](size_t i, const Line& line) {
        if (line.kind == LineKind::Value && core::SameText(line.name, wanted)) remove.push_back(i);
    });
    if (remove.empty()) return false;
    // Erased back to front, so that the indexes still to be erased stay valid.
    for (auto it = remove.rbegin(); it != remove.rend(); ++it) {
        store->lines.erase(store->lines.begin() + static_cast<long>(*it));
    }
    return Save(path, *store);
}

bool DeleteKey(const std::string& keyPath) {
    const std::string key = NormalKey(keyPath);
    // An empty key would match every section through IsUnder, so it is refused rather than
    // emptying the store.
    if (key.empty()) return false;
    const std::string path = FilePath();
    StoreLock lock(path, true);
    auto store = Load(path);
    if (!store) return false;
    Store kept;
    bool removing = false;
    bool removed = false;
    // removing holds until the next header that is neither the key nor beneath it. Lines before
    // the first header are always kept.
    for (auto& line : store->lines) {
        if (line.kind == LineKind::Section) {
            removing = core::SameText(line.key, key) || IsUnder(line.key, key);
        }
        if (removing) {
            removed = true;
        } else {
            kept.lines.push_back(std::move(line));
        }
    }
    // Nothing matched, so the file is not rewritten.
    if (!removed) return false;
    return Save(path, kept);
}

bool KeyExists(const std::string& keyPath) {
    const std::string path = FilePath();
    StoreLock lock(path, false);
    auto store = Load(path);
    if (!store) return false;
    const std::string key = NormalKey(keyPath);
    for (const auto& line : store->lines) {
        if (line.kind == LineKind::Section &&
            (core::SameText(line.key, key) || IsUnder(line.key, key))) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> SubKeys(const std::string& keyPath) {
    const std::string path = FilePath();
    StoreLock lock(path, false);
    std::vector<std::string> result;
    auto store = Load(path);
    if (!store) return result;
    const std::string key = NormalKey(keyPath);
    for (const auto& line : store->lines) {
        // The child is the first segment after the parent and its backslash: for key "A", section
        // "A\B\C" gives "B".
        if (line.kind != LineKind::Section || !IsUnder(line.key, key)) continue;
        std::string rest = line.key.substr(key.empty() ? 0 : key.size() + 1);
        std::string child = rest.substr(0, rest.find('\\'));
        // Skipped when a second backslash follows the parent directly, e.g. "A\\B".
        if (child.empty()) continue;
        bool seen = false;
        // Duplicates are compared without regard to letter case, so the spelling seen first is
        // kept.
        for (const auto& r : result) seen = seen || core::SameText(r, child);
        if (!seen) result.push_back(child);
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> Values(const std::string& keyPath) {
    const std::string path = FilePath();
    StoreLock lock(path, false);
    std::vector<std::pair<std::string, std::string>> result;
    auto store = Load(path);
    if (!store) return result;
    ForEachLineOfKey(*store, NormalKey(keyPath), [&](size_t, const Line& line) {
        // As in ReadString, a repeated name keeps the first value, so the two agree.
        if (line.kind != LineKind::Value) return;
        for (const auto& r : result) {
            if (core::SameText(r.first, line.name)) return;  // the first one counts
        }
        result.emplace_back(line.name, line.value);
    });
    return result;
}

}  // namespace platform::registry
