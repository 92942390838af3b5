#include "ApiTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tests/support/LongWaits.h"

// posix_spawn takes the environment explicitly, so the children get this process's own.
extern char** environ;

namespace apitest {

TestHttpServer::TestHttpServer(Handler handler, const std::string& certFile,
                               const std::string& keyFile) {
    if (!certFile.empty()) {
        server_ = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        https_ = true;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // The request is recorded under mu_ before the handler runs, because httplib calls this on its
    // own threads while the test thread may call Requests(); ".*" matches every path.
    server_->Post(".*", [this, handler](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> g(mu_);
            requests_.push_back({req.path, req.body, req.headers});
        }
        handler(req, res);
    });
    server_->set_tcp_nodelay(true);
    // Binding before listening fixes the port, so Url() is usable once the constructor returns; a
    // result of zero or less means no port could be bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
    // listen runs on its own thread, and the loop below waits in 1 ms steps until it is running,
    // so a test's first request never arrives before the server accepts.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() {
    // stop() has to come first: listen_after_bind returns only once the server is stopped, so
    // join() would otherwise wait forever.
    server_->stop();
    thread_.join();
}

std::string TestHttpServer::Url(const std::string& path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// A copy taken under the lock, so the caller can look at it while the server thread keeps
// appending.
std::vector<RecordedRequest> TestHttpServer::Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

std::shared_ptr<TOrluneClient> MakeClient(const std::string& endpoint,
                                          std::shared_ptr<IOrluneWaiter> waiter,
                                          const std::string& key, int totalTimeoutSec,
                                          const std::string& caFile) {
    TOrluneClientOptions options;
    options.Waiter = std::move(waiter);
    options.TotalTimeoutSec = totalTimeoutSec;
    options.CaFile = caFile;
    return std::make_shared<TOrluneClient>(key, endpoint, std::move(options));
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orlune-api-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a writable
    // string passed by data().
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, for example when a test has
    // already removed the folder.
    std::filesystem::remove_all(path_, ec);
}

namespace {

// With pidOut the child's pid is handed back and 0 returned at once, leaving the wait to the
// caller; otherwise this waits and returns the exit code, or -1 when the child did not exit
// normally. posix_spawn does not search PATH, so args[0] must be a full path.
int RunAndWait(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions,
               int* pidOut = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    if (pidOut) {
        *pidOut = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void MakeSelfSignedCertificate(const TempDir& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // openssl's output and errors go to /dev/null; only its exit code decides.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        RunAndWait({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    dir.File("key.pem"), "-out", dir.File("cert.pem"), "-days", "2", "-subj",
                    "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                   &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("openssl could not make a certificate");
}

FakeCloudProcess::FakeCloudProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end; both original descriptors are
    // closed in the child, so the pipe stays open only through its stdout.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> argv = {std::string(ORLUNE_BIN_DIR) + "/orlune-fake-cloud", "--port",
                                     "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunAndWait(argv, &actions, &pid_);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets the read below see end of file if the child exits
    // without writing a line, instead of blocking.
    close(fds[1]);
    // The first line names the port.
    std::string line;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    const auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        // The child is stopped here because a constructor that throws leaves no object whose
        // destructor would stop it.
        Stop();
        throw std::runtime_error("fake cloud did not start: \"" + line + "\"");
    }
    port_ = std::stoi(line.substr(colon + 1));
}

FakeCloudProcess::~FakeCloudProcess() {
    Stop();
}

int FakeCloudProcess::Stop() {
    // pid_ becomes -1 after the first stop, so the destructor after an explicit Stop() sends no
    // second signal and returns -1.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FakeCloudProcess::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string FakeCloudProcess::Get(const std::string& path) {
    // A fresh client per call; it throws only when no answer came at all, while an answer with an
    // error status still returns its body.
    httplib::Client cli("127.0.0.1", port_);
    testsupport::AllowLongWaits(cli);
    auto res = cli.Get(path.c_str());
    if (!res) throw std::runtime_error("GET " + path + " failed");
    return res->body;
}

std::string FakeCloudProcess::Post(const std::string& path, const std::string& body) {
    httplib::Client cli("127.0.0.1", port_);
    testsupport::AllowLongWaits(cli);
    auto res = cli.Post(path.c_str(), body, "application/json");
    if (!res) throw std::runtime_error("POST " + path + " failed");
    return res->body;
}

}  // namespace apitest
