// The dates the configuration file stores (the resources' bookmarks, the
// backfill floor, the last upload and the last clean pass times) checked at
// each load against the clock and their own form. A time stored while the
// clock ran far ahead would otherwise silence the overdue and stuck alerts
// for years; a date that does not parse would silently read everything
// again. LoadConfig runs the check; "-check" shows what it found and the
// bookmark saver writes the replaced times back.
#pragma once

#include <string>
#include <vector>

#include "config/uConfigFile.h"
#include "core/DateTime.h"

// A stored time counts as ahead of the clock once it is more than this
// later than now: zone and daylight-saving slips stay below it.
inline constexpr int64_t StoredTimeAheadMs = 3600000;

struct TStoredTimeFinding {
    enum class TKind {
        Ahead,     // a date more than an hour after now
        NotADate,  // a value that does not parse as the key's date form
    };
    std::string Key;   // "orlune_last_sync_orders", "lastsuccessfulupload", ...
    std::string Text;  // the value as stored
    TKind Kind = TKind::Ahead;
    // A resource's bookmark (or the backfill floor): kept as stored, the
    // operator decides. Otherwise a time the connector keeps itself: one
    // ahead is replaced by the time it was first seen, and the next run
    // stores that.
    bool Bookmark = false;
    core::TDateTime Value = 0;        // the stored date (local time); 0 when not a date
    core::TDateTime Replacement = 0;  // what the setting holds instead (times only)
};

// Checks the stored dates of AValues at ANow (local time), sets the
// settings of stored times found ahead to their replacement, and writes a
// WARNING for each finding not warned of before (a load repeats every few
// seconds; the same stored value is warned of once per process). Called by
// LoadConfig after the settings are applied.
void CheckStoredTimes(const TConfigValues& AValues, core::TDateTime ANow);
// What the last CheckStoredTimes found, in key order.
const std::vector<TStoredTimeFinding>& StoredTimeFindings();
// Forgets the findings, their replacements and the warnings given. For
// tests.
void ResetStoredTimeFindings();

// The value each checked key had in the file at the last load (local time;
// 0 when not set or not a date), or the value a save wrote since.
core::TDateTime StoredDateValue(const std::string& AKey);
void NoteStoredDateValue(const std::string& AKey, core::TDateTime AValue);

// The finding as one line of the log and of "-check" (what is wrong, what
// the connector does about it and, for a bookmark, the orlune-config command
// that puts it right), with the program folder AExeDir in the command.
std::string StoredTimeFindingText(const TStoredTimeFinding& AFinding, const std::string& AExeDir,
                                  core::TDateTime ANow);
