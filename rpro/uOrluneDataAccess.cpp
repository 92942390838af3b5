/*
 * Parses, quotes and translates connection-string text, and parses and formats date-time text.
 * TOrluneConnection creates its backend on Open (the SQLite file or the ODBC string) and runs
 * AfterConnect on it; it starts one worker thread at its first RunOnWorker call. TOrluneDataset
 * connects its connection on demand, asks the backend to execute SQL, and keeps the cursor it gets
 * back. Its typed readers check the cursor's state first (EDatabaseError), then convert the
 * current row's value by its kind (core::EConvertError when it does not fit).
 */
#include "rpro/uOrluneDataAccess.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/Text.h"
#include "rpro/uOrluneDbBackend.h"

namespace rpro {

namespace {

// Reads exactly count decimal digits from pos into out, for example "0759" at 0 with count 4 gives
// 759. Returns false, with out untouched, when the text is too short or holds a non-digit. Callers
// pass counts of at most 4, so v cannot overflow.
bool Digits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection string values

std::string QuoteConnectionValue(std::string_view v) {
    // Values with no ";", "{" or "}" and no blanks at either end pass unchanged. Anything else is
    // wrapped in braces with each "}" doubled, so "a}b" becomes "{a}}b}" and " x" becomes "{ x}".
    if (v.find_first_of(";{}") == std::string_view::npos && core::Trim(v) == v) {
        return std::string(v);
    }
    std::string out = "{";
    for (char c : v) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

// For "{a;b}}c};X" with start 0 the value is "a;b}c" and the result is 8: "}}" adds one "}", the
// lone "}" at 7 closes the value, and the ";" after it ends the segment.
size_t ConnectionValueEnd(std::string_view s, size_t start, std::string* value) {
    if (start < s.size() && s[start] == '{') {
        std::string braced;
        size_t i = start + 1;
        for (; i < s.size(); ++i) {
            if (s[i] == '}') {
                if (i + 1 < s.size() && s[i + 1] == '}') {
                    braced += '}';
                    ++i;
                    continue;
                }
                break;
            }
            braced += s[i];
        }
        // i short of the end means the loop stopped at a closing brace.
        if (i < s.size()) {
            // Whatever follows the closing brace up to the next ";" is not
            // part of the value.
            const size_t semi = s.find(';', i + 1);
            if (value != nullptr) *value = std::move(braced);
            return semi == std::string_view::npos ? s.size() : semi;
        }
        // No closing brace: the value is taken as written.
    }
    // An unbraced value, or a braced one never closed, runs to the next ";". In the unclosed case
    // the "{" stays part of the value.
    size_t semi = s.find(';', start);
    if (semi == std::string_view::npos) semi = s.size();
    if (value != nullptr) *value = std::string(s.substr(start, semi - start));
    return semi;
}

namespace {

// Splits "key=value;key=value;" into pairs; empty segments are skipped. A
// value may itself contain "=" (the data source does); a value in braces
// may contain ";" ("}}" stands for "}").
std::vector<std::pair<std::string, std::string>> SplitConnectionString(std::string_view s) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    // "<=" lets a last segment with no trailing ";" be read. For "a=1;" the second pass sees an
    // empty segment, adds nothing and ends.
    while (pos <= s.size()) {
        size_t semi = s.find(';', pos);
        if (semi == std::string_view::npos) semi = s.size();
        const size_t eq = s.find('=', pos);
        // An "=" counts only when it falls before this segment's plain ";". Otherwise the segment
        // is a bare key.
        if (eq != std::string_view::npos && eq < semi) {
            std::string value;
            // The end found by ConnectionValueEnd replaces the plain ";" above, so a braced value
            // that holds ";" is not split.
            semi = ConnectionValueEnd(s, eq + 1, &value);
            out.emplace_back(core::Trim(s.substr(pos, eq - pos)), std::move(value));
        } else if (!core::Trim(s.substr(pos, semi - pos)).empty()) {
            out.emplace_back(core::Trim(s.substr(pos, semi - pos)), std::string());
        }
        pos = semi + 1;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Date-time text

bool ParseDbDateTimeText(std::string_view text, core::TDateTime& value) {
    // Accepts "yyyy-mm-dd", optionally followed by " " or "T" and "hh:nn", then ":ss" and a "."
    // fraction. The time parts default to 0 when absent.
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    if (!Digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, mo) ||
        text[7] != '-' || !Digits(text, 8, 2, d)) {
        return false;
    }
    size_t pos = 10;
    if (pos < text.size()) {
        // Digits already checks hh. The length test keeps text[pos + 3] in range for the ":"
        // check.
        if ((text[pos] != ' ' && text[pos] != 'T') || !Digits(text, pos + 1, 2, h) ||
            pos + 3 >= text.size() || text[pos + 3] != ':' || !Digits(text, pos + 4, 2, mi)) {
            return false;
        }
        pos += 6;
        if (pos < text.size() && text[pos] == ':') {
            if (!Digits(text, pos + 1, 2, s)) return false;
            pos += 3;
            if (pos < text.size() && text[pos] == '.') {
                ++pos;
                // The fraction's digits weigh 100, 10, 1 and then 0, so ".5" gives 500 ms and
                // ".1234" gives 123 (the fourth digit adds nothing).
                int scale = 100;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    ms += (text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
            }
        }
        // Any trailing character, such as a time zone, rejects the text.
        if (pos != text.size()) return false;
    }
    // Digits cannot yield negatives, so only upper bounds are checked. The calendar check is left
    // to core::IsValidDate.
    if (!core::IsValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
    value = core::EncodeDateTime(y, mo, d, h, mi, s, ms);
    return true;
}

// Milliseconds are written only when nonzero. Both forms are ones ParseDbDateTimeText accepts.
std::string FormatDbDateTime(core::TDateTime value) {
    const core::DateTimeParts p = core::DecodeDateTime(value);
    char buf[40];
    if (p.msec != 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                      p.hour, p.minute, p.second, p.msec);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                      p.hour, p.minute, p.second);
    }
    return buf;
}

// ---------------------------------------------------------------------------
// TOrluneConnection

// One thread that runs the jobs given to it in turn, kept for the life of
// its connection: the connection's queries open on it, and starting a
// thread for each of them (a pass opens one line query per batch) costs
// more than the open of a small query.
class TOrluneConnection::TWorker {
  public:
    TWorker() : FThread([this] { Run(); }) {}
    // Sets FStop under the lock, then joins. Run returns only once the queue is empty, so jobs
    // added before destruction still run.
    ~TWorker() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    void Add(std::function<void()> AJob) {
        {
            std::lock_guard lock(FLock);
            FJobs.push_back(std::move(AJob));
        }
        FWake.notify_one();
    }

  private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(FLock);
                FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
                // Returning only when no job is left makes a stop drain the queue first.
                if (FJobs.empty()) return;
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            // The job runs without the lock, so Add from other threads, or from the job itself,
            // does not wait on it. An exception escaping here leaves the thread function, and
            // std::terminate ends the program.
            job();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    bool FStop = false;
    std::thread FThread;  // last: starts once the members above exist
};

TOrluneConnection::TOrluneConnection() = default;
TOrluneConnection::~TOrluneConnection() = default;

void TOrluneConnection::RunOnWorker(std::function<void()> AJob) {
    // The first call creates the worker and thereby starts its thread.
    if (!worker_) worker_ = std::make_unique<TWorker>();
    worker_->Add(std::move(AJob));
}

// For "Provider=P;Data Source=db;User Id=u;Password={p;w};" with driver D the result is
// "DRIVER={D};DBQ=db;UID=u;PWD={p;w};". Provider is dropped and a later repeat of a key wins. DBQ
// is always written; UID and PWD only when not empty.
std::string AdoToOdbcConnectionString(std::string_view ado, std::string_view driver) {
    std::string dataSource, user, password;
    for (const auto& [key, value] : SplitConnectionString(ado)) {
        if (core::SameText(key, "Data Source")) {
            dataSource = value;
        } else if (core::SameText(key, "User Id") || core::SameText(key, "User ID")) {
            user = value;
        } else if (core::SameText(key, "Password")) {
            password = value;
        }
    }
    std::string out =
        "DRIVER={" + std::string(driver) + "};DBQ=" + QuoteConnectionValue(dataSource) + ";";
    if (!user.empty()) out += "UID=" + QuoteConnectionValue(user) + ";";
    if (!password.empty()) out += "PWD=" + QuoteConnectionValue(password) + ";";
    return out;
}

std::string TOrluneConnection::OdbcString() const {
    if (!OdbcConnectionString.empty()) return OdbcConnectionString;
    // An emptied OdbcDriver falls back to DefaultOracleOdbcDriver.
    return AdoToOdbcConnectionString(ConnectionString,
                                     OdbcDriver.empty() ? DefaultOracleOdbcDriver : OdbcDriver);
}

void TOrluneConnection::Open() {
    // Already connected: no-op. When a backend open throws, backend_ stays empty, so a later Open
    // tries again.
    if (backend_) return;
    if (Provider == TDbProvider::dpSqlite) {
        backend_ = OpenSqliteBackend(SqliteFile);
    } else {
        backend_ = OpenOdbcBackend(OdbcString());
    }
    // backend_ is set before AfterConnect runs. A dataset it opens on this connection finds it
    // connected, so Open returns at once and does not recurse.
    if (AfterConnect) {
        try {
            AfterConnect(*this);
        } catch (...) {
            // A session whose set-up failed is not used half set up.
            backend_.reset();
            throw;
        }
    }
}

void TOrluneConnection::Close() {
    backend_.reset();
}

bool TOrluneConnection::Connected() const {
    return backend_ != nullptr;
}

// ---------------------------------------------------------------------------
// TOrluneDataset

TOrluneDataset::TOrluneDataset() = default;
TOrluneDataset::TOrluneDataset(TOrluneConnection* connection, std::string sql)
    : Connection(connection), SQL(std::move(sql)) {}
TOrluneDataset::~TOrluneDataset() = default;

void TOrluneDataset::Open() {
    // Closing first drops any earlier cursor even when this Open fails, so a failed reopen leaves
    // the dataset not open.
    Close();
    openError_.clear();
    try {
        if (Connection == nullptr) throw EDatabaseError("Missing connection for the query");
        Connection->Open();
        cursor_ = Connection->Backend()->Execute(SQL);
    } catch (const std::exception& e) {
        // Only std::exception messages are recorded. Other exceptions pass on with openError_ left
        // empty.
        openError_ = e.what();
        throw;
    }
}

void TOrluneDataset::Close() {
    cursor_.reset();
}

bool TOrluneDataset::Eof() const {
    return cursor_ == nullptr || cursor_->Eof();
}

void TOrluneDataset::Next() {
    // At the end, or when not open, Next does nothing.
    if (cursor_ != nullptr && !cursor_->Eof()) cursor_->Next();
}

int TOrluneDataset::FieldCount() const {
    return cursor_ ? cursor_->FieldCount() : 0;
}

std::string TOrluneDataset::FieldName(int index) const {
    if (!cursor_ || index < 0 || index >= cursor_->FieldCount()) {
        throw EDatabaseError("Field index out of range");
    }
    return cursor_->FieldName(index);
}

int TOrluneDataset::FieldIndex(std::string_view name) const {
    if (!cursor_) return -1;
    // Column names are short: lower-case on the stack, no allocation.
    char buf[128];
    // Names of 128 characters or more take the allocating path. In the stack path only ASCII A-Z
    // are lowered and other bytes pass as they are, so FieldIndexLower always receives a lowered
    // name.
    if (name.size() >= sizeof buf) return cursor_->FieldIndexLower(core::LowerCase(name));
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return cursor_->FieldIndexLower(std::string_view(buf, name.size()));
}

int TOrluneDataset::Require(std::string_view name) const {
    const int index = FieldIndex(name);
    if (index < 0) {
        // The message tells a missing column apart from a dataset that is not open.
        throw EDatabaseError(cursor_ ? "Field '" + std::string(name) + "' not found"
                                     : "Cannot read field '" + std::string(name) +
                                           "': the query is not open");
    }
    return index;
}

// Checked in this order, a bad index on an exhausted dataset reports "out of range" rather than
// "at its end".
void TOrluneDataset::CheckRow(int index) const {
    if (!cursor_) throw EDatabaseError("Cannot read a field: the query is not open");
    if (index < 0 || index >= cursor_->FieldCount()) {
        throw EDatabaseError("Field index out of range");
    }
    if (cursor_->Eof()) throw EDatabaseError("Cannot read a field: the query is at its end");
}

bool TOrluneDataset::IsNull(int index) const {
    CheckRow(index);
    return cursor_->Kind(index) == TValueKind::vkNull;
}

std::string TOrluneDataset::AsString(int index) const {
    return std::string(AsStringView(index));
}

std::string_view TOrluneDataset::AsStringView(int index) const {
    CheckRow(index);
    if (cursor_->Kind(index) == TValueKind::vkNull) return {};
    return cursor_->TextValue(index);
}

namespace {

// [[noreturn]] lets the reader switches end a case here without a return. The message quotes the
// value's text, or says the field is null.
[[noreturn]] void NotConvertible(const IDbCursor& c, int index, const char* what) {
    if (c.Kind(index) == TValueKind::vkNull) {
        throw core::EConvertError("Field '" + c.FieldName(index) + "' is null, not " + what);
    }
    throw core::EConvertError("'" + std::string(c.TextValue(index)) + "' of field '" +
                              c.FieldName(index) + "' is not " + what);
}

// Decimal text as some drivers render it (".5", "-.5", "1,5").
std::string NormalizeDecimal(std::string_view text) {
    // " 1,5 " becomes "1.5" and "-.5" becomes "-0.5". "1,234,5" keeps its commas (more than one),
    // and ParseInt/ParseDouble/Money::Parse then decide on it.
    std::string s = core::Trim(text);
    if (s.find(',') != std::string::npos && s.find('.') == std::string::npos &&
        s.find(',') == s.rfind(',')) {
        s[s.find(',')] = '.';
    }
    if (!s.empty() && s[0] == '.') s.insert(s.begin(), '0');
    if (s.size() > 1 && (s[0] == '-' || s[0] == '+') && s[1] == '.') s.insert(s.begin() + 1, '0');
    return s;
}

// The amount of a stored binary number when the number is clear of a
// rounding tie: then its nearest ten-thousandth is the one its decimal text
// (15 significant digits) rounds to as well, and no text is needed. Below
// 1e9 the text and the scaled number differ by less than 0.01 of a
// ten-thousandth; nullopt near a tie or beyond, where the text decides.
std::optional<core::Money> NearestAmount(double value) {
    // The negated test also sends NaN to nullopt.
    if (!(std::fabs(value) < 1e9)) return std::nullopt;
    const double scaled = value * 10000.0;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) <= 0.01) return std::nullopt;
    // 1.23456 scales to 12345.6, so whole is 12345 and fraction is 0.6, giving raw 12346. For
    // -1.23456, floor gives -12346 and fraction 0.4, so raw is -12346. A fraction within 0.01 of
    // 0.5 returned nullopt above.
    return core::Money::FromRaw(static_cast<int64_t>(fraction < 0.5 ? whole : whole + 1));
}

}  // namespace

int64_t TOrluneDataset::AsInteger(int index) const {
    CheckRow(index);
    switch (cursor_->Kind(index)) {
        case TValueKind::vkInteger:
            return cursor_->IntegerValue(index);
        case TValueKind::vkFloat: {
            const double v = cursor_->FloatValue(index);
            // 9.2e18 stays below INT64_MAX (about 9.22e18), so the truncating cast stays in range.
            if (!std::isfinite(v) || std::fabs(v) > 9.2e18)
                NotConvertible(*cursor_, index, "an integer");
            return static_cast<int64_t>(v);
        }
        case TValueKind::vkText: {
            const std::string s = NormalizeDecimal(cursor_->TextValue(index));
            if (auto v = core::ParseInt(s)) return *v;
            // Decimal text: whole part, truncated toward zero.
            if (auto m = core::Money::Parse(s)) return m->Raw() / 10000;
            NotConvertible(*cursor_, index, "an integer");
        }
        default:
            NotConvertible(*cursor_, index, "an integer");
    }
}

double TOrluneDataset::AsFloat(int index) const {
    CheckRow(index);
    switch (cursor_->Kind(index)) {
        case TValueKind::vkInteger:
            return static_cast<double>(cursor_->IntegerValue(index));
        case TValueKind::vkFloat:
            return cursor_->FloatValue(index);
        case TValueKind::vkText:
            if (auto v = core::ParseDouble(NormalizeDecimal(cursor_->TextValue(index)))) return *v;
            NotConvertible(*cursor_, index, "a number");
        default:
            NotConvertible(*cursor_, index, "a number");
    }
}

core::TDateTime TOrluneDataset::AsDateTime(int index) const {
    CheckRow(index);
    switch (cursor_->Kind(index)) {
        case TValueKind::vkDateTime:
            return cursor_->DateTimeValue(index);
        case TValueKind::vkText: {
            core::TDateTime v = 0;
            // The text is trimmed before parsing. Integer and float kinds fall to default and are
            // rejected.
            if (ParseDbDateTimeText(core::Trim(cursor_->TextValue(index)), v)) return v;
            NotConvertible(*cursor_, index, "a date-time");
        }
        default:
            NotConvertible(*cursor_, index, "a date-time");
    }
}

core::Money TOrluneDataset::AsMoney(int index) const {
    CheckRow(index);
    switch (cursor_->Kind(index)) {
        case TValueKind::vkInteger: {
            const int64_t v = cursor_->IntegerValue(index);
            // The bound keeps the value times 10000 within int64.
            if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) {
                NotConvertible(*cursor_, index, "an amount");
            }
            return core::Money::FromUnits(v);
        }
        case TValueKind::vkFloat:
            if (auto m = NearestAmount(cursor_->FloatValue(index))) return *m;
            // A float near a rounding tie, or of magnitude 1e9 or more, is read from the cursor's
            // text of the same value instead.
            [[fallthrough]];
        case TValueKind::vkText: {
            // The engine's decimal text (SQLite renders a REAL with 15
            // significant digits, the ODBC backend reads numbers as text), so
            // no binary arithmetic sits between the stored value and the amount.
            if (auto m = core::Money::Parse(NormalizeDecimal(cursor_->TextValue(index)))) return *m;
            NotConvertible(*cursor_, index, "an amount");
        }
        default:
            NotConvertible(*cursor_, index, "an amount");
    }
}

}  // namespace rpro
