// The connector's diagnostic log: one plain-text file per day in the logs
// folder, written by one background writer. Every subsystem logs through the
// global procedures at the end of this header; callers never touch the disk.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Type tokens, nine characters each.
inline constexpr const char* LT_INFO = " INFO    ";
inline constexpr const char* LT_WARNING = " WARNING ";
inline constexpr const char* LT_ERROR = " ERROR   ";
inline constexpr const char* LT_DEBUG = " DEBUG   ";
inline constexpr const char* LT_ENTER = " >> ENTER";
inline constexpr const char* LT_EXIT = " << EXIT ";

// ExeDir: the program folder with a trailing separator (set at start from
// the executable's location; start-up may replace it). LogDir: the folder of
// the log files, "logs\" until StartLogging turns it into ExeDir + "logs/".
std::string GetExeDir();
void SetExeDir(const std::string& dir);
std::string GetLogDir();
void SetLogDir(const std::string& dir);
std::string GetTraceLogDir();
void SetTraceLogDir(const std::string& dir);

// Reads the "loglevel", "logmachine" and "tracelogdir" switches from the
// command line. Called once by main() before any logger exists.
void ReadLogSwitches(int argc, const char* const* argv);

// Global procedures acting on the one logger (no-ops without one).
void Log(int level, std::string_view msg, std::string_view type = LT_INFO,
         std::string_view area = {});
void LogInfo(int level, std::string_view msg, std::string_view area = {});
void LogEnter(int level, std::string_view area, std::string_view procId = {});
void LogExit(int level, std::string_view area, std::string_view procId = {});
void LogDebug(std::string_view msg, std::string_view method = {});
void LogError(std::string_view msg, std::string_view method = {});
void LogException(const std::exception& e, std::string_view method = {},
                  std::string_view procId = {});
void LogValue(int level, std::string_view name, std::string_view value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {});
void LogValue(int level, std::string_view name, int64_t value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {});
void LogValue(int level, std::string_view name, double value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {});
void LogValue(int level, std::string_view name, bool value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {});
// A list; nullptr stands for "no list" (NIL).
void LogValue(int level, std::string_view name, const std::vector<std::string>* value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {});

void StartLog(const std::string& moduleName, bool includeTime = false);
void EndLog();
void SetLogLevel(int value);
int GetLogLevel();
void SetLoggingEnabled(bool value);
// Full path of the file the next drain writes to (empty before the first).
std::string LogOutputPath();
// Blocks until every line queued so far has been written (tests, shutdown).
void FlushLogForTest();
