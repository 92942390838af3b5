// Date-time values as the connector uses them everywhere: days since
// 30 December 1899 as a double (the fraction is the time of day), 0 = unset.
// Conversions to and from broken-down local time and UTC, the fixed text
// forms of the log, the configuration, the SQL and the cloud API, and a
// clock that tests can set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
constexpr double OneMillisecond = 1.0 / MSecsPerDay;
constexpr double OneSecond = 1.0 / SecsPerDay;
constexpr double OneMinute = 1.0 / 1440.0;
constexpr double OneHour = 1.0 / 24.0;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
    // 1 = Sunday ... 7 = Saturday.
    int dayOfWeek = 7;
};

bool IsValidDate(int year, int month, int day);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Throws std::invalid_argument for a date or time out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// Rounds to the nearest millisecond before splitting, so that values built by
// arithmetic (9:30 + 1 ms steps) decode to what was meant.
DateTimeParts DecodeDateTime(TDateTime value);
// Whole days (the date part) and the time of day (the fraction), as the
// classic platform defines them for negative values as well.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Milliseconds between two values (b - a), rounded.
int64_t MillisecondsBetween(TDateTime a, TDateTime b);
TDateTime IncMilliseconds(TDateTime value, int64_t ms);

// Unix epoch conversions (UTC based).
TDateTime UnixMsToDateTime(int64_t ms);
int64_t DateTimeToUnixMs(TDateTime value);

// Local time (process time zone, TZ) <-> UTC.
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);

// The current time. Tests may replace the source through ScopedClock.
TDateTime Now();     // local
TDateTime NowUtc();  // UTC

// Makes Now()/NowUtc() return a set local time for the lifetime of the
// object; Advance moves it on. Only one may be active at a time.
class ScopedClock {
  public:
    explicit ScopedClock(TDateTime local);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
    void Set(TDateTime local);
    void Advance(int64_t ms);
    TDateTime Get() const;
};

// Delphi-style pattern formatting with the fixed US-English regional
// settings: yyyy yy mmmm mmm mm m dddd ddd dd d hh h nn n ss s zzz z
// "AM/PM" "am/pm" "A/P" "/" (date separator) ":" (time separator), text in
// double or single quotes copied verbatim. "m"/"mm" right after an hour
// token means minutes, as on the classic platform.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// The fixed text forms.
std::string FormatLogStamp(TDateTime value);      // yyyy-mm-dd hh:nn:ss.zzz
std::string FormatUsDateTime(TDateTime value);    // mm/dd/yyyy hh:nn:ss
std::string FormatDashDateTime(TDateTime value);  // mm-dd-yyyy hh:nn:ss
std::string FormatFileStamp(TDateTime value);     // yyyymmdd_hhnnss_zzz
std::string FormatIsoMillisZ(TDateTime value);    // yyyy-mm-ddThh:nn:ss.zzzZ (no zone change)
std::string FormatSqlDateTime(TDateTime value);   // yyyy-mm-dd hh:nn:ss
std::string FormatRegional(TDateTime value);      // m/d/yyyy h:nn:ss AM (DateTimeToStr)
std::string FormatRegionalDate(TDateTime value);  // m/d/yyyy
std::string FormatRegionalTime(TDateTime value);  // h:nn:ss AM

// Parses "yyyy-mm-ddThh:nn:ss[.fff...][Z|+hh:mm|-hh:mm]" (also with a blank
// in place of the T). A zone offset is applied so that the result is UTC;
// without one the value is returned as written. nullopt when malformed, and
// when the result (after the offset) lies outside the years 1 to 9999.
std::optional<TDateTime> ParseIso8601(std::string_view text);

// Parses a time of day the way a US-English system does: "9:30 PM",
// "09:30 PM", "21:30", "21:30:15", "9:30:15 am", "9 PM". Returns the day
// fraction, or nullopt when the text is not a time.
std::optional<TDateTime> ParseTimeOfDay(std::string_view text);

// Parses "m/d/yyyy", optionally followed by a time of day as above.
std::optional<TDateTime> ParseRegionalDateTime(std::string_view text);

}  // namespace core
