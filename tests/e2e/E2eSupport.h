// Shared pieces of the end-to-end tests: the real programs run as processes
// in a temporary installation folder (OrluneRPro9Service with its
// configuration and a sample Retail Pro database built by rpro9-sample-db),
// the orlune-fake-cloud process on a free loopback port, a stand-in of the
// support service, and polling waits with generous deadlines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LongWaits.h"

namespace httplib {
class Client;
class Server;
}  // namespace httplib

namespace e2e {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using IdSet = std::set<std::string>;

inline constexpr const char* kApiKey = "e2e-api-key";
// The resources as the fake cloud keeps them.
inline constexpr const char* kResources[] = {"locations", "users",  "customers",  "products",
                                             "variants",  "orders", "orderItems", "refunds"};

std::string ReadFile(const fs::path& path);
using testsupport::AllowLongWaits;
// Polls APred every 50 ms until it holds or ASeconds have passed.
bool WaitUntil(const std::function<bool()>& APred, int ASeconds = 60);
// A loopback port with nothing listening on it.
int ClosedLocalPort();

// The output and exit code of a program run to its end.
struct TRunResult {
    int ExitCode = -1;   // -1: ended by a signal or did not end
    std::string Output;  // standard output and standard error together
};

// A program started in the background, its output going to a file. Killed
// at destruction when still running.
class TProcess {
  public:
    // AFileSizeLimit: the largest file (in bytes) the program may write, for
    // a program that must fail to write a file whoever runs it; writes past
    // it fail with EFBIG instead of ending the program.
    TProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
             const std::vector<std::string>& AEnv, const fs::path& AOutput,
             std::optional<uint64_t> AFileSizeLimit = std::nullopt);
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    void Signal(int ASignal);
    // Changes the file-size limit of the running program, up to the hard
    // limit it started with; false when it could not be changed.
    bool SetFileSizeLimit(uint64_t ABytes);
    bool Running();
    // The exit code once the program ended (waiting up to ASeconds), or -1
    // when it was ended by a signal or is still running (it is then killed).
    int Wait(int ASeconds = 60);
    std::string Output() const { return ReadFile(FOutput); }

  private:
    pid_t FPid = -1;
    std::optional<int> FStatus;
    fs::path FOutput;
};

// Runs a program to its end.
TRunResult RunProgram(const std::string& AProgram, const std::vector<std::string>& AArgs,
                      const std::vector<std::string>& AEnv, int ASeconds = 120);
// The path of one of the build's programs.
std::string BinPath(const std::string& AName);

// The real orlune-fake-cloud on a free loopback port.
class TFakeCloud {
  public:
    // AArgs: extra options (e.g. "--fail-rate", "0.2"); the API key is kApiKey.
    explicit TFakeCloud(const std::vector<std::string>& AArgs = {});
    ~TFakeCloud();
    TFakeCloud(const TFakeCloud&) = delete;
    TFakeCloud& operator=(const TFakeCloud&) = delete;

    std::string Endpoint() const;
    Json Dump();
    Json Last();
    // {"held": requests a "hold" fault keeps now, "total": held so far}.
    Json Held();
    // Ids held for a resource, and how often each was delivered.
    IdSet Ids(const std::string& AResource);
    std::map<std::string, int64_t> Deliveries(const std::string& AResource);
    void Post(const std::string& APath, const Json& ABody);
    void Delete(const std::string& APath);

  private:
    std::string Get(const std::string& APath);
    fs::path FDir;
    std::unique_ptr<TProcess> FProcess;
    int FPort = 0;
};

// A stand-in of the support service: answers every POST with
// {"success":true} and keeps the bodies.
class TSupportStandIn {
  public:
    TSupportStandIn();
    ~TSupportStandIn();
    TSupportStandIn(const TSupportStandIn&) = delete;
    TSupportStandIn& operator=(const TSupportStandIn&) = delete;
    std::string Host() const;  // "127.0.0.1:PORT"
    std::vector<Json> Notifications() const;

  private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
    mutable std::mutex FLock;
    std::vector<Json> FBodies;
};

// A temporary installation: a copy of OrluneRPro9Service, a sample Retail
// Pro database (rpro9.sqlite) and the configuration pointing at both, with
// the registry store and the unit folder redirected into it.
class TInstallation {
  public:
    // ASampleArgs: options of rpro9-sample-db (small by default).
    explicit TInstallation(const std::vector<std::string>& ASampleArgs = {});
    ~TInstallation();
    TInstallation(const TInstallation&) = delete;
    TInstallation& operator=(const TInstallation&) = delete;

    const fs::path& Dir() const { return FDir; }
    fs::path Db() const { return FDir / "rpro9.sqlite"; }

    // The base configuration for a cloud and a support host, plus extra
    // KEY=VALUE settings.
    void Configure(const TFakeCloud& ACloud, const std::string& ASupportHost,
                   const std::vector<std::string>& AExtra = {});
    // orlune-config set / get.
    void Set(const std::vector<std::string>& AKeyValues);
    std::optional<std::string> Get(const std::string& AKey);

    // The environment the connector runs with.
    std::vector<std::string> Env() const;
    // Sets NAME=VALUE in that environment, in place of its default.
    void SetEnv(const std::string& ANameValue);
    // Runs the connector to its end with the switches.
    TRunResult Run(const std::vector<std::string>& AArgs);
    // Starts the connector in the background (see TProcess for the limit).
    std::unique_ptr<TProcess> Start(const std::vector<std::string>& AArgs,
                                    std::optional<uint64_t> AFileSizeLimit = std::nullopt);
    // Everything the connector logged so far.
    std::string Log() const;

    // rpro9-sample-db --touch-...: sets modified_date of the rows.
    void Touch(const std::vector<std::string>& ACustomers,
               const std::vector<std::string>& AInvoices, const std::string& AAt);
    // Runs SQL on the sample database; the first column of each row.
    IdSet Query(const std::string& ASql) const;

  private:
    fs::path FDir;
    std::vector<std::string> FEnv;  // replacements of Env()'s defaults
};

// Ids of a resource in the database (subsidiary 1), as the connector must
// deliver them; with AUpTo, only the rows whose modified_date is not later
// than it ("yyyy-mm-dd hh:nn:ss").
IdSet DbIds(const TInstallation& AInst, const std::string& AResource,
            const std::string& AUpTo = "");
// A stored bookmark ("2024-01-01T08:02:00.000Z") as database text
// ("2024-01-01 08:02:00"), or "" when not set.
std::string BookmarkAsDbTime(const std::optional<std::string>& ABookmark);

// The position of AText in ALog at or after AFrom (npos when absent).
size_t FindFrom(const std::string& ALog, const std::string& AText, size_t AFrom = 0);
size_t CountOf(const std::string& AText, const std::string& AWhat);

}  // namespace e2e
