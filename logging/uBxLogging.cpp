// Interim synchronous writer; the asynchronous writer replaces it.
#include "logging/uBxLogging.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "core/Text.h"

namespace {
std::mutex gMutex;
std::string gExeDir = core::ExecutableDir();
std::string gLogDir = "logs\\";
std::string gTraceDir;
std::string gModule;
bool gStarted = false;
int gLevel = 1;
bool gEnabled = true;

void Write(int level, std::string_view msg, std::string_view type, std::string_view area) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gStarted || level > gLevel) return;
    std::string a(area.substr(0, 50));
    a.resize(50, ' ');
    const std::string path =
        core::PathJoin(gLogDir, gModule + "_" + core::FormatDateTime("yyyymmdd", core::Now()) + ".log");
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    const std::string line = core::FormatLogStamp(core::Now()) + " | " + std::string(type) + "|" +
                             a + "| " + std::string(msg) + "\r\n";
    const std::string bytes = core::Utf8ToCp1252(line);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
}  // namespace

std::string GetExeDir() { std::lock_guard<std::mutex> l(gMutex); return gExeDir; }
void SetExeDir(const std::string& d) { std::lock_guard<std::mutex> l(gMutex); gExeDir = d; }
std::string GetLogDir() { std::lock_guard<std::mutex> l(gMutex); return gLogDir; }
void SetLogDir(const std::string& d) { std::lock_guard<std::mutex> l(gMutex); gLogDir = d; }
std::string GetTraceLogDir() { std::lock_guard<std::mutex> l(gMutex); return gTraceDir; }
void SetTraceLogDir(const std::string& d) { std::lock_guard<std::mutex> l(gMutex); gTraceDir = d; }
void ReadLogSwitches(int, const char* const*) {}

void Log(int level, std::string_view msg, std::string_view type, std::string_view area) {
    Write(level, msg, type, area);
}
void LogInfo(int level, std::string_view msg, std::string_view area) { Write(level, msg, LT_INFO, area); }
void LogEnter(int level, std::string_view area, std::string_view procId) {
    Write(level, procId.empty() ? std::string("BEGIN") : "[" + std::string(procId) + "] BEGIN", LT_ENTER, area);
}
void LogExit(int level, std::string_view area, std::string_view procId) {
    Write(level, procId.empty() ? std::string("END") : "[" + std::string(procId) + "] END", LT_EXIT, area);
}
void LogDebug(std::string_view msg, std::string_view method) {
    if (gEnabled) Write(9, msg, LT_DEBUG, method);
}
void LogError(std::string_view msg, std::string_view method) { Write(0, msg, LT_ERROR, method); }
void LogException(const std::exception& e, std::string_view method, std::string_view procId) {
    std::string m = core::ExceptionClassName(e);
    if (!procId.empty()) m = "[" + std::string(procId) + "] " + m;
    if (!method.empty()) m += " in " + std::string(method) + ": " + e.what();
    Write(0, m, LT_ERROR, "");
}
void LogValue(int level, std::string_view name, std::string_view value, int dots, std::string_view type,
              std::string_view area) {
    std::string m(name);
    while (static_cast<int>(m.size()) < dots) m += '.';
    Write(level, m + std::string(value), type, area);
}
void LogValue(int level, std::string_view name, int64_t value, int dots, std::string_view type,
              std::string_view area) {
    LogValue(level, name, std::to_string(value), dots, type, area);
}
void LogValue(int level, std::string_view name, double value, int dots, std::string_view type,
              std::string_view area) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    LogValue(level, name, std::string_view(buf), dots, type, area);
}
void LogValue(int level, std::string_view name, bool value, int dots, std::string_view type,
              std::string_view area) {
    LogValue(level, name, std::string_view(value ? "True" : "False"), dots, type, area);
}
void LogValue(int level, std::string_view name, const std::vector<std::string>* value, int dots,
              std::string_view type, std::string_view area) {
    if (!value) return LogValue(level, name, std::string_view("NIL"), dots, type, area);
    if (value->empty()) return LogValue(level, name, std::string_view("[empty]"), dots, type, area);
    for (size_t i = 0; i < value->size(); ++i)
        Write(level, std::string(dots, ' ') + "[" + std::to_string(i) + "] " + (*value)[i], type, area);
}
void StartLog(const std::string& moduleName, bool) {
    {
        std::lock_guard<std::mutex> l(gMutex);
        if (gStarted) return;
        if (gLogDir == "logs\\") gLogDir = gExeDir + "logs/";
        ::mkdir(core::NativePath(gLogDir).c_str(), 0755);
        gModule = moduleName;
        gStarted = true;
    }
    Write(0, "", LT_INFO, "");
}
void EndLog() { std::lock_guard<std::mutex> l(gMutex); gStarted = false; }
void SetLogLevel(int value) { gLevel = value; }
int GetLogLevel() { return gStarted ? gLevel : -1; }
void SetLoggingEnabled(bool value) { gEnabled = value; }
std::string LogOutputPath() { return std::string(); }
void FlushLogForTest() {}
