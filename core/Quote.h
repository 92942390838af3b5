// Outside text (database values, cloud answers, configuration values, file
// names) quoted in a log line or shown by a tool: its control characters
// are written as escapes, so that no text can start a line of its own, move
// a terminal's cursor or change its colours.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The text with "\n", "\r" and "\t" written as those two characters, every
// other control byte (below 0x20, and 0x7F) as "\xHH" (e.g. "\x1b"), and the
// UTF-8 control and line-break characters U+0080 ... U+009F, U+2028 and
// U+2029 as "\uHHHH". Every other byte, a backslash included, is kept.
std::string EscapeControls(std::string_view text);

// A body as QuoteBody cuts it (core/Text.h), with its control characters
// escaped.
std::string QuoteBodyEscaped(std::string_view body);

}  // namespace core
