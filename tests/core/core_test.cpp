/*
 * Unit tests for the date-time, money and text helpers, each checking fixed inputs against
 * expected outputs. Dates are counted in days from 1899-12-30 with the time of day as a fraction.
 * Money is a 64-bit count of ten-thousandths. Text converts between UTF-8 and Windows-1252. Most
 * tests loop over a table of cases and stream the input into each failure message, so a failing
 * row names itself. The time-zone and clock tests change process-wide state through scoped objects
 * held for the rest of their block.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/DateTime.h"
#include "core/Money.h"
#include "core/Text.h"
#include "tests/support/TestSupport.h"

using namespace core;

// EncodeDate counts days from 1899-12-30, so that date is 0 and 1900-01-01, two days later, is
// 2.0. The round trip checks that every part down to the millisecond survives encoding and
// decoding.
TEST(DateTime, EpochAndRoundTrip) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    const TDateTime v = EncodeDateTime(2024, 3, 5, 21, 30, 15, 7);
    const DateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 3);
    EXPECT_EQ(p.day, 5);
    EXPECT_EQ(p.hour, 21);
    EXPECT_EQ(p.minute, 30);
    EXPECT_EQ(p.second, 15);
    EXPECT_EQ(p.msec, 7);
    EXPECT_EQ(p.dayOfWeek, 3);                         // Tuesday
    // DayOfWeek numbers Sunday as 1 and Saturday as 7, as the two checks across the weekend
    // boundary show.
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 9)), 7);   // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 10)), 1);  // Sunday
    // 2023 is not a leap year, so February 29 is refused with an exception rather than rolling
    // over into March.
    EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
}

// Every row formats 21:04:09.045 on 2024-03-05. Milliseconds are padded to three digits, so 45
// becomes 045.
TEST(DateTime, Formats) {
    const TDateTime v = EncodeDateTime(2024, 3, 5, 21, 4, 9, 45);
    struct Case {
        std::string got, want;
    } cases[] = {
        {FormatLogStamp(v), "2024-03-05 21:04:09.045"},
        {FormatUsDateTime(v), "03/05/2024 21:04:09"},
        {FormatDashDateTime(v), "03-05-2024 21:04:09"},
        {FormatFileStamp(v), "20240305_210409_045"},
        {FormatIsoMillisZ(v), "2024-03-05T21:04:09.045Z"},
        {FormatSqlDateTime(v), "2024-03-05 21:04:09"},
        {FormatRegional(v), "3/5/2024 9:04:09 PM"},
        {FormatRegional(EncodeDate(2024, 3, 5)), "3/5/2024"},
        {FormatDateTime("hh:nn AM/PM", EncodeTime(0, 5, 0, 0)), "12:05 AM"},
        {FormatDateTime("hh:nn AM/PM", EncodeTime(12, 0, 0, 0)), "12:00 PM"},
        {FormatDateTime("yyyymmdd\"_\"hhnnsszzz", v), "20240305_210409045"},
    };
    // FormatRegional uses a 12-hour clock without leading zeros and leaves out the time when it is
    // exactly midnight. In the AM/PM pattern, hour 0 reads as 12 AM and hour 12 as 12 PM. A
    // double-quoted part of a pattern is copied as written.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Both 12-hour and 24-hour forms are accepted, with AM/PM in either case and with surrounding
// spaces. 12:00 AM is midnight.
TEST(DateTime, ParseTimeOfDay) {
    struct Case {
        const char* text;
        int h, n, s;
    } ok[] = {{"9:30 PM", 21, 30, 0},   {"09:30 PM", 21, 30, 0}, {"21:30", 21, 30, 0},
              {"21:30:15", 21, 30, 15}, {"12:00 AM", 0, 0, 0},   {"12:15 pm", 12, 15, 0},
              {" 8:00 am ", 8, 0, 0}};
    for (const auto& c : ok) {
        auto t = ParseTimeOfDay(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        // The result is measured in milliseconds from day zero. 9:30 PM gives (21*60+30)*60*1000 =
        // 77,400,000.
        EXPECT_EQ(MillisecondsBetween(0, *t), ((c.h * 60 + c.n) * 60 + c.s) * 1000LL) << c.text;
    }
    // Refused inputs: empty text, hour 25, 13 with PM, a bare hour and minute 61.
    for (const char* bad : {"", "abc", "25:00", "13:00 PM", "9", "9:61"})
        EXPECT_FALSE(ParseTimeOfDay(bad).has_value()) << bad;
}

// A Z suffix is read as UTC, and an explicit offset is subtracted, so 23:04:09+02:00 becomes
// 21:04:09Z. Month 13 and text that is not a date give an empty result.
TEST(DateTime, IsoParseAndZones) {
    auto v = ParseIso8601("2024-03-05T21:04:09.045Z");
    ASSERT_TRUE(v);
    EXPECT_EQ(FormatIsoMillisZ(*v), "2024-03-05T21:04:09.045Z");
    auto off = ParseIso8601("2024-03-05T23:04:09+02:00");
    ASSERT_TRUE(off);
    EXPECT_EQ(FormatIsoMillisZ(*off), "2024-03-05T21:04:09.000Z");
    EXPECT_FALSE(ParseIso8601("2024-13-05T00:00:00Z"));
    EXPECT_FALSE(ParseIso8601("garbage"));

#ifdef _WIN32
    testsupport::ScopedTimeZone newYork("EST5EDT");
#else
    testsupport::ScopedTimeZone newYork("America/New_York");
#endif
    // In July New York is on daylight time, four hours behind UTC. So 08:00 local is 12:00Z, and
    // converting back gives 08:00 again.
    const TDateTime local = EncodeDateTime(2024, 7, 1, 8, 0, 0, 0);
    EXPECT_EQ(FormatIsoMillisZ(LocalToUtc(local)), "2024-07-01T12:00:00.000Z");
    EXPECT_EQ(FormatIsoMillisZ(UtcToLocal(LocalToUtc(local))), "2024-07-01T08:00:00.000Z");
}

// The offset is applied before the range check. So 9999-12-31T23:59:59.999-00:01 lands one minute
// past the last instant that can be held and is refused, while -14:00 on 09:59:59.999 lands
// exactly on it.
TEST(DateTime, IsoParseKeepsToTheYearsOneToNineThousandNineHundredNinetyNine) {
    struct Case {
        const char* text;
        const char* parsed;  // FormatIsoMillisZ of the result; nullptr: refused
    } cases[] = {
        // An offset that carries the date past either end of the calendar
        // would give a value no stored form can hold.
        {"9999-12-31T23:59:59.999-14:00", nullptr},
        {"9999-12-31T23:59:59.999-00:01", nullptr},
        {"0001-01-01T00:00:00.000+00:01", nullptr},
        {"0001-01-01T05:00:00.000+14:00", nullptr},
        {"0000-06-01T00:00:00Z", nullptr},
        // The ends themselves, and offsets that stay inside.
        {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
        {"9999-12-31T09:59:59.999-14:00", "9999-12-31T23:59:59.999Z"},
        {"0001-01-01T00:00:00.000Z", "0001-01-01T00:00:00.000Z"},
        {"0001-01-01T14:00:00.000+14:00", "0001-01-01T00:00:00.000Z"},
        // Offsets no zone has.
        {"2024-03-05T21:04:09+24:00", nullptr},
        {"2024-03-05T21:04:09+01:60", nullptr},
        {"2024-03-05T21:04:09-23:59", "2024-03-06T21:03:09.000Z"},
    };
    // A null expectation means the text must be refused. Otherwise the result is compared in
    // normalised UTC form. For example, 21:04:09 at -23:59 becomes 45:03:09, which is 21:03:09 on
    // the next day.
    for (const auto& c : cases) {
        const auto v = ParseIso8601(c.text);
        if (c.parsed == nullptr) {
            EXPECT_FALSE(v) << c.text << " gave " << FormatIsoMillisZ(*v);
        } else {
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(FormatIsoMillisZ(*v), c.parsed) << c.text;
        }
    }
}

// Inside the block, ScopedClock fixes Now() at t, and Advance moves it in milliseconds, so 1500
// gives 09:30:01.500. Once the clock leaves scope, Now() reads the real clock again, which is
// checked only as later than 2020.
TEST(DateTime, ScopedClockDrivesNow) {
    const TDateTime t = EncodeDateTime(2024, 3, 11, 9, 30, 0, 0);
    {
        ScopedClock clock(t);
        EXPECT_EQ(Now(), t);
        clock.Advance(1500);
        EXPECT_EQ(FormatLogStamp(Now()), "2024-03-11 09:30:01.500");
    }
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(Money, ParseAndRoundHalfEven) {
    struct Case {
        const char* text;
        int64_t raw;
        int64_t cents;
    } cases[] = {{"0.125", 1250, 12},        {"0.135", 1350, 14},   {"-1.005", -10050, -100},
                 {"12.34567", 123457, 1235}, {"0.00005", 0, 0},     {"0.00015", 2, 0},
                 {"-3", -30000, -300},       {" 7.5 ", 75000, 750}, {"1e2", 1000000, 10000}};
    for (const auto& c : cases) {
        auto m = Money::Parse(c.text);
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(m->Raw(), c.raw) << c.text;
        EXPECT_EQ(m->ToCentsHalfEven(), c.cents) << c.text;
    }
    // The largest amounts 64 bits of ten-thousandths hold, and what lies
    // beyond them: refused, never wrapped round to another amount.
    struct Edge {
        const char* text;
        std::optional<int64_t> raw;
    } edges[] = {
        {"922337203685477.5807", INT64_MAX},
        {"-922337203685477.5807", -INT64_MAX},
        {"922337203685477.5808", std::nullopt},
        {"922337203685477.58075", std::nullopt},  // rounds up past the top
        {"922337203685478", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"000000000000000000000012.5", 125000},
        {"1e300", std::nullopt},
        {"-1.0e+300", std::nullopt},
        {"1e99999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    // Acceptance must match the table, and an accepted amount must have the exact raw value.
    // 922337203685477.58075 comes to 9223372036854775807.5 ten-thousandths, which rounds half to
    // even up to ...808, past INT64_MAX. Leading zeros do not count against the range.
    for (const auto& e : edges) {
        const auto m = Money::Parse(e.text);
        EXPECT_EQ(m.has_value(), e.raw.has_value()) << e.text;
        if (m && e.raw) {
            EXPECT_EQ(m->Raw(), *e.raw) << e.text;
        }
    }
    // FromDouble rounds the same way, so 0.135 gives 1350. FromRaw(1) plus FromRaw(2) is 3 raw,
    // and taking away FromUnits(1), which is 10000 raw, leaves -9997.
    EXPECT_EQ(Money::FromDouble(0.135).Raw(), 1350);
    EXPECT_EQ((Money::FromRaw(1) + Money::FromRaw(2) - Money::FromUnits(1)).Raw(), -9997);
    EXPECT_EQ(Money::FromRaw(-125000).ToString(), "-12.5");
    // Exact halves go to the even neighbour: 2.5 to 2, -2.5 to -2 and 3.5 to 4.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    // Out of range: saturated rather than undefined.
    EXPECT_EQ(RoundHalfEven(1e300), INT64_MAX);
    EXPECT_EQ(RoundHalfEven(-1e300), INT64_MIN);
    // NaN has no nearest integer and comes back as 0. FromDouble shares the saturation, so 1e300
    // gives a raw value of INT64_MAX.
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
    EXPECT_EQ(Money::FromDouble(1e300).Raw(), INT64_MAX);
}

// ToString writes the raw value divided by 10000, with trailing zeros and a bare point dropped:
// 12340 is 1.234 and 10000 is 1. INT64_MIN ends in 5808 because its magnitude is one larger than
// INT64_MAX.
TEST(Money, ToStringShowsOnlyTheNeededDecimals) {
    struct Case {
        int64_t raw;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "0.0001"},
        {100, "0.01"},
        {10000, "1"},
        {12340, "1.234"},
        {125000, "12.5"},
        {-1, "-0.0001"},
        {-10000, "-1"},
        {-125000, "-12.5"},
        {INT64_MAX, "922337203685477.5807"},
        {INT64_MIN, "-922337203685477.5808"},
    };
    for (const auto& c : cases) EXPECT_EQ(Money::FromRaw(c.raw).ToString(), c.text) << c.raw;
}

// Trim strips spaces, tabs, CR and LF. UpperCase changes only ASCII letters and leaves é as it is.
// SameText ignores case. ParseInt accepts surrounding spaces but refuses trailing letters. Split
// keeps empty fields, so a||c yields an empty one between them.
TEST(Text, Basics) {
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(UpperCase("abC1é"), "ABC1é");
    EXPECT_TRUE(SameText("LoadConfig", "LOADCONFIG"));
    // Backslashes become the platform's separator ("/" on Linux, "\\" on
    // Windows); a slash in the name is left as written.
    const std::string sep(1, PathSeparator);
    // Separators where the two parts meet are merged into one, so a trailing backslash on the
    // folder and a leading one on the name still give a single separator. A trailing slash on the
    // second part is kept.
    EXPECT_EQ(PathJoin("C:\\dir\\", "\\file.txt"), "C:" + sep + "dir" + sep + "file.txt");
    EXPECT_EQ(PathJoin("/tmp/x", "logs/"), "/tmp/x" + sep + "logs/");
    EXPECT_EQ(ParseInt(" 42 "), 42);
    EXPECT_FALSE(ParseInt("4x"));
    EXPECT_EQ(Split("a|b||c", '|').size(), 4u);
}

TEST(Text, AbsolutePathsFollowThePlatform) {
    // A relative database file is taken from the program folder, so a
    // Windows drive path must count as absolute there.
    struct Case {
        const char* path;
        bool onLinux;
        bool onWindows;
    };
    // Each row holds the expected answer for both platforms, and the loop picks the column for the
    // current build. C:name is relative to the drive's current folder, and a digit is not a drive
    // letter, so neither counts as absolute anywhere.
    const Case cases[] = {
        {"/var/lib/rpro9.sqlite", true, true},
        {"Z:/tmp/rpro9.sqlite", false, true},
        {"C:\\data\\rpro9.sqlite", false, true},
        {"\\\\server\\share\\db", false, true},
        {"c:/x", false, true},
        {"rpro9.sqlite", false, false},
        {"data\\rpro9.sqlite", false, false},
        {"C:rpro9.sqlite", false, false},
        {"", false, false},
        {"1:/x", false, false},
    };
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    for (const auto& c : cases) {
        EXPECT_EQ(IsAbsolutePath(c.path), windows ? c.onWindows : c.onLinux) << c.path;
    }
}

TEST(Text, Windows1252) {
    const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";  // Café € 😀
    // Characters that exist in Windows-1252 become single bytes. One it lacks becomes '?', and the
    // '?' stays '?' on the way back.
    const std::string cp = Utf8ToCp1252(utf8);
    EXPECT_EQ(cp, std::string("Caf\xE9 \x80 ?"));
    EXPECT_EQ(Cp1252ToUtf8(cp), "Caf\xC3\xA9 \xE2\x82\xAC ?");
}

// Every byte that cannot start or continue a valid sequence gets its own U+FFFD. A three-byte
// sequence cut after two bytes therefore gives two replacements, and a surrogate's three bytes
// give three.
TEST(Text, ReplaceInvalidUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain {\"a\":1}", "plain {\"a\":1}"},
        // Valid characters of two, three and four bytes pass unchanged,
        // U+FFFD itself included.
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
         "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
        // Each invalid byte becomes one U+FFFD: a Windows-1252 byte, a stray
        // continuation byte, a cut sequence, an overlong form, a surrogate,
        // a value past U+10FFFF.
        {"Caf\xE9!", "Caf\xEF\xBF\xBD!"},
        {"a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceInvalidUtf8(c.in), c.out) << c.in;
}

// Bodies of up to 1024 bytes come back unchanged. A longer body keeps its first 1024 bytes and
// adds its total length. For example, 1023 x's followed by a three-byte euro sign would need bytes
// up to 1026, so the sign is left out, and the whole body is 1023+3+4 = 1030 bytes.
TEST(Text, QuoteBodyCutsAtOneKibibyteAndSaysHowLong) {
    const std::string k(1024, 'x');
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string body;
        std::string quoted;
    } cases[] = {
        {"empty", "", ""},
        {"short", "boom", "boom"},
        {"exactly 1 KiB", k, k},
        {"one byte more", k + "y", k + "... (1025 bytes)"},
        {"50 MB", std::string(50000000, 'e'), std::string(1024, 'e') + "... (50000000 bytes)"},
        // A character across the cut is left out whole.
        {"character across the cut", std::string(1023, 'x') + euro + "tail",
         std::string(1023, 'x') + "... (1030 bytes)"},
        {"character ending at the cut", std::string(1021, 'x') + euro + "tail",
         std::string(1021, 'x') + euro + "... (1028 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteBody(c.body), c.quoted) << c.name;
}

// Every byte of a stored value comes back as it was through text and back;
// the five positions Windows-1252 leaves unassigned read as the control
// characters of the same number, so a save of another key keeps them.
TEST(Text, Windows1252EveryByteRoundTrips) {
    // All 256 byte values, so each one goes through both conversions.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);

    const struct {
        unsigned char byte;
        const char* utf8;
    } unassigned[] = {
        {0x81, "\xC2\x81"}, {0x8D, "\xC2\x8D"}, {0x8F, "\xC2\x8F"},
        {0x90, "\xC2\x90"}, {0x9D, "\xC2\x9D"},
    };
    for (const auto& c : unassigned) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(Cp1252ToUtf8(byte), c.utf8) << int(c.byte);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), byte) << int(c.byte);
    }
    // Control characters of that range that Windows-1252 does assign stay
    // unrepresentable: U+0080 is not the byte of the euro sign.
    EXPECT_EQ(Utf8ToCp1252("\xC2\x80"), "?");
    EXPECT_EQ(Utf8ToCp1252("\xC2\x9F"), "?");
}
