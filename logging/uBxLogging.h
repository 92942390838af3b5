// The connector's diagnostic log: one plain-text file per day in the logs
// folder, written by one background writer. Every subsystem logs through the
// global procedures at the end of this header; callers never touch the disk.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
// The program and log folders (GetExeDir, SetLogDir, ...) come with the log.
#include "logging/uProgramFolders.h"

// Type tokens, nine characters each.
inline constexpr const char* LT_INFO = " INFO    ";
inline constexpr const char* LT_WARNING = " WARNING ";
inline constexpr const char* LT_ERROR = " ERROR   ";
inline constexpr const char* LT_DEBUG = " DEBUG   ";
inline constexpr const char* LT_ENTER = " >> ENTER";
inline constexpr const char* LT_EXIT = " << EXIT ";

// Fixed settings of the log: width of the area column, lines the queue holds
// before callers wait, lines written between two flushes (a flush follows the
// line that passes this count), files kept by the purge (which starts once
// more than LogKeepFiles + 2 have piled up).
inline constexpr int LogAreaWidth = 50;
inline constexpr int LogQueueLimit = 100000;
inline constexpr int LogFlushLimit = 100;
inline constexpr int LogKeepFiles = 30;

// Reads the "loglevel", "logmachine" and "tracelogdir" switches from the
// command line. Called once by main() before any logger exists.
void ReadLogSwitches(int argc, const char* const* argv);

// Work that runs each time the log purges its old files (about once a
// minute, on the writer's thread), for another folder whose old files go
// the same way; empty for none. Its failures are ignored.
void SetLogPurgeCompanion(std::function<void()> ACompanion);

// Receives every level-0 ERROR line a logger writes, its area and message,
// on the thread that logs it, once the line is queued; empty for none. The
// service hands these lines to the system's event log. The receiver must
// not log (a line it logs is not handed back to it) and must not raise.
void SetLogErrorSink(std::function<void(std::string_view AArea, std::string_view AMsg)> ASink);

// The output a logger writes to and its writer thread (uLogOutput.h,
// uLogThread.h).
class TLogOutput;
class TLogThread;

// A logger: filters by level, formats the line body and hands it to its
// writer. Nothing is written before StartLogging or after EndLogging. None of
// its operations raises to the caller.
class TBxLogger {
  public:
    explicit TBxLogger(std::string moduleName, bool includeTime = false);
    virtual ~TBxLogger();
    TBxLogger(const TBxLogger&) = delete;
    TBxLogger& operator=(const TBxLogger&) = delete;

    // Creates the log folder, the output and the writer and writes the
    // header; does nothing when already started.
    void StartLogging();
    // Writes what is still queued, stops the writer and closes the output.
    void EndLogging();

    void log(int level, std::string_view msg, std::string_view type, std::string_view area);
    void logenter(int level, std::string_view area, std::string_view procId = {});
    void logexit(int level, std::string_view area, std::string_view procId = {});
    // The value name padded with "." to `dots` characters, then the value.
    void logvalue(int level, std::string_view name, std::string_view value, int dots,
                  std::string_view type = LT_INFO, std::string_view area = {});
    void logvalue(int level, std::string_view name, const char* value, int dots,
                  std::string_view type = LT_INFO, std::string_view area = {}) {
        logvalue(level, name, std::string_view(value ? value : ""), dots, type, area);
    }
    void logvalue(int level, std::string_view name, int64_t value, int dots,
                  std::string_view type = LT_INFO, std::string_view area = {});
    template <std::integral T>
    requires(!std::same_as<T, bool> &&
             !std::same_as<T, int64_t>) void logvalue(int level, std::string_view name, T value,
                                                      int dots, std::string_view type = LT_INFO,
                                                      std::string_view area = {}) {
        logvalue(level, name, static_cast<int64_t>(value), dots, type, area);
    }
    void logvalue(int level, std::string_view name, double value, int dots,
                  std::string_view type = LT_INFO, std::string_view area = {});
    void logvalue(int level, std::string_view name, bool value, int dots,
                  std::string_view type = LT_INFO, std::string_view area = {});
    // A list: "NIL" for nullptr, "[empty]" for an empty list, otherwise one
    // line per item: `dots` blanks, "[i] " and the item.
    void logvalue(int level, std::string_view name, const std::vector<std::string>* value, int dots,
                  std::string_view type = LT_INFO, std::string_view area = {});
    void dbg(std::string_view msg, std::string_view method = {});
    void info(int level, std::string_view msg, std::string_view area = {});
    void warn(int level, std::string_view msg, std::string_view area = {});
    void err(std::string_view msg, std::string_view method = {});
    // Level 0 ERROR line: ["[procId] "]ClassName[" in " method ": " message],
    // the message's control characters escaped (core/Quote.h).
    void exc(const std::exception& e, std::string_view method = {}, std::string_view procId = {});
    // Runs the purge at once on the caller's thread when a writer exists.
    void PurgeLogFiles();

