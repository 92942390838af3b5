// The processes, the fake cloud, the support stand-in and the installation
// folder of the end-to-end tests.
#include "E2eSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

// mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder. The
// canonical path is returned, so symbolic links in the temp path are resolved.
fs::path MakeTempDir(const char* APrefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(APrefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::canonical(pattern);
}

}  // namespace

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 50 ms. The predicate always runs at least once, and once more after the last sleep
// that crosses the deadline, before false is returned.
bool WaitUntil(const std::function<bool()>& APred, int ASeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    for (;;) {
        if (APred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads which one it
// picked. After close nothing listens there, so connecting to it is refused.
int ClosedLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // bound, never listened on, and now closed
    return ntohs(addr.sin_port);
}

std::string BinPath(const std::string& AName) {
    return (fs::path(ORLUNE_BIN_DIR) / AName).string();
}

// ------------------------------------------------------------ processes

TProcess::TProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                   const std::vector<std::string>& AEnv, const fs::path& AOutput,
                   std::optional<uint64_t> AFileSizeLimit)
    : FOutput(AOutput) {
    // argv and envp point into these local copies, which stay alive through fork and execve. The
    // program path is also argv[0], and envp replaces the whole environment with AEnv.
    std::vector<std::string> args = AArgs;
    args.insert(args.begin(), AProgram);
    std::vector<std::string> env = AEnv;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = AOutput.string();
    // Taken before fork, so the child can tell whether this process had already ended before the
    // death signal was armed.
    const pid_t parent = ::getpid();
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("cannot start " + AProgram);
    // In the child, any failure, including a failed execve, ends it with exit code 127 through
    // _exit, which skips the atexit handlers and stream flushes copied from the parent.
    if (FPid == 0) {
        // A test that dies takes its programs with it rather than leaving a
        // connector running on its schedule.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died between fork and prctl leaves the child reparented, with no signal
        // ever coming, so the child gives up at once.
        if (::getppid() != parent) ::_exit(127);
        // Standard input reads /dev/null, and standard output and error share one truncated file,
        // so the program never waits on the terminal and all its text lands in one place.
        const int in = ::open("/dev/null", O_RDONLY);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || fd < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // With a limit set, a write past it fails with an error instead of ending the program.
        if (AFileSizeLimit) {
            // An ignored signal stays ignored in the program it starts.
            ::signal(SIGXFSZ, SIG_IGN);
            // Only the soft limit, so that the test can raise it again.
            rlimit limit{};
            if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
            limit.rlim_cur = *AFileSizeLimit;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

// A child still running is killed and reaped, so none outlives its object or stays a zombie.
TProcess::~TProcess() {
    if (Running()) {
        ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
}

// Only a child that has not been reaped is signalled.
void TProcess::Signal(int ASignal) {
    if (Running()) ::kill(FPid, ASignal);
}

// Reads the child's limits and writes them back with only the soft value changed. This fails once
// the child has ended, or when the value is above the hard limit.
bool TProcess::SetFileSizeLimit(uint64_t ABytes) {
    rlimit limit{};
    if (!Running() || ::prlimit(FPid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = ABytes;
    return ::prlimit(FPid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// FStatus caches the wait status once the child is reaped, and later calls return false without
// calling waitpid again. WNOHANG makes the check return at once while the child still runs.
bool TProcess::Running() {
    if (FStatus) return false;
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FStatus = status;
        return false;
    }
    return true;
}

// On timeout the child is killed and reaped, and the call returns -1. A child ended by a signal
// also gives -1. Otherwise the call returns its exit code.
int TProcess::Wait(int ASeconds) {
    WaitUntil([&] { return !Running(); }, ASeconds);
    if (!FStatus) {
        ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FStatus = status;
        return -1;
    }
    return WIFEXITED(*FStatus) ? WEXITSTATUS(*FStatus) : -1;
}

// The output is taken inside the block, while the process object still exists. The object is
// destroyed before its folder is removed, and errors during removal are ignored.
TRunResult RunProgram(const std::string& AProgram, const std::vector<std::string>& AArgs,
                      const std::vector<std::string>& AEnv, int ASeconds) {
    const fs::path dir = MakeTempDir("orlune-e2e-out");
    TRunResult result;
    {
        TProcess process(AProgram, AArgs, AEnv, dir / "output.txt");
        result.ExitCode = process.Wait(ASeconds);
        result.Output = process.Output();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

// ------------------------------------------------------------ fake cloud

TFakeCloud::TFakeCloud(const std::vector<std::string>& AArgs)
    : FDir(MakeTempDir("orlune-e2e-cloud")) {
    // Port 0 leaves the choice to the program, which reports the port it chose on its output.
    // Extra arguments follow the fixed ones.
    std::vector<std::string> args = {"--port", "0", "--api-key", kApiKey};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    FProcess = std::make_unique<TProcess>(BinPath("orlune-fake-cloud"), args,
                                          std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                          FDir / "output.txt");
    const std::string prefix = "listening on 127.0.0.1:";
    WaitUntil([&] { return FProcess->Output().find('\n') != std::string::npos; }, 60);
    const std::string out = FProcess->Output();
    const size_t at = out.find(prefix);
    if (at == std::string::npos) throw std::runtime_error("fake cloud did not start: " + out);
    FPort = std::stoi(out.substr(at + prefix.size()));
}

// SIGTERM asks the fake to stop, and Wait kills it after 60 s. The process object is released
// before its folder is deleted.
TFakeCloud::~TFakeCloud() {
    FProcess->Signal(SIGTERM);
    FProcess->Wait(60);
    FProcess.reset();
    std::error_code ec;
    fs::remove_all(FDir, ec);
}

std::string TFakeCloud::Endpoint() const {
    return "http://127.0.0.1:" + std::to_string(FPort) + "/graphql";
}

// Each call opens a new client. A connection failure, which gives a null result, or any status
// other than 200 throws and names the path.
std::string TFakeCloud::Get(const std::string& APath) {
    httplib::Client client("127.0.0.1", FPort);
    AllowLongWaits(client);
    auto res = client.Get(APath);
    if (!res || res->status != 200) throw std::runtime_error("fake cloud GET " + APath + " failed");
    return res->body;
}

Json TFakeCloud::Dump() {
    return Json::parse(Get("/_fake/dump"));
}
Json TFakeCloud::Last() {
    return Json::parse(Get("/_fake/last"));
}
Json TFakeCloud::Held() {
    return Json::parse(Get("/_fake/held"));
}

// The ids are the keys of the resource's object in the dump.
IdSet TFakeCloud::Ids(const std::string& AResource) {
    IdSet ids;
    const Json dump = Dump();
    for (const auto& [id, entry] : dump["resources"][AResource].items()) {
        (void)entry;
        ids.insert(id);
    }
    return ids;
}

// Maps each id of the resource to the delivery count recorded with it.
std::map<std::string, int64_t> TFakeCloud::Deliveries(const std::string& AResource) {
    std::map<std::string, int64_t> counts;
    const Json dump = Dump();
    for (const auto& [id, entry] : dump["resources"][AResource].items()) {
        counts[id] = entry["deliveries"].get<int64_t>();
    }
    return counts;
}

// Sends the body serialised as JSON. Any answer other than 200 throws.
void TFakeCloud::Post(const std::string& APath, const Json& ABody) {
    httplib::Client client("127.0.0.1", FPort);
    AllowLongWaits(client);
    auto res = client.Post(APath, ABody.dump(), "application/json");
    if (!res || res->status != 200)
        throw std::runtime_error("fake cloud POST " + APath + " failed");
}

void TFakeCloud::Delete(const std::string& APath) {
    httplib::Client client("127.0.0.1", FPort);
    AllowLongWaits(client);
    auto res = client.Delete(APath);
    if (!res || res->status != 200)
        throw std::runtime_error("fake cloud DELETE " + APath + " failed");
}

// ------------------------------------------------------------ support stand-in

TSupportStandIn::TSupportStandIn() : FServer(std::make_unique<httplib::Server>()) {
    // Every POST on any path is recorded and answered with a success body. The lock is needed
    // because handlers run on the server's threads while tests read through Notifications.
    FServer->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> g(FLock);
            FBodies.push_back(Json::parse(req.body, nullptr, false));
        }
        res.set_content(R"({"success":true})", "application/json");
    });
    // Binding first fixes the port before the listening thread starts, so Host is valid as soon as
    // the constructor returns.
    FPort = FServer->bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // Waits until the accept loop runs, so an early notification is not refused.
    WaitUntil([this] { return FServer->is_running(); }, 60);
}

// stop makes listen_after_bind return, so the thread must be stopped before it is joined, or the
// join would never return.
TSupportStandIn::~TSupportStandIn() {
    FServer->stop();
    if (FThread.joinable()) FThread.join();
}

std::string TSupportStandIn::Host() const {
    return "127.0.0.1:" + std::to_string(FPort);
}

// Returns a copy taken under the lock, so callers never share the live list.
std::vector<Json> TSupportStandIn::Notifications() const {
    std::lock_guard<std::mutex> g(FLock);
    return FBodies;
}

// ------------------------------------------------------------ installation

TInstallation::TInstallation(const std::vector<std::string>& ASampleArgs)
    : FDir(MakeTempDir("orlune-e2e")) {
    // The service binary is copied into the fresh folder. The helper program then writes the
    // sample database there, taking the database path as its last argument, and a nonzero exit
    // throws with the helper's output.
    fs::copy_file(BinPath("OrluneRPro9Service"), FDir / "OrluneRPro9Service");
    std::vector<std::string> args = ASampleArgs;
    args.push_back(Db().string());
    const TRunResult made = RunProgram(BinPath("rpro9-sample-db"), args, {"PATH=/usr/bin:/bin"});
    if (made.ExitCode != 0) throw std::runtime_error("rpro9-sample-db failed: " + made.Output);
}

TInstallation::~TInstallation() {
    std::error_code ec;
    fs::remove_all(FDir, ec);
}

void TInstallation::Configure(const TFakeCloud& ACloud, const std::string& ASupportHost,
                              const std::vector<std::string>& AExtra) {
    // The base settings point the service at the SQLite file, the fake cloud and the support host.
    // AExtra is appended after them and written in the same set call.
    std::vector<std::string> values = {"dbprovider=sqlite",
                                       "dbfile=" + Db().string(),
                                       "orlune_endpoint=" + ACloud.Endpoint(),
                                       std::string("orlune_api_key=") + kApiKey,
                                       "supporthost=" + ASupportHost,
                                       "statusport=0",
                                       "scanscheduling=0"};
    values.insert(values.end(), AExtra.begin(), AExtra.end());
    Set(values);
}

// Runs the config tool on this folder with the same environment the service gets. A nonzero exit
// throws with the tool's output.
void TInstallation::Set(const std::vector<std::string>& AKeyValues) {
    std::vector<std::string> args = {"--dir", FDir.string(), "set"};
    args.insert(args.end(), AKeyValues.begin(), AKeyValues.end());
    const TRunResult r = RunProgram(BinPath("orlune-config"), args, Env());
    if (r.ExitCode != 0) throw std::runtime_error("orlune-config set failed: " + r.Output);
}

// A nonzero exit means no value. Otherwise trailing CR and LF are stripped, so the output abc
// followed by CRLF gives abc.
std::optional<std::string> TInstallation::Get(const std::string& AKey) {
    const TRunResult r =
        RunProgram(BinPath("orlune-config"), {"--dir", FDir.string(), "get", AKey}, Env());
    if (r.ExitCode != 0) return std::nullopt;
    std::string value = r.Output;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// Entries take effect from the next Env call, so they reach every later Set, Get, Run and Start.
void TInstallation::SetEnv(const std::string& ANameValue) {
    FEnv.push_back(ANameValue);
}

// The defaults keep each run in this folder, make failed batches retry at once, and fix the clock
// zone at UTC.
std::vector<std::string> TInstallation::Env() const {
    std::vector<std::string> env = {
        "ORLUNE_UPTIME_MS=600000",
        "ORLUNE_REGISTRY_FILE=" + (FDir / "registry.ini").string(),
        "ORLUNE_SYSTEMD_DIR=" + (FDir / "units").string(),
        // Failed batches are tried again at once rather than after 5 s.
        "ORLUNE_RETRY_PAUSE_MS=0",
        "PATH=/usr/bin:/bin",
        "TZ=UTC",
    };
    // An entry removes every earlier entry that starts with the same NAME= and then is added, so
    // TZ=America/New_York replaces TZ=UTC. An entry without '=' gives npos+1, which is 0, and so
    // an empty prefix that removes every earlier entry.
    for (const std::string& set : FEnv) {
        const std::string name = set.substr(0, set.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(set);
    }
    return env;
}

// Runs the copied service to completion with the current environment.
TRunResult TInstallation::Run(const std::vector<std::string>& AArgs) {
    return RunProgram((FDir / "OrluneRPro9Service").string(), AArgs, Env());
}

// Starts the copied service in the background, with its console text going to console.txt and an
// optional soft limit on file size.
std::unique_ptr<TProcess> TInstallation::Start(const std::vector<std::string>& AArgs,
                                               std::optional<uint64_t> AFileSizeLimit) {
    return std::make_unique<TProcess>((FDir / "OrluneRPro9Service").string(), AArgs, Env(),
                                      FDir / "console.txt", AFileSizeLimit);
}

// Joins the service's log files, taken in sorted path order, into one string. A missing logs
// folder sets ec and gives an empty string.
std::string TInstallation::Log() const {
    std::string all;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(FDir / "logs", ec)) {
        if (e.path().filename().string().rfind("OrluneRPro9Service_", 0) == 0) {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) all += ReadFile(f);
    return all;
}

// Ids are joined with commas, so a and b give a,b. Each list adds its flag only when it is not
// empty, while --at and the database path always follow.
void TInstallation::Touch(const std::vector<std::string>& ACustomers,
                          const std::vector<std::string>& AInvoices, const std::string& AAt) {
    auto join = [](const std::vector<std::string>& ids) {
        std::string out;
        for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
        return out;
    };
    std::vector<std::string> args;
    if (!ACustomers.empty()) args.insert(args.end(), {"--touch-customers", join(ACustomers)});
    if (!AInvoices.empty()) args.insert(args.end(), {"--touch-invoices", join(AInvoices)});
    args.insert(args.end(), {"--at", AAt, Db().string()});
    const TRunResult r = RunProgram(BinPath("rpro9-sample-db"), args, {"PATH=/usr/bin:/bin"});
    if (r.ExitCode != 0) throw std::runtime_error("rpro9-sample-db --touch failed: " + r.Output);
}

// Opens the existing database without the create flag, so a missing file throws. The first column
// of each row is taken as text, with NULL read as an empty string.
IdSet TInstallation::Query(const std::string& ASql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + Db().string());
    }
    IdSet ids;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, ASql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("bad query: " + msg + ": " + ASql);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        ids.insert(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ids;
}

// Builds the ids a resource should have from the sample database, limited to subsidiary 1 and to
// rows that are not archived. A non-empty AUpTo adds a modified_date <= AUpTo test, compared as
// text. Composite ids join their parts with '-', so store 5 of subsidiary 1 is 1-5.
IdSet DbIds(const TInstallation& AInst, const std::string& AResource, const std::string& AUpTo) {
    const std::string notArchived = "(i.archived is null or i.archived = 0)";
    auto upTo = [&](const std::string& column) {
        return AUpTo.empty() ? std::string() : " and " + column + " <= '" + AUpTo + "'";
    };
    const std::string orders =
        "select i.invc_sid from invoice i join store s on s.sbs_no = i.sbs_no and s.store_no = "
        "i.store_no where i.invc_type = 0 and " +
        notArchived + " and i.sbs_no = 1" + upTo("i.modified_date");
    if (AResource == "locations") {
        return AInst.Query(
            "select sbs_no || '-' || store_no from store where (archived is null or archived = 0) "
            "and active = 1 and sbs_no = 1" +
            upTo("modified_date"));
    }
    if (AResource == "users") {
        return AInst.Query(
            "select sbs_no || '-' || empl_id from employee where active = 1 and (archived is null "
            "or archived = 0) and sbs_no = 1" +
            upTo("modified_date"));
    }
    if (AResource == "customers") {
        return AInst.Query(
            "select cust_sid from customer where (archived is null or archived = 0) and sbs_no = "
            "1" +
            upTo("modified_date"));
    }
    if (AResource == "orders") return AInst.Query(orders);
    if (AResource == "orderItems") {
        return AInst.Query(
            "select invc_sid || '-' || item_pos from invc_item where qty > 0 and invc_sid in (" +
            orders + ")");
    }
    // Products, variants and refunds have no cut-off rule, so asking for one throws instead of
    // being ignored.
    if (!AUpTo.empty()) throw std::logic_error("no cut-off rule for " + AResource);
    if (AResource == "products") {
        return AInst.Query(
            "select distinct s.style_sid from invn_style s join invn_sbs i on i.style_sid = "
            "s.style_sid where s.style_sid > 0 and " +
            notArchived + " and i.sbs_no = 1");
    }
    if (AResource == "variants") {
        return AInst.Query("select i.item_sid from invn_sbs i where " + notArchived +
                           " and i.sbs_no = 1");
    }
    if (AResource == "refunds") {
        return AInst.Query(
            "select ii.invc_sid || '-' || ii.item_pos || '-R' from invc_item ii join invoice i on "
            "i.invc_sid = ii.invc_sid where " +
            notArchived +
            " and i.sbs_no = 1 and ((i.invc_type = 0 and ii.qty < 0 and ii.ref_invc_sid is not "
            "null) or (i.invc_type = 2 and i.ref_invc_sid is not null))");
    }
    throw std::logic_error("unknown resource " + AResource);
}

std::string BookmarkAsDbTime(const std::optional<std::string>& ABookmark) {
    if (!ABookmark || ABookmark->size() < 19) return "";
    std::string text = ABookmark->substr(0, 19);
    text[10] = ' ';
    return text;
}

// npos passes through, so a chain of searches for lines in order reports npos as soon as any step
// fails.
size_t FindFrom(const std::string& ALog, const std::string& AText, size_t AFrom) {
    if (AFrom == std::string::npos) return std::string::npos;
    return ALog.find(AText, AFrom);
}

// Each search resumes one character after the last match, so overlapping matches count: aa occurs
// twice in aaa.
size_t CountOf(const std::string& AText, const std::string& AWhat) {
    size_t n = 0;
    for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1))
        ++n;
    return n;
}

}  // namespace e2e
