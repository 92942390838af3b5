/*
 * Registers the Oracle-named functions that the rewritten query texts call on a SQLite connection,
 * so it must run before any such text is prepared. Three are scalar: to_char, nvl and
 * to_timestamp_tz. Two are aggregates, orlune_keep_first_desc and orlune_keep_first_asc, which
 * share one step function chosen by direction at compile time and one final function. Between rows
 * they keep their state in the engine's per-group aggregate context, and they order keys and
 * values with CompareValues. A failed registration throws EDatabaseError naming the function.
 */
#include "rpro/uOrluneSqliteFunctions.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Text.h"
#include "rpro/uOrluneDataAccess.h"
#include "rpro/uOrluneDbBackend.h"

namespace rpro {

namespace {

// A null stays null. An integer is written with std::to_chars, so 42 becomes "42". Any other value
// goes out as the engine's text of it, copied because the argument's buffer does not outlive the
// call.
void ToCharFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (type == SQLITE_INTEGER) {
        // The ids: decimal digits written here, without the engine's
        // general text conversion of the value.
        char buf[24];
        // 24 bytes hold any int64, since the longest, the minimum, is 20 characters with its sign.
        const auto end = std::to_chars(buf, buf + sizeof buf, sqlite3_value_int64(argv[0])).ptr;
        sqlite3_result_text(ctx, buf, static_cast<int>(end - buf), SQLITE_TRANSIENT);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    sqlite3_result_text(ctx, reinterpret_cast<const char*>(text), sqlite3_value_bytes(argv[0]),
                        SQLITE_TRANSIENT);
}

void NvlFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The chosen argument is returned with its own type, so nvl(null, 0) gives the integer 0.
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) != SQLITE_NULL ? argv[0] : argv[1]);
}

