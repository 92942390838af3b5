// The embedded backend: a SQLite file that answers the Oracle query texts.
// The file is attached read-only to an in-memory connection; a second
// in-memory database named "sys" carries the dictionary views the LOCAL_UPC
// probe reads, filled from the file's own schema, so the probe answers
// truthfully. The few Oracle functions the queries call are registered
// (uOrluneSqliteFunctions), and each text is rewritten into SQLite's terms
// (uOrluneSqlRewriter) just before preparing.

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Text.h"
#include "platform/FileReplace.h"
#include "rpro/uOrluneDataAccess.h"
#include "rpro/uOrluneDbBackend.h"
#include "rpro/uOrluneSqlRewriter.h"
#include "rpro/uOrluneSqliteFunctions.h"

namespace rpro {

namespace {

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
        const platform::FileFacts stat = platform::StatFile(file);
        if (!file.empty() && stat.IsDirectory) {
            throw EDatabaseError("Database file \"" + file +
                                 "\" is a folder; dbfile names the SQLite database file itself");
        }
        if (file.empty() || !stat.IsRegular) {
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
            RegisterOracleFunctions(db_);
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

    sqlite3* db_ = nullptr;
    std::shared_ptr<StatementCache> cache_ = std::make_shared<StatementCache>();
};

}  // namespace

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
