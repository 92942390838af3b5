// The asynchronous file logger: callers format and enqueue, one writer thread
// per logger owns the file.
#include "logging/uBxLogging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "core/Errors.h"
#include "core/Text.h"
#include "logging/uLogFolder.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// Module settings that change at run time. The level mirror lets a filtered
// call of the global procedures return after one load: it holds the global
// logger's level, or -1 while there is none.
constinit std::atomic<int> gDefaultLogLevel{1};
constinit std::atomic<bool> gDefaultLoggingEnabled{true};
constinit std::atomic<int> gGlobalLevel{-1};

struct ModuleState {
    std::mutex dirLock;
    std::string exeDir = platform::ExecutableDir();
    std::string logDir = "logs\\";
    std::string traceLogDir;
    // Why the log folder could not take the log file at the last start of
    // logging, and the folders already said so on standard error (dirLock).
    std::string folderProblem;
    std::set<std::string> reportedLogDirs;

    TLoggerList loggers;

    // The global logger; shared by callers of the global procedures,
    // exclusive while StartLog creates it and EndLog takes it away.
    std::shared_mutex loggerLock;
    std::unique_ptr<TBxLogger> logger;

    // When the program ends: end the global logger, then every logger still
    // listed, last first, each under its own catch-all.
    ~ModuleState() {
        std::unique_ptr<TBxLogger> global;
        {
            std::unique_lock lock(loggerLock);
            global = std::move(logger);
            gGlobalLevel.store(-1);
        }
        try {
            global.reset();
        } catch (...) {
        }
        const auto remaining = loggers.Snapshot();
        for (auto it = remaining.rbegin(); it != remaining.rend(); ++it) {
            try {
                (*it)->EndLogging();
            } catch (...) {
            }
        }
    }
};

ModuleState& M() {
    static ModuleState state;
    return state;
}

constexpr int kMaxPauseMs = 1000;
constexpr int kFirstPauseMs = 10;
constexpr const char* kLineEnd = "\r\n";

// Appends the area cut or padded to LogAreaWidth characters (code points, so
// that a cut never splits a character and the message column stays put).
void AppendArea(std::string& out, std::string_view area) {
    int count = 0;
    size_t i = 0;
    for (; i < area.size(); ++i) {
        if ((static_cast<unsigned char>(area[i]) & 0xC0) != 0x80) {
            if (count == LogAreaWidth) break;
            ++count;
        }
    }
    out.append(area.data(), i);
    out.append(static_cast<size_t>(LogAreaWidth - count), ' ');
}

std::string FormatDouble(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    // A value that rounds to zero shows no sign.
    if (std::strcmp(buf, "-0.000000") == 0) return "0.000000";
    return buf;
}

std::string ProcPrefix(std::string_view procId, std::string_view text) {
    std::string m;
    if (!procId.empty()) {
        m.reserve(procId.size() + 3 + text.size());
        m += '[';
        m += procId;
        m += "] ";
    }
    m += text;
    return m;
}

