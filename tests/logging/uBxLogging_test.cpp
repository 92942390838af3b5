// Tests of the file logger: line layout, filtering, the value and exception
// forms, the header, daily files, retention, switches, many writers at once
// and a file that cannot be written.
#include "logging/uBxLogging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "logging/uLoggerList.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using core::EncodeDateTime;

namespace {

using core::Exception;
// EConfigError derives from core::Exception; exception lines show its class name, EConfigError,
// while a std::runtime_error shows as Exception.
ORLUNE_DECLARE_EXCEPTION(EConfigError, Exception);

// StartLogging writes nine header lines: a blank, a rule, START OF LOG, a rule, a blank, LogLevel
// = n, two blanks and the operating system line. Tests skip these to reach the messages.
constexpr size_t kHeaderLines = 9;
// The area column is 50 characters wide: shorter areas are padded with spaces and longer ones cut.
const std::string kBlankArea(50, ' ');

using testsupport::ReadFile;
using testsupport::TempDir;

// The file's lines without their CR LF; fails the test when a line is not
// ended by CR LF.
std::vector<std::string> ReadLines(const std::string& path) {
    // Splits on CR LF only; a trailing fragment without it is reported and left out, so a line cut
    // short shows as a failure.
    const std::string bytes = ReadFile(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF at the end of " << path;
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The messages (text from character 89 on) of the lines after the header.
std::vector<std::string> Messages(const std::string& path, size_t skip = kHeaderLines) {
    std::vector<std::string> out;
    const auto lines = ReadLines(path);
    for (size_t i = skip; i < lines.size(); ++i)
        out.push_back(lines[i].size() >= 88 ? lines[i].substr(88) : "<short>" + lines[i]);
    return out;
}

// Builds the part of a line after the 26-character time stamp prefix; tests compare it with
// substr(26) of a line.
std::string Body(std::string_view type, std::string_view area50, std::string_view msg) {
    return std::string(type) + "|" + std::string(area50) + "| " + std::string(msg);
}

// Every test starts from the unit's initial settings and a folder of its own.
class LoggerTest : public ::testing::Test {
  protected:
    // TZ=UTC makes the local day the logger reads agree with the UTC times that Touch sets and the
    // clock encodes; each test logs into its own temporary folder.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        EndLog();
        SetLogLevel(1);
        SetLoggingEnabled(true);
        SetTraceLogDir("");
        SetLogDir(dir.Dir());
    }
    void TearDown() override {
        EndLog();
        SetLogLevel(1);
        SetLoggingEnabled(true);
        SetTraceLogDir("");
        SetLogDir("logs\\");
    }
    std::string FileOf(const std::string& module, const std::string& day) const {
        return dir.File(module + "_" + day + ".log");
    }
    TempDir dir;
};

// The clock at 21:04:09 and 45 ms gives the stamp 21:04:09.045, with the milliseconds zero-padded
// to three digits.
TEST_F(LoggerTest, LineLayoutAreaColumnAndEncoding) {
    core::ScopedClock clock(EncodeDateTime(2024, 3, 5, 21, 4, 9, 45));
    TBxLogger logger("Mod");
    logger.StartLogging();
    const std::string area60 = std::string(60, 'a');
    // 55 characters of two bytes each in UTF-8, one byte each in the file.
    std::string accented;
    for (int i = 0; i < 55; ++i) accented += "\xC3\xA9";
    std::string accented50;
    for (int i = 0; i < 50; ++i) accented50 += '\xE9';
    struct Case {
        std::string type, area, msg;
        std::string wantArea, wantMsg;  // as bytes in the file
    } cases[] = {
        {LT_INFO, "", "empty area", kBlankArea, "empty area"},
        {LT_WARNING, "Connector.Enable", "padded", "Connector.Enable" + std::string(34, ' '),
         "padded"},
        {LT_ERROR, area60, "cut", std::string(50, 'a'), "cut"},
        {LT_DEBUG, std::string(50, 'b'), "exact", std::string(50, 'b'), "exact"},
        {LT_ENTER, accented, "cut by characters", accented50, "cut by characters"},
        {LT_EXIT, "x", "", "x" + std::string(49, ' '), ""},
        {LT_INFO, "",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xE6\x97\xA5",
         kBlankArea,
         "Gr\xFC\xDF"
         "e \x80 ?"},
    };
    for (const auto& c : cases) logger.log(1, c.msg, c.type, c.area);
    logger.Flush();
    const auto lines = ReadLines(FileOf("Mod", "20240305"));
    ASSERT_EQ(lines.size(), kHeaderLines + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string& line = lines[kHeaderLines + i];
        EXPECT_EQ(line, "2024-03-05 21:04:09.045 | " + Body(c.type, c.wantArea, c.wantMsg))
            << "case " << i;
        EXPECT_EQ(line.substr(88), c.wantMsg) << "message starts at character 89, case " << i;
    }
}

// A line is written when its level is at most the logger's. At level 1 the logger keeps lines of
// level 0 and 1 but drops level 2, and a logger at -1 still writes a line of level -1.
TEST_F(LoggerTest, LevelFilterIncludingSilencedLogger) {
    TBxLogger logger("Mod");
    logger.SetLogLevel(9);
    logger.StartLogging();
    struct Case {
        int loggerLevel, lineLevel;
        bool written;
    } cases[] = {
        {1, 0, true}, {1, 1, true}, {1, 2, false}, {5, 5, true},   {5, 9, false},
        {9, 9, true}, {0, 0, true}, {0, 1, false}, {-1, 0, false}, {-1, -1, true},
    };
    std::vector<std::string> want;
    for (size_t i = 0; i < std::size(cases); ++i) {
        logger.SetLogLevel(cases[i].loggerLevel);
        const std::string msg = "case " + std::to_string(i);
        logger.log(cases[i].lineLevel, msg, LT_INFO, "");
        if (cases[i].written) want.push_back(msg);
    }
    logger.Flush();
    EXPECT_EQ(Messages(logger.OutputPath()), want);
}

// The global level -1 is set before construction, so the logger takes it. There is no header and
// no file, not even for level-0 errors or exceptions, and OutputPath stays empty.
TEST_F(LoggerTest, SilencedLoggerWritesNoHeaderAndNoFile) {
    SetLogLevel(-1);
    TBxLogger logger("Mod");
    logger.StartLogging();
    logger.log(0, "errors too", LT_ERROR, "");
    logger.exc(EConfigError("x"), "M");
    logger.Flush();
    EXPECT_EQ(logger.OutputPath(), "");
    EXPECT_TRUE(fs::is_empty(dir.Dir()));
}

// dbg lines need both level 9 and logging enabled; level 8 or a disabled logger drops them. The
// one line written uses the method as its area.
TEST_F(LoggerTest, DebugLinesNeedLevelNineAndLoggingEnabled) {
    TBxLogger logger("Mod");
    logger.SetLogLevel(9);
    logger.StartLogging();
    struct Case {
        int level;
        bool enabled;
        bool written;
    } cases[] = {{9, true, true}, {9, false, false}, {8, true, false}, {1, false, false}};
    std::vector<std::string> want;
    for (size_t i = 0; i < std::size(cases); ++i) {
        logger.SetLogLevel(cases[i].level);
        logger.SetLoggingEnabled(cases[i].enabled);
        const std::string msg = "dbg " + std::to_string(i);
        logger.dbg(msg, "Method");
        if (cases[i].written) want.push_back(msg);
    }
    logger.Flush();
    EXPECT_EQ(Messages(logger.OutputPath()), want);
    const auto lines = ReadLines(logger.OutputPath());
    ASSERT_EQ(lines.size(), kHeaderLines + 1);
    EXPECT_EQ(lines.back().substr(26), Body(LT_DEBUG, "Method" + std::string(44, ' '), "dbg 0"));
}

TEST_F(LoggerTest, ValueForms) {
    TBxLogger logger("Mod");
    logger.StartLogging();
    const std::vector<std::string> none;
    const std::vector<std::string> two = {"alpha", "beta"};
    // logvalue pads the name with dots to the given width and appends the value: Count (5
    // characters) gets five dots at width 10 and none at width 3 or 5.
    logger.logvalue(1, "Count", int64_t{5}, 10);
    logger.logvalue(1, "Count", int64_t{5}, 3);
    logger.logvalue(1, "Count", 5, 5);          // int
    logger.logvalue(1, "Count", size_t{7}, 6);  // unsigned
    logger.logvalue(1, "Big", int64_t{-9000000000}, 0);
    // Doubles show six decimals; -0.0000001 rounds to 0.000000 without a sign, and 1/3 to
    // 0.333333.
    logger.logvalue(1, "Rate", 2.5, 8);
    logger.logvalue(1, "Rate", -1.25, 0);
    logger.logvalue(1, "Rate", 1.0 / 3.0, 0);
    logger.logvalue(1, "Tiny", -0.0000001, 0);
    logger.logvalue(1, "Flag", true, 6);
    logger.logvalue(1, "Flag", false, 0);
    logger.logvalue(1, "Name", "text", 6);  // a literal is text, not a flag
    logger.logvalue(1, "Name", std::string("str"), 6);
    // A null list pointer shows NIL and an empty list shows [empty]; a list with items writes one
    // indented line "    [i] item" per item and no name line.
    logger.logvalue(1, "List", static_cast<const std::vector<std::string>*>(nullptr), 8);
    logger.logvalue(1, "List", &none, 8);
    logger.logvalue(1, "List", &two, 4);
    logger.logvalue(2, "Hidden", int64_t{1}, 0);  // above the level
    // A type and area given last replace the defaults of an info line with a blank area.
    logger.logvalue(1, "Warn", std::string_view("w"), 0, LT_WARNING, "Area");
    logger.Flush();
    const std::vector<std::string> want = {
        "Count.....5",      "Count5",        "Count5",       "Count.7",      "Big-9000000000",
        "Rate....2.500000", "Rate-1.250000", "Rate0.333333", "Tiny0.000000", "Flag..True",
        "FlagFalse",        "Name..text",    "Name..str",    "List....NIL",  "List....[empty]",
        "    [0] alpha",    "    [1] beta",  "Warnw",
    };
    EXPECT_EQ(Messages(logger.OutputPath()), want);
    const auto lines = ReadLines(logger.OutputPath());
    EXPECT_EQ(lines.back().substr(26), Body(LT_WARNING, "Area" + std::string(46, ' '), "Warnw"));
}

// Each exception line here is an error line with a blank area, in the form "[procId] Class in
// method: message". An empty method leaves only the class, and the message is dropped too.
TEST_F(LoggerTest, ExceptionLines) {
    TBxLogger logger("Mod");
    logger.StartLogging();
    struct Case {
        std::function<void()> raise;
        std::string method, procId, want;
    } cases[] = {
        {[] { throw EConfigError("bad value"); }, "LoadConfig while parsing config values", "",
         "EConfigError in LoadConfig while parsing config values: bad value"},
        {[] { throw EConfigError("bad value"); }, "", "", "EConfigError"},
        {[] { throw EConfigError("bad value"); }, "M", "7", "[7] EConfigError in M: bad value"},
        {[] { throw EConfigError("bad value"); }, "", "7", "[7] EConfigError"},
        {[] { throw std::runtime_error("boom"); }, "Run", "", "Exception in Run: boom"},
        {[] { throw core::EInOutError("disk"); }, "Save", "", "EInOutError in Save: disk"},
        {[] { throw std::runtime_error("ORA-1\r\n12:00 | ERROR | \x1b[2J"); }, "Open", "",
         "Exception in Open: ORA-1\\r\\n12:00 | ERROR | \\x1b[2J"},
    };
    // CR, LF and other control characters in the message are escaped as \r, \n and \x1b, so a
    // message cannot start what looks like a new log line.
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            logger.exc(e, c.method, c.procId);
        }
    }
    logger.Flush();
    const auto lines = ReadLines(logger.OutputPath());
    ASSERT_EQ(lines.size(), kHeaderLines + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[kHeaderLines + i].substr(26), Body(LT_ERROR, kBlankArea, cases[i].want));
}

