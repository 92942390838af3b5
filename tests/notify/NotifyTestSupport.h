// Test helpers of the notifier, scheduler and status endpoint tests: the
// logger started once in a temporary program folder and read back since a
// mark. The shared fixtures (temporary folder, closed local port, support
// stand-in) come with it.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "tests/support/SupportStandIn.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

namespace fs = std::filesystem;

// Starts the logger once for the test program in a temporary program folder
// and reads back what was written since a mark.
class LogCapture {
  public:
    static LogCapture& Instance() {
        static LogCapture capture;
        return capture;
    }
    const std::string& ExeDir() const { return FDir.Path(); }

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
        SetExeDir(core::IncludeTrailingSeparator(FDir.Path()));
        SetLogDir(core::IncludeTrailingSeparator(FDir.Path() + "/logs"));
        fs::create_directories(FDir.Path() + "/logs");
        StartLog("NotifyTests");
        SetLogLevel(9);
    }
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(FDir.Path()))
            if (e.is_regular_file() && e.path().extension() == ".log")
                files.push_back(e.path().string());
        return files;
    }
    TempDir FDir{"orlune-notify-"};
    std::map<std::string, uintmax_t> FMarks;
};

}  // namespace testsupport
