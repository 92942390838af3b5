// Whether the log folder could take the log file at the last start of
// logging, and the folders already said so on standard error.
#include "logging/uLogFolder.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>

#include "core/Quote.h"
#include "logging/uLogOutput.h"

namespace {

struct FolderChecks {
    std::mutex lock;
    std::string problem;
    std::set<std::string> reported;
};

FolderChecks& C() {
    static FolderChecks checks;
    return checks;
}

}  // namespace

void CheckLogFolder(TLogOutput& output, const std::string& moduleName, const std::string& logDir) {
    std::string problem;
    try {
        output.OpenLog();
        output.CloseLog();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    bool first = false;
    {
        std::lock_guard l(C().lock);
        C().problem = problem;
        if (!problem.empty()) first = C().reported.insert(logDir).second;
    }
    if (first) {
        const std::string line = moduleName + ": the log folder " + core::EscapeControls(logDir) +
                                 " cannot be used, nothing is logged: " + problem + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

std::string LogFolderProblem() {
    std::lock_guard l(C().lock);
    return C().problem;
}
