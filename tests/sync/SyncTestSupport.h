// Shared pieces of the sync engine tests: the orlune-fake-cloud process on
// loopback, a sample Retail Pro database with direct SQL access for fixtures
// and expected id sets, the log lines written during a test, and a fixture
// that runs sync cycles against all of them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "rpro/uOrluneDataAccess.h"
#include "sync/uOrluneSync.h"
#include "tests/support/TestSupport.h"
#include "tools/rpro9-sample-db/uSampleDatabase.h"

namespace synctest {

using Json = nlohmann::ordered_json;
using IdSet = std::set<std::string>;

using testsupport::TempDir;

// The real orlune-fake-cloud executable on a free loopback port.
class FakeCloud {
  public:
    explicit FakeCloud(const std::string& apiKey);
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    std::string Endpoint() const;
    Json Dump();
    // Ids held for a resource ("customers", "orderItems", ...).
    IdSet Ids(const std::string& resource);
    // The deliveries counted for one id of a resource (0 when absent).
    int64_t Deliveries(const std::string& resource, const std::string& id);
    // The record held for one id (null when absent).
    Json Record(const std::string& resource, const std::string& id);
    // Adds a fault rule, e.g. {"operation":"customers","fault":"500","times":2}.
    void AddFault(const Json& rule);
    // Forgets what was received and every fault rule; held requests are let go.
    void Reset();
    // Requests a "hold" fault keeps now, and all it has held so far.
    int64_t HeldNow();
    int64_t HeldTotal();
    // Lets every held request go on (answered normally).
    void Release();
    // The requests answered, in the order of their answers (GET /_fake/answers).
    Json Answers();

  private:
    std::string Get(const std::string& path);
    void Send(const std::string& method, const std::string& path, const std::string& body);

    int pid_ = -1;
    int port_ = 0;
};

// Runs SQL on a database file (created when missing) with its own connection.
void ExecSql(const std::string& file, const std::string& sql);
// The first column of every row of a query, as text.
IdSet QueryIds(const std::string& file, const std::string& sql);

// Log lines written while the object lives (the test binary starts the
// logger at level 9 in a folder of its own).
struct LogLine {
    std::string type;  // " INFO    ", ...
    std::string area;  // trimmed
    std::string message;
};
class LogCapture {
  public:
    LogCapture();
    std::vector<LogLine> Lines() const;
    // Messages of the lines whose message starts with the prefix.
    std::vector<std::string> Messages(const std::string& prefix) const;
    bool Has(const std::string& type, const std::string& message) const;

  private:
    std::vector<std::pair<std::string, uintmax_t>> start_;
};

// A sample database of a few rows per table (six styles of two items each),
// for tests that run many short cycles.
rpro::TSampleDbOptions SmallSampleDb();

// A sample database, the sync settings reset to their defaults, a dry-run
// folder of the test's own, and (on demand) the fake cloud.
class SyncFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the sample database (replacing any earlier one).
    void MakeDatabase(const rpro::TSampleDbOptions& options = {});
    // Points the settings at the fake cloud (started on first use, reset for
    // each test) and turns dry run off.
    FakeCloud& Live();
    // Runs one cycle with a new coordinator; the retry pause is recorded in
    // pauses_ instead of waited. hook, when given, runs as the cancel query
    // with the coordinator at hand.
    TOrluneCycleReport Cycle(std::function<bool(TOrluneSyncCoordinator&)> hook = nullptr,
                             std::function<void(TOrluneSyncCoordinator&)> run = nullptr);
    // The JSON files of the dry-run folder, by file name.
    std::vector<std::string> DryRunFiles() const;
    Json ReadJsonFile(const std::string& name) const;

    // The ids the database holds for each resource of subsidiary 1, as the
    // passes must deliver them.
    // With upTo ("yyyy-mm-dd hh:nn:ss"; variants, orders, orderItems and
    // refunds only), the rows whose item's or invoice's modified_date is not
    // later than it.
    IdSet DbIds(const std::string& resource, const std::string& upTo = "") const;

    TempDir dir_;
    std::string db_;
    std::string dryRun_;
    std::unique_ptr<rpro::TOrluneConnection> conn_;
    std::vector<int64_t> pauses_;
    static std::unique_ptr<FakeCloud> cloud_;
};

inline const char* const kApiKey = "sync-test-key";
inline const char* const kResources[] = {"locations", "users",  "customers",  "products",
                                         "variants",  "orders", "orderItems", "refunds"};

}  // namespace synctest