// Before StartLog the global level reads -1 and Log drops its line; a second StartLog keeps the
// first logger and its Glob file.
TEST_F(LoggerTest, GlobalProcedures) {
    EXPECT_EQ(GetLogLevel(), -1) << "no logger yet";
    Log(0, "before start");  // dropped without a logger
    SetLogLevel(9);
    StartLog("Glob");
    StartLog("Other");  // a second start changes nothing
    EXPECT_EQ(GetLogLevel(), 9);
    Log(1, "plain", LT_WARNING, "Area");
    LogInfo(1, "info", "Area");
    // LogEnter writes "[procId] BEGIN" and LogExit writes "END", as enter and exit lines with the
    // method as their area.
    LogEnter(9, "Connector.Enable", "7");
    LogExit(9, "Connector.Enable");
    LogError("failed", "Method");
    LogException(EConfigError("bad"), "Load while reading", "");
    LogDebug("debug", "Dbg");
    LogValue(1, "Count", 5, 8);
    LogValue(1, "Text", "abc", 6);
    // Level 0 now filters out the level 1 and level 9 lines that follow.
    SetLogLevel(0);
    Log(1, "filtered");
    LogEnter(9, "filtered");
    FlushLogForTest();
    const std::string path = LogOutputPath();
    // Dir() ends with a separator, so its parent_path is the folder itself, the one the log file
    // sits in.
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir.Dir()).parent_path());
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("Glob_"));
    const auto lines = ReadLines(path);
    const std::string area = "Area" + std::string(46, ' ');
    const std::string enable = "Connector.Enable" + std::string(34, ' ');
    const std::vector<std::string> want = {
        Body(LT_WARNING, area, "plain"),
        Body(LT_INFO, area, "info"),
        Body(LT_ENTER, enable, "[7] BEGIN"),
        Body(LT_EXIT, enable, "END"),
        Body(LT_ERROR, "Method" + std::string(44, ' '), "failed"),
        Body(LT_ERROR, kBlankArea, "EConfigError in Load while reading: bad"),
        Body(LT_DEBUG, "Dbg" + std::string(47, ' '), "debug"),
        Body(LT_INFO, kBlankArea, "Count...5"),
        Body(LT_INFO, kBlankArea, "Text..abc"),
    };
    std::vector<std::string> got;
    for (size_t i = kHeaderLines; i < lines.size(); ++i) got.push_back(lines[i].substr(26));
    EXPECT_EQ(got, want);
    EXPECT_EQ(lines[5].substr(88), "LogLevel = 9");

    // EndLog drops the global logger: the level goes back to -1, there is no output path, and
    // later lines go nowhere.
    EndLog();
    EXPECT_EQ(GetLogLevel(), -1);
    EXPECT_EQ(LogOutputPath(), "");
    Log(0, "after end");  // dropped
    EXPECT_EQ(ReadLines(path).size(), lines.size());
}

