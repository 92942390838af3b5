// The embedded backend: a SQLite file that answers the Oracle query texts.
// The file is attached read-only to an in-memory connection; a second
// in-memory database named "sys" carries the dictionary views the LOCAL_UPC
// probe reads, filled from the file's own schema, so the probe answers
// truthfully. The few Oracle functions the queries call are registered, and
// the two constructs SQLite cannot parse are rewritten just before preparing.

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Text.h"
#include "platform/FileReplace.h"
#include "rpro/uOrluneDataAccess.h"
#include "rpro/uOrluneDbBackend.h"

namespace rpro {

namespace {

// ---------------------------------------------------------------------------
// Oracle functions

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
        const auto end = std::to_chars(buf, buf + sizeof buf, sqlite3_value_int64(argv[0])).ptr;
        sqlite3_result_text(ctx, buf, static_cast<int>(end - buf), SQLITE_TRANSIENT);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    sqlite3_result_text(ctx, reinterpret_cast<const char*>(text), sqlite3_value_bytes(argv[0]),
                        SQLITE_TRANSIENT);
}

void NvlFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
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
    const size_t zone = dt.find_first_of("+-", 10);
    if (zone != std::string_view::npos) dt = dt.substr(0, zone);
    const std::string trimmed = core::Trim(dt);
    core::TDateTime value = 0;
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
    if (rank(ta) != rank(tb)) return rank(ta) < rank(tb) ? -1 : 1;
    if (rank(ta) == 1) {
        if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
            const auto x = sqlite3_value_int64(a), y = sqlite3_value_int64(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (rank(ta) == 0) return 0;
    const void* pa =
        rank(ta) == 2 ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
    const void* pb =
        rank(tb) == 2 ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
    const int na = sqlite3_value_bytes(a), nb = sqlite3_value_bytes(b);
    const int c = std::memcmp(pa, pb, static_cast<size_t>(na < nb ? na : nb));
    if (c != 0) return c < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

// State of max(x) keep ( dense_rank first order by y desc|asc ): the largest
// x among the rows whose y ranks first. As in Oracle, a null y ranks first
// in descending order and last in ascending order; a null x is ignored.
struct KeepState {
    bool hasRow;
    bool bestKeyNull;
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
        if (!Descending) cmp = -cmp;
    }
    if (cmp > 0) {
        sqlite3_value_free(st->bestKey);
        sqlite3_value_free(st->bestValue);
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
    sqlite3_value_free(st->bestKey);
    sqlite3_value_free(st->bestValue);
    st->bestKey = st->bestValue = nullptr;
}

// ---------------------------------------------------------------------------
// Connection and cursor

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw EDatabaseError(what + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string()));
}

void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw EDatabaseError(msg);
    }
}

std::string FileUri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/._-~", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        }
    }
    return uri + "?mode=ro";
}

struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The text with each list of decimal ids after "in (", as the line queries
// send them, turned into "?" placeholders whose values go to ids in order;
// "" when the text has no such list or an id does not fit in 64 bits (the
// text then runs as it is).
std::string BindIdLists(const std::string& text, std::vector<int64_t>& ids) {
    const auto ident = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
    };
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const size_t n = text.size();
    std::string out;
    size_t copied = 0;
    std::vector<int64_t> list;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const size_t close = text.find(c, i + 1);
            if (close == std::string::npos) break;
            i = close;
            continue;
        }
        if ((c != 'i' && c != 'I') || i + 1 >= n || (text[i + 1] != 'n' && text[i + 1] != 'N') ||
            (i > 0 && ident(text[i - 1])) || (i + 2 < n && ident(text[i + 2]))) {
            continue;
        }
        size_t open = i + 2;
        while (open < n && blank(text[open])) ++open;
        if (open >= n || text[open] != '(') continue;
        list.clear();
        size_t q = open + 1;
        bool isList = false;
        for (;;) {
            while (q < n && blank(text[q])) ++q;
            const size_t start = q;
            while (q < n && text[q] >= '0' && text[q] <= '9') ++q;
            if (q == start) break;
            int64_t id = 0;
            if (std::from_chars(text.data() + start, text.data() + q, id).ec != std::errc()) {
                return {};
            }
            list.push_back(id);
            while (q < n && blank(text[q])) ++q;
            if (q < n && text[q] == ',') {
                ++q;
                continue;
            }
            isList = q < n && text[q] == ')';
            break;
        }
        if (!isList) continue;
        out.append(text, copied, open + 1 - copied);
        out += ' ';
        for (size_t k = 0; k < list.size(); ++k) out += k == 0 ? "?" : ",?";
        out += ' ';
        copied = q;
        ids.insert(ids.end(), list.begin(), list.end());
        i = q;
    }
    if (ids.empty()) return {};
    out.append(text, copied, std::string::npos);
    return out;
}

