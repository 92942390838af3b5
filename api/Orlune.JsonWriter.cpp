#include "api/Orlune.JsonWriter.h"

#include <charconv>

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

}  // namespace

void TOrluneJsonWriter::AppendString(std::string_view AValue) {
    const bool wire = FStyle == TStyle::jsWire;
    const uint8_t* classes = wire ? kByteClasses.Wire : kByteClasses.File;
    const size_t start = FOut.size();
    FOut += '"';
    // ASCII text (the usual case) in one pass, runs of plain characters
    // appended at once. On the first byte above 127 the string is redone:
    // code point by code point for the wire, and by the document library's
    // own writer for the files, whose handling of invalid UTF-8 they keep.
    size_t run = 0;
    for (size_t i = 0; i < AValue.size(); ++i) {
        const auto ch = static_cast<unsigned char>(AValue[i]);
        const uint8_t c = classes[ch];
        if (c == 0) continue;
        if (c == 2) {
            FOut.resize(start);
            if (wire) {
                FOut += '"';
                for (char32_t cp : core::Utf8ToCodePoints(AValue)) AppendWireCodePoint(FOut, cp);
                FOut += '"';
            } else {
                FOut += nlohmann::json(std::string(AValue))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
            return;
        }
        FOut.append(AValue, run, i - run);
        if (const char* esc = ShortEscape(ch)) {
            FOut += esc;
        } else if (ch == '/') {
            FOut += "\\/";
        } else {
            AppendHex4(FOut, ch, wire ? kUpperHex : kLowerHex);
        }
        run = i + 1;
    }
    FOut.append(AValue, run, AValue.size() - run);
    FOut += '"';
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
