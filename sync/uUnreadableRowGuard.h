// The limit on rows set aside by one pass because their values cannot be
// converted. A few such rows are bad data and are set aside; many are a
// database problem: once more than UnreadableRowsAllowed rows of a pass, or
// more than 1 % of the rows it has read if that is more, cannot be
// converted, the pass fails as a whole and sets nothing more aside. Each
// pass keeps one guard while it walks its rows.
#pragma once

#include <cstdint>

inline constexpr int64_t UnreadableRowsAllowed = 10;

class TUnreadableRowGuard {
  public:
    // A row that cannot be converted, ARowsRead being the rows the pass has
    // read so far, this one included. True when the row may be set aside;
    // false from the row that passes the limit on.
    bool RowUnreadable(int64_t ARowsRead) {
        ++FCount;
        if (!FTripped && FCount > UnreadableRowsAllowed && FCount * 100 > ARowsRead)
            FTripped = true;
        return !FTripped;
    }
    // The limit was passed: the pass fails.
    bool Tripped() const { return FTripped; }
    // Rows that could not be converted so far.
    int64_t Count() const { return FCount; }

  private:
    int64_t FCount = 0;
    bool FTripped = false;
};
