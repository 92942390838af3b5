// A stand-in of the support service over real HTTP on loopback, for the
// tests of everything that sends support notifications.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A stand-in of the support service on loopback: records every POST body and
// answers with the configured status and body. With Hold() set, it keeps the
// request waiting until Release() or the end of the stand-in.
class SupportStandIn {
  public:
    SupportStandIn() {
        FServer.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::unique_lock<std::mutex> lock(FLock);
                FBodies.push_back(req.body);
                FContentTypes.push_back(req.get_header_value("Content-Type"));
                FReleased.wait(lock, [this] { return !FHold; });
            }
            res.status = FStatus;
            res.set_content(FReply, "application/json");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SupportStandIn() {
        Release();
        FServer.stop();
        FThread.join();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(FPort); }
    void Answer(int status, std::string body) {
        std::lock_guard<std::mutex> lock(FLock);
        FStatus = status;
        FReply = std::move(body);
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(FLock);
        FHold = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FHold = false;
        }
        FReleased.notify_all();
    }
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> lock(FLock);
        return FBodies;
    }
    std::vector<std::string> ContentTypes() {
        std::lock_guard<std::mutex> lock(FLock);
        return FContentTypes;
    }

  private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    std::mutex FLock;
    std::condition_variable FReleased;
    bool FHold = false;
    int FStatus = 200;
    std::string FReply = R"({"success": true})";
    std::vector<std::string> FBodies;
    std::vector<std::string> FContentTypes;
};

}  // namespace testsupport