// The sink gets the area and message of level-0 error lines written while a logger runs at level 0
// or more. It gets nothing before the logger exists, nor level 1 errors, warnings, info or lines
// while silenced. The message arrives escaped as in the file, and a line the receiver logs goes to
// the file without calling the sink again.
TEST_F(LoggerTest, ErrorSinkReceivesTheLevelZeroErrorLinesTheLogWrites) {
    std::vector<std::string> received;
    SetLogErrorSink([&](std::string_view area, std::string_view msg) {
        received.push_back(std::string(area) + "|" + std::string(msg));
        Log(0, "logged by the receiver", LT_ERROR);  // to the file only
    });
    LogError("before any logger", "M");
    SetLogLevel(1);
    StartLog("Sink");
    LogError("failed", "Method");
    LogException(EConfigError("bad\r\nvalue"), "Load while reading");
    Log(0, "plain error", LT_ERROR, "Area");
    Log(1, "a level 1 error", LT_ERROR, "Area");
    Log(0, "a warning", LT_WARNING, "Area");
    Log(0, "start-up fact", LT_INFO, "Init");
    SetLogLevel(-1);
    LogError("silenced", "M");
    SetLogLevel(1);
    SetLogErrorSink(nullptr);
    LogError("after the receiver went", "M");
    FlushLogForTest();
    EXPECT_EQ(received, (std::vector<std::string>{
                            "Method|failed",
                            "|EConfigError in Load while reading: bad\\r\\nvalue",
                            "Area|plain error",
                        }));
    // The receiver's own line and the later one are in the file.
    const auto messages = Messages(LogOutputPath());
    // The receiver logs one line per delivery, so three.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "logged by the receiver"), 3);
    EXPECT_EQ(messages.back(), "after the receiver went");
}

