// The string writer's two styles against references written character by
// character: the dry-run file text against the document library's own writer
// (UTF-8 kept, invalid UTF-8 replaced), the wire text against an escape of
// every code point. Each trouble is placed at every offset of a longer text,
// so that it falls on every position of the writer's eight-byte steps.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "api/Orlune.JsonWriter.h"
#include "core/Text.h"

namespace {

std::string Written(std::string_view text, TOrluneJsonWriter::TStyle style) {
    std::string out;
    TOrluneJsonWriter writer(out, style);
    writer.String(text);
    return out;
}

std::string FileReference(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string WireReference(const std::string& text) {
    std::string out = "\"";
    auto hex4 = [&out](uint32_t unit) {
        char buf[16];  // room for any 32-bit value: GCC warns about a smaller one
        std::snprintf(buf, sizeof buf, "\\u%04X", unit);
        out += buf;
    };
    for (char32_t cp : core::Utf8ToCodePoints(text)) {
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (cp < 32 || (cp > 127 && cp <= 0xFFFF)) {
                    hex4(cp);
                } else if (cp > 0xFFFF) {
                    hex4(0xD800 + ((cp - 0x10000) >> 10));
                    hex4(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    out += static_cast<char>(cp);
                }
        }
    }
    return out + "\"";
}

TEST(JsonWriterStrings, EveryTroubleAtEveryOffsetMatchesTheReferences) {
    const std::string troubles[] = {
        "\"", "\\", "/", std::string(1, '\0'), "\x01", "\x1F", "\x7F", " ", "~", "\t\n",
        // Well-formed UTF-8 of two, three and four bytes, at the edges of
        // their ranges.
        "\xC2\x80", "\xC3\xAB", "\xDF\xBF", "\xE0\xA0\x80", "\xE2\x82\xAC", "\xED\x9F\xBF",
        "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        // Malformed: stray continuation, overlong forms, surrogates, above
        // U+10FFFF, bytes that never start a sequence, cut sequences.
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3(", "\xE2(\xAC"};
    for (const std::string& trouble : troubles) {
        for (size_t before = 0; before <= 17; ++before) {
            for (size_t after : {size_t{0}, size_t{1}, size_t{9}}) {
                const std::string text =
                    std::string(before, 'a') + trouble + std::string(after, 'z');
                SCOPED_TRACE(testing::PrintToString(text));
                EXPECT_EQ(Written(text, TOrluneJsonWriter::TStyle::jsFile), FileReference(text));
                // The wire text replaces malformed UTF-8 its own way; it is
                // compared on well-formed text only.
                if (core::ReplaceInvalidUtf8(text) == text) {
                    EXPECT_EQ(Written(text, TOrluneJsonWriter::TStyle::jsWire),
                              WireReference(text));
                }
            }
        }
    }
}

TEST(JsonWriterStrings, LongPlainTextsAndMixedOnes) {
    const std::string plain(1000, 'x');
    for (const std::string& text :
         {std::string(), plain, plain + "\xC3\xAB" + plain + "\"" + plain,
          std::string("Troms\xC3\xB8 / \xE2\x80\x94 ") + plain + "\xFF" + plain,
          "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80" + plain}) {
        EXPECT_EQ(Written(text, TOrluneJsonWriter::TStyle::jsFile), FileReference(text));
        if (core::ReplaceInvalidUtf8(text) == text) {
            EXPECT_EQ(Written(text, TOrluneJsonWriter::TStyle::jsWire), WireReference(text));
        }
    }
}

}  // namespace
