#include "api/Orlune.JsonWriter.h"

#include <charconv>
#include <cstring>

#include "core/Text.h"

namespace {

void AppendHex4(std::string& out, uint32_t unit, const char* digits) {
    out += "\\u";
    out += digits[(unit >> 12) & 0xF];
    out += digits[(unit >> 8) & 0xF];
    out += digits[(unit >> 4) & 0xF];
    out += digits[unit & 0xF];
}

constexpr const char* kUpperHex = "0123456789ABCDEF";
constexpr const char* kLowerHex = "0123456789abcdef";

// The escape of an ASCII character that cannot stand for itself, or nullptr.
const char* ShortEscape(unsigned char ch) {
    switch (ch) {
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        default:
            return nullptr;
    }
}

// One code point of the wire text.
void AppendWireCodePoint(std::string& out, char32_t cp) {
    if (cp < 128) {
        const auto ch = static_cast<unsigned char>(cp);
        if (const char* esc = ShortEscape(ch)) {
            out += esc;
        } else if (ch == '/') {
            out += "\\/";
        } else if (ch < 32) {
            AppendHex4(out, ch, kUpperHex);
        } else {
            out += static_cast<char>(ch);
        }
    } else if (cp <= 0xFFFF) {
        AppendHex4(out, cp, kUpperHex);
    } else {
        const uint32_t v = cp - 0x10000;
        AppendHex4(out, 0xD800 + (v >> 10), kUpperHex);
        AppendHex4(out, 0xDC00 + (v & 0x3FF), kUpperHex);
    }
}

// What a byte is to the string writer: 0 stands for itself, 1 needs an
// escape, 2 is part of a multi-byte UTF-8 sequence (or invalid).
struct TByteClasses {
    uint8_t Wire[256];
    uint8_t File[256];
    constexpr TByteClasses() : Wire(), File() {
        for (int ch = 0; ch < 256; ++ch) {
            const uint8_t c = ch >= 0x80 ? 2 : (ch < 32 || ch == '"' || ch == '\\') ? 1 : 0;
            Wire[ch] = (ch == '/') ? 1 : c;
            File[ch] = c;
        }
    }
};
constexpr TByteClasses kByteClasses;

// Position of the first byte at or after i that does not stand for itself
// (below 32, '"', '\\', above 127 and, on the wire, '/'), or size. Eight
// bytes at a time: a word with none of them is skipped whole.
size_t SkipPlain(const char* data, size_t i, size_t size, bool wire) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // A byte of v is zero / below n (n <= 128): some high bit set.
    auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    for (; i + 8 <= size; i += 8) {
        uint64_t x;
        std::memcpy(&x, data + i, 8);
        uint64_t special = (x & kHigh) | ((x - kOnes * 0x20) & ~x & kHigh) |
                           hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\'));
        if (wire) special |= hasZero(x ^ (kOnes * '/'));
        if (special != 0) break;
    }
    const uint8_t* classes = wire ? kByteClasses.Wire : kByteClasses.File;
    while (i < size && classes[static_cast<unsigned char>(data[i])] == 0) ++i;
    return i;
}

// Length of the well-formed UTF-8 sequence starting at i (2 to 4), or 0
// when the bytes there are not one: overlong forms, surrogates, code points
// above U+10FFFF and cut sequences are not.
size_t Utf8SequenceLength(const char* data, size_t i, size_t size) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
    const unsigned char lead = at(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (size - i < n) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    }
    return n;
}

}  // namespace

void TOrluneJsonWriter::AppendString(std::string_view AValue) {
    const bool wire = FStyle == TStyle::jsWire;
    const char* const data = AValue.data();
    const size_t size = AValue.size();
    std::string& out = FOut;
    const size_t start = out.size();
    out += '"';
    // Runs of characters that stand for themselves are appended at once.
    // Well-formed UTF-8 stands for itself in the files. On the wire, the
    // first byte above 127 redoes the string code point by code point; in
    // the files, the first malformed sequence redoes it by the document
    // library's own writer, whose replacement of invalid UTF-8 they keep.
    size_t run = 0;
    size_t i = 0;
    while ((i = SkipPlain(data, i, size, wire)) < size) {
        const auto ch = static_cast<unsigned char>(data[i]);
        if (ch >= 0x80) {
            if (!wire) {
                if (const size_t n = Utf8SequenceLength(data, i, size)) {
                    i += n;
                    continue;
                }
            }
            out.resize(start);
            if (wire) {
                out += '"';
                for (char32_t cp : core::Utf8ToCodePoints(AValue)) AppendWireCodePoint(out, cp);
                out += '"';
            } else {
                out += nlohmann::json(std::string(AValue))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
            return;
        }
        out.append(data + run, i - run);
        if (const char* esc = ShortEscape(ch)) {
            out += esc;
        } else if (ch == '/') {
            out += "\\/";
        } else {
            AppendHex4(out, ch, wire ? kUpperHex : kLowerHex);
        }
        run = ++i;
    }
    out.append(data + run, size - run);
    out += '"';
}

void TOrluneJsonWriter::Integer(int64_t AValue) {
    Separate();
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, AValue).ptr;
    FOut.append(buf, end);
    FComma = true;
}

void TOrluneJsonWriter::Unsigned(uint64_t AValue) {
    Separate();
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, AValue).ptr;
    FOut.append(buf, end);
    FComma = true;
}

TOrluneJsonBuilder::TValue* TOrluneJsonBuilder::Add(TValue AValue) {
    if (FStack.empty()) {
        FRoot = std::move(AValue);
        return &FRoot;
    }
    TValue& parent = *FStack.back();
    if (parent.is_object()) {
        auto& members = parent.get_ref<TValue::object_t&>();
        members.emplace_back(FKey, std::move(AValue));
        return &members.back().second;
    }
    auto& elements = parent.get_ref<TValue::array_t&>();
    elements.push_back(std::move(AValue));
    return &elements.back();
}