// A second StartLogging while running writes no second header, and the line logged after
// EndLogging is dropped. A new start then appends a fresh header to the same day's file, giving 2
// × 9 + 2 lines.
TEST_F(LoggerTest, HeaderOnceAndAgainAfterRestart) {
    SetLogLevel(5);
    TBxLogger logger("Mod");
    logger.StartLogging();
    logger.StartLogging();
    logger.log(1, "first run", LT_INFO, "");
    logger.Flush();
    const std::string path = logger.OutputPath();
    logger.EndLogging();
    EXPECT_FALSE(logger.LoggingStarted());
    logger.log(0, "while ended", LT_INFO, "");
    logger.StartLogging();
    logger.log(1, "second run", LT_INFO, "");
    logger.Flush();

    const auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2 * kHeaderLines + 2);
    const std::string rule(86, '=');
    // The last header line names the system and its version, with an optional build number.
    const std::regex osLine(R"(\S+ \d+\.\d+( \(Build \d+\))?)");
    // The second header follows the nine lines of the first and the first run line, so it starts
    // at index 10.
    for (size_t start : {size_t{0}, kHeaderLines + 1}) {
        const std::vector<std::string> want = {"", rule, "START OF LOG", rule, "", "LogLevel = 5",
                                               "", ""};
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(lines[start + i].substr(26), Body(LT_INFO, kBlankArea, want[i]))
                << "header line " << i;
        }
        EXPECT_TRUE(std::regex_match(lines[start + 8].substr(88), osLine)) << lines[start + 8];
    }
    EXPECT_EQ(lines[kHeaderLines].substr(88), "first run");
    EXPECT_EQ(lines.back().substr(88), "second run");
}

