// The connector's diagnostic log: one plain-text file per day in the logs
// folder, written by one background writer. Every subsystem logs through the
// global procedures at the end of this header; callers never touch the disk.
#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/DateTime.h"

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

// One queued line body: the type token, "|", the area column, "| " and the
// message. The writer adds the time stamp when it writes the line.
struct TLogQueueEntry {
    std::string Msg;
};

// The medium the writer appends lines to. Open, close, flush and write are
// serialised by the output's own lock; the file name is recomputed at every
// open, so the first open after midnight starts the new day's file.
class TLogOutput {
  public:
    TLogOutput(std::string moduleName, bool includeTime);
    virtual ~TLogOutput() = default;
    TLogOutput(const TLogOutput&) = delete;
    TLogOutput& operator=(const TLogOutput&) = delete;

    // Computes the file name and opens the file when closed; raises
    // core::EInOutError when it cannot be opened.
    void OpenLog();
    // Closes the file when open; raises core::EInOutError on failure.
    void CloseLog();
    // Close and reopen (the new day's file after midnight).
    void FlushLog();
    // Writes msg and CR LF when open. Never raises: a failure is kept and
    // reported by TakeIoError.
    void WriteMsg(std::string_view msg);
    // Writes text made of whole lines (already ended by CR LF) when open and
    // returns how many bytes reached the file. Never raises.
    size_t WriteText(std::string_view text);
    // Reads and clears the failure state left by WriteMsg / WriteText.
    bool TakeIoError();

    const std::string& ModuleName() const { return FModuleName; }
    bool IncludeTime() const { return FIncludeTime; }
    // Full path of the current file; empty before the first open.
    std::string Filename() const;
    bool IsOpen() const;

  protected:
    virtual void DoCloseLog() = 0;
    virtual void DoOpenLog() = 0;
    // Writes bytes to the open medium; returns how many were written.
    virtual size_t DoWrite(std::string_view bytes) = 0;
    // Sets FFilename from LogDir, the module name and the file's date.
    void MakeFilename();

    const std::string FModuleName;
    const bool FIncludeTime;
    core::TDateTime FStartTime;
    std::string FFilename;
    bool FOpen = false;
    bool FIoError = false;
    mutable std::mutex FCS;
};

// The file output: appends to the day's file, creating it when missing.
class THandleLogOutput : public TLogOutput {
  public:
    using TLogOutput::TLogOutput;
    ~THandleLogOutput() override;

  protected:
    void DoCloseLog() override;
    void DoOpenLog() override;
    size_t DoWrite(std::string_view bytes) override;

  private:
    std::FILE* ofd = nullptr;
};

// The writer: one thread that takes queued lines, stamps them with the time
// of writing and appends them to the output in drains (one open, all queued
// lines with a close and reopen after every LogFlushLimit + 1 lines, one
// close). About once a minute, after a drain, it purges old files.
class TLogThread {
  public:
    TLogThread(TLogOutput& output, int queueLimit, int flushLimit);
    // Stops and joins the writer; lines still queued are written first.
    ~TLogThread();
    TLogThread(const TLogThread&) = delete;
    TLogThread& operator=(const TLogThread&) = delete;

    // Appends a line body; waits in 10 ms steps while the queue is full.
    void Enqueue(std::string msg);
    // Asks the writer to stop, wakes it and waits until it has written (or,
    // when the file keeps failing, dropped) every line queued before.
    void Stop();
    bool StopRequested() const { return FStopRequested.load(std::memory_order_acquire); }
    // Blocks until every line queued before the call is written or dropped
    // and the purge check that follows its drain has run.
    void WaitIdle();
    // Deletes the oldest files of the module so that LogKeepFiles remain,
    // once more than LogKeepFiles + 2 exist. Safe from any thread.
    void PurgeOldFiles();

    int QueueLimit() const { return FQueueLimit.load(std::memory_order_relaxed); }
    void SetQueueLimit(int value) { FQueueLimit.store(value, std::memory_order_relaxed); }
    int FlushLimit() const { return FFlushLimit.load(std::memory_order_relaxed); }
    void SetFlushLimit(int value) { FFlushLimit.store(value, std::memory_order_relaxed); }
    // Lines queued and not yet written.
    int64_t QueueSize() const { return FQueueSize.load(std::memory_order_relaxed); }
    std::string LastError() const;
    // Lines given up after the file kept failing (see WriteRetryLimit).
    uint64_t DroppedLines() const { return FDroppedTotal.load(std::memory_order_relaxed); }
    // Consecutive failed attempts (open or write) after which the lines the
    // writer holds are dropped; the pause between attempts doubles from
    // 10 ms up to one second. Default 10 (about 3.5 seconds in all).
    int WriteRetryLimit() const { return FRetryLimit.load(std::memory_order_relaxed); }
    void SetWriteRetryLimit(int value) { FRetryLimit.store(value, std::memory_order_relaxed); }

  private:
    void Execute();
    void Drain(std::vector<std::string>& batch, size_t& next);
    void Drop(const std::vector<std::string>& batch, size_t& next);
    bool WriteBatch(std::vector<std::string>& batch, size_t& next);
    const std::string& Stamp();

    TLogOutput& FLogOutput;
    std::atomic<int> FQueueLimit;
    std::atomic<int> FFlushLimit;
    std::atomic<int> FRetryLimit{10};
    std::atomic<int64_t> FQueueSize{0};
    std::atomic<uint64_t> FDroppedTotal{0};
    std::atomic<bool> FStopRequested{false};

    mutable std::mutex FCS;  // guards the fields below up to FLastError
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::vector<std::string> FPending;
    uint64_t FEnqueuedSeq = 0;
    uint64_t FCompletedSeq = 0;
    bool FSleeping = false;
    bool FStop = false;
    bool FExited = false;
    std::string FLastError;

    std::mutex FPurgeCS;
    core::TDateTime FLastPurge = 0;

    // Writer-thread state.
    uint64_t FUnreportedDrops = 0;
    core::TDateTime FStampTime = -1;
    std::string FStampText;
    std::string FChunk;
    std::vector<size_t> FChunkEnds;

    std::thread FThread;
};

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
    // Level 0 ERROR line: ["[procId] "]ClassName[" in " method ": " message].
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

// The registry of live loggers; a logger adds itself when created and
// removes itself when ended or destroyed. Loggers still listed when the
// program ends are ended then, last first.
class TLoggerList {
  public:
    void Add(TBxLogger* logger);
    void Remove(TBxLogger* logger);
    bool Contains(const TBxLogger* logger) const;
    size_t Count() const;
    std::vector<TBxLogger*> Snapshot() const;

  private:
    mutable std::mutex FLock;
    std::vector<TBxLogger*> FItems;
};
TLoggerList& LoggerList();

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
inline void LogValue(int level, std::string_view name, const char* value, int dots,
                     std::string_view type = LT_INFO, std::string_view area = {}) {
    LogValue(level, name, std::string_view(value ? value : ""), dots, type, area);
}
void LogValue(int level, std::string_view name, int64_t value, int dots,
              std::string_view type = LT_INFO, std::string_view area = {});
template <std::integral T>
requires(!std::same_as<T, bool> &&
         !std::same_as<T, int64_t>) inline void LogValue(int level, std::string_view name, T value,
                                                         int dots, std::string_view type = LT_INFO,
                                                         std::string_view area = {}) {
    LogValue(level, name, static_cast<int64_t>(value), dots, type, area);
}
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
