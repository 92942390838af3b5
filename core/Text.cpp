/*
 * Implements the shared string helpers: blank trimming and ASCII case work, whole-text number
 * parsing, a strict UTF-8 decoder on which Utf8ToCodePoints, ReplaceInvalidUtf8 and Utf8ToCp1252
 * all build, a Windows-1252 table read in both directions, a quoting cut that keeps UTF-8
 * characters whole, and path joining on the platform separator. No state is kept besides the
 * constant table.
 */
#include "core/Text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace core {
namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned positions.
const char32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsBlank(char c) {
    // Every byte up to the space counts as blank, controls included; bytes of 0x80 and above are
    // never trimmed, so UTF-8 text keeps its characters.
    return static_cast<unsigned char>(c) <= ' ';
}

char Lower(char c) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    // Empty or all-blank input ends with b == e and gives an empty string.
    return std::string(s.substr(b, e - b));
}

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s) {
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

size_t FindText(std::string_view h, std::string_view n, size_t from) {
    // An empty needle is found at from itself, provided from does not pass the end.
    if (n.empty()) return from <= h.size() ? from : std::string_view::npos;
    for (size_t i = from; i + n.size() <= h.size(); ++i)
        if (SameText(h.substr(i, n.size()), n)) return i;
    return std::string_view::npos;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    // An empty pattern would match at every position without end, so the text comes back as is.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a replacement containing the pattern is
        // not replaced again: "a" to "aa" on "aa" gives "aaaa".
        pos += to.size();
    }
    return s;
}

