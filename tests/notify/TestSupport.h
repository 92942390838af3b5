// Test helpers shared by the notifier, scheduler and status endpoint tests:
// a temporary program folder with its log, a local stand-in of the support
// service over real HTTP, and a local port with nothing listening.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Text.h"
#include "logging/uBxLogging.h"

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "orlune-notify-XXXXXX").string();
        Path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    std::string Path;
};

// Starts the logger once for the test program in a temporary program folder
// and reads back what was written since a mark.
class LogCapture {
  public:
    static LogCapture& Instance() {
        static LogCapture capture;
        return capture;
    }
    const std::string& ExeDir() const { return FDir.Path; }

    // Remembers the current end of every log file.
    void Mark() {
        FlushLogForTest();
        FMarks.clear();
        for (const auto& f : LogFiles()) FMarks[f] = fs::file_size(f);
    }
    // Everything logged since the last Mark, as UTF-8 lines.
    std::vector<std::string> LinesSinceMark() {
        FlushLogForTest();
        std::vector<std::string> lines;
        for (const auto& f : LogFiles()) {
            std::ifstream in(f, std::ios::binary);
            const auto it = FMarks.find(f);
            if (it != FMarks.end()) in.seekg(static_cast<std::streamoff>(it->second));
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(core::Cp1252ToUtf8(line));
            }
        }
        return lines;
    }
    // How many lines since the mark contain every one of the fragments.
    int Count(const std::vector<std::string>& fragments) {
        int n = 0;
        for (const auto& line : LinesSinceMark()) {
            bool all = true;
            for (const auto& frag : fragments) all = all && line.find(frag) != std::string::npos;
            n += all ? 1 : 0;
        }
        return n;
    }

  private:
    LogCapture() {
        SetExeDir(core::IncludeTrailingSeparator(FDir.Path));
        SetLogDir(core::IncludeTrailingSeparator(FDir.Path + "/logs"));
        fs::create_directories(FDir.Path + "/logs");
        StartLog("NotifyTests");
        SetLogLevel(9);
    }
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(FDir.Path))
            if (e.is_regular_file() && e.path().extension() == ".log")
                files.push_back(e.path().string());
        return files;
    }
    TempDir FDir;
    std::map<std::string, uintmax_t> FMarks;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound once, then released).
inline int ClosedLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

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