void WriteTraceFile(const std::string& traceDir, const std::string& logDir) {
    const std::string path = core::NativePath(core::PathJoin(traceDir, "brasklogger.log"));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const std::string line = core::Utf8ToCp1252("LogDir = \"" + logDir + "\"") + kLineEnd;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

// The value of switch `name` on the command line, when present and not blank.
std::optional<std::string> FindSwitch(int argc, const char* const* argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const std::string_view arg(argv[i]);
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
        const size_t sep = arg.find_first_of(":=", 1);
        if (sep == std::string_view::npos || sep + 1 >= arg.size()) continue;
        if (!core::SameText(arg.substr(1, sep - 1), name)) continue;
        const std::string value = core::Trim(arg.substr(sep + 1));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module settings

std::string GetExeDir() {
    std::lock_guard l(M().dirLock);
    return M().exeDir;
}
void SetExeDir(const std::string& dir) {
    std::lock_guard l(M().dirLock);
    M().exeDir = dir;
}
std::string GetLogDir() {
    std::lock_guard l(M().dirLock);
    return M().logDir;
}
void SetLogDir(const std::string& dir) {
    std::lock_guard l(M().dirLock);
    M().logDir = dir;
}
std::string GetTraceLogDir() {
    std::lock_guard l(M().dirLock);
    return M().traceLogDir;
}
void SetTraceLogDir(const std::string& dir) {
    std::lock_guard l(M().dirLock);
    M().traceLogDir = dir;
}

void ReadLogSwitches(int argc, const char* const* argv) {
    if (auto v = FindSwitch(argc, argv, "loglevel")) {
        // A number beyond the range of a level is no integer either.
        const auto parsed = core::ParseInt(*v);
        const bool valid = parsed && *parsed >= std::numeric_limits<int>::min() &&
                           *parsed <= std::numeric_limits<int>::max();
        const int level = valid ? static_cast<int>(*parsed) : GetLogLevel();
        SetLogLevel(level);
        SetLoggingEnabled(level != 0);
    }
    if (auto v = FindSwitch(argc, argv, "logmachine")) {
        const char c = (*v)[0];
        if (c == '1' || c == 'T' || c == 'Y') SetLoggingEnabled(true);
    }
    if (auto v = FindSwitch(argc, argv, "tracelogdir")) SetTraceLogDir(*v);
}

// ---------------------------------------------------------------------------
// TLogOutput

TLogOutput::TLogOutput(std::string moduleName, bool includeTime)
    : FModuleName(std::move(moduleName)), FIncludeTime(includeTime), FStartTime(core::Now()) {}

void TLogOutput::MakeFilename() {
    const core::TDateTime now = core::Now();
    if (core::DateOf(FStartTime) != core::DateOf(now)) FStartTime = now;
    const char* pattern = FIncludeTime ? "yyyymmdd_hhnnsszzz" : "yyyymmdd";
    FFilename = core::PathJoin(
        GetLogDir(), FModuleName + "_" + core::FormatDateTime(pattern, FStartTime) + ".log");
}

void TLogOutput::OpenLog() {
    std::lock_guard l(FCS);
    DoOpenLog();
}

void TLogOutput::CloseLog() {
    std::lock_guard l(FCS);
    DoCloseLog();
}

void TLogOutput::FlushLog() {
    std::lock_guard l(FCS);
    DoCloseLog();
    DoOpenLog();
}

void TLogOutput::WriteMsg(std::string_view msg) {
    std::string line;
    line.reserve(msg.size() + 2);
    line += msg;
    line += kLineEnd;
    WriteText(line);
}

size_t TLogOutput::WriteText(std::string_view text) {
    std::lock_guard l(FCS);
    if (!FOpen) return 0;
    const size_t written = DoWrite(text);
    if (written != text.size()) FIoError = true;
    return written;
}

bool TLogOutput::TakeIoError() {
    std::lock_guard l(FCS);
    const bool e = FIoError;
    FIoError = false;
    return e;
}

std::string TLogOutput::Filename() const {
    std::lock_guard l(FCS);
    return FFilename;
}

bool TLogOutput::IsOpen() const {
    std::lock_guard l(FCS);
    return FOpen;
}

// ---------------------------------------------------------------------------
// THandleLogOutput

THandleLogOutput::~THandleLogOutput() {
    if (ofd) std::fclose(ofd);
}

void THandleLogOutput::DoOpenLog() {
    if (FOpen) return;
    MakeFilename();
    // Unbuffered: the writer hands over whole batches, and every byte count
    // it gets back is what reached the file.
    std::FILE* f = std::fopen(core::NativePath(FFilename).c_str(), "ab");
    if (!f) {
        const int e = errno;
        throw core::EInOutError("Cannot open log file \"" + FFilename + "\": " + std::strerror(e));
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    ofd = f;
    FOpen = true;
}

void THandleLogOutput::DoCloseLog() {
    if (!FOpen) return;
    std::FILE* f = ofd;
    ofd = nullptr;
    FOpen = false;
    if (std::fclose(f) != 0) {
        const int e = errno;
        throw core::EInOutError("Cannot close log file \"" + FFilename + "\": " + std::strerror(e));
    }
}

size_t THandleLogOutput::DoWrite(std::string_view bytes) {
    if (!ofd || bytes.empty()) return 0;
    const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), ofd);
    if (n != bytes.size()) std::clearerr(ofd);
    return n;
}

// ---------------------------------------------------------------------------
// TLogThread

TLogThread::TLogThread(TLogOutput& output, int queueLimit, int flushLimit)
    : FLogOutput(output), FQueueLimit(queueLimit), FFlushLimit(flushLimit) {
    FThread = std::thread([this] { Execute(); });
}

TLogThread::~TLogThread() {
    Stop();
}

void TLogThread::Enqueue(std::string msg) {
    // Back off while the queue is full; the writer frees room as it writes,
    // or drops what it holds when the file keeps failing.
    while (FQueueSize.load(std::memory_order_relaxed) >=
           FQueueLimit.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::yield();
    }
    bool wake;
    {
        std::lock_guard l(FCS);
        FPending.push_back(std::move(msg));
        ++FEnqueuedSeq;
        FQueueSize.fetch_add(1, std::memory_order_relaxed);
        wake = FSleeping;
    }
    if (wake) FWake.notify_one();
}

void TLogThread::Stop() {
    {
        std::lock_guard l(FCS);
        FStop = true;
        FStopRequested.store(true, std::memory_order_release);
    }
    FWake.notify_all();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TLogThread::WaitIdle() {
    std::unique_lock l(FCS);
    const uint64_t target = FEnqueuedSeq;
    FIdle.wait(l, [&] { return FCompletedSeq >= target || FExited; });
}

std::string TLogThread::LastError() const {
    std::lock_guard l(FCS);
    return FLastError;
}

void TLogThread::Execute() {
    std::vector<std::string> batch;
    for (;;) {
        uint64_t taken;
        {
            std::unique_lock l(FCS);
            FSleeping = true;
            FWake.wait(l, [&] { return !FPending.empty() || FStop; });
            FSleeping = false;
            if (FPending.empty()) break;  // asked to stop, nothing left
            batch.swap(FPending);
            taken = FEnqueuedSeq;
        }
        size_t next = 0;
        try {
            Drain(batch, next);
        } catch (const std::exception& e) {
            std::lock_guard l(FCS);
            FLastError = core::ExceptionClassName(e) + ": " + e.what();
        }
        // Lines an unexpected failure left behind count as dropped, so that
        // the queue size never drifts upwards and callers never wait for ever.
        if (next < batch.size()) Drop(batch, next);
        batch.clear();
        try {
            bool due;
            {
                std::lock_guard l(FPurgeCS);
                due = core::Now() - FLastPurge > core::OneMinute;
            }
            if (due) PurgeOldFiles();
        } catch (const std::exception& e) {
            std::lock_guard l(FCS);
            FLastError = core::ExceptionClassName(e) + ": " + e.what();
        }
        {
            std::lock_guard l(FCS);
            FCompletedSeq = taken;
        }
        FIdle.notify_all();
    }
    {
        std::lock_guard l(FCS);
        FExited = true;
        FCompletedSeq = FEnqueuedSeq;
    }
    FIdle.notify_all();
}

// Writes the whole batch. A failed open or write closes the file and tries
// again after a pause that doubles up to one second; after WriteRetryLimit
// failures in a row (or one failure once a stop is requested) the lines still
// held are dropped and counted, and the next successful drain says so first.
void TLogThread::Drain(std::vector<std::string>& batch, size_t& next) {
    int failures = 0;
    int pauseMs = kFirstPauseMs;
    while (next < batch.size()) {
        if (WriteBatch(batch, next)) return;
        try {
            FLogOutput.CloseLog();
        } catch (...) {
        }
        ++failures;
        if (failures >= FRetryLimit.load(std::memory_order_relaxed) || StopRequested()) {
            Drop(batch, next);
            return;
        }
        std::unique_lock l(FCS);
        FWake.wait_for(l, std::chrono::milliseconds(pauseMs), [&] { return FStop; });
        pauseMs = std::min(pauseMs * 2, kMaxPauseMs);
    }
}

void TLogThread::Drop(const std::vector<std::string>& batch, size_t& next) {
    const size_t dropped = batch.size() - next;
    next = batch.size();
    FQueueSize.fetch_sub(static_cast<int64_t>(dropped), std::memory_order_relaxed);
    FDroppedTotal.fetch_add(dropped, std::memory_order_relaxed);
    FUnreportedDrops += dropped;
}

const std::string& TLogThread::Stamp() {
    const core::TDateTime now = core::Now();
    if (now != FStampTime) {
        FStampTime = now;
        FStampText = core::FormatLogStamp(now);
    }
    return FStampText;
}

// One attempt: open, write the lines from `next` on with a close and reopen
// after every FlushLimit + 1 lines, close. Advances `next` past every line
// that reached the file. False when the open or a write failed.
bool TLogThread::WriteBatch(std::vector<std::string>& batch, size_t& next) {
    try {
        FLogOutput.OpenLog();
        FLogOutput.TakeIoError();
        if (FUnreportedDrops > 0) {
            std::string notice = std::string(LT_WARNING) + "|";
            AppendArea(notice, "Logger");
            notice += "| " + std::to_string(FUnreportedDrops) +
                      " log lines were dropped after repeated write failures";
            FChunk = Stamp() + " | " + notice + kLineEnd;
            if (FLogOutput.WriteText(FChunk) != FChunk.size()) return false;
            FUnreportedDrops = 0;
        }
        const size_t flushEvery = static_cast<size_t>(std::max(FFlushLimit.load(), 0)) + 1;
        while (next < batch.size()) {
            const size_t count = std::min(flushEvery, batch.size() - next);
            FChunk.clear();
            FChunkEnds.clear();
            for (size_t i = next; i < next + count; ++i) {
                FChunk += Stamp();
                FChunk += " | ";
                FChunk += core::Utf8ToCp1252(batch[i]);
                FChunk += kLineEnd;
                FChunkEnds.push_back(FChunk.size());
            }
            const size_t written = FLogOutput.WriteText(FChunk);
            const size_t done = static_cast<size_t>(
                std::upper_bound(FChunkEnds.begin(), FChunkEnds.end(), written) -
                FChunkEnds.begin());
            next += done;
            FQueueSize.fetch_sub(static_cast<int64_t>(done), std::memory_order_relaxed);
            if (FLogOutput.TakeIoError()) return false;
            if (next < batch.size()) FLogOutput.FlushLog();
        }
        FLogOutput.CloseLog();
        return true;
    } catch (const std::exception& e) {
        std::lock_guard l(FCS);
        FLastError = core::ExceptionClassName(e) + ": " + e.what();
        return false;
    }
}

void TLogThread::PurgeOldFiles() {
    std::lock_guard purge(FPurgeCS);
    const std::string dir = GetLogDir();
    const std::string& module = FLogOutput.ModuleName();
    const std::string prefix = module + "_";
    std::vector<std::pair<std::string, std::string>> keys;  // lower-cased key, file name
    std::error_code ec;
    for (fs::directory_iterator it(core::NativePath(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (name.size() < prefix.size() + 4 || !core::StartsText(prefix, name) ||
            !core::EndsText(".log", name))
            continue;
        const auto ftime = it->last_write_time(fec);
        if (fec) continue;
        const auto sys = std::chrono::file_clock::to_sys(ftime);
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
        const core::TDateTime local = core::UtcToLocal(core::UnixMsToDateTime(ms));
        keys.emplace_back(core::LowerCase(core::FormatDateTime("yyyymmdd", local) + "=" + name),
                          name);
    }
    if (keys.size() > static_cast<size_t>(LogKeepFiles + 2)) {
        std::sort(keys.begin(), keys.end());
        const size_t excess = keys.size() - LogKeepFiles;
        for (size_t i = 0; i < excess; ++i) {
            std::error_code rec;
            fs::remove(core::NativePath(core::PathJoin(dir, keys[i].second)), rec);
        }
    }
    FLastPurge = core::Now();
}

// ---------------------------------------------------------------------------
// TBxLogger

TBxLogger::TBxLogger(std::string moduleName, bool includeTime)
    : FModuleName(std::move(moduleName)),
      FIncludeTime(includeTime),
      FLogLevel(gDefaultLogLevel.load()),
      FLoggingEnabled(gDefaultLoggingEnabled.load()),
      FQueueLimit(LogQueueLimit),
      FFlushLimit(LogFlushLimit) {
    if (includeTime) FStartTime = core::Now();
    LoggerList().Add(this);
}

TBxLogger::~TBxLogger() {
    try {
        EndLogging();
    } catch (...) {
    }
    LoggerList().Remove(this);
}

namespace {

// Opens the log file once to learn whether the folder can take it, and
// keeps the answer for LogFolderProblem. A folder that cannot is said on
// standard error, once per folder and process: the log, where the writer
// would say so, is what cannot be written.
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
        std::lock_guard l(M().dirLock);
        M().folderProblem = problem;
        if (!problem.empty()) first = M().reportedLogDirs.insert(logDir).second;
    }
    if (first) {
        const std::string line = moduleName + ": the log folder " + logDir +
                                 " cannot be used, nothing is logged: " + problem + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

void TBxLogger::StartLogging() {
    try {
        {
            std::unique_lock l(FStateCS);
            if (FLogOutput) return;
            std::string logDir = GetLogDir();
            if (logDir == "logs\\") {
                logDir = core::IncludeTrailingSeparator(GetExeDir()) + "logs" + core::PathSeparator;
                SetLogDir(logDir);
            }
            const std::string traceDir = GetTraceLogDir();
            if (!traceDir.empty()) {
                try {
                    WriteTraceFile(traceDir, logDir);
                } catch (...) {
                }
            }
            std::error_code ec;
            fs::create_directory(core::NativePath(logDir), ec);
            FLogOutput = std::make_unique<THandleLogOutput>(FModuleName, FIncludeTime);
            // A silenced logger writes nothing, so its folder does not matter.
            if (LogLevel() >= 0) CheckLogFolder(*FLogOutput, FModuleName, logDir);
            FLogThread = std::make_unique<TLogThread>(*FLogOutput, FQueueLimit, FFlushLimit);
            FLogThread->SetWriteRetryLimit(FRetryLimit);
            LoggerList().Add(this);
        }
        const std::string rule(86, '=');
        const std::string header[] = {"",   rule, "START OF LOG",
                                      rule, "",   "LogLevel = " + std::to_string(LogLevel()),
                                      "",   "",   platform::OsDescription()};
        for (const auto& line : header) log(0, line, LT_INFO, {});
    } catch (...) {
    }
}

void TBxLogger::EndLogging() {
    std::unique_ptr<TLogThread> thread;
    std::unique_ptr<TLogOutput> output;
    {
        std::unique_lock l(FStateCS);
        thread = std::move(FLogThread);
        output = std::move(FLogOutput);
    }
    // The writer is joined before the output it writes into goes away.
    if (thread) thread->Stop();
    thread.reset();
    if (output) {
        try {
            output->CloseLog();
        } catch (...) {
        }
    }
    output.reset();
    LoggerList().Remove(this);
}

void TBxLogger::log(int level, std::string_view msg, std::string_view type, std::string_view area) {
    if (level > FLogLevel.load(std::memory_order_relaxed)) return;
    try {
        std::shared_lock l(FStateCS);
        if (!FLogOutput || !FLogThread || FLogThread->StopRequested()) return;
        std::string body;
        body.reserve(type.size() + LogAreaWidth + 3 + msg.size());
        body += type;
        body += '|';
        AppendArea(body, area);
        body += "| ";
        body += msg;
        FLogThread->Enqueue(std::move(body));
    } catch (...) {
    }
}

void TBxLogger::logenter(int level, std::string_view area, std::string_view procId) {
    if (level > LogLevel()) return;
    try {
        log(level, ProcPrefix(procId, "BEGIN"), LT_ENTER, area);
    } catch (...) {
    }
}

void TBxLogger::logexit(int level, std::string_view area, std::string_view procId) {
    if (level > LogLevel()) return;
    try {
        log(level, ProcPrefix(procId, "END"), LT_EXIT, area);
    } catch (...) {
    }
}

void TBxLogger::logvalue(int level, std::string_view name, std::string_view value, int dots,
                         std::string_view type, std::string_view area) {
    if (level > LogLevel()) return;
    try {
        std::string m(name);
        if (static_cast<int>(m.size()) < dots) m.append(static_cast<size_t>(dots) - m.size(), '.');
        m += value;
        log(level, m, type, area);
    } catch (...) {
    }
}

void TBxLogger::logvalue(int level, std::string_view name, int64_t value, int dots,
                         std::string_view type, std::string_view area) {
    if (level > LogLevel()) return;
    logvalue(level, name, std::string_view(std::to_string(value)), dots, type, area);
}

void TBxLogger::logvalue(int level, std::string_view name, double value, int dots,
                         std::string_view type, std::string_view area) {
    if (level > LogLevel()) return;
    logvalue(level, name, std::string_view(FormatDouble(value)), dots, type, area);
}

void TBxLogger::logvalue(int level, std::string_view name, bool value, int dots,
                         std::string_view type, std::string_view area) {
    logvalue(level, name, std::string_view(value ? "True" : "False"), dots, type, area);
}

void TBxLogger::logvalue(int level, std::string_view name, const std::vector<std::string>* value,
                         int dots, std::string_view type, std::string_view area) {
    if (level > LogLevel()) return;
    if (!value) return logvalue(level, name, std::string_view("NIL"), dots, type, area);
    if (value->empty()) return logvalue(level, name, std::string_view("[empty]"), dots, type, area);
    try {
        const std::string indent(static_cast<size_t>(std::max(dots, 0)), ' ');
        for (size_t i = 0; i < value->size(); ++i)
            log(level, indent + "[" + std::to_string(i) + "] " + (*value)[i], type, area);
    } catch (...) {
    }
}

void TBxLogger::dbg(std::string_view msg, std::string_view method) {
    if (LoggingEnabled()) log(9, msg, LT_DEBUG, method);
}

void TBxLogger::info(int level, std::string_view msg, std::string_view area) {
    log(level, msg, LT_INFO, area);
}

void TBxLogger::warn(int level, std::string_view msg, std::string_view area) {
    log(level, msg, LT_WARNING, area);
}

void TBxLogger::err(std::string_view msg, std::string_view method) {
    log(0, msg, LT_ERROR, method);
}

void TBxLogger::exc(const std::exception& e, std::string_view method, std::string_view procId) {
    if (0 > LogLevel()) return;
    try {
        std::string m = ProcPrefix(procId, core::ExceptionClassName(e));
        if (!method.empty()) {
            m += " in ";
            m += method;
            m += ": ";
            m += e.what();
        }
        log(0, m, LT_ERROR, {});
    } catch (...) {
    }
}

void TBxLogger::PurgeLogFiles() {
    try {
        std::shared_lock l(FStateCS);
        if (FLogThread) FLogThread->PurgeOldFiles();
    } catch (...) {
    }
}

bool TBxLogger::LoggingStarted() const {
    std::shared_lock l(FStateCS);
    return FLogOutput != nullptr;
}

void TBxLogger::SetQueueLimit(int value) {
    std::shared_lock l(FStateCS);
    FQueueLimit = value;
    if (FLogThread) FLogThread->SetQueueLimit(value);
}

void TBxLogger::SetFlushLimit(int value) {
    std::shared_lock l(FStateCS);
    FFlushLimit = value;
    if (FLogThread) FLogThread->SetFlushLimit(value);
}

void TBxLogger::SetWriteRetryLimit(int attempts) {
    std::shared_lock l(FStateCS);
    FRetryLimit = attempts;
    if (FLogThread) FLogThread->SetWriteRetryLimit(attempts);
}

int64_t TBxLogger::QueueSize() const {
    std::shared_lock l(FStateCS);
    return FLogThread ? FLogThread->QueueSize() : 0;
}

std::string TBxLogger::OutputPath() const {
    std::shared_lock l(FStateCS);
    return FLogOutput ? FLogOutput->Filename() : std::string();
}

std::string TBxLogger::LastError() const {
    std::shared_lock l(FStateCS);
    return FLogThread ? FLogThread->LastError() : std::string();
}

uint64_t TBxLogger::DroppedLines() const {
    std::shared_lock l(FStateCS);
    return FLogThread ? FLogThread->DroppedLines() : 0;
}

void TBxLogger::Flush() {
    std::shared_lock l(FStateCS);
    if (FLogThread) FLogThread->WaitIdle();
}

// ---------------------------------------------------------------------------
// TLoggerList

void TLoggerList::Add(TBxLogger* logger) {
    std::lock_guard l(FLock);
    if (std::find(FItems.begin(), FItems.end(), logger) == FItems.end()) FItems.push_back(logger);
}

void TLoggerList::Remove(TBxLogger* logger) {
    std::lock_guard l(FLock);
    FItems.erase(std::remove(FItems.begin(), FItems.end(), logger), FItems.end());
}

bool TLoggerList::Contains(const TBxLogger* logger) const {
    std::lock_guard l(FLock);
    return std::find(FItems.begin(), FItems.end(), logger) != FItems.end();
}

size_t TLoggerList::Count() const {
    std::lock_guard l(FLock);
    return FItems.size();
}

std::vector<TBxLogger*> TLoggerList::Snapshot() const {
    std::lock_guard l(FLock);
    return FItems;
}

TLoggerList& LoggerList() {
    return M().loggers;
}

// ---------------------------------------------------------------------------
// Global procedures

namespace {
// Runs `f` on the global logger when the level passes its filter.
template <typename F>
void WithLogger(int level, F&& f) {
    if (level > gGlobalLevel.load(std::memory_order_relaxed)) return;
    try {
        ModuleState& m = M();
        std::shared_lock l(m.loggerLock);
        if (m.logger) f(*m.logger);
    } catch (...) {
    }
}
}  // namespace

void Log(int level, std::string_view msg, std::string_view type, std::string_view area) {
    WithLogger(level, [&](TBxLogger& l) { l.log(level, msg, type, area); });
}
void LogInfo(int level, std::string_view msg, std::string_view area) {
    WithLogger(level, [&](TBxLogger& l) { l.log(level, msg, LT_INFO, area); });
}
void LogEnter(int level, std::string_view area, std::string_view procId) {
    WithLogger(level, [&](TBxLogger& l) { l.logenter(level, area, procId); });
}
void LogExit(int level, std::string_view area, std::string_view procId) {
    WithLogger(level, [&](TBxLogger& l) { l.logexit(level, area, procId); });
}
void LogDebug(std::string_view msg, std::string_view method) {
    WithLogger(9, [&](TBxLogger& l) { l.dbg(msg, method); });
}
void LogError(std::string_view msg, std::string_view method) {
    WithLogger(0, [&](TBxLogger& l) { l.err(msg, method); });
}
void LogException(const std::exception& e, std::string_view method, std::string_view procId) {
    WithLogger(0, [&](TBxLogger& l) { l.exc(e, method, procId); });
}
void LogValue(int level, std::string_view name, std::string_view value, int dots,
              std::string_view type, std::string_view area) {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, int64_t value, int dots, std::string_view type,
              std::string_view area) {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, double value, int dots, std::string_view type,
              std::string_view area) {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, bool value, int dots, std::string_view type,
              std::string_view area) {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, const std::vector<std::string>* value, int dots,
              std::string_view type, std::string_view area) {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}

void StartLog(const std::string& moduleName, bool includeTime) {
    try {
        ModuleState& m = M();
        {
            std::unique_lock l(m.loggerLock);
            if (!m.logger) {
                m.logger = std::make_unique<TBxLogger>(moduleName, includeTime);
                gGlobalLevel.store(m.logger->LogLevel());
            }
        }
        std::shared_lock l(m.loggerLock);
        if (m.logger) m.logger->StartLogging();
    } catch (...) {
    }
}

void EndLog() {
    try {
        ModuleState& m = M();
        std::unique_ptr<TBxLogger> logger;
        {
            std::unique_lock l(m.loggerLock);
            logger = std::move(m.logger);
            gGlobalLevel.store(-1);
        }
        logger.reset();
    } catch (...) {
    }
}

void SetLogLevel(int value) {
    gDefaultLogLevel.store(value);
    ModuleState& m = M();
    std::shared_lock l(m.loggerLock);
    if (m.logger) {
        m.logger->SetLogLevel(value);
        gGlobalLevel.store(value);
    }
}

int GetLogLevel() {
    ModuleState& m = M();
    std::shared_lock l(m.loggerLock);
    return m.logger ? m.logger->LogLevel() : -1;
}

void SetLoggingEnabled(bool value) {
    gDefaultLoggingEnabled.store(value);
    ModuleState& m = M();
    std::shared_lock l(m.loggerLock);
    if (m.logger) m.logger->SetLoggingEnabled(value);
}

std::string LogOutputPath() {
    ModuleState& m = M();
    std::shared_lock l(m.loggerLock);
    return m.logger ? m.logger->OutputPath() : std::string();
}

std::string LogFolderProblem() {
    std::lock_guard l(M().dirLock);
    return M().folderProblem;
}

void FlushLogForTest() {
    ModuleState& m = M();
    std::shared_lock l(m.loggerLock);
    if (m.logger) m.logger->Flush();
}
