// The program, log and trace folders, each read and replaced under one lock.
#include "logging/uProgramFolders.h"

#include <mutex>

#include "core/Text.h"
#include "logging/uLogOutput.h"
#include "platform/FileReplace.h"
#include "platform/Process.h"

namespace {

// Each folder is read and replaced only under this lock; the executable's folder is filled in when
// F() first runs.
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

// Get and Set take a member pointer so that all three folders share one lock and one pair of
// helpers; Get returns a copy, never a reference into the shared struct.
std::string Get(std::string Folders::*folder) {
    std::lock_guard l(F().lock);
    return F().*folder;
}

void Set(std::string Folders::*folder, const std::string& dir) {
    std::lock_guard l(F().lock);
    F().*folder = dir;
}

}  // namespace

std::string GetExeDir() {
    return Get(&Folders::exeDir);
}
void SetExeDir(const std::string& dir) {
    Set(&Folders::exeDir, dir);
}
std::string GetLogDir() {
    return Get(&Folders::logDir);
}
void SetLogDir(const std::string& dir) {
    Set(&Folders::logDir, dir);
}
std::string GetTraceLogDir() {
    return Get(&Folders::traceLogDir);
}
void SetTraceLogDir(const std::string& dir) {
    Set(&Folders::traceLogDir, dir);
}

// A folder this creates gets LogFolderMode (owner and group only); the result of CreateFolders is
// passed back unchanged.
bool CreateLogFolder(const std::string& dir) {
    return platform::CreateFolders(core::NativePath(dir), LogFolderMode);
}
