// The logger and the global procedures: callers format and enqueue, one
// writer thread per logger owns the file (uLogThread, uLogOutput).
#include "logging/uBxLogging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "core/Errors.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uLogLine.h"
#include "logging/uLogOutput.h"
#include "logging/uLogThread.h"
#include "logging/uLoggerList.h"
#include "platform/FileReplace.h"
#include "platform/Process.h"

namespace {

// Module settings that change at run time. The level mirror lets a filtered
// call of the global procedures return after one load: it holds the global
// logger's level, or -1 while there is none.
constinit std::atomic<int> gDefaultLogLevel{1};
constinit std::atomic<bool> gDefaultLoggingEnabled{true};
// Mirrors the global logger's level so that WithLogger can filter without taking a lock. With no
// logger it holds -1, so even a level-0 call fails the `level > -1` test and returns before M() is
// reached.
constinit std::atomic<int> gGlobalLevel{-1};

// Reached only through M(), so it is built on first use and destroyed at program end, after any
// statics that finished construction later.
struct ModuleState {
    // The program folders are made first, so that they outlive the loggers
    // this state ends when the program ends (their writers read LogDir).
    ModuleState() { (void)GetLogDir(); }

    // Each TBxLogger adds itself here when constructed and when started, and removes itself when
    // ended or destroyed. The destructor below ends whatever is still listed.
    TLoggerList loggers;

    // The global logger; shared by callers of the global procedures,
    // exclusive while StartLog creates it and EndLog takes it away.
    std::shared_mutex loggerLock;
    std::unique_ptr<TBxLogger> logger;