// A relative folder with a backslash is resolved against the executable folder with / as
// separator, and an absolute one is kept. Either folder is created, and the trace file holds the
// resolved path.
TEST_F(LoggerTest, LogFolderAndTraceFile) {
    TempDir exe, trace;
    struct Case {
        std::string logDir;
        std::string want;  // LogDir after StartLogging
    } cases[] = {
        {"logs\\", exe.Dir() + "logs/"},
        {exe.Dir() + "custom/", exe.Dir() + "custom/"},
    };
    for (const auto& c : cases) {
        SetExeDir(exe.Dir());
        SetLogDir(c.logDir);
        SetTraceLogDir(trace.Dir());
        TBxLogger logger("Mod");
        logger.StartLogging();
        logger.Flush();
        EXPECT_EQ(GetLogDir(), c.want);
        EXPECT_TRUE(fs::is_directory(c.want));
        EXPECT_EQ(fs::path(logger.OutputPath()).parent_path(), fs::path(c.want).parent_path());
        EXPECT_EQ(ReadFile(trace.File("brasklogger.log")), "LogDir = \"" + c.want + "\"\r\n");
    }
    // The executable folder is a global setting, so the real one is put back for later tests.
    SetExeDir(platform::ExecutableDir());
}

// Scans the /proc/self/fd links to show that no descriptor still refers to the log file after a
// drain.
TEST_F(LoggerTest, FileIsClosedBetweenDrains) {
    TBxLogger logger("Mod");
    logger.StartLogging();
    for (int i = 0; i < 500; ++i) logger.log(1, "line " + std::to_string(i), LT_INFO, "");
    logger.Flush();
    const fs::path file = fs::canonical(logger.OutputPath());
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        EXPECT_NE(target, file) << "log file still open after the drain";
    }
    // Other programs may move the file away; the next drain starts a new one.
    fs::rename(file, dir.File("moved.log"));
    logger.log(1, "after move", LT_INFO, "");
    logger.Flush();
    // The drain after the move creates the file again with only the new line and no header; the
    // moved file keeps its header and its 500 lines.
    EXPECT_EQ(ReadLines(file.string()).size(), 1u);
    EXPECT_EQ(ReadLines(dir.File("moved.log")).size(), kHeaderLines + 500);
}

// The 23:59:59.990 line stays in that day's file. The line at 00:00:00.010 goes to a new file for
// the next day, holding just that line and no header.
TEST_F(LoggerTest, FirstDrainAfterMidnightStartsNewFile) {
    core::ScopedClock clock(EncodeDateTime(2024, 3, 5, 23, 59, 59, 990));
    TBxLogger logger("Mod");
    logger.StartLogging();
    logger.log(1, "late", LT_INFO, "");
    logger.Flush();
    EXPECT_EQ(logger.OutputPath(), FileOf("Mod", "20240305"));
    clock.Set(EncodeDateTime(2024, 3, 6, 0, 0, 0, 10));
    logger.log(1, "early", LT_INFO, "");
    logger.Flush();
    EXPECT_EQ(logger.OutputPath(), FileOf("Mod", "20240306"));
    EXPECT_EQ(Messages(FileOf("Mod", "20240305")), std::vector<std::string>{"late"});
    const auto next = ReadLines(FileOf("Mod", "20240306"));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], "2024-03-06 00:00:00.010 | " + Body(LT_INFO, kBlankArea, "early"));
}

