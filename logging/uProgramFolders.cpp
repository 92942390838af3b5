// The program, log and trace folders, each read and replaced under one lock.
#include "logging/uProgramFolders.h"

#include <mutex>

#include "platform/Process.h"

namespace {

struct Folders {
    std::mutex lock;
    std::string exeDir = platform::ExecutableDir();
    std::string logDir = "logs\\";
    std::string traceLogDir;
};

Folders& F() {
    static Folders folders;
    return folders;
}

}  // namespace

std::string GetExeDir() {
    std::lock_guard l(F().lock);
    return F().exeDir;
}
void SetExeDir(const std::string& dir) {
    std::lock_guard l(F().lock);
    F().exeDir = dir;
}
std::string GetLogDir() {
    std::lock_guard l(F().lock);
    return F().logDir;
}
void SetLogDir(const std::string& dir) {
    std::lock_guard l(F().lock);
    F().logDir = dir;
}
std::string GetTraceLogDir() {
    std::lock_guard l(F().lock);
    return F().traceLogDir;
}
void SetTraceLogDir(const std::string& dir) {
    std::lock_guard l(F().lock);
    F().traceLogDir = dir;
}