// Prepared statements kept for reuse, by their text with "?" in place of
// the ids of their id lists: the line queries of a pass differ only in their
// ids, and preparing their text again for every batch costs more than reading
// a batch's lines. A statement is taken out while a cursor walks it and put
// back, reset, when the cursor ends. Shared by the backend and its cursors,
// so that a cursor may outlive the backend.
class StatementCache {
  public:
    // At most this many idle statements are kept; more are finalised.
    static constexpr size_t MaxIdle = 8;

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() {
        for (auto& [text, stmt] : idle_) sqlite3_finalize(stmt);
    }

    // The idle statement of that text, taken out, or nullptr.
    sqlite3_stmt* Take(const std::string& text) {
        const auto it = idle_.find(text);
        if (it == idle_.end()) return nullptr;
        sqlite3_stmt* stmt = it->second;
        idle_.erase(it);
        return stmt;
    }
    // Resets the statement and keeps it for its text, or finalises it when
    // one of that text is kept already or the cache is full.
    void Give(std::string text, sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (idle_.size() >= MaxIdle || idle_.count(text) != 0) {
            sqlite3_finalize(stmt);
            return;
        }
        idle_.emplace(std::move(text), stmt);
    }

  private:
    std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

class SqliteCursor : public IDbCursor {
  public:
    // Without a cache the cursor finalises the statement at its end; with
    // one, it gives the statement back under its text.
    SqliteCursor(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache = nullptr,
                 std::string cachedText = {})
        : db_(db), stmt_(stmt), cache_(std::move(cache)), cachedText_(std::move(cachedText)) {
        const int n = sqlite3_column_count(stmt_);
        names_.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            names_.push_back(core::LowerCase(name ? name : ""));
            index_.emplace(names_.back(), i);  // the first of equal names wins
        }
        Step();
    }
    ~SqliteCursor() override {
        if (cache_) {
            cache_->Give(std::move(cachedText_), stmt_);
        } else {
            sqlite3_finalize(stmt_);
        }
    }