    // When the program ends: end the global logger (its destructor raises
    // nothing), then every logger still listed, last first, each under its
    // own catch-all.
    ~ModuleState() {
        // The global logger is taken out under the exclusive lock, and the mirror is reset so that
        // filtered calls stop at once. It is then destroyed outside the lock, so the lock is not
        // held while its writer is stopped.
        std::unique_ptr<TBxLogger> global;
        {
            std::unique_lock lock(loggerLock);
            global = std::move(logger);
            gGlobalLevel.store(-1);
        }
        global.reset();
        // The loop walks a snapshot rather than the list itself, because each EndLogging call
        // removes its logger from the list.
        const auto remaining = loggers.Snapshot();
        for (auto it = remaining.rbegin(); it != remaining.rend(); ++it) {
            try {
                (*it)->EndLogging();
            } catch (...) {
            }
        }
    }
};

// Because this is a function-local static, the first call also runs ModuleState's constructor,
// which creates the program folders before any logger can be listed.
ModuleState& M() {
    static ModuleState state;
    return state;
}

// Prints six decimals, with NaN and infinities spelled out. For example, 2.5 becomes "2.500000"
// and -0.0000004 prints as "-0.000000", which is then turned into "0.000000". The 400-byte buffer
// fits the widest finite double in %f form.
std::string FormatDouble(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    // A value that rounds to zero shows no sign.
    if (std::strcmp(buf, "-0.000000") == 0) return "0.000000";
    return buf;
}

// The receiver of the level-0 ERROR lines; callers share the lock while
// they call it, so that a new receiver takes over only after them.
std::shared_mutex& ErrorSinkLock() {
    static std::shared_mutex lock;
    return lock;
}
std::function<void(std::string_view, std::string_view)>& ErrorSink() {
    static std::function<void(std::string_view, std::string_view)> sink;
    return sink;
}
// True on a thread while it runs the receiver: what that logs goes to the
// file only.
thread_local bool tInErrorSink = false;

// The thread-local flag stops a receiver that logs an ERROR from being called again on its own
// thread. The flag is cleared after the try block whether or not the receiver raised. Holding the
// shared lock makes SetLogErrorSink wait until this call ends.
void HandToErrorSink(std::string_view area, std::string_view msg) {
    if (tInErrorSink) return;
    try {
        std::shared_lock l(ErrorSinkLock());
        if (!ErrorSink()) return;
        tInErrorSink = true;
        ErrorSink()(area, msg);
    } catch (...) {
    }
    tInErrorSink = false;
}

// Builds "[procId] text", or just the text when procId is empty. For example, "42" and "BEGIN"
// give "[42] BEGIN". The extra 3 reserved characters are "[" and "] ".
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

// Writes one line naming the log folder into brasklogger.log in the trace folder. The path's
// control characters are escaped so the quoted value stays on one line, and the text is converted
// to single-byte before LogLineEnd is added. If the file cannot be opened, nothing is written.
void WriteTraceFile(const std::string& traceDir, const std::string& logDir) {
    const std::string path = core::NativePath(core::PathJoin(traceDir, "brasklogger.log"));
    std::string error;
    const platform::UniqueFile f =
        platform::OpenFileForWriting(path, platform::WriteAt::Start, LogFileMode, error);
    if (!f) return;
    const std::string line =
        core::Utf8ToCp1252("LogDir = \"" + core::EscapeControls(logDir) + "\"") + LogLineEnd;
    std::fwrite(line.data(), 1, line.size(), f.get());
}

// The value of switch `name` on the command line, when present and not blank.
std::optional<std::string> FindSwitch(int argc, const char* const* argv, std::string_view name) {
    // Accepts "-name:value", "/name=value" and similar forms, comparing names without regard to
    // case and splitting at the first ':' or '='. "/LogLevel= 3 " yields "3". An argument with
    // nothing after the separator is skipped and the search goes on, but a value made only of
    // blanks ends the search with no value.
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
// Command-line switches

void ReadLogSwitches(int argc, const char* const* argv) {
    // With "-loglevel:5" the level becomes 5 and logging is enabled. With "-loglevel:0" logging is
    // disabled. A value that does not parse keeps GetLogLevel's result, which is -1 while no
    // global logger exists.
    if (auto v = FindSwitch(argc, argv, "loglevel")) {
        // A number beyond the range of a level is no integer either.
        const auto parsed = core::ParseInt(*v);
        const bool valid = parsed && *parsed >= std::numeric_limits<int>::min() &&
                           *parsed <= std::numeric_limits<int>::max();
        const int level = valid ? static_cast<int>(*parsed) : GetLogLevel();
        SetLogLevel(level);
        SetLoggingEnabled(level != 0);
    }
    // Only the first character of the trimmed value counts, and only upper-case 'T' or 'Y', or
    // '1', enable logging. Any other value changes nothing. This switch is read after loglevel, so
    // "-loglevel:0 -logmachine:Y" ends with logging enabled.
    if (auto v = FindSwitch(argc, argv, "logmachine")) {
        const char c = (*v)[0];
        if (c == '1' || c == 'T' || c == 'Y') SetLoggingEnabled(true);
    }
    if (auto v = FindSwitch(argc, argv, "tracelogdir")) SetTraceLogDir(*v);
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
    // Without includeTime, FStartTime stays 0.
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

// All setup runs under the exclusive lock, so two concurrent starts cannot both create a writer. A
// second start finds FLogOutput set and returns.
void TBxLogger::StartLogging() {
    try {
        {
            std::unique_lock l(FStateCS);
            if (FLogOutput) return;
            std::string logDir = GetLogDir();
            // The relative default folder is replaced by a "logs" folder beside the executable,
            // and that choice is stored through SetLogDir so every later reader of LogDir sees it.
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
            // A new folder is the owner's, readable by the owner's group;
            // one that exists keeps its permissions. Whether the file can be
            // written there is the folder check's to say.
            CreateLogFolder(logDir);
            FLogOutput = std::make_unique<THandleLogOutput>(FModuleName, FIncludeTime);
            // A silenced logger writes nothing, so its folder does not matter.
            if (LogLevel() >= 0) CheckLogFolder(*FLogOutput, FModuleName, logDir);
            // The writer is created after the output it drains, and it gets the stored retry limit
            // before any line is queued.
            FLogThread = std::make_unique<TLogThread>(*FLogOutput, FQueueLimit, FFlushLimit);
            FLogThread->SetWriteRetryLimit(FRetryLimit);
            // The logger is listed again here, because an earlier EndLogging removed it from the
            // list.
            LoggerList().Add(this);
        }
        // The header is logged only after the exclusive lock is released, because log takes
        // FStateCS shared, which this thread cannot do while it holds the lock exclusively. The
        // header lines use level 0, so they pass any level of 0 or more.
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
    // Filtering by level comes before any locking, so filtered calls cost only one atomic load.
    if (level > FLogLevel.load(std::memory_order_relaxed)) return;
    try {
        {
            std::shared_lock l(FStateCS);
            // Returns without queuing when the logger has not started or is stopping. In that case
            // the error receiver below is not called either.
            if (!FLogOutput || !FLogThread || FLogThread->StopRequested()) return;
            std::string body;
            body.reserve(type.size() + LogAreaWidth + 3 + msg.size());
            body += type;
            body += '|';
            AppendLogArea(body, area);
            body += "| ";
            body += msg;
            // Enqueue may make the caller wait while the queue holds QueueLimit lines. The body is
            // " INFO    |", then the area column, then "| " and the message.
            FLogThread->Enqueue(std::move(body));
        }
        // The receiver runs after FStateCS is released, and only for lines that were queued. If
        // formatting raised before then, the receiver is skipped.
        if (level == 0 && type == LT_ERROR) HandToErrorSink(area, msg);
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

// For example, name "Rows" with 8 dots and value "12" gives "Rows....12". A name at least as long
// as dots is neither padded nor cut, and a negative dots value adds nothing.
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
    // The temporary string lives until the call returns, so the view stays valid for the whole
    // call.
    logvalue(level, name, std::string_view(std::to_string(value)), dots, type, area);
}

void TBxLogger::logvalue(int level, std::string_view name, double value, int dots,
                         std::string_view type, std::string_view area) {
    if (level > LogLevel()) return;
    logvalue(level, name, std::string_view(FormatDouble(value)), dots, type, area);
}

void TBxLogger::logvalue(int level, std::string_view name, bool value, int dots,
                         std::string_view type, std::string_view area) {
    // No level test here; the string_view overload performs it.
    logvalue(level, name, std::string_view(value ? "True" : "False"), dots, type, area);
}

void TBxLogger::logvalue(int level, std::string_view name, const std::vector<std::string>* value,
                         int dots, std::string_view type, std::string_view area) {
    if (level > LogLevel()) return;
    if (!value) return logvalue(level, name, std::string_view("NIL"), dots, type, area);
    if (value->empty()) return logvalue(level, name, std::string_view("[empty]"), dots, type, area);
    try {
        // The name is not printed for list items. With dots 2 and {"a","b"}, the lines are "  [0]
        // a" and "  [1] b", each at the same level and type.
        const std::string indent(static_cast<size_t>(std::max(dots, 0)), ' ');
        for (size_t i = 0; i < value->size(); ++i)
            log(level, indent + "[" + std::to_string(i) + "] " + (*value)[i], type, area);
    } catch (...) {
    }
}

void TBxLogger::dbg(std::string_view msg, std::string_view method) {
    // This needs both LoggingEnabled and a level of at least 9.
    if (LoggingEnabled()) log(9, msg, LT_DEBUG, method);
}

void TBxLogger::info(int level, std::string_view msg, std::string_view area) {
    log(level, msg, LT_INFO, area);
}

void TBxLogger::warn(int level, std::string_view msg, std::string_view area) {
    log(level, msg, LT_WARNING, area);
}

void TBxLogger::err(std::string_view msg, std::string_view method) {
    // Level-0 ERROR lines also go to the error receiver, with the method as the area.
    log(0, msg, LT_ERROR, method);
}

void TBxLogger::exc(const std::exception& e, std::string_view method, std::string_view procId) {
    // A negative level silences even level 0.
    if (0 > LogLevel()) return;
    try {
        std::string m = ProcPrefix(procId, core::ExceptionClassName(e));
        // Without a method, only the prefix and class name are logged; the exception's message is
        // left out.
        if (!method.empty()) {
            m += " in ";
            m += method;
            m += ": ";
            // The message may quote outside text (a driver's message, a
            // database value): its control characters are escaped, so that
            // it stays on its line.
            m += core::EscapeControls(e.what());
        }
        // The area is empty, so the error receiver gets an empty area for exception lines.
        log(0, m, LT_ERROR, {});
    } catch (...) {
    }
}

void TBxLogger::PurgeLogFiles() {
    try {
        // The shared lock keeps EndLogging from taking the writer away while the purge runs.
        std::shared_lock l(FStateCS);
        if (FLogThread) FLogThread->PurgeOldFiles();
    } catch (...) {
    }
}

bool TBxLogger::LoggingStarted() const {
    std::shared_lock l(FStateCS);
    return FLogOutput != nullptr;
}

// The stored value is what the next StartLogging passes to a new writer. A running writer receives
// it at once.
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
    // The shared lock is held for the whole wait, so EndLogging cannot remove the writer until the
    // wait ends.
    if (FLogThread) FLogThread->WaitIdle();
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
    // The shared lock keeps EndLog from destroying the logger while `f` runs. The logger then
    // filters again by its own level.
    if (level > gGlobalLevel.load(std::memory_order_relaxed)) return;
    try {
        ModuleState& m = M();
        std::shared_lock l(m.loggerLock);
        if (m.logger) f(*m.logger);
    } catch (...) {
    }
}
}  // namespace

void SetLogErrorSink(std::function<void(std::string_view, std::string_view)> ASink) {
    // Taking the exclusive lock waits for every receiver call already in progress to finish.
    std::unique_lock l(ErrorSinkLock());
    ErrorSink() = std::move(ASink);
}

void Log(int level, std::string_view msg, std::string_view type, std::string_view area) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.log(level, msg, type, area); });
}
void LogInfo(int level, std::string_view msg, std::string_view area) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.log(level, msg, LT_INFO, area); });
}
void LogEnter(int level, std::string_view area, std::string_view procId) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.logenter(level, area, procId); });
}
void LogExit(int level, std::string_view area, std::string_view procId) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.logexit(level, area, procId); });
}
void LogDebug(std::string_view msg, std::string_view method) noexcept {
    WithLogger(9, [&](TBxLogger& l) { l.dbg(msg, method); });
}
void LogError(std::string_view msg, std::string_view method) noexcept {
    WithLogger(0, [&](TBxLogger& l) { l.err(msg, method); });
}
void LogException(const std::exception& e, std::string_view method,
                  std::string_view procId) noexcept {
    WithLogger(0, [&](TBxLogger& l) { l.exc(e, method, procId); });
}
void LogValue(int level, std::string_view name, std::string_view value, int dots,
              std::string_view type, std::string_view area) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, int64_t value, int dots, std::string_view type,
              std::string_view area) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, double value, int dots, std::string_view type,
              std::string_view area) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, bool value, int dots, std::string_view type,
              std::string_view area) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}
