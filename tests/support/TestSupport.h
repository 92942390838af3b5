// Small fixtures the test programs share: a temporary folder that removes
// itself, an environment variable set for a scope, whole-file reads and
// writes, a loopback port that nothing listens on and a connection to a
// loopback port.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "orlune-test-") {
#ifdef _WIN32
        // A new folder of a name not taken yet: create_directory is false
        // for one that exists.
        const auto base = std::filesystem::temp_directory_path();
        for (unsigned n = 0; FPath.empty(); ++n) {
            if (n == 1000) throw std::runtime_error("no new temporary folder");
            const auto candidate =
                base / (prefix + std::to_string(::GetCurrentProcessId()) + "-" +
                        std::to_string(::GetTickCount64() % 1000000) + "-" + std::to_string(n));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) FPath = candidate.string();
        }
#else
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const {
        return FPath;
    }
    // With a trailing separator, as the program and log folders are kept.
    std::string Dir() const {
        return FPath + kSeparator;
    }
    std::string File(const std::string& name) const {
        return FPath + kSeparator + name;
    }

  private:
#ifdef _WIN32
    static constexpr const char* kSeparator = "\\";
#else
    static constexpr const char* kSeparator = "/";
#endif
    std::string FPath;
};

// Sets an environment variable for the lifetime of the object and puts back
// the earlier value (or its absence) at the end.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : FName(name) {
        if (const char* old = ::getenv(name)) FOld = old;
        Put(name, value.c_str());
    }
    ~ScopedEnv() { Put(FName.c_str(), FOld ? FOld->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Sets the variable, or removes it when value is null. (On Windows an
    // empty value removes it as well.)
    static void Put(const char* name, const char* value) {
#ifdef _WIN32
        ::_putenv_s(name, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
#endif
    }

    std::string FName;
    std::optional<std::string> FOld;
};

// Sets the process's time zone (TZ) for the lifetime of the object and puts
// the earlier one back. Linux takes zone names ("America/New_York"); the
// Windows C runtime takes only the short form ("EST5EDT"), so a test gives
// the zone in the form of its platform.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& zone) : FEnv(std::in_place, "TZ", zone) { Apply(); }
    ~ScopedTimeZone() {
        FEnv.reset();
        Apply();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    static void Apply() {
#ifdef _WIN32
        ::_tzset();
#else
        ::tzset();
#endif
    }

    std::optional<ScopedEnv> FEnv;
};

// The file's bytes as they are (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's bytes.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A TCP port on 127.0.0.1 that nothing listens on (bound once, then released).
inline int ClosedLocalPort() {
#ifdef _WIN32
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) throw std::runtime_error("socket failed");
    int len = sizeof(sockaddr_in);
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    socklen_t len = sizeof(sockaddr_in);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
    if (!bound) throw std::runtime_error("no free local port");
    return ntohs(addr.sin_port);
}

#ifndef _WIN32
// A TCP connection to APort on 127.0.0.1: the socket, which the caller
// closes. Throws when nothing accepts it.
inline int ConnectLocalPort(int APort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(APort));
    }
    return fd;
}
#endif

}  // namespace testsupport
