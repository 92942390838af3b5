/*
 * Holds dates and times as TDateTime, a double counting days from 1899-12-30 whose fraction is the
 * time of day. Most arithmetic and conversions go through integer milliseconds, rounded from the
 * double, so day and time parts split without floating drift. Civil-date helpers map days to year,
 * month and day in the proleptic Gregorian calendar. Now and NowUtc read a process-wide clock
 * override that ScopedClock sets under a mutex. FormatDateTime renders pattern strings, and a
 * small Cursor drives the time, regional and ISO 8601 parsers.
 */
#include "core/DateTime.h"

#include <time.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace core {
namespace {

// Days from 1970-01-01 for a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls last in its year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: March 1 gives 0, and March 2 gives 1.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. It splits days into 400-year eras of 146097 days, then into a year,
// month and day, moving January and February back to the calendar year.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    year = static_cast<int>(y + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochOffsetDays = DaysFromCivil(1899, 12, 30);

// Override read by Now and NowUtc while a ScopedClock is alive, guarded by gClockMutex.
std::mutex gClockMutex;
bool gClockSet = false;
TDateTime gClockValue = 0;

int64_t ToTotalMs(TDateTime value) {
    // Rounds to the nearest millisecond, so 0.5 gives 43,200,000 and a value a hair below a whole
    // millisecond does not lose one.
    return std::llround(value * MSecsPerDay);
}

TDateTime FromTotalMs(int64_t ms) {
    return static_cast<double>(ms) / MSecsPerDay;
}

// Rounds toward minus infinity: FloorDiv(-1, 86400000) is -1 where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string Pad(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view what) {
    // Returns false when fewer than what.size() characters remain after pos.
    if (s.size() - pos < what.size()) return false;
    for (size_t i = 0; i < what.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[pos + i])) !=
            std::tolower(static_cast<unsigned char>(what[i])))
            return false;
    }
    return true;
}

}  // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A bad month returns 0, so IsValidDate fails on it.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day) {
    // Accepts only years 1 to 9999 and real calendar days, so February 29 passes only in leap
    // years.
    if (!IsValidDate(year, month, day))
        throw std::invalid_argument("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffsetDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        throw std::invalid_argument("Invalid argument to time encode");
    // 12:00:00.000 gives 43,200,000 / 86,400,000 = 0.5.
    return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    const int64_t days = DaysFromCivil(year, month, day) - kEpochOffsetDays;
    if (!IsValidDate(year, month, day))
        throw std::invalid_argument("Invalid argument to date encode");
    EncodeTime(hour, minute, second, msec);  // validates
    // Adds days and time of day as integer milliseconds before one conversion to double.
    const int64_t ms = days * 86400000LL + ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    return FromTotalMs(ms);
}

DateTimeParts DecodeDateTime(TDateTime value) {
    const int64_t ms = ToTotalMs(value);
    // Flooring keeps the remainder in 0..86,399,999 for values before 1899-12-30, so -0.25 decodes
    // to 1899-12-29 18:00.
    const int64_t days = FloorDiv(ms, 86400000LL);
    int64_t rest = ms - days * 86400000LL;
    DateTimeParts p;
    CivilFromDays(days + kEpochOffsetDays, p.year, p.month, p.day);
    p.msec = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.second = static_cast<int>(rest % 60);
    rest /= 60;
    p.minute = static_cast<int>(rest % 60);
    p.hour = static_cast<int>(rest / 60);
    // Day 0 (1899-12-30) gives (0 + 13) % 7 + 1 = 7, Saturday, with Sunday as 1. The +7 keeps a
    // negative days % 7 in range.
    p.dayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
    return p;
}

TDateTime DateOf(TDateTime value) {
    // The floor, so a time before 1899-12-30 keeps its earlier day.
    return static_cast<double>(FloorDiv(ToTotalMs(value), 86400000LL));
}

TDateTime TimeOf(TDateTime value) {
    const int64_t ms = ToTotalMs(value);
    return FromTotalMs(ms - FloorDiv(ms, 86400000LL) * 86400000LL);
}

int DayOfWeek(TDateTime value) {
    return DecodeDateTime(value).dayOfWeek;
}

int64_t MillisecondsBetween(TDateTime a, TDateTime b) {
    // Positive when b is later than a.
    return ToTotalMs(b) - ToTotalMs(a);
}

TDateTime IncMilliseconds(TDateTime value, int64_t ms) {
    return FromTotalMs(ToTotalMs(value) + ms);
}

TDateTime UnixMsToDateTime(int64_t ms) {
    return FromTotalMs(ms - kEpochOffsetDays * 86400000LL);
}

int64_t DateTimeToUnixMs(TDateTime value) {
    return ToTotalMs(value) + kEpochOffsetDays * 86400000LL;
}

