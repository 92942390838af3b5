#include "core/Quote.h"

#include "core/Text.h"

namespace core {

namespace {

void AppendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Writes the given number of hex digits, high nibble first: 0x1B with two digits gives "1b".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHex(out, c, 2);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            // U+0080 ... U+009F
            out += "\\u00";
            AppendHex(out, static_cast<unsigned char>(text[++i]), 2);
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string QuoteBodyEscaped(std::string_view body) {
    return EscapeControls(QuoteBody(body));
}

}  // namespace core