// With the second argument true, the file name carries the start time to the millisecond: 09:08:07
// and 6 ms give _090807006 after the day.
TEST_F(LoggerTest, FileNameWithStartTime) {
    core::ScopedClock clock(EncodeDateTime(2024, 3, 5, 9, 8, 7, 6));
    TBxLogger logger("Mod", true);
    logger.StartLogging();
    logger.Flush();
    EXPECT_EQ(logger.OutputPath(), FileOf("Mod", "20240305_090807006"));
}

// Sets a file's last-write time (UTC, the tests run with TZ=UTC).
void Touch(const std::string& path, int y, int mo, int d, int h) {
    { std::ofstream(path) << "x"; }
    // Converts to Unix milliseconds and sets both access and modification time to that hour, in
    // whole seconds.
    const int64_t ms = core::DateTimeToUnixMs(EncodeDateTime(y, mo, d, h, 0, 0, 0));
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Module files are regular files named Mod_ followed by text and .log, ordered by day and then by
// name without regard to case. With 31 old files plus today's, nothing is deleted; with 32 the
// three oldest go, and with 35 six go, leaving 30 either way.
TEST_F(LoggerTest, PurgeKeepsThirtyNewestByDateThenName) {
    struct Case {
        int files;                         // module files besides today's
        std::vector<std::string> deleted;  // in the order the keys sort
    } cases[] = {
        {31, {}},
        {32, {"Mod_a.log", "Mod_b.log", "Mod_C.log"}},
        {35, {"Mod_a.log", "Mod_b.log", "Mod_C.log", "Mod_D.log", "Mod_00.log", "Mod_01.log"}},
    };
    for (const auto& c : cases) {
        TempDir logs;
        SetLogDir(logs.Dir());
        TBxLogger logger("Mod");
        logger.StartLogging();
        logger.Flush();  // today's file exists; the first purge has run
        // Same day: the name decides, whatever the hour and letter case.
        Touch(logs.File("Mod_a.log"), 2020, 1, 1, 23);
        Touch(logs.File("Mod_b.log"), 2020, 1, 1, 1);
        Touch(logs.File("Mod_C.log"), 2020, 1, 1, 5);
        Touch(logs.File("Mod_D.log"), 2020, 1, 1, 0);
        // The numbered files fall on distinct later days, so the lettered files go first, then 00,
        // 01 and so on.
        for (int i = 0; i < c.files - 4; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Mod_%02d.log", i);
            Touch(logs.File(name), 2021, 1 + i / 28, 1 + i % 28, 12);
        }
        // Not the module's files: never counted, never deleted.
        Touch(logs.File("Other_20000101.log"), 2000, 1, 1, 0);
        Touch(logs.File("Mod_20000101.txt"), 2000, 1, 1, 0);
        Touch(logs.File("Mod.log"), 2000, 1, 1, 0);
        fs::create_directory(logs.File("Mod_dir.log"));

        std::vector<std::string> before;
        for (const auto& e : fs::directory_iterator(logs.Dir()))
            before.push_back(e.path().filename().string());
        logger.PurgeLogFiles();
        std::vector<std::string> gone;
        for (const auto& name : before)
            if (!fs::exists(logs.File(name))) gone.push_back(name);
        auto want = c.deleted;
        std::sort(want.begin(), want.end());
        std::sort(gone.begin(), gone.end());
        EXPECT_EQ(gone, want) << c.files + 1 << " module files";
        // Today's file survives the purge.
        EXPECT_TRUE(fs::exists(logger.OutputPath()));
        logger.EndLogging();
    }
}

// The first drain runs a purge: 33 old files plus today's make 34, and the four oldest, 00 to 03,
// go, leaving 30.
TEST_F(LoggerTest, FirstDrainIsFollowedByPurge) {
    for (int i = 0; i < 33; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Mod_%02d.log", i);
        Touch(dir.File(name), 2021, 1 + i / 28, 1 + i % 28, 12);
    }
    TBxLogger logger("Mod");
    logger.StartLogging();
    logger.Flush();
    // 33 old files and today's: the four oldest go.
    for (int i = 0; i < 33; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Mod_%02d.log", i);
        EXPECT_EQ(fs::exists(dir.File(name)), i >= 4) << name;
    }
}

// The companion runs once per purge, the first-drain purge included. Its exception does not stop
// the logger, and an empty function turns it off.
TEST_F(LoggerTest, ThePurgeCompanionRunsWithEveryPurge) {
    std::atomic<int> runs{0};
    SetLogPurgeCompanion([&] {
        ++runs;
        throw std::runtime_error("a failing companion stops nothing");
    });
    TBxLogger logger("Mod");
    logger.StartLogging();
    logger.Flush();  // the first drain is followed by a purge
    EXPECT_EQ(runs.load(), 1);
    logger.PurgeLogFiles();
    EXPECT_EQ(runs.load(), 2);
    SetLogPurgeCompanion({});
    logger.PurgeLogFiles();
    EXPECT_EQ(runs.load(), 2);
    logger.EndLogging();
}

// Switches start with - or /, match their name without regard to case, and take as value
// everything after the first = or :, trimmed of spaces. An unreadable or overflowing level gives
// -1 instead of wrapping; an empty value is skipped, and the first non-empty level wins. Level 0
// turns logging off unless -logmachine is exactly 1, True or Yes. A longer name, or a name without
// a switch character, is ignored.
TEST_F(LoggerTest, CommandLineSwitches) {
    struct Case {
        std::vector<const char*> args;
        int level;
        bool enabled;
        std::string traceDir;
    } cases[] = {
        {{}, 1, true, ""},
        {{"-loglevel=5"}, 5, true, ""},
        {{"/LOGLEVEL:0"}, 0, false, ""},
        {{"-loglevel= 3 "}, 3, true, ""},
        {{"-loglevel=abc"}, -1, true, ""},
        {{"-loglevel:a=3"}, -1, true, ""},
        {{"-loglevel=4294967297"}, -1, true, ""},  // would wrap round to 1
        {{"-loglevel="}, 1, true, ""},
        {{"-loglevel=", "-loglevel=4"}, 4, true, ""},
        {{"-loglevel=2", "-loglevel=7"}, 2, true, ""},
        {{"loglevel=5"}, 1, true, ""},
        {{"-loglevelx=5"}, 1, true, ""},
        {{"-log:level=5"}, 1, true, ""},
        {{"-loglevel=0", "-logmachine=Yes"}, 0, true, ""},
        {{"-loglevel=0", "-logmachine=yes"}, 0, false, ""},
        {{"-loglevel=0", "-logmachine=1"}, 0, true, ""},
        {{"-loglevel=0", "-logmachine=True"}, 0, true, ""},
        {{"-loglevel=0", "-logmachine=0"}, 0, false, ""},
        {{"console", "-tracelogdir= /tmp/trace "}, 1, true, "/tmp/trace"},
        {{"-TraceLogDir:C:\\x=y"}, 1, true, "C:\\x=y"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // ReadLogSwitches sets the global defaults, so each case starts again from level 1,
        // logging enabled and no trace folder.
        SetLogLevel(1);
        SetLoggingEnabled(true);
        SetTraceLogDir("");
        std::vector<const char*> argv = {"OrluneRPro9Service"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ReadLogSwitches(static_cast<int>(argv.size()), argv.data());
        TBxLogger logger("Mod");  // takes the defaults the switches set
        EXPECT_EQ(logger.LogLevel(), c.level) << "case " << i;
        EXPECT_EQ(logger.LoggingEnabled(), c.enabled) << "case " << i;
        EXPECT_EQ(GetTraceLogDir(), c.traceDir) << "case " << i;
    }
}

// An unreadable level means -1, so the start writes no header and creates no file.
TEST_F(LoggerTest, UnreadableLevelSwitchSilencesStartup) {
    const char* argv[] = {"OrluneRPro9Service", "-loglevel=verbose"};
    ReadLogSwitches(2, argv);
    StartLog("Mod");
    FlushLogForTest();
    EXPECT_EQ(LogOutputPath(), "");
    EXPECT_TRUE(fs::is_empty(dir.Dir()));
}

TEST_F(LoggerTest, ManyThreadsLoseAndReorderNothing) {
    TBxLogger logger("Mod");
    logger.StartLogging();
    // With room for 64 lines, the eight writers keep meeting the bound. None of their 24000 lines
    // may be lost, and each thread's numbers must come out in its own order, however the threads
    // interleave.
    logger.SetQueueLimit(64);  // callers meet the bound and back off
    constexpr int kThreads = 8, kLines = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i)
                logger.log(1, std::to_string(t) + " " + std::to_string(i), LT_INFO,
                           std::string("T").append(std::to_string(t)));
        });
    for (auto& th : threads) th.join();
    logger.Flush();
    EXPECT_EQ(logger.QueueSize(), 0);
    std::vector<int> next(kThreads, 0);
    const auto msgs = Messages(logger.OutputPath());
    ASSERT_EQ(msgs.size(), size_t{kThreads} * kLines);
    for (const auto& m : msgs) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(m.c_str(), "%d %d", &t, &i), 2) << m;
        ASSERT_TRUE(t >= 0 && t < kThreads) << m;
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