// Hands the local wall time to mktime with tm_isdst -1, so the C library picks daylight saving.
// The milliseconds are carried over as they are.
TDateTime LocalToUtc(TDateTime local) {
    const DateTimeParts p = DecodeDateTime(local);
    struct tm t {};
    t.tm_year = p.year - 1900;
    t.tm_mon = p.month - 1;
    t.tm_mday = p.day;
    t.tm_hour = p.hour;
    t.tm_min = p.minute;
    t.tm_sec = p.second;
    t.tm_isdst = -1;
    const time_t secs = mktime(&t);
    // On failure the local value is returned unchanged. Year 1969 is excepted because -1 can be a
    // real result there.
    if (secs == static_cast<time_t>(-1) && (t.tm_year != 69)) return local;
    return UnixMsToDateTime(static_cast<int64_t>(secs) * 1000 + p.msec);
}

TDateTime UtcToLocal(TDateTime utc) {
    const int64_t ms = DateTimeToUnixMs(utc);
    // FloorDiv keeps msec in 0..999 for times before 1970.
    const time_t secs = static_cast<time_t>(FloorDiv(ms, 1000));
    const int msec = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
    struct tm t {};
    // Returns the input unchanged when localtime_r fails.
    if (!localtime_r(&secs, &t)) return utc;
    return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          msec);
}

TDateTime NowUtc() {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        // With an override set, the overriding local time is converted, so tests stay consistent
        // with Now.
        if (gClockSet) return LocalToUtc(gClockValue);
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixMsToDateTime(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

TDateTime Now() {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        // The override is taken as local time as it stands.
        if (gClockSet) return gClockValue;
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    localtime_r(&ts.tv_sec, &t);
    return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          static_cast<int>(ts.tv_nsec / 1000000));
}

// Overrides the clock until destruction. The destructor turns the override off rather than
// restoring an earlier one.
ScopedClock::ScopedClock(TDateTime local) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gClockSet = true;
    gClockValue = local;
}

ScopedClock::~ScopedClock() {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gClockSet = false;
}

void ScopedClock::Set(TDateTime local) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gClockValue = local;
}

void ScopedClock::Advance(int64_t ms) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gClockValue = IncMilliseconds(gClockValue, ms);
}

TDateTime ScopedClock::Get() const {
    std::lock_guard<std::mutex> lock(gClockMutex);
    return gClockValue;
}

// Letters are read in runs (y, m, d, h, n, s, z), quoted text is copied as it stands, and any
// other character is output as itself.
std::string FormatDateTime(std::string_view f, TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    // A 12-hour clock is used when the pattern holds an AM/PM marker.
    bool twelve = false;
    for (size_t i = 0; i < f.size(); ++i) {
        if (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p")) twelve = true;
    }
    int hour = p.hour;
    if (twelve) {
        hour = p.hour % 12;
        if (hour == 0) hour = 12;
    }
    std::string out;
    bool lastWasHour = false;
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Length of the run of ch, in any case, starting at i.
        auto run = [&](char ch) {
            size_t n = 0;
            while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) == ch)
                ++n;
            return n;
        };
        // An unclosed quote copies the rest of the pattern.
        if (c == '"' || c == '\'') {
            const size_t end = f.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? f.size() : end;
            out.append(f.substr(i + 1, stop - i - 1));
            i = end == std::string_view::npos ? f.size() : end + 1;
            continue;
        }
        if (StartsWithNoCase(f, i, "am/pm")) {
            // Only the case of the first letter decides between "am" and "AM".
            const bool lower = f[i] == 'a';
            out += p.hour < 12 ? (lower ? "am" : "AM") : (lower ? "pm" : "PM");
            i += 5;
            continue;
        }
        if (StartsWithNoCase(f, i, "a/p")) {
            const bool lower = f[i] == 'a';
            out += p.hour < 12 ? (lower ? "a" : "A") : (lower ? "p" : "P");
            i += 3;
            continue;
        }
        switch (lc) {
            case 'y': {
                const size_t n = run('y');
                // One or two y give the last two digits of the year, and three or more give four
                // digits.
                out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
                i += n;
                lastWasHour = false;
                continue;
            }
            case 'm': {
                const size_t n = run('m');
                // An m run of up to two right after an h run prints minutes. lastWasHour survives
                // ":" because the default branch leaves it alone, so "hh:mm" gives minutes.
                if (lastWasHour && n <= 2) {
                    out += n == 1 ? std::to_string(p.minute) : Pad(p.minute, 2);
                } else if (n == 1) {
                    out += std::to_string(p.month);
                } else if (n == 2) {
                    out += Pad(p.month, 2);
                } else if (n == 3) {
                    out += kMonthShort[p.month - 1];
                } else {
                    out += kMonthLong[p.month - 1];
                }
                i += n;
                lastWasHour = false;
                continue;
            }
            case 'd': {
                const size_t n = run('d');
                if (n == 1)
                    out += std::to_string(p.day);
                else if (n == 2)
                    out += Pad(p.day, 2);
                else if (n == 3)
                    out += kDayShort[p.dayOfWeek - 1];
                else
                    out += kDayLong[p.dayOfWeek - 1];
                i += n;
                lastWasHour = false;
                continue;
            }
            case 'h': {
                const size_t n = run('h');
                out += n == 1 ? std::to_string(hour) : Pad(hour, 2);
                i += n;
                lastWasHour = true;
                continue;
            }
            case 'n': {
                const size_t n = run('n');
                out += n == 1 ? std::to_string(p.minute) : Pad(p.minute, 2);
                i += n;
                lastWasHour = false;
                continue;
            }
            case 's': {
                const size_t n = run('s');
                out += n == 1 ? std::to_string(p.second) : Pad(p.second, 2);
                i += n;
                lastWasHour = false;
                continue;
            }
            case 'z': {
                const size_t n = run('z');
                // zzz pads to three digits, while z or zz prints the bare number, so 5 ms gives
                // "005" or "5".
                out += n >= 3 ? Pad(p.msec, 3) : std::to_string(p.msec);
                i += n;
                lastWasHour = false;
                continue;
            }
            default:
                out += c;  // "/" and ":" are the fixed US separators
                ++i;
                continue;
        }
    }
    return out;
}

