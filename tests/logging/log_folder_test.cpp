// A log folder that cannot take the log file is said once on standard error
// and kept for the service to report; new log folders and files are closed
// to others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/DateTime.h"
#include "logging/uBxLogging.h"
#include "logging/uLogFolder.h"
#include "tests/support/FileModes.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Sends this process's standard error to a file while it lives.
class StderrToFile {
  public:
    // Flushes first so output already buffered reaches the old target, and keeps a duplicate of
    // descriptor 2 to restore later. It then points descriptor 2 at the file, opened for this user
    // only and emptied, and closes the extra descriptor.
    explicit StderrToFile(const std::string& path) {
        std::fflush(stderr);
        FSaved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Flushes again before putting the saved descriptor back, so everything written while the
    // capture lived lands in the file.
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(FSaved, 2);
        ::close(FSaved);
    }
    // Copies are refused because two of them would each restore and close the same saved
    // descriptor.
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

  private:
    int FSaved = -1;
};

// Every test starts from the logger's initial settings, on a fixed day.
class LogFolderTest : public ::testing::Test {
  protected:
    // Ends any logger an earlier test left running and restores level 1, logging enabled and no
    // trace folder, so each StartLog here begins from known settings.
    void SetUp() override {
        EndLog();
        SetLogLevel(1);
        SetLoggingEnabled(true);
        SetTraceLogDir("");
    }
    void TearDown() override {
        EndLog();
        SetLogLevel(1);
        SetLoggingEnabled(true);
        SetLogDir("logs\\");
    }
    // A fixed day makes the log file Mod_20240305.log, the name every expectation below builds.
    core::ScopedClock clock{core::EncodeDateTime(2024, 3, 5, 9, 0, 0, 0)};
    TempDir dir;
};

}  // namespace

TEST_F(LogFolderTest, AnUnusableFolderIsSaidOnceOnStandardError) {
    { std::ofstream(dir.File("plain")) << "x"; }
    { std::ofstream(dir.File("logs")) << "x"; }
    const struct {
        const char* name;
        std::string logDir;
        std::string reason;  // empty: usable
    } cases[] = {
        {"a file in its place", dir.File("logs") + "/", "Not a directory"},
        {"below a plain file", dir.File("plain") + "/logs/", "Not a directory"},
        {"usable", dir.File("good") + "/", ""},
    };
    for (const auto& c : cases) {
        SetLogDir(c.logDir);
        const std::string err = dir.File(std::string("stderr-") + c.name);
        std::string problem;
        {
            StderrToFile capture(err);
            // Two starts on the same folder (the service restarts its log
            // after reading the registry): one message.
            for (int start = 0; start < 2; ++start) {
                // Each pass starts and ends the log, and problem keeps what the second start
                // reports; the standard error file must still hold the message only once.
                StartLog("Mod");
                problem = LogFolderProblem();
                EndLog();
            }
        }
        if (c.reason.empty()) {
            EXPECT_EQ(problem, "") << c.name;
            EXPECT_EQ(ReadFile(err), "") << c.name;
            EXPECT_TRUE(fs::is_regular_file(c.logDir + "Mod_20240305.log")) << c.name;
            continue;
        }
        // The problem text names the file and the operating system's reason; the standard error
        // line wraps that text with the module name and the folder.
        const std::string reason =
            "Cannot open log file \"" + c.logDir + "Mod_20240305.log\": " + c.reason;
        EXPECT_EQ(problem, reason) << c.name;
        EXPECT_EQ(ReadFile(err), "Mod: the log folder " + c.logDir +
                                     " cannot be used, nothing is logged: " + reason + "\n")
            << c.name;
    }
    // A usable folder after an unusable one clears the problem.
    EXPECT_EQ(LogFolderProblem(), "");
}