    bool Eof() const override { return eof_; }
    void Next() override { Step(); }
    int FieldCount() const override { return static_cast<int>(names_.size()); }
    const std::string& FieldName(int index) const override {
        return names_[static_cast<size_t>(index)];
    }
    int FieldIndexLower(std::string_view lowerName) const override {
        const auto it = index_.find(lowerName);
        return it == index_.end() ? -1 : it->second;
    }
    TValueKind Kind(int index) const override {
        switch (sqlite3_column_type(stmt_, index)) {
            case SQLITE_INTEGER:
                return TValueKind::vkInteger;
            case SQLITE_FLOAT:
                return TValueKind::vkFloat;
            case SQLITE_NULL:
                return TValueKind::vkNull;
            default:
                return TValueKind::vkText;
        }
    }
    int64_t IntegerValue(int index) const override { return sqlite3_column_int64(stmt_, index); }
    double FloatValue(int index) const override { return sqlite3_column_double(stmt_, index); }
    std::string_view TextValue(int index) const override {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        if (p == nullptr) return {};
        return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    core::TDateTime DateTimeValue(int) const override { return 0; }

  private:
    void Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            eof_ = false;
        } else if (rc == SQLITE_DONE) {
            eof_ = true;
        } else {
            eof_ = true;
            Fail(db_, "Fetching a row failed");
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::shared_ptr<StatementCache> cache_;
    std::string cachedText_;
    bool eof_ = true;
    std::vector<std::string> names_;
    std::unordered_map<std::string, int, TransparentHash, std::equal_to<>> index_;
};

class SqliteBackend : public IDbConnectionBackend {
  public:
    explicit SqliteBackend(const std::string& file) {
        if (file.empty() || !platform::StatFile(file).IsRegular) {
            throw EDatabaseError("Database file \"" + file + "\" not found");
        }
        // Without the engine's own lock per call: a connection is used by
        // one thread at a time (a query opens on a worker while its caller
        // waits, and is then walked by the caller), which the query set and
        // the session guarantee.
        const int flags =
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(":memory:", &db_, flags, nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw EDatabaseError("Opening the database failed: " + msg);
        }
        try {
            sqlite3_busy_timeout(db_, 5000);
            const std::string attach =
                "attach database '" + core::ReplaceAll(FileUri(file), "'", "''") + "' as rpro";
            Exec(db_, attach.c_str());
            // A file that is not a database shows here, not at the first query.
            Exec(db_, "select count(*) from rpro.sqlite_schema");
            // Oracle's clock query, "select sysdate from dual", runs unchanged:
            // the process's current local time, to the second like a DATE.
            Exec(db_,
                 "create view main.dual as select strftime('%Y-%m-%d %H:%M:%S', 'now', "
                 "'localtime') as sysdate, 'X' as dummy");
            Exec(db_, "attach database ':memory:' as sys");
            Exec(db_,
                 "create table sys.all_tables ( owner text, table_name text );"
                 "create table sys.all_tab_columns ( owner text, table_name text, "
                 "column_name text, data_type text, column_id integer );"
                 "insert into sys.all_tables select 'CMS', upper(name) from rpro.sqlite_schema "
                 "where type = 'table' and name not like 'sqlite%';"
                 "insert into sys.all_tab_columns select 'CMS', upper(m.name), upper(p.name), "
                 "upper(p.type), p.cid + 1 from rpro.sqlite_schema m "
                 "join pragma_table_info(m.name, 'rpro') p "
                 "where m.type = 'table' and m.name not like 'sqlite%';");
            Register();
        } catch (...) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw;
        }
    }
    ~SqliteBackend() override {
        cache_.reset();
        sqlite3_close_v2(db_);
    }

    std::unique_ptr<IDbCursor> Execute(const std::string& sql) override {
        const std::string text = RewriteOracleSqlForSqlite(sql);
        std::vector<int64_t> ids;
        std::string shape = BindIdLists(text, ids);
        if (shape.empty()) {
            sqlite3_stmt* stmt = Prepare(text);
            try {
                return std::make_unique<SqliteCursor>(db_, stmt);
            } catch (...) {
                // The cursor's destructor did not run: finalise here.
                sqlite3_finalize(stmt);
                throw;
            }
        }
        sqlite3_stmt* stmt = cache_->Take(shape);
        if (stmt == nullptr) stmt = Prepare(shape);
        try {
            for (size_t i = 0; i < ids.size(); ++i) {
                if (sqlite3_bind_int64(stmt, static_cast<int>(i + 1), ids[i]) != SQLITE_OK) {
                    Fail(db_, "Binding the id list failed");
                }
            }
            return std::make_unique<SqliteCursor>(db_, stmt, cache_, std::move(shape));
        } catch (...) {
            sqlite3_finalize(stmt);
            throw;
        }
    }

