/*
 * Tools for the sync tests. A child process plays the cloud: the tests reach it over loopback HTTP
 * and inspect it through its /_fake routes. Other helpers read and write the sample SQLite
 * database directly, and LogCapture reads the binary's own log files from a mark onward. A fixture
 * resets configuration for each test, builds a sample database and runs one coordinator cycle,
 * either in dry-run mode or against the fake cloud. EnsureLogging starts the logger once per
 * binary, and both LogCapture and the fixture call it before touching log state. The fake cloud
 * lives in a static shared by all tests, and Live resets it each time it hands it out.
 */
#include "SyncTestSupport.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "tests/support/LongWaits.h"

// The spawned fake cloud gets this process's environment unchanged, so variables a test has set
// reach it.
extern char** environ;

namespace fs = std::filesystem;

namespace synctest {

namespace {

// The logger of the test binary: level 9, in a folder of its own, started
// once and ended when the binary exits.
struct TestLogging {
    // The member is destroyed after the destructor body runs, so EndLog closes the log before its
    // folder is removed.
    TempDir dir{"sync-log-"};
    TestLogging() {
        SetExeDir(dir.Dir());
        SetLogLevel(9);
        StartLog("SyncTests");
    }
    ~TestLogging() { EndLog(); }
};

// A function-local static: the logger is built on the first call and ended at exit, and later
// calls do nothing.
void EnsureLogging() {
    static TestLogging logging;
}

// Every way out of the SQLite helpers closes the handle, throws included; sqlite3_close_v2 accepts
// null.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

std::unique_ptr<sqlite3, DbCloser> OpenDb(const std::string& file) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is wrapped before the check, because sqlite3_open_v2 can return a handle even on
    // failure, and that handle must still be closed when the throw leaves.
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    // Waits up to 5 s on a database locked by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

}  // namespace

// ---------------------------------------------------------------------------

FakeCloud::FakeCloud(const std::string& apiKey) {
    // The child is told port 0, and the port it actually bound is read from the first line of its
    // standard output through this pipe.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string exe = std::string(ORLUNE_BIN_DIR) + "/orlune-fake-cloud";
    std::vector<std::string> args = {exe, "--port", "0", "--api-key", apiKey};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and both original ends are
    // closed, leaving only fd 1.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once, so read reports end-of-file if the child exits
    // before writing a newline, instead of blocking.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + exe);
    }
    // The first line says "listening on HOST:PORT".
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    size_t colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("fake cloud said: " + line);
    port_ = std::stoi(line.substr(colon + 1));
}

// Sends SIGTERM and waits for the child, so it is reaped before the object goes.
FakeCloud::~FakeCloud() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

// Live points the connector at this URL.
std::string FakeCloud::Endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/graphql";
}

// Each call builds a new client with minute-long time-outs; a transport error or any status other
// than 200 throws.
std::string FakeCloud::Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    testsupport::AllowLongWaits(client);
    auto res = client.Get(path);
    if (!res || res->status != 200) throw std::runtime_error("GET " + path + " failed");
    return res->body;
}

// Only DELETE and POST are used; any other method name goes out as a POST with the body.
void FakeCloud::Send(const std::string& method, const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    testsupport::AllowLongWaits(client);
    httplib::Result res =
        method == "DELETE" ? client.Delete(path) : client.Post(path, body, "application/json");
    if (!res || res->status != 200) throw std::runtime_error(method + " " + path + " failed");
}

// Each inspection helper fetches the whole dump anew, so it sees the fake's state at the moment of
// the call.
Json FakeCloud::Dump() {
    return Json::parse(Get("/_fake/dump"));
}

IdSet FakeCloud::Ids(const std::string& resource) {
    IdSet ids;
    Json dump = Dump();
    for (const auto& [id, entry] : dump["resources"][resource].items()) {
        (void)entry;
        ids.insert(id);
    }
    return ids;
}

// How often the fake received the record with this id; 0 when it has none.
int64_t FakeCloud::Deliveries(const std::string& resource, const std::string& id) {
    Json dump = Dump();
    const Json& items = dump["resources"][resource];
    if (!items.contains(id)) return 0;
    return items[id]["deliveries"].get<int64_t>();
}

// The stored record, or JSON null when the id is absent.
Json FakeCloud::Record(const std::string& resource, const std::string& id) {
    Json dump = Dump();
    const Json& items = dump["resources"][resource];
    if (!items.contains(id)) return nullptr;
    return items[id]["record"];
}

// The rule is posted as JSON text, and its shape is for the fake to interpret.
void FakeCloud::AddFault(const Json& rule) {
    Send("POST", "/_fake/faults", rule.dump());
}

// Three requests in this order: clear the fault rules, let any held request go, then reset the
// stored data. Each must answer 200.
void FakeCloud::Reset() {
    Send("DELETE", "/_fake/faults", "");
    Send("POST", "/_fake/release", "{}");
    Send("POST", "/_fake/reset", "{}");
}