// Yields one more part than there are delimiters: "" gives one empty part, "a,,b" gives "a", "",
// "b", and a trailing delimiter adds an empty last part.
std::vector<std::string> Split(std::string_view s, char delimiter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(delimiter, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::optional<int64_t> ParseInt(std::string_view s) {
    const std::string t = Trim(s);
    if (t.empty()) return std::nullopt;
    // Cleared so that only an overflow from this call (ERANGE) is seen; out-of-range values are
    // rejected, not clamped.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // The whole text must be consumed: "12x" and "1 2" fail, and so does "0x1A" in base 10.
    if (errno != 0 || end == t.c_str() || *end != '\0') return std::nullopt;
    return static_cast<int64_t>(v);
}

std::optional<double> ParseDouble(std::string_view s) {
    const std::string t = Trim(s);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // strtod also accepts "inf", "nan" and hexadecimal forms, and reads the decimal point of the
    // current C locale.
    const double v = std::strtod(t.c_str(), &end);
    if (errno != 0 || end == t.c_str() || *end != '\0') return std::nullopt;
    return v;
}

namespace {

// One character of UTF-8 at s[i]: its code point and its length in bytes.
// A byte that does not begin a well-formed character (a stray continuation
// byte, a cut or overlong sequence, a surrogate, a value past U+10FFFF)
// gives U+FFFD with length 1.
struct TDecoded {
    char32_t cp;
    size_t len;
};

TDecoded DecodeUtf8At(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    // The lead byte's high bits give the length (110xxxxx two, 1110xxxx three, 11110xxx four) and
    // its low bits start the code point.
    if (c < 0x80) {
        return {c, 1};
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        // A continuation byte (10xxxxxx) or 0xF8 to 0xFF cannot start a character.
        return {0xFFFD, 1};
    }
    // A sequence cut off by the end of the text marks only its first byte as invalid; decoding
    // resumes at the next byte.
    if (i + len > s.size()) return {0xFFFD, 1};
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        // A non-continuation byte inside the sequence makes the lead invalid; with length 1 that
        // byte is then decoded again as a character of its own.
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms are refused: C0 80 decodes to 0 in two bytes, which one byte could hold.
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    // F4 90 80 80 decodes to 0x110000 and is refused, as are the surrogates ED A0 80 to ED BF BF.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, len};
}

// A decoded U+FFFD of length 1 stands for an invalid byte (the character
// itself takes three bytes).
bool IsInvalidByte(const TDecoded& d) {
    return d.len == 1 && d.cp == 0xFFFD;
}

}  // namespace

std::vector<char32_t> Utf8ToCodePoints(std::string_view s) {
    std::vector<char32_t> out;
    // At most one code point per byte, so the byte count is enough room.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const TDecoded d = DecodeUtf8At(s, i);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

std::string ReplaceInvalidUtf8(std::string_view s) {
    size_t i = 0;
    // Answers are almost always valid: the common case is one scan and one copy.
    while (i < s.size()) {
        const TDecoded d = DecodeUtf8At(s, i);
        if (IsInvalidByte(d)) break;
        i += d.len;
    }
    std::string out(s.substr(0, i));
    if (i == s.size()) return out;
    // Each invalid byte grows to three bytes, hence the extra room.
    out.reserve(s.size() + 16);
    while (i < s.size()) {
        const TDecoded d = DecodeUtf8At(s, i);
        if (IsInvalidByte(d))
            out += "\xEF\xBF\xBD";
        else
            out.append(s.substr(i, d.len));
        // An invalid byte advances by one only, so "E2 41 42" gives U+FFFD, "A", "B".
        i += d.len;
    }
    return out;
}

std::string QuoteBody(std::string_view body) {
    // A body of exactly the limit is kept whole, without the size note.
    if (body.size() <= QuotedBodyMaxBytes) return std::string(body);
    // Cut before a character that would not fit whole, so that the quote
    // stays valid UTF-8 when the body was.
    size_t cut = QuotedBodyMaxBytes;
    // Steps back over at most three continuation bytes so that a character straddling the limit is
    // left out whole: if body[1024] is the third byte of a three-byte character, the cut ends at
    // 1022.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80 &&
           QuotedBodyMaxBytes - cut < 3)
        --cut;
    // N is the size before the cut: "... (5000 bytes)" for a 5000-byte body.
    return std::string(body.substr(0, cut)) + "... (" + std::to_string(body.size()) + " bytes)";
}

// Chooses the 1 to 4 byte form by range alone; cp is not checked against surrogates or the Unicode
// maximum.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // ASCII-only text is the same in both encodings and is returned after one scan.
    bool plain = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    if (plain) return std::string(utf8);
    // Utf8ToCodePoints turns each invalid byte into U+FFFD, which has no Windows-1252 byte and so
    // becomes "?".
    for (char32_t cp : Utf8ToCodePoints(utf8)) {
        // The five positions Windows-1252 leaves unassigned (0x81, 0x8D,
        // 0x8F, 0x90, 0x9D) read as the control characters of the same
        // number and are written back as those bytes, so that they survive
        // a round trip unchanged.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) ||
            (cp >= 0x80 && cp < 0xA0 && kCp1252High[cp - 0x80] == 0)) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        // Reverse lookup; zero entries are skipped so that no code point maps to an unassigned
        // position.
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] != 0 && kCp1252High[k] == cp) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        out += mapped;
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else if (c < 0xA0) {
            // An unassigned byte becomes the control character of the same number, the inverse of
            // the rule in Utf8ToCp1252.
            const char32_t cp = kCp1252High[c - 0x80];
            AppendUtf8(out, cp == 0 ? char32_t(c) : cp);
        } else {
            // Bytes 0xA0 to 0xFF equal their code point.
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string NativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = PathSeparator;
    return out;
}

std::string IncludeTrailingSeparator(std::string_view dir) {
    std::string d = NativePath(dir);
    // An empty folder gives the separator alone, so PathJoin("", "a") gives "/a" on Linux.
    if (d.empty() || d.back() != PathSeparator) d += PathSeparator;
    return d;
}

std::string PathJoin(std::string_view dir, std::string_view name) {
    std::string n = NativePath(name);
    // Only one leading separator goes: PathJoin("d", "//x") gives "d//x" on Linux.
    if (!n.empty() && n.front() == PathSeparator) n.erase(0, 1);
    return IncludeTrailingSeparator(dir) + n;
}

}  // namespace core