// to_timestamp_tz('yyyy-mm-dd hh24:mi:ss +hh:mm', mask): the date-time text
// without its zone, so that it compares with the stored date-times the way
// the connector's bookmarks are meant (both are the database's local time).
void ToTimestampTzFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string text = core::Trim(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    std::string_view dt = text;
    // The search starts at 10 so that the "-" signs of "yyyy-mm-dd" are not taken for a zone. In
    // "yyyy-mm-dd hh:mi:ss +02:00" the "+" at 20 cuts the zone off.
    const size_t zone = dt.find_first_of("+-", 10);
    if (zone != std::string_view::npos) dt = dt.substr(0, zone);
    const std::string trimmed = core::Trim(dt);
    core::TDateTime value = 0;
    // Text that does not parse fails the statement with an Oracle-style error.
    if (!ParseDbDateTimeText(trimmed, value)) {
        const std::string msg = "ORA-01843: not a valid date-time: '" + text + "'";
        sqlite3_result_error(ctx, msg.c_str(), -1);
        return;
    }
    const std::string out = FormatDbDateTime(value);
    sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// SQLite's ordering of values: NULL < numbers < text < blob.
int CompareValues(sqlite3_value* a, sqlite3_value* b) {
    const int ta = sqlite3_value_type(a);
    const int tb = sqlite3_value_type(b);
    auto rank = [](int t) {
        switch (t) {
            case SQLITE_NULL:
                return 0;
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                return 1;
            case SQLITE_TEXT:
                return 2;
            default:
                return 3;
        }
    };
    // Values of different rank compare by rank alone, so integer 5 sorts before text '1'.
    if (rank(ta) != rank(tb)) return rank(ta) < rank(tb) ? -1 : 1;
    if (rank(ta) == 1) {
        // Two integers compare as int64, which keeps values beyond 2^53 exact. Mixed pairs go
        // through double.
        if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
            const auto x = sqlite3_value_int64(a), y = sqlite3_value_int64(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Two nulls compare equal.
    if (rank(ta) == 0) return 0;
    const void* pa =
        rank(ta) == 2 ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
    const void* pb =
        rank(tb) == 2 ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
    const int na = sqlite3_value_bytes(a), nb = sqlite3_value_bytes(b);
    // Text and blobs compare bytewise, and on a common prefix the shorter comes first, so "ab" <
    // "abc".
    const int c = std::memcmp(pa, pb, static_cast<size_t>(na < nb ? na : nb));
    if (c != 0) return c < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

// State of max(x) keep ( dense_rank first order by y desc|asc ): the largest
// x among the rows whose y ranks first. As in Oracle, a null y ranks first
// in descending order and last in ascending order; a null x is ignored.
struct KeepState {
    // Starts false because the engine zero-fills the aggregate context on its first allocation.
    bool hasRow;
    bool bestKeyNull;
    // bestKey and bestValue are owned duplicates, nullptr when the value was null.
    sqlite3_value* bestKey;
    sqlite3_value* bestValue;
};

template <bool Descending>
void KeepStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* st = static_cast<KeepState*>(sqlite3_aggregate_context(ctx, sizeof(KeepState)));
    if (st == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    sqlite3_value* value = argv[0];
    sqlite3_value* key = argv[1];
    const bool keyNull = sqlite3_value_type(key) == SQLITE_NULL;
    int cmp;  // > 0: this row's key ranks before the best so far
    if (!st->hasRow) {
        cmp = 1;
    } else if (keyNull || st->bestKeyNull) {
        if (keyNull && st->bestKeyNull) {
            cmp = 0;
        } else {
            // Descending: nulls first; ascending: nulls last.
            cmp = (keyNull == Descending) ? 1 : -1;
        }
    } else {
        cmp = CompareValues(key, st->bestKey);
        // Ascending flips the sign so that the smaller key wins. With keys 3 then 1,
        // CompareValues(1, 3) is -1, cmp becomes 1, and the row with 1 replaces the first.
        if (!Descending) cmp = -cmp;
    }
    if (cmp > 0) {
        sqlite3_value_free(st->bestKey);
        sqlite3_value_free(st->bestValue);
        // The arguments live only for this call, so the kept values are duplicated.
        st->bestKey = keyNull ? nullptr : sqlite3_value_dup(key);
        st->bestKeyNull = keyNull;
        st->bestValue =
            sqlite3_value_type(value) == SQLITE_NULL ? nullptr : sqlite3_value_dup(value);
        st->hasRow = true;
    } else if (cmp == 0 && sqlite3_value_type(value) != SQLITE_NULL) {
        if (st->bestValue == nullptr || CompareValues(value, st->bestValue) > 0) {
            sqlite3_value_free(st->bestValue);
            st->bestValue = sqlite3_value_dup(value);
        }
    }
}

void KeepFinal(sqlite3_context* ctx) {
    // Size 0 returns nullptr when no row was stepped, which gives null for an empty group.
    auto* st = static_cast<KeepState*>(sqlite3_aggregate_context(ctx, 0));
    if (st == nullptr) {
        sqlite3_result_null(ctx);
        return;
    }
    if (st->bestValue != nullptr) {
        sqlite3_result_value(ctx, st->bestValue);
    } else {
        sqlite3_result_null(ctx);
    }
    // sqlite3_result_value copies the value, so the duplicates can be freed here.
    sqlite3_value_free(st->bestKey);
    sqlite3_value_free(st->bestValue);
    st->bestKey = st->bestValue = nullptr;
}

}  // namespace

void RegisterOracleFunctions(sqlite3* ADb) {
    // Deterministic functions may be evaluated once for equal arguments and used in indexes.
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    auto check = [ADb](int rc, const char* name) {
        if (rc != SQLITE_OK) {
            throw EDatabaseError(std::string("Registering ") + name +
                                 " failed: " + sqlite3_errmsg(ADb));
        }
    };
    check(sqlite3_create_function(ADb, "to_char", 1, det, nullptr, ToCharFunc, nullptr, nullptr),
          "to_char");
    check(sqlite3_create_function(ADb, "nvl", 2, det, nullptr, NvlFunc, nullptr, nullptr), "nvl");
    check(sqlite3_create_function(ADb, "to_timestamp_tz", 2, det, nullptr, ToTimestampTzFunc,
                                  nullptr, nullptr),
          "to_timestamp_tz");
    // An aggregate passes no scalar function, only its step and final functions.
    check(sqlite3_create_function(ADb, "orlune_keep_first_desc", 2, det, nullptr, nullptr,
                                  KeepStep<true>, KeepFinal),
          "orlune_keep_first_desc");
    check(sqlite3_create_function(ADb, "orlune_keep_first_asc", 2, det, nullptr, nullptr,
                                  KeepStep<false>, KeepFinal),
          "orlune_keep_first_asc");
}

}  // namespace rpro
