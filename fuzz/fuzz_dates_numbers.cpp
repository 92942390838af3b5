// Harness: the date, money and number readers. The input is one text, given
// to every reader: ISO 8601 (core::ParseIso8601, IsoToDateTime, the
// bookmarks' OrluneTextToDateTime), the database's date-time text
// (rpro::ParseDbDateTimeText), the configuration's UTC date-time text, times
// of day and US dates (core::ParseTimeOfDay, ParseRegionalDateTime), money
// (core::Money::Parse) and integers (core::ParseInt, ParseConfigInt). Its
// first eight bytes also make a date-time of years 1 to 9999.
//
// Properties:
// - no reader raises, except IsoToDateTime with core::EConvertError;
// - a value read is written by the matching formatter as a text that the
//   reader reads back to the same value (to the millisecond for date-times;
//   to the second or minute where the text form keeps no more);
// - a date-time formatted then read gives the same value, for every text
//   form of the connector;
// - a plain decimal amount ("-12.3456") reads as exactly its ten-thousandths,
//   and an amount read is printed as a text that reads back to the same
//   amount; integers likewise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/Orlune.Types.h"
#include "config/uConfigFile.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"
#include "core/Money.h"
#include "core/Text.h"
#include "fuzz/FuzzSupport.h"
#include "rpro/uOrluneDbBackend.h"

using core::TDateTime;
using fuzzsupport::Check;
using fuzzsupport::Fail;
using fuzzsupport::SameMillisecond;
using fuzzsupport::Show;