  private:
    sqlite3_stmt* Prepare(const std::string& text) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr) !=
            SQLITE_OK) {
            sqlite3_finalize(stmt);
            Fail(db_, "Preparing the query failed");
        }
        if (stmt == nullptr) throw EDatabaseError("Preparing the query failed: empty statement");
        return stmt;
    }

    void Register() {
        const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
        auto check = [this](int rc, const char* name) {
            if (rc != SQLITE_OK) Fail(db_, std::string("Registering ") + name + " failed");
        };
        check(
            sqlite3_create_function(db_, "to_char", 1, det, nullptr, ToCharFunc, nullptr, nullptr),
            "to_char");
        check(sqlite3_create_function(db_, "nvl", 2, det, nullptr, NvlFunc, nullptr, nullptr),
              "nvl");
        check(sqlite3_create_function(db_, "to_timestamp_tz", 2, det, nullptr, ToTimestampTzFunc,
                                      nullptr, nullptr),
              "to_timestamp_tz");
        check(sqlite3_create_function(db_, "orlune_keep_first_desc", 2, det, nullptr, nullptr,
                                      KeepStep<true>, KeepFinal),
              "orlune_keep_first_desc");
        check(sqlite3_create_function(db_, "orlune_keep_first_asc", 2, det, nullptr, nullptr,
                                      KeepStep<false>, KeepFinal),
              "orlune_keep_first_asc");
    }

    sqlite3* db_ = nullptr;
    std::shared_ptr<StatementCache> cache_ = std::make_shared<StatementCache>();
};

// ---------------------------------------------------------------------------
// Rewrites

bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
}

// Position of the ")" matching the "(" at open, skipping quoted text; npos
// when unbalanced.
size_t MatchParen(std::string_view s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            const size_t close = s.find(c, i + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return i;
        }
    }
    return std::string_view::npos;
}

size_t SkipBlanks(std::string_view s, size_t pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    return pos;
}

// Matches a keyword (case-insensitive, whole word) at pos; returns the
// position after it or npos.
size_t Keyword(std::string_view s, size_t pos, std::string_view word) {
    if (pos + word.size() > s.size()) return std::string_view::npos;
    if (!core::SameText(s.substr(pos, word.size()), word)) return std::string_view::npos;
    const size_t end = pos + word.size();
    if (end < s.size() && IsIdentChar(s[end])) return std::string_view::npos;
    return end;
}

// Tries to read "keep ( dense_rank first order by <expr> [asc|desc] )" at
// pos. On success returns the position after the ")" and fills the key
// expression and direction.
size_t ReadKeep(std::string_view s, size_t pos, std::string& key, bool& descending) {
    size_t p = Keyword(s, SkipBlanks(s, pos), "keep");
    if (p == std::string_view::npos) return p;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '(') return std::string_view::npos;
    const size_t close = MatchParen(s, p);
    if (close == std::string_view::npos) return close;
    size_t q = SkipBlanks(s, p + 1);
    for (std::string_view w : {"dense_rank", "first", "order", "by"}) {
        q = Keyword(s, q, w);
        if (q == std::string_view::npos) return q;
        q = SkipBlanks(s, q);
    }
    std::string expr = core::Trim(s.substr(q, close - q));
    descending = false;
    auto endsWithWord = [&expr](std::string_view w) {
        if (expr.size() <= w.size()) return false;
        const size_t at = expr.size() - w.size();
        return core::SameText(std::string_view(expr).substr(at), w) &&
               std::isspace(static_cast<unsigned char>(expr[at - 1]));
    };
    if (endsWithWord("desc")) {
        descending = true;
        expr = core::Trim(std::string_view(expr).substr(0, expr.size() - 4));
    } else if (endsWithWord("asc")) {
        expr = core::Trim(std::string_view(expr).substr(0, expr.size() - 3));
    }
    if (expr.empty() || expr.find(',') != std::string::npos) return std::string_view::npos;
    key = expr;
    return close + 1;
}