// held is the number of requests the fake holds now; HeldTotal reads total from the same route.
int64_t FakeCloud::HeldNow() {
    return Json::parse(Get("/_fake/held"))["held"].get<int64_t>();
}

Json FakeCloud::Answers() {
    return Json::parse(Get("/_fake/answers"));
}

int64_t FakeCloud::HeldTotal() {
    return Json::parse(Get("/_fake/held"))["total"].get<int64_t>();
}

void FakeCloud::Release() {
    Send("POST", "/_fake/release", "{}");
}

// ---------------------------------------------------------------------------

void ExecSql(const std::string& file, const std::string& sql) {
    // Each call opens and closes its own connection, so no handle outlives it.
    auto db = OpenDb(file);
    char* err = nullptr;
    // sqlite3_exec runs every statement in sql and stops at the first error. Its message is copied
    // before sqlite3_free releases it.
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg + " in: " + sql);
    }
}

// The first column of each result row as text, with NULL read as an empty string.
IdSet QueryIds(const std::string& file, const std::string& sql) {
    auto db = OpenDb(file);
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is prepared.
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string(sqlite3_errmsg(db.get())) + " in: " + sql);
    }
    IdSet ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        ids.insert(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return ids;
}

// ---------------------------------------------------------------------------

namespace {

// The log folder's regular files, sorted by path; a missing folder yields none because the error
// code is taken.
std::vector<fs::path> LogFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(core::NativePath(GetLogDir()), ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// The mark: after a flush, each log file's current size. Lines later reads only what was appended
// beyond it, and a file that appears afterwards is read from its start.
LogCapture::LogCapture() {
    EnsureLogging();
    FlushLogForTest();
    for (const auto& file : LogFiles()) start_.emplace_back(file.string(), fs::file_size(file));
}

std::vector<LogLine> LogCapture::Lines() const {
    FlushLogForTest();
    std::vector<LogLine> lines;
    for (const auto& file : LogFiles()) {
        uintmax_t from = 0;
        // A file not in the mark is read from offset 0.
        for (const auto& [name, size] : start_) {
            if (name == file.string()) from = size;
        }
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::string raw;
        while (std::getline(in, raw)) {
            // Drops a trailing CR so lines of CRLF files compare the same.
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            // The log is written in cp1252 and converted here, so tests compare UTF-8.
            std::string line = core::Cp1252ToUtf8(raw);
            // "yyyy-mm-dd hh:nn:ss.zzz | TYPE     |AREA (50)| message"
            if (line.size() < 88 || line.compare(23, 3, " | ") != 0) continue;
            lines.push_back({line.substr(26, 9), core::Trim(line.substr(36, 50)), line.substr(88)});
        }
    }
    return lines;
}

// Messages that start with prefix, in file order and then line order.
std::vector<std::string> LogCapture::Messages(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) {
        if (line.message.rfind(prefix, 0) == 0) out.push_back(line.message);
    }
    return out;
}

bool LogCapture::Has(const std::string& type, const std::string& message) const {
    for (const auto& line : Lines()) {
        if (line.type == type && line.message == message) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

std::unique_ptr<FakeCloud> SyncFixture::cloud_;

// Each test starts with default configuration and settings, no row limit in the environment and no
// API key. Output goes in dry-run mode to a new "dry" folder in the test's own temporary folder.
// Only the database path is set here; MakeDatabase creates the file.
void SyncFixture::SetUp() {
    EnsureLogging();
    ResetConfigDefaults();
    ResetOrluneSettings();
    unsetenv("ORLUNE_MAX_ROWS_PER_RESOURCE");
    dryRun_ = dir_.File("dry");
    OrluneDryRunPath = dryRun_;
    OrluneDryRun = true;
    OrluneApiKey.clear();
    db_ = dir_.File("rpro.db");
}

// The connection is released before the settings are reset.
void SyncFixture::TearDown() {
    conn_.reset();
    ResetOrluneSettings();
    unsetenv("ORLUNE_MAX_ROWS_PER_RESOURCE");
}

rpro::TSampleDbOptions SmallSampleDb() {
    rpro::TSampleDbOptions options;
    options.Customers = 10;
    options.Styles = 6;
    options.Items = 12;
    options.Invoices = 12;
    options.Returns = 3;
    return options;
}

// Any earlier connection is dropped before the file is rebuilt; then a new SQLite connection
// points at it.
void SyncFixture::MakeDatabase(const rpro::TSampleDbOptions& options) {
    conn_.reset();
    rpro::CreateSampleDatabase(db_, options);
    conn_ = std::make_unique<rpro::TOrluneConnection>();
    conn_->Provider = rpro::TDbProvider::dpSqlite;
    conn_->SqliteFile = db_;
}

// Starts the shared fake cloud on first use and keeps it for later tests. Each call resets it and
// turns the configuration from dry run to the fake, with the fixed key.
FakeCloud& SyncFixture::Live() {
    if (!cloud_) cloud_ = std::make_unique<FakeCloud>(kApiKey);
    cloud_->Reset();
    OrluneApiKey = kApiKey;
    OrluneEndpoint = cloud_->Endpoint();
    OrluneDryRun = false;
    return *cloud_;
}

// The coordinator works on the fixture's connection for subsidiary 1, store "1". self is set only
// after construction, so the hook can run only once the coordinator exists, and the by-reference
// captures stay valid only during this call. Retry pauses are recorded in pauses_.
TOrluneCycleReport SyncFixture::Cycle(std::function<bool(TOrluneSyncCoordinator&)> hook,
                                      std::function<void(TOrluneSyncCoordinator&)> run) {
    TOrluneSyncCoordinator* self = nullptr;
    TOrluneSyncCancelQuery cancel;
    if (hook) cancel = [&] { return hook(*self); };
    TOrluneSyncCoordinator coordinator(conn_.get(), 1, "1", cancel);
    self = &coordinator;
    coordinator.SetRetryPause([this](int64_t ms) { pauses_.push_back(ms); });
    // run lets a test drive the coordinator itself; by default it runs one cycle. The report is
    // returned either way.
    if (run) {
        run(coordinator);
    } else {
        coordinator.RunCycle();
    }
    return coordinator.Report();
}

// Names of the files in the dry-run folder, sorted; empty when the folder does not exist.
std::vector<std::string> SyncFixture::DryRunFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dryRun_, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Json SyncFixture::ReadJsonFile(const std::string& name) const {
    std::ifstream in(fs::path(dryRun_) / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// The ids each resource should have, read straight from the sample database for subsidiary 1 with
// archived rows left out. A non-empty upTo adds "modified_date <= upTo", compared as text, to
// variants, orders, order items (through orders) and refunds only.
IdSet SyncFixture::DbIds(const std::string& resource, const std::string& upTo) const {
    const std::string upToFilter =
        upTo.empty() ? std::string() : " and i.modified_date <= '" + upTo + "'";
    const std::string orders =
        "select i.invc_sid from invoice i join store s on s.sbs_no = i.sbs_no and s.store_no = "
        "i.store_no where i.invc_type = 0 and (i.archived is null or i.archived = 0) and "
        "i.sbs_no = 1" +
        upToFilter;
    static const std::string notArchived = "(i.archived is null or i.archived = 0)";
    if (resource == "locations") {
        return QueryIds(db_,
                        "select sbs_no || '-' || store_no from store where (archived is null or "
                        "archived = 0) and active = 1 and sbs_no = 1");
    }
    if (resource == "users") {
        return QueryIds(db_,
                        "select sbs_no || '-' || empl_id from employee where active = 1 and "
                        "(archived is null or archived = 0) and sbs_no = 1");
    }
    if (resource == "customers") {
        return QueryIds(db_,
                        "select cust_sid from customer where (archived is null or archived = 0) "
                        "and sbs_no = 1");
    }
    if (resource == "products") {
        return QueryIds(db_,
                        "select distinct s.style_sid from invn_style s join invn_sbs i on "
                        "i.style_sid = s.style_sid where s.style_sid > 0 and " +
                            notArchived + " and i.sbs_no = 1");
    }
    if (resource == "variants") {
        return QueryIds(db_, "select i.item_sid from invn_sbs i where " + notArchived +
                                 " and i.sbs_no = 1" + upToFilter);
    }
    if (resource == "orders") return QueryIds(db_, orders);
    // Order items are the lines with positive quantity on the orders above, with ids of the form
    // invc_sid-item_pos.
    if (resource == "orderItems") {
        return QueryIds(db_,
                        "select invc_sid || '-' || item_pos from invc_item where qty > 0 and "
                        "invc_sid in (" +
                            orders + ")");
    }
    // Refund ids end in "-R". They come from negative-quantity lines on type-0 invoices that
    // reference another invoice, and from every line of a type-2 invoice that references one.
    if (resource == "refunds") {
        return QueryIds(db_,
                        "select ii.invc_sid || '-' || ii.item_pos || '-R' from invc_item ii join "
                        "invoice i on i.invc_sid = ii.invc_sid where " +
                            notArchived +
                            " and i.sbs_no = 1 and ((i.invc_type = 0 and ii.qty < 0 and "
                            "ii.ref_invc_sid is not null) or (i.invc_type = 2 and i.ref_invc_sid "
                            "is not null))" +
                            upToFilter);
    }
    // Any other resource name throws.
    throw std::logic_error("unknown resource " + resource);
}

}  // namespace synctest