void LogValue(int level, std::string_view name, const std::vector<std::string>* value, int dots,
              std::string_view type, std::string_view area) noexcept {
    WithLogger(level, [&](TBxLogger& l) { l.logvalue(level, name, value, dots, type, area); });
}

void StartLog(const std::string& moduleName, bool includeTime) noexcept {
    try {
        ModuleState& m = M();
        {
            std::unique_lock l(m.loggerLock);
            // Only the first call creates a logger. Later calls keep it, along with its module
            // name, and only start it.
            if (!m.logger) {
                m.logger = std::make_unique<TBxLogger>(moduleName, includeTime);
                gGlobalLevel.store(m.logger->LogLevel());
            }
        }
        // A shared lock is enough here: EndLog cannot destroy the logger during StartLogging, and
        // global log calls can still proceed.
        std::shared_lock l(m.loggerLock);
        if (m.logger) m.logger->StartLogging();
    } catch (...) {
    }
}

void EndLog() noexcept {
    try {
        ModuleState& m = M();
        std::unique_ptr<TBxLogger> logger;
        {
            // The mirror is reset under the lock, so filtered calls return before they reach it.
            // The logger is destroyed outside the lock, and its destructor ends logging.
            std::unique_lock l(m.loggerLock);
            logger = std::move(m.logger);
            gGlobalLevel.store(-1);
        }
        logger.reset();
    } catch (...) {
    }
}

void SetLogLevel(int value) {
    // Sets the default level for loggers created later, and changes the global logger and its
    // mirror. Other listed loggers keep their own levels.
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
    // Returns -1 while no global logger exists.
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

void FlushLogForTest() {
    ModuleState& m = M();
    std::shared_lock l(m.loggerLock);
    if (m.logger) m.logger->Flush();
}