std::string FormatLogStamp(TDateTime v) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v);
}
std::string FormatUsDateTime(TDateTime v) {
    return FormatDateTime("mm/dd/yyyy hh:nn:ss", v);
}
std::string FormatDashDateTime(TDateTime v) {
    return FormatDateTime("mm-dd-yyyy hh:nn:ss", v);
}
std::string FormatFileStamp(TDateTime v) {
    return FormatDateTime("yyyymmdd_hhnnss_zzz", v);
}
std::string FormatIsoMillisZ(TDateTime v) {
    return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", v);
}
std::string FormatSqlDateTime(TDateTime v) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", v);
}
std::string FormatRegionalDate(TDateTime v) {
    return FormatDateTime("m/d/yyyy", v);
}
std::string FormatRegionalTime(TDateTime v) {
    return FormatDateTime("h:nn:ss AM/PM", v);
}
std::string FormatRegional(TDateTime v) {
    // DateTimeToStr leaves the time out when it is exactly midnight.
    if (TimeOf(v) == 0) return FormatRegionalDate(v);
    return FormatRegionalDate(v) + " " + FormatRegionalTime(v);
}

namespace {

// Reads from s at index i. Peek gives '\0' at the end.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool AtEnd() const { return i >= s.size(); }
    char Peek() const { return AtEnd() ? '\0' : s[i]; }
    void SkipBlanks() {
        while (!AtEnd() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Consumes at most maxCount digits and fails with fewer than minCount. out is set even on
    // failure.
    bool Digits(int minCount, int maxCount, int& out) {
        int n = 0;
        int v = 0;
        while (!AtEnd() && n < maxCount && std::isdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        out = v;
        return n >= minCount;
    }
    bool Eat(char c) {
        if (Peek() == c) {
            ++i;
            return true;
        }
        return false;
    }
};

// time := h[:nn[:ss[.zzz]]] [AM|PM]
bool ParseTimePart(Cursor& c, TDateTime& out) {
    // Returns false without moving out on a bad or out-of-range time. The cursor may stop before
    // the end, and the callers check that.
    int h = 0, n = 0, sec = 0, ms = 0;
    if (!c.Digits(1, 2, h)) return false;
    bool hasMinutes = false;
    if (c.Eat(':')) {
        if (!c.Digits(1, 2, n)) return false;
        hasMinutes = true;
        if (c.Eat(':')) {
            if (!c.Digits(1, 2, sec)) return false;
            if (c.Eat('.')) {
                int frac = 0;
                const size_t start = c.i;
                if (!c.Digits(1, 3, frac)) return false;
                const size_t len = c.i - start;
                // Scales the digits read to milliseconds: ".5" gives 500, ".25" gives 250. Digits
                // past the third are skipped, so ".2509" gives 250.
                ms = len == 1 ? frac * 100 : len == 2 ? frac * 10 : frac;
                int skip = 0;
                c.Digits(0, 9, skip);
            }
        }
    }
    c.SkipBlanks();
    bool am = false, pm = false;
    if (StartsWithNoCase(c.s, c.i, "am")) {
        am = true;
        c.i += 2;
    } else if (StartsWithNoCase(c.s, c.i, "pm")) {
        pm = true;
        c.i += 2;
    } else if (StartsWithNoCase(c.s, c.i, "a")) {
        am = true;
        c.i += 1;
    } else if (StartsWithNoCase(c.s, c.i, "p")) {
        pm = true;
        c.i += 1;
    }
    // A lone number such as "7" is not a time, while "7 pm" and "7:00" are.
    if (!hasMinutes && !am && !pm) return false;
    if (am || pm) {
        if (h < 1 || h > 12) return false;
        // 12 am becomes hour 0, and 1 pm becomes 13.
        if (am && h == 12) h = 0;
        if (pm && h != 12) h += 12;
    }
    if (h > 23 || n > 59 || sec > 59) return false;
    out = EncodeTime(h, n, sec, ms);
    return true;
}

}  // namespace

// Blanks are allowed around the time but nothing else. "1:05 pm" gives 13:05.
std::optional<TDateTime> ParseTimeOfDay(std::string_view text) {
    Cursor c{text};
    c.SkipBlanks();
    TDateTime t = 0;
    if (!ParseTimePart(c, t)) return std::nullopt;
    c.SkipBlanks();
    if (!c.AtEnd()) return std::nullopt;
    return t;
}

std::optional<TDateTime> ParseRegionalDateTime(std::string_view text) {
    Cursor c{text};
    c.SkipBlanks();
    int m = 0, d = 0, y = 0;
    if (!c.Digits(1, 2, m) || !c.Eat('/') || !c.Digits(1, 2, d) || !c.Eat('/') ||
        !c.Digits(1, 4, y))
        return std::nullopt;
    // Two-digit years pivot at 50: "3/5/24" is 2024, and "3/5/75" is 1975.
    if (y < 100) y += y < 50 ? 2000 : 1900;
    if (!IsValidDate(y, m, d)) return std::nullopt;
    TDateTime result = EncodeDate(y, m, d);
    c.SkipBlanks();
    if (!c.AtEnd()) {
        TDateTime t = 0;
        if (!ParseTimePart(c, t)) return std::nullopt;
        c.SkipBlanks();
        if (!c.AtEnd()) return std::nullopt;
        result += t;
    }
    return result;
}

std::optional<TDateTime> ParseIso8601(std::string_view text) {
    Cursor c{text};
    c.SkipBlanks();
    int y = 0, mo = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    if (!c.Digits(4, 4, y) || !c.Eat('-') || !c.Digits(2, 2, mo) || !c.Eat('-') ||
        !c.Digits(2, 2, d))
        return std::nullopt;
    if (!IsValidDate(y, mo, d)) return std::nullopt;
    // A date alone is read as midnight. The time may follow "T", "t" or a space.
    if (c.Eat('T') || c.Eat('t') || c.Eat(' ')) {
        if (!c.Digits(2, 2, h) || !c.Eat(':') || !c.Digits(2, 2, n)) return std::nullopt;
        if (c.Eat(':')) {
            if (!c.Digits(2, 2, s)) return std::nullopt;
            if (c.Eat('.') || c.Eat(',')) {
                const size_t start = c.i;
                int frac = 0;
                if (!c.Digits(1, 3, frac)) return std::nullopt;
                const size_t len = c.i - start;
                ms = len == 1 ? frac * 100 : len == 2 ? frac * 10 : frac;
                int skip = 0;
                c.Digits(0, 9, skip);
            }
        }
    }
    if (h > 23 || n > 59 || s > 59) return std::nullopt;
    TDateTime value = EncodeDateTime(y, mo, d, h, n, s, ms);
    // Text with neither Z nor an offset keeps its clock time with no zone conversion.
    if (c.Eat('Z') || c.Eat('z')) {
        // already UTC
    } else if (c.Peek() == '+' || c.Peek() == '-') {
        const int sign = c.Peek() == '-' ? -1 : 1;
        ++c.i;
        int oh = 0, om = 0;
        if (!c.Digits(2, 2, oh)) return std::nullopt;
        c.Eat(':');
        c.Digits(0, 2, om);
        if (oh > 23 || om > 59) return std::nullopt;
        // Moves the value to UTC: 12:00+02:00 becomes 10:00, and 12:00-05:30 becomes 17:30.
        value = IncMilliseconds(value, -sign * (oh * 60LL + om) * 60000LL);
    }
    c.SkipBlanks();
    if (!c.AtEnd()) return std::nullopt;
    // The offset can carry a date at either end of the calendar past it
    // (9999-12-31T23:59:59-14:00 is in year 10000), where no stored form
    // can hold it any more.
    const int year = DecodeDateTime(value).year;
    if (year < 1 || year > 9999) return std::nullopt;
    return value;
}

}  // namespace core