    const std::string& ModuleName() const { return FModuleName; }
    bool IncludeTime() const { return FIncludeTime; }
    core::TDateTime StartTime() const { return FStartTime; }
    int LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
    void SetLogLevel(int value) { FLogLevel.store(value, std::memory_order_relaxed); }
    bool LoggingEnabled() const { return FLoggingEnabled.load(std::memory_order_relaxed); }
    void SetLoggingEnabled(bool value) { FLoggingEnabled.store(value, std::memory_order_relaxed); }
    bool LoggingStarted() const;
    int QueueLimit() const { return FQueueLimit; }
    void SetQueueLimit(int value);
    int FlushLimit() const { return FFlushLimit; }
    void SetFlushLimit(int value);
    int64_t QueueSize() const;
    std::string OutputPath() const;
    std::string LastError() const;
    uint64_t DroppedLines() const;
    void SetWriteRetryLimit(int attempts);
    // Blocks until every line logged so far is on disk (or dropped).
    void Flush();

  private:
    const std::string FModuleName;
    const bool FIncludeTime;
    // Guards FLogThread and FLogOutput: shared by callers of log, exclusive
    // for StartLogging and EndLogging.
    mutable std::shared_mutex FStateCS;
    std::unique_ptr<TLogOutput> FLogOutput;
    std::unique_ptr<TLogThread> FLogThread;
    std::atomic<int> FLogLevel;
    std::atomic<bool> FLoggingEnabled;
    core::TDateTime FStartTime = 0;
    int FQueueLimit;
    int FFlushLimit;
    int FRetryLimit = 10;
};

// Global procedures acting on the one logger (no-ops without one). None of
// them raises.
void Log(int level, std::string_view msg, std::string_view type = LT_INFO,
         std::string_view area = {}) noexcept;
void LogInfo(int level, std::string_view msg, std::string_view area = {}) noexcept;
void LogEnter(int level, std::string_view area, std::string_view procId = {}) noexcept;
void LogExit(int level, std::string_view area, std::string_view procId = {}) noexcept;
void LogDebug(std::string_view msg, std::string_view method = {}) noexcept;
void LogError(std::string_view msg, std::string_view method = {}) noexcept;
void LogException(const std::exception& e, std::string_view method = {},
                  std::string_view procId = {}) noexcept;
void LogValue(int level, std::string_view name, std::string_view value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {}) noexcept;
inline void LogValue(int level, std::string_view name, const char* value, int dots,
                     std::string_view type = LT_INFO, std::string_view area = {}) noexcept {
    LogValue(level, name, std::string_view(value ? value : ""), dots, type, area);
}
void LogValue(int level, std::string_view name, int64_t value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {}) noexcept;
template <std::integral T>
requires(!std::same_as<T, bool> &&
         !std::same_as<T, int64_t>) inline void LogValue(int level, std::string_view name, T value,
                                                         int dots, std::string_view type = LT_INFO,
                                                         std::string_view area = {}) noexcept {
    LogValue(level, name, static_cast<int64_t>(value), dots, type, area);
}
void LogValue(int level, std::string_view name, double value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {}) noexcept;
void LogValue(int level, std::string_view name, bool value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {}) noexcept;
// A list; nullptr stands for "no list" (NIL).
void LogValue(int level, std::string_view name, const std::vector<std::string>* value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {}) noexcept;

void StartLog(const std::string& moduleName, bool includeTime = false) noexcept;
void EndLog() noexcept;
void SetLogLevel(int value);
int GetLogLevel();
void SetLoggingEnabled(bool value);
// Full path of the file the next drain writes to (empty before the first).
std::string LogOutputPath();
// Blocks until every line queued so far has been written (tests, shutdown).
void FlushLogForTest();