// EndLogging writes all 20000 queued lines before it returns, clears the output path and takes the
// logger out of LoggerList.
TEST_F(LoggerTest, EndLoggingWritesEverythingQueued) {
    constexpr int kLines = 20000;
    std::string path;
    {
        TBxLogger logger("Mod");
        logger.StartLogging();
        logger.Flush();
        path = logger.OutputPath();
        for (int i = 0; i < kLines; ++i) logger.log(1, std::to_string(i), LT_INFO, "");
        logger.EndLogging();
        EXPECT_EQ(logger.QueueSize(), 0);
        EXPECT_EQ(logger.OutputPath(), "");
        EXPECT_FALSE(LoggerList().Contains(&logger));
    }
    const auto msgs = Messages(path);
    ASSERT_EQ(msgs.size(), size_t{kLines});
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(msgs[i], std::to_string(i));
}

TEST_F(LoggerTest, LinesThatCannotBeWrittenAreDroppedWithACount) {
    // A folder below a plain file can never be opened, not even by root.
    { std::ofstream(dir.File("plain")) << "x"; }
    SetLogDir(dir.File("plain") + "/logs/");
    TBxLogger logger("Mod");
    // After three failed writes, lines are dropped and counted, so with a queue of five the forty
    // callers do not block for ever. The nine header lines count too, for 49 in all.
    logger.SetWriteRetryLimit(3);
    logger.StartLogging();
    logger.SetQueueLimit(5);
    // Far more lines than the queue holds: callers must not wait for ever.
    for (int i = 0; i < 40; ++i) logger.log(1, "lost " + std::to_string(i), LT_INFO, "");
    logger.Flush();
    EXPECT_EQ(logger.QueueSize(), 0);
    EXPECT_EQ(logger.DroppedLines(), kHeaderLines + 40);
    EXPECT_TRUE(logger.LastError().starts_with("EInOutError: Cannot open log file"))
        << logger.LastError();

    // Once the folder works, the next drain writes a warning in area Logger with the dropped
    // count, then the new line, and no header.
    SetLogDir(dir.Dir());
    logger.log(1, "back", LT_INFO, "");
    logger.Flush();
    const auto lines = ReadLines(logger.OutputPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(26),
              Body(LT_WARNING, "Logger" + std::string(44, ' '),
                   std::to_string(kHeaderLines + 40) +
                       " log lines were dropped after repeated write failures"));
    EXPECT_EQ(lines[1].substr(88), "back");
}

// With the default retry bound, EndLogging still returns while every write fails.
TEST_F(LoggerTest, StopWhileTheFileFailsDoesNotHang) {
    { std::ofstream(dir.File("plain")) << "x"; }
    SetLogDir(dir.File("plain") + "/logs/");
    TBxLogger logger("Mod");  // default retry bound
    logger.StartLogging();
    for (int i = 0; i < 100; ++i) logger.log(1, "x", LT_INFO, "");
    logger.EndLogging();
    EXPECT_FALSE(logger.LoggingStarted());
}

// Each TBxLogger joins LoggerList when built. EndLogging takes it out while it still lives, and
// destruction leaves the count as it was before.
TEST_F(LoggerTest, LoggerListTracksLiveLoggers) {
    const size_t before = LoggerList().Count();
    {
        TBxLogger a("A"), b("B");
        EXPECT_TRUE(LoggerList().Contains(&a));
        EXPECT_TRUE(LoggerList().Contains(&b));
        EXPECT_EQ(LoggerList().Count(), before + 2);
        a.StartLogging();
        a.EndLogging();
        EXPECT_FALSE(LoggerList().Contains(&a));
    }
    EXPECT_EQ(LoggerList().Count(), before);
}

}  // namespace