// At level -1 StartLog does not touch the folder, so a plain file in its place yields neither a
// problem nor a message.
TEST_F(LogFolderTest, ASilencedLoggerDoesNotCheckItsFolder) {
    { std::ofstream(dir.File("logs")) << "x"; }
    SetLogDir(dir.File("logs") + "/");
    SetLogLevel(-1);
    const std::string err = dir.File("stderr");
    {
        StderrToFile capture(err);
        StartLog("Quiet");
        EndLog();
    }
    EXPECT_EQ(LogFolderProblem(), "");
    EXPECT_EQ(ReadFile(err), "");
}

TEST_F(LogFolderTest, AFolderWithoutWritePermissionIsUnusable) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    // Mode 0500 lets the owner list and enter the folder but not create the log file in it.
    fs::create_directory(dir.File("logs"));
    ::chmod(dir.File("logs").c_str(), 0500);
    SetLogDir(dir.File("logs") + "/");
    const std::string err = dir.File("stderr");
    {
        StderrToFile capture(err);
        StartLog("Mod");
        EndLog();
    }
    ::chmod(dir.File("logs").c_str(), 0700);
    const std::string reason =
        "Cannot open log file \"" + dir.File("logs") + "/Mod_20240305.log\": Permission denied";
    EXPECT_EQ(LogFolderProblem(), reason);
    EXPECT_EQ(ReadFile(err), "Mod: the log folder " + dir.File("logs") +
                                 "/ cannot be used, nothing is logged: " + reason + "\n");
}

// An existing folder or day file keeps its mode (0755, 0644) and its content, which the logger
// appends to. Folders the logger creates, parents included, get 0750, and new files get 0640.
TEST_F(LogFolderTest, NewLogFoldersAndFilesAreClosedToOthers) {
    using testsupport::Mode;
    testsupport::UsualUmask umask;
    fs::create_directories(dir.File("kept"));
    ::chmod(dir.File("kept").c_str(), 0755);
    testsupport::WriteFile(dir.File("kept/Mod_20240305.log"), "earlier\r\n");
    ::chmod(dir.File("kept/Mod_20240305.log").c_str(), 0644);
    fs::create_directories(dir.File("shared"));
    ::chmod(dir.File("shared").c_str(), 0755);
    fs::create_directories(dir.File("trace"));
    // With a trace folder set, each StartLog writes the resolved log folder to brasklogger.log
    // there; the expectation shows the file holds only the latest line, with mode 0640.
    SetTraceLogDir(dir.File("trace"));

    const struct {
        const char* name;
        std::string logDir;
        unsigned folderMode;
        unsigned fileMode;
        std::string traced;  // the folder as the trace file shows it
    } cases[] = {
        {"a new folder below a missing one", dir.File("missing/logs") + "/", 0750, 0640,
         dir.File("missing/logs") + "/"},
        {"a shared folder", dir.File("shared") + "/", 0755, 0640, dir.File("shared") + "/"},
        {"a file of the day", dir.File("kept") + "/", 0755, 0644, dir.File("kept") + "/"},
        {"a line break in the name", dir.File("line\nbreak") + "/", 0750, 0640,
         dir.File("line\\nbreak") + "/"},
    };
    for (const auto& c : cases) {
        SetLogDir(c.logDir);
        StartLog("Mod");
        LogInfo(1, "written");
        EndLog();
        const std::string file = c.logDir + "Mod_20240305.log";
        EXPECT_EQ(Mode(c.logDir), c.folderMode) << c.name;
        EXPECT_EQ(Mode(file), c.fileMode) << c.name;
        EXPECT_NE(ReadFile(file).find("written"), std::string::npos) << c.name;
        // A line break in the folder name appears as the two characters \n in the trace line, so
        // the trace stays one line.
        EXPECT_EQ(ReadFile(dir.File("trace/brasklogger.log")), "LogDir = \"" + c.traced + "\"\r\n")
            << c.name;
        EXPECT_EQ(Mode(dir.File("trace/brasklogger.log")), 0640u) << c.name;
    }
    EXPECT_EQ(Mode(dir.File("missing")), 0750u);
    EXPECT_TRUE(ReadFile(dir.File("kept/Mod_20240305.log")).starts_with("earlier\r\n"));
}
