// Bookmark bookkeeping of the sync passes: which modified_date a resource's
// bookmark may take so that the next cycle, which reads only rows strictly
// newer than the bookmark, still reads every row that was not delivered.
// Used by the sync coordinator (uOrluneSync) for every pass.
#pragma once

#include <optional>

#include "core/DateTime.h"

// Follows the modified_date of the rows one query hands out, oldest first.
//
// Rows sharing one modified_date form a group. Once every row read so far has
// been delivered, the latest group's value is a safe bookmark only when that
// group is complete: the query is at its end, or the next row it would hand
// out is newer. Otherwise the rows still to come carry the same value, so the
// bookmark may only reach the value of the group before it.
class TOrluneBookmarkTracker {
  public:
    // AStored: the bookmark in force when the pass started (0 = none). No
    // value this tracker gives is ever below it.
    explicit TOrluneBookmarkTracker(core::TDateTime AStored = 0)
        : FGroup(AStored), FBelowGroup(AStored) {}

    // Records the modified_date of a row just read.
    void RowRead(core::TDateTime AModified) {
        if (AModified > FGroup) {
            FBelowGroup = FGroup;
            FGroup = AModified;
        }
    }

    // The latest modified_date read (the stored bookmark when none is newer).
    core::TDateTime RunningMax() const { return FGroup; }

    // The bookmark that covers every row read so far and passes none of the
    // rows not yet read, given the modified_date of the next row the query
    // would hand out (nullopt when the query is at its end). Valid only when
    // every row read so far has been delivered.
    core::TDateTime SafeValue(std::optional<core::TDateTime> ANext) const {
        if (!ANext || *ANext > FGroup) return FGroup;
        return FBelowGroup;
    }

  private:
    core::TDateTime FGroup;       // the latest group's value
    core::TDateTime FBelowGroup;  // the value of the group before it
};
