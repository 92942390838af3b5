// The stored dates checked at each load: ahead of the clock, or no date.
#include "config/uStoredTimes.h"

#include <map>
#include <optional>
#include <set>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"

namespace {

// Checks, at each load, a fixed list of configuration keys that hold dates: each non-blank value
// must parse in its key's form and, for most keys, must not lie more than StoredTimeAheadMs past
// the clock. StoredDates builds the list once, and CheckStoredTimes walks it in that order,
// filling Findings and StoredValues. For the times the connector keeps itself, it overwrites the
// live setting with a replacement that Replacements carries from one load to the next. Warned lets
// each stored value and kind be logged once per process, and ResetStoredTimeFindings clears all
// four stores.
constexpr const char* LoadArea = "LoadConfig";

// How a key's stored text reads back.
enum class TDateForm {
    IsoBookmark,  // "2024-03-05T17:04:09.250Z", the Retail Pro time as it stands
    UtcDash,      // "2024-03-05 17:04:09.250" in UTC ("lastsuccessfulupload")
    IsoUtc,       // "2024-03-05T17:04:09.250Z" in UTC (the last clean pass times)
};

// Setting is non-null only for the upload and last clean entries, and only those get a
// replacement. CheckAhead is false only for the backfill floor.
struct TStoredDate {
    std::string Key;
    TDateForm Form;
    bool Bookmark;
    core::TDateTime* Setting;  // replaced when ahead (times only)
    bool CheckAhead;
};

// Built on the first call and kept for the process. The order is upload, floor, every bookmark,
// then every clean key, and findings come out in this order.
const std::vector<TStoredDate>& StoredDates() {
    static const std::vector<TStoredDate> dates = [] {
        std::vector<TStoredDate> d;
        d.push_back(
            {"lastsuccessfulupload", TDateForm::UtcDash, false, &LastSuccessfulUpload, true});
        // The floor is set by hand: only its form is checked.
        d.push_back({"orlune_backfill_floor", TDateForm::IsoBookmark, true, nullptr, false});
        for (const TOrluneResource& r : OrluneResources())
            d.push_back({r.BookmarkKey(), TDateForm::IsoBookmark, true, nullptr, true});
        for (const TOrluneResource& r : OrluneResources())
            d.push_back({r.LastCleanKey(), TDateForm::IsoUtc, false, r.LastClean, true});
        return d;
    }();
    return dates;
}

// IsoUtc text is moved to local time so it compares with the local ANow, while IsoBookmark text is
// returned as parsed. Returns nullopt when the text does not parse.
std::optional<core::TDateTime> ReadStoredDate(const std::string& AText, TDateForm AForm) {
    switch (AForm) {
        case TDateForm::IsoBookmark:
            return core::ParseIso8601(AText);
        case TDateForm::UtcDash:
            return ConfigUtcTextToDateTime(AText);
        case TDateForm::IsoUtc:
            if (const auto utc = core::ParseIso8601(AText)) return core::UtcToLocal(*utc);
            return std::nullopt;
    }
    return std::nullopt;
}

const char* FormExample(TDateForm AForm) {
    switch (AForm) {
        case TDateForm::IsoBookmark:
            return "2024-03-05T17:04:09.250Z";
        case TDateForm::UtcDash:
            return "2024-03-05 17:04:09.250 (UTC)";
        case TDateForm::IsoUtc:
            return "2024-03-05T17:04:09.250Z (UTC)";
    }
    return "";
}

// Cleared and rebuilt by each CheckStoredTimes.
std::vector<TStoredTimeFinding> Findings;
// The replacement of each stored time found ahead, by key, with the stored
// text it replaces: the same stored value keeps the same replacement over
// the loads until a run stores it, so that the overdue and stuck alerts
// count from when it was first seen.
std::map<std::string, std::pair<std::string, core::TDateTime>> Replacements;
// The findings already warned of ("key=text" and kind).
std::set<std::string> Warned;
// The value of each checked key in the file.
std::map<std::string, core::TDateTime> StoredValues;

std::string ConfigTool(const std::string& AExeDir) {
    return "orlune-config --dir " + AExeDir;
}

}  // namespace

