// The running program and its machine on Linux: /proc/self/exe, uname and
// gethostname.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/PathStyle.h"
#include "platform/Process.h"

namespace platform {

std::string ExecutablePath() {
    char buf[4096];
    // readlink does not add a terminator, so the returned length n bounds the string; one byte is
    // held back from the buffer. A failure (-1) or an empty link gives "".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// Everything up to and including the last separator: "/usr/bin/app" gives "/usr/bin/". A path with
// no separator, the empty path included, gives "./".
std::string ExecutableDir() {
    const std::string p = ExecutablePath();
    const size_t pos = p.rfind(core::PathSeparator);
    if (pos == std::string::npos) return "./";
    return p.substr(0, pos + 1);
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string HostName() {
    char buf[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when the
    // system cuts it to fit.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// Kernel name, major and minor version and the third number of the release
// as the build.
std::string OsDescription() {
    struct utsname u {};
    if (::uname(&u) != 0) return "Unknown";
    int major = 0, minor = 0, build = 0;
    // n counts the numbers read from the release: "5.15.0-91-generic" gives 3 and "Linux 5.15
    // (Build 0)", "6.1" gives 2 and "Linux 6.1".
    const int n = std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
    char buf[512];
    if (n >= 3)
        std::snprintf(buf, sizeof buf, "%s %d.%d (Build %d)", u.sysname, major, minor, build);
    else if (n == 2)
        std::snprintf(buf, sizeof buf, "%s %d.%d", u.sysname, major, minor);
    else
        std::snprintf(buf, sizeof buf, "%s", u.sysname);
    return buf;
}

std::string SystemErrorText(unsigned long code) {
    // The code is narrowed to int for strerror.
    return std::strerror(static_cast<int>(code));
}

}  // namespace platform