// Copies sql, giving every position outside a quoted text that starts a
// word to rewriteAt(sql, i, out): it appends its rewrite to out and returns
// the position after what it replaced, or npos to keep the character.
template <typename RewriteAt>
std::string RewriteOutsideQuotes(std::string_view sql, RewriteAt rewriteAt) {
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            const size_t close = sql.find('\'', i + 1);
            const size_t end = close == std::string_view::npos ? sql.size() : close + 1;
            out.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (i == 0 || !IsIdentChar(sql[i - 1])) {
            const size_t after = rewriteAt(sql, i, out);
            if (after != std::string_view::npos) {
                i = after;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

std::string RewriteKeep(std::string_view sql) {
    return RewriteOutsideQuotes(sql, [](std::string_view s, size_t i, std::string& out) {
        if (Keyword(s, i, "max") == std::string_view::npos) return std::string_view::npos;
        const size_t open = SkipBlanks(s, i + 3);
        if (open >= s.size() || s[open] != '(') return std::string_view::npos;
        const size_t close = MatchParen(s, open);
        if (close == std::string_view::npos) return std::string_view::npos;
        std::string key;
        bool descending = false;
        const size_t after = ReadKeep(s, close + 1, key, descending);
        if (after == std::string_view::npos) return std::string_view::npos;
        out += descending ? "orlune_keep_first_desc(" : "orlune_keep_first_asc(";
        out += RewriteKeep(s.substr(open + 1, close - open - 1));
        out += ", ";
        out += key;
        out += ")";
        return after;
    });
}

// Reads an identifier (letters, digits, "_", "$", "#", and "." between
// parts) at pos; returns the position after it, npos when there is none.
size_t ReadName(std::string_view s, size_t pos, std::string& name) {
    size_t end = pos;
    while (end < s.size() && (IsIdentChar(s[end]) || (s[end] == '.' && end > pos))) ++end;
    if (end == pos || s[end - 1] == '.') return std::string_view::npos;
    name = std::string(s.substr(pos, end - pos));
    return end;
}

// Position of the first occurrence of the word (whole, case-insensitive) at
// or after pos outside quotes, and outside parentheses unless anyDepth;
// npos when there is none.
size_t FindTopLevelKeyword(std::string_view s, size_t pos, std::string_view word,
                           bool anyDepth = false) {
    int depth = 0;
    for (size_t i = pos; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            const size_t close = s.find(c, i + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if ((depth == 0 || anyDepth) && (i == 0 || !IsIdentChar(s[i - 1])) &&
                   Keyword(s, i, word) != std::string_view::npos) {
            return i;
        }
    }
    return std::string_view::npos;
}

// One row per key, joined:
//   left join ( select <columns>, row_number() over ( partition by <key>
//               order by <order> ) <rn> from <table> [where <filter>] ) <a>
//     on <a>.<key> = <outer key> and <a>.<rn> = 1
// numbers every row of the table before keeping the first of each key. The
// same row is found per outer row by its row id:
//   left join <table> <a> on <a>.rowid = ( select rowid from <table>
//     where <key> = <outer key> [and ( <filter> )] order by <order> limit 1 )
// which reads only that key's rows through the key's index. Any other form
// (another join condition, a select with joins or grouping) is left as it is.
// Reads the construct at pos (the "left" keyword); on success returns the
// position after "= 1" and fills the replacement text.
size_t ReadFirstRowJoin(std::string_view s, size_t pos, std::string& replacement) {
    constexpr size_t npos = std::string_view::npos;
    size_t p = Keyword(s, pos, "left");
    if (p == npos) return npos;
    p = Keyword(s, SkipBlanks(s, p), "join");
    if (p == npos) return npos;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '(') return npos;
    const size_t close = MatchParen(s, p);
    if (close == npos) return npos;
    const std::string_view inner = s.substr(p + 1, close - p - 1);
    size_t q = Keyword(inner, SkipBlanks(inner, 0), "select");
    if (q == npos) return npos;
    // The numbering: the last item of the select list.
    const size_t rowNumber = FindTopLevelKeyword(inner, q, "row_number");
    if (rowNumber == npos) return npos;
    q = SkipBlanks(inner, rowNumber + 10);
    if (q >= inner.size() || inner[q] != '(') return npos;
    q = SkipBlanks(inner, q + 1);
    if (q >= inner.size() || inner[q] != ')') return npos;
    q = Keyword(inner, SkipBlanks(inner, q + 1), "over");
    if (q == npos) return npos;
    q = SkipBlanks(inner, q);
    if (q >= inner.size() || inner[q] != '(') return npos;
    const size_t overClose = MatchParen(inner, q);
    if (overClose == npos) return npos;
    size_t w = SkipBlanks(inner, q + 1);
    for (std::string_view word : {"partition", "by"}) {
        w = Keyword(inner, w, word);
        if (w == npos) return npos;
        w = SkipBlanks(inner, w);
    }
    std::string key;
    w = ReadName(inner, w, key);
    if (w == npos || key.find('.') != std::string::npos) return npos;
    w = SkipBlanks(inner, w);
    for (std::string_view word : {"order", "by"}) {
        w = Keyword(inner, w, word);
        if (w == npos) return npos;
        w = SkipBlanks(inner, w);
    }
    const std::string order = core::Trim(inner.substr(w, overClose - w));
    if (order.empty()) return npos;
    q = SkipBlanks(inner, overClose + 1);
    if (const size_t as = Keyword(inner, q, "as"); as != npos) q = SkipBlanks(inner, as);
    std::string rn;
    q = ReadName(inner, q, rn);
    if (q == npos || rn.find('.') != std::string::npos) return npos;
    // One table, an optional filter, nothing else.
    q = Keyword(inner, SkipBlanks(inner, q), "from");
    if (q == npos) return npos;
    std::string table;
    q = ReadName(inner, SkipBlanks(inner, q), table);
    if (q == npos) return npos;
    q = SkipBlanks(inner, q);
    std::string filter;
    if (q < inner.size()) {
        const size_t where = Keyword(inner, q, "where");
        if (where == npos) return npos;
        filter = core::Trim(inner.substr(where));
        for (std::string_view word : {"group", "order", "having", "union", "intersect", "minus",
                                      "except", "limit", "fetch"}) {
            if (FindTopLevelKeyword(filter, 0, word) != npos) return npos;
        }
        if (filter.empty()) return npos;
    }
    // The join condition.
    p = SkipBlanks(s, close + 1);
    if (const size_t as = Keyword(s, p, "as"); as != npos) p = SkipBlanks(s, as);
    std::string alias;
    p = ReadName(s, p, alias);
    if (p == npos || alias.find('.') != std::string::npos) return npos;
    p = Keyword(s, SkipBlanks(s, p), "on");
    if (p == npos) return npos;
    std::string name;
    p = ReadName(s, SkipBlanks(s, p), name);
    if (p == npos || !core::SameText(name, alias + "." + key)) return npos;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '=') return npos;
    std::string outerKey;
    p = ReadName(s, SkipBlanks(s, p + 1), outerKey);
    // The outer key names a column of another table of the outer query.
    const size_t dot = outerKey.rfind('.');
    if (p == npos || dot == std::string::npos ||
        core::SameText(std::string_view(outerKey).substr(0, dot), alias) ||
        core::SameText(std::string_view(outerKey).substr(0, dot), table)) {
        return npos;
    }
    p = Keyword(s, SkipBlanks(s, p), "and");
    if (p == npos) return npos;
    p = ReadName(s, SkipBlanks(s, p), name);
    if (p == npos || !core::SameText(name, alias + "." + rn)) return npos;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '=') return npos;
    p = SkipBlanks(s, p + 1);
    if (p >= s.size() || s[p] != '1' || (p + 1 < s.size() && IsIdentChar(s[p + 1]))) return npos;
    ++p;
    // Nothing may follow that still reads the numbering.
    if (FindTopLevelKeyword(s, p, alias + "." + rn, true) != npos) return npos;

    replacement = "left join " + table;
    replacement += ' ';
    replacement += alias;
    replacement += " on ";
    replacement += alias;
    replacement += ".rowid = ( select rowid from ";
    replacement += table;
    replacement += " where ";
    replacement += key;
    replacement += " = ";
    replacement += outerKey;
    if (!filter.empty()) {
        replacement += " and ( ";
        replacement += filter;
        replacement += " )";
    }
    replacement += " order by ";
    replacement += order;
    replacement += " limit 1 )";
    return p;
}

std::string RewriteFirstRowJoins(std::string_view sql) {
    return RewriteOutsideQuotes(sql, [](std::string_view s, size_t i, std::string& out) {
        if (s[i] != 'l' && s[i] != 'L') return std::string_view::npos;
        std::string replacement;
        const size_t after = ReadFirstRowJoin(s, i, replacement);
        if (after != std::string_view::npos) out += replacement;
        return after;
    });
}

// "where rownum = 1" at the end of the text (optionally followed by "and
// <condition>") becomes "limit 1" after the rest.
std::string RewriteRownum(std::string_view sql) {
    const std::string lower = core::LowerCase(sql);
    size_t pos = 0;
    while ((pos = lower.find("rownum", pos)) != std::string::npos) {
        if ((pos > 0 && IsIdentChar(lower[pos - 1])) ||
            (pos + 6 < lower.size() && IsIdentChar(lower[pos + 6]))) {
            pos += 6;
            continue;
        }
        // rownum = 1
        size_t p = SkipBlanks(lower, pos + 6);
        if (p >= lower.size() || lower[p] != '=') return std::string(sql);
        p = SkipBlanks(lower, p + 1);
        if (p >= lower.size() || lower[p] != '1' ||
            (p + 1 < lower.size() && IsIdentChar(lower[p + 1]))) {
            return std::string(sql);
        }
        const size_t condEnd = p + 1;
        // The word before: "where" or "and".
        size_t b = pos;
        while (b > 0 && std::isspace(static_cast<unsigned char>(lower[b - 1]))) --b;
        size_t w = b;
        while (w > 0 && IsIdentChar(lower[w - 1])) --w;
        const std::string_view before = std::string_view(lower).substr(w, b - w);
        std::string head, tail;
        if (before == "where") {
            const size_t next = SkipBlanks(lower, condEnd);
            const size_t afterAnd = Keyword(lower, next, "and");
            if (afterAnd != std::string::npos) {
                head = std::string(sql.substr(0, w)) + "where " +
                       std::string(sql.substr(SkipBlanks(lower, afterAnd)));
            } else {
                head = core::TrimRight(sql.substr(0, w)) + " " + std::string(sql.substr(next));
            }
        } else if (before == "and") {
            head = std::string(sql.substr(0, w)) + std::string(sql.substr(condEnd));
        } else {
            return std::string(sql);
        }
        return core::TrimRight(head) + " limit 1";
    }
    return std::string(sql);
}

}  // namespace

std::string RewriteOracleSqlForSqlite(std::string_view sql) {
    return RewriteRownum(RewriteKeep(RewriteFirstRowJoins(sql)));
}

std::unique_ptr<IDbConnectionBackend> OpenSqliteBackend(const std::string& file) {
    // The engine's memory statistics take a process-wide lock around every
    // allocation, and nothing reads them. They can only be switched off
    // before the engine starts; once it runs, the call changes nothing.
    static const bool memoryStatisticsOff = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)memoryStatisticsOff;
    return std::make_unique<SqliteBackend>(file);
}

}  // namespace rpro
