// What the libFuzzer harnesses of fuzz/ share: the check that turns a broken
// property into a finding (a message on stderr, then abort, which libFuzzer
// reports with the input that caused it), and the fixed time zone every
// harness runs in so that a finding reproduces on any machine.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "core/DateTime.h"

namespace fuzzsupport {

// Aborts with the property that failed and the texts that show it.
[[noreturn]] inline void Fail(std::string_view property, std::string_view detail = {}) {
    std::fprintf(stderr, "\nPROPERTY BROKEN: %.*s\n", static_cast<int>(property.size()),
                 property.data());
    if (!detail.empty())
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void Check(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds) Fail(property, detail);
}

// A zone west of UTC with a half-hour offset: conversions that add the
// offset one way and subtract it the other are exercised with an offset
// that is neither zero nor whole hours.
inline void UseFixedZone() {
    ::setenv("TZ", "America/St_Johns", 1);
    ::tzset();
}

// Two date-times equal to the millisecond (the precision every text form
// of the connector keeps).
inline bool SameMillisecond(core::TDateTime a, core::TDateTime b) {
    return core::MillisecondsBetween(a, b) == 0;
}

// A text with every byte outside printable ASCII written as \xNN, so that
// a report shows exactly which bytes differ.
inline std::string Escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

inline std::string Show(core::TDateTime v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace fuzzsupport
