// The parts of a log line shared by the logger, which formats the line body,
// and the writer, which stamps and ends it. Private to logging/.
#pragma once

#include <string>
#include <string_view>

#include "logging/uBxLogging.h"

// Every line of the file ends with CR LF.
inline constexpr const char* LogLineEnd = "\r\n";

// Appends the area cut or padded to LogAreaWidth characters (code points, so
// that a cut never splits a character and the message column stays put).
inline void AppendLogArea(std::string& out, std::string_view area) {
    int count = 0;
    size_t i = 0;
    for (; i < area.size(); ++i) {
        if ((static_cast<unsigned char>(area[i]) & 0xC0) != 0x80) {
            if (count == LogAreaWidth) break;
            ++count;
        }
    }
    out.append(area.data(), i);
    out.append(static_cast<size_t>(LogAreaWidth - count), ' ');
}