void CheckStoredTimes(const TConfigValues& AValues, core::TDateTime ANow) {
    Findings.clear();
    // Built fresh and swapped in at the end, so a key that is no longer ahead, or whose text
    // changed, drops its kept replacement.
    std::map<std::string, std::pair<std::string, core::TDateTime>> replacements;
    StoredValues.clear();
    for (const TStoredDate& date : StoredDates()) {
        const std::string text = core::Trim(AValues.Value(date.Key));
        // A blank value counts as not set: it gives no finding and no StoredValues entry, so
        // StoredDateValue returns 0 for it.
        if (text.empty()) continue;
        TStoredTimeFinding finding;
        finding.Key = date.Key;
        finding.Text = text;
        finding.Bookmark = date.Bookmark;
        const std::optional<core::TDateTime> value = ReadStoredDate(text, date.Form);
        if (value) StoredValues[date.Key] = *value;
        if (!value) {
            finding.Kind = TStoredTimeFinding::TKind::NotADate;
        } else {
            // With now at 10:00, a stored 11:30 is 5,400,000 ms ahead, above 3,600,000, so it is a
            // finding; a stored 10:59 is 3,540,000 ms ahead and is skipped.
            if (!date.CheckAhead ||
                core::DateTimeToUnixMs(*value) - core::DateTimeToUnixMs(ANow) <= StoredTimeAheadMs)
                continue;
            finding.Kind = TStoredTimeFinding::TKind::Ahead;
            finding.Value = *value;
            if (date.Setting != nullptr) {
                const auto kept = Replacements.find(date.Key);
                // The same stored text keeps its earlier replacement; new text or a first sighting
                // takes ANow.
                finding.Replacement = kept != Replacements.end() && kept->second.first == text
                                          ? kept->second.second
                                          : ANow;
                replacements[date.Key] = {text, finding.Replacement};
                *date.Setting = finding.Replacement;
            }
        }
        Findings.push_back(finding);
        // The text is part of the key, so a changed value warns again. Entries are removed only by
        // ResetStoredTimeFindings.
        const std::string warnedAs =
            date.Key + "=" + text +
            (finding.Kind == TStoredTimeFinding::TKind::Ahead ? "\nahead" : "\nnot a date");
        if (Warned.insert(warnedAs).second)
            Log(0, StoredTimeFindingText(finding, GetExeDir(), ANow), LT_WARNING, LoadArea);
    }
    Replacements = std::move(replacements);
}

const std::vector<TStoredTimeFinding>& StoredTimeFindings() {
    return Findings;
}

void ResetStoredTimeFindings() {
    Findings.clear();
    Replacements.clear();
    Warned.clear();
    StoredValues.clear();
}

core::TDateTime StoredDateValue(const std::string& AKey) {
    const auto it = StoredValues.find(AKey);
    // Returns 0 for a key that was never recorded.
    return it == StoredValues.end() ? 0 : it->second;
}

void NoteStoredDateValue(const std::string& AKey, core::TDateTime AValue) {
    StoredValues[AKey] = AValue;
}

std::string StoredTimeFindingText(const TStoredTimeFinding& AFinding, const std::string& AExeDir,
                                  core::TDateTime ANow) {
    const std::string stored = AFinding.Key + "=" + core::QuoteBodyEscaped(AFinding.Text);
    if (AFinding.Kind == TStoredTimeFinding::TKind::NotADate) {
        // Defaults to IsoBookmark when the key is not in the list.
        TDateForm form = TDateForm::IsoBookmark;
        for (const TStoredDate& date : StoredDates())
            if (date.Key == AFinding.Key) form = date.Form;
        return stored + " is not a date (the form is " + FormExample(form) +
               "); it counts as not set" +
               (AFinding.Bookmark ? ", so its rows are read again from the start" : "") +
               "; set it right or remove it: " + ConfigTool(AExeDir) + " unset " + AFinding.Key;
    }
    const std::string ahead = stored + " (" + core::FormatDashDateTime(AFinding.Value) +
                              ") is more than an hour ahead of the clock (now " +
                              core::FormatDashDateTime(ANow) + ")";
    if (AFinding.Bookmark) {
        return ahead +
               "; the bookmark is kept. If it was stored while the clock was ahead, set it to "
               "now: " +
               ConfigTool(AExeDir) + " set " + AFinding.Key + "=" +
               OrluneDateTimeToText(
                   core::IncMilliseconds(ANow, -(core::DateTimeToUnixMs(ANow) % 1000)));
    }
    return ahead + ": it was stored while the clock was ahead and is not trusted; " +
           core::FormatDashDateTime(AFinding.Replacement) +
           " is taken in its place, and the next run stores it";
}
