// Text helpers shared by every subsystem. Strings inside the connector are
// UTF-8; files written for the classic platform (the log, the configuration
// file) use Windows-1252, converted at the edge with the helpers below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/PathStyle.h"

namespace core {

// Trims blanks and control characters (<= ' ') on both sides, as the classic
// platform's Trim does.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// ASCII case mapping; other bytes pass unchanged.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Case-insensitive search; npos when absent.
size_t FindText(std::string_view haystack, std::string_view needle, size_t from = 0);
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
std::vector<std::string> Split(std::string_view s, char delimiter);

// Whole-text integer conversion (blanks around allowed); nullopt otherwise.
std::optional<int64_t> ParseInt(std::string_view s);
std::optional<double> ParseDouble(std::string_view s);

// UTF-8 <-> Windows-1252. Characters that Windows-1252 cannot hold become "?";
// the five bytes it leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
// U+0081 etc. and back, so that every byte survives a round trip;
// invalid UTF-8 bytes become "?" as well.
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view cp1252);

// Joins a folder and a name with exactly one platform separator between
// them: one leading separator of the name is dropped, and one is added to
// the folder when it does not end with one. Either side may use "\\" or "/";
// backslashes become the platform's separator.
std::string PathJoin(std::string_view dir, std::string_view name);
// Adds a trailing separator when missing.
std::string IncludeTrailingSeparator(std::string_view dir);
// Turns Windows-style backslashes into the platform's separator.
std::string NativePath(std::string_view path);

// Unicode helpers used by the JSON encoders.
// Decodes UTF-8 into code points; invalid bytes become U+FFFD.
std::vector<char32_t> Utf8ToCodePoints(std::string_view utf8);
void AppendUtf8(std::string& out, char32_t cp);
// The text with every invalid UTF-8 byte replaced by U+FFFD (the same rule
// as Utf8ToCodePoints); valid text comes back unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);

// The most of a body (an answer received, a request sent) that a log line or
// an exception message quotes.
inline constexpr size_t QuotedBodyMaxBytes = 1024;
// A body as log lines and exception messages quote it: whole when it holds
// at most QuotedBodyMaxBytes bytes; otherwise its first QuotedBodyMaxBytes
// bytes (less the part of a character cut at the end) followed by
// "... (N bytes)", N being the body's whole size.
std::string QuoteBody(std::string_view body);

}  // namespace core
