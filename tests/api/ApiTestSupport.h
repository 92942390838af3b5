// Shared pieces of the cloud API tests: a real HTTP(S) server on loopback
// that answers from a test's handler, a waiter that records the waits the
// client asks for instead of sleeping, the fake cloud process, and a
// self-signed certificate made with the openssl command.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Orlune.Client.h"
#include "core/DateTime.h"

namespace apitest {

struct RecordedRequest {
    std::string path;
    std::string body;
    httplib::Headers headers;
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class TestHttpServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP, or HTTPS when certificate and key files are given.
    explicit TestHttpServer(Handler handler, const std::string& certFile = {},
                            const std::string& keyFile = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/graphql") const;
    std::vector<RecordedRequest> Requests();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_ = false;
    std::mutex mu_;
    std::vector<RecordedRequest> requests_;
};

// Records every wait instead of sleeping and moves its clock on by the wait.
class RecordingWaiter : public IOrluneWaiter {
  public:
    core::TDateTime now = core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 0);
    std::vector<int64_t> sleeps;
    core::TDateTime NowUtc() override { return now; }
    void Sleep(int64_t ms) override {
        sleeps.push_back(ms);
        now = core::IncMilliseconds(now, ms);
    }
};

// A client on the given endpoint with a recording waiter.
std::shared_ptr<TOrluneClient> MakeClient(const std::string& endpoint,
                                          std::shared_ptr<IOrluneWaiter> waiter,
                                          const std::string& key = "test-key",
                                          int totalTimeoutSec = 300,
                                          const std::string& caFile = {});

// A temporary folder removed with its content at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes cert.pem and key.pem (CN localhost, SAN 127.0.0.1) into dir.
void MakeSelfSignedCertificate(const TempDir& dir);

// The orlune-fake-cloud executable, started on a free port, stopped with SIGTERM.
class FakeCloudProcess {
  public:
    explicit FakeCloudProcess(std::vector<std::string> args = {});
    ~FakeCloudProcess();
    FakeCloudProcess(const FakeCloudProcess&) = delete;
    FakeCloudProcess& operator=(const FakeCloudProcess&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/graphql") const;
    // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
    int Stop();
    std::string Get(const std::string& path);
    std::string Post(const std::string& path, const std::string& body);

  private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace apitest