namespace {

int64_t MsOfDay(TDateTime t) {
    const core::DateTimeParts p = core::DecodeDateTime(t);
    return ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.msec;
}

bool InYearRange(TDateTime v) {
    const int y = core::DecodeDateTime(v).year;
    return y >= 1 && y <= 9999;
}

// A value formatted by `text` and read back by `read` (nullopt: refused).
template <typename Read>
void CheckRoundTrip(TDateTime value, const std::string& text, Read read, const char* form) {
    const std::optional<TDateTime> back = read(text);
    Check(back.has_value(), std::string(form) + ": a formatted date-time does not read back",
          Show(value) + " -> \"" + text + "\"");
    Check(SameMillisecond(value, *back),
          std::string(form) + ": a date-time changes when formatted and read back",
          Show(value) + " -> \"" + text + "\" -> " + Show(*back));
}

std::optional<TDateTime> ReadIsoText(const std::string& text) {
    try {
        return IsoToDateTime(text);
    } catch (const core::EConvertError&) {
        return std::nullopt;
    }
}

std::optional<TDateTime> ReadDbText(const std::string& text) {
    TDateTime v = 0;
    if (!rpro::ParseDbDateTimeText(text, v)) return std::nullopt;
    return v;
}

std::optional<TDateTime> ReadBookmarkText(const std::string& text) {
    const TDateTime v = OrluneTextToDateTime(text);
    if (v == 0) return std::nullopt;
    return v;
}

// Every text form of a date-time reads back to the value.
void CheckAllForms(TDateTime v) {
    CheckRoundTrip(v, core::FormatIsoMillisZ(v), core::ParseIso8601, "FormatIsoMillisZ");
    CheckRoundTrip(v, core::FormatLogStamp(v), core::ParseIso8601, "FormatLogStamp");
    CheckRoundTrip(v, rpro::FormatDbDateTime(v), ReadDbText, "FormatDbDateTime");
    if (v != 0) {
        CheckRoundTrip(v, DateTimeToIso(v), ReadIsoText, "DateTimeToIso");
        CheckRoundTrip(v, OrluneDateTimeToText(v), ReadBookmarkText, "OrluneDateTimeToText");
    }
    // The configuration's UTC form, when the UTC value is a date of the
    // years 1 to 9999 as well.
    const std::string utc = ConfigUtcDateTimeToText(v);
    if (core::ParseIso8601(utc)) CheckRoundTrip(v, utc, ConfigUtcTextToDateTime, "config UTC");
}

// The reference reading of a plain decimal amount: -?d{1,14}(.d{1,4})?
std::optional<int64_t> PlainAmount(const std::string& s) {
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) ++i;
    int64_t whole = 0;
    size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        if (digits == 14) return std::nullopt;
        whole = whole * 10 + (s[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    int64_t frac = 0;
    int fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fracDigits) {
            if (fracDigits == 4) return std::nullopt;
            frac = frac * 10 + (s[i] - '0');
        }
        if (fracDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    for (int k = fracDigits; k < 4; ++k) frac *= 10;
    const int64_t raw = whole * 10000 + frac;
    return negative ? -raw : raw;
}

void CheckTexts(const std::string& text) {
    // ISO 8601: the core reader and the cloud client's reader agree.
    const std::optional<TDateTime> iso = core::ParseIso8601(text);
    std::optional<TDateTime> iso2;
    try {
        iso2 = IsoToDateTime(text);
    } catch (const core::EConvertError&) {
    }
    if (iso) CheckAllForms(*iso);
    if (iso2 && *iso2 != 0) CheckAllForms(*iso2);
    const TDateTime bookmark = OrluneTextToDateTime(text);
    if (bookmark != 0) CheckAllForms(bookmark);

    TDateTime db = 0;
    if (rpro::ParseDbDateTimeText(text, db)) CheckAllForms(db);
    if (const auto c = ConfigUtcTextToDateTime(text)) CheckAllForms(*c);

    // Times of day: a fraction of one day; the configuration keeps hours
    // and minutes, the regional form seconds as well.
    if (const auto t = core::ParseTimeOfDay(text)) {
        Check(*t >= 0 && *t < 1, "a time of day outside one day", Show(*t));
        const std::string stored = ConfigTimeToText(*t);
        const auto back = core::ParseTimeOfDay(stored);
        Check(back && MsOfDay(*back) == MsOfDay(*t) / 60000 * 60000,
              "a time of day changes when stored and read back", text + " -> " + stored);
        const std::string regional = core::FormatRegionalTime(*t);
        const auto back2 = core::ParseTimeOfDay(regional);
        Check(back2 && MsOfDay(*back2) == MsOfDay(*t) / 1000 * 1000,
              "a time of day changes when written regionally and read back",
              text + " -> " + regional);
    }
    if (const auto r = core::ParseRegionalDateTime(text)) {
        const std::string regional = core::FormatRegional(*r);
        const auto back = core::ParseRegionalDateTime(regional);
        Check(back && core::MillisecondsBetween(*back, *r) >= 0 &&
                  core::MillisecondsBetween(*back, *r) < 1000,
              "a US date changes when written and read back", text + " -> " + regional);
    }

    // Money.
    const std::optional<core::Money> m = core::Money::Parse(text);
    if (const auto plain = PlainAmount(text)) {
        Check(m.has_value() && m->Raw() == *plain, "a plain decimal amount reads wrong", text);
    }
    if (m) {
        const std::string printed = m->ToString();
        const auto back = core::Money::Parse(printed);
        Check(back && *back == *m, "an amount changes when printed and read back",
              text + " -> " + printed);
        (void)m->ToCentsHalfEven();
        (void)MoneyToInput(*m, "");
    }

    // Integers.
    if (const auto i = core::ParseInt(text)) {
        Check(core::ParseInt(std::to_string(*i)) == i, "an integer changes when printed", text);
    }
    if (const auto i = ParseConfigInt(text)) {
        Check(core::ParseInt(text) == static_cast<int64_t>(*i),
              "the configuration's integer reader and ParseInt disagree", text);
        Check(ParseConfigInt(std::to_string(*i)) == i, "an integer changes when printed", text);
    }
    if (const auto d = core::ParseDouble(text)) (void)core::RoundHalfEven(*d);
}

// A date-time of the years 1 to 9999 to the millisecond, from eight bytes.
TDateTime DateFromBytes(const uint8_t* data) {
    uint64_t n = 0;
    std::memcpy(&n, data, sizeof n);
    const int64_t first = core::MillisecondsBetween(0, core::EncodeDate(1, 1, 1));
    const int64_t last =
        core::MillisecondsBetween(0, core::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
    const uint64_t span = static_cast<uint64_t>(last - first) + 1;
    return core::IncMilliseconds(0, first + static_cast<int64_t>(n % span));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFixedZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;  // every form read here is short
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        CheckTexts(text);
        if (size >= 8) {
            const TDateTime v = DateFromBytes(data);
            Check(InYearRange(v), "the generated date-time is out of range", Show(v));
            CheckAllForms(v);
            // The US form keeps seconds, and reads years below 100 as two-digit
            // years of 1950 to 2049.
            if (core::DecodeDateTime(v).year >= 100) {
                const std::string regional = core::FormatRegional(v);
                const auto back = core::ParseRegionalDateTime(regional);
                Check(back && MsOfDay(*back) == MsOfDay(v) / 1000 * 1000 &&
                          core::DateOf(*back) == core::DateOf(v),
                      "FormatRegional: a date-time changes when formatted and read back",
                      Show(v) + " -> \"" + regional + "\"");
            }
        }
    } catch (const std::exception& e) {
        Fail("a reader or formatter raised",
             core::ExceptionClassName(e) + ": " + e.what() + " for \"" + text + "\"");
    }
    return 0;
}
