// Writers of the configuration file taking turns: the orlune-config tool and
// the connector's key merge, run as two real processes; the lock time-out;
// leftover temporary files; bytes Windows-1252 leaves unassigned; the size
// limit and the dump's cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "ConfigTestSupport.h"
#include "config/uOrluneConfig.h"
#include "core/Errors.h"
#include "platform/FileLock.h"

extern char** environ;

using namespace configtest;

namespace {

const std::string kTool = std::string(ORLUNE_BIN_DIR) + "/orlune-config";

// A child process that the test waits for, or ends, before it returns.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&FPid, args[0], nullptr, nullptr, args.data(), environ) != 0) FPid = -1;
    }
    ~Child() {
        if (FPid > 0 && !FDone) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    bool Started() const { return FPid > 0; }
    // True once the child has ended; its exit code in Code().
    bool Ended() {
        if (FDone) return true;
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) != FPid) return false;
        FDone = true;
        FCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    int Wait() {
        while (!FDone) {
            int status = 0;
            if (::waitpid(FPid, &status, 0) == FPid) {
                FDone = true;
                FCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return FCode;
    }
    int Code() const { return FCode; }

  private:
    pid_t FPid = -1;
    bool FDone = false;
    int FCode = -1;
};

class ConfigWritesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FOldExeDir = GetExeDir();
        FOldLogDir = GetLogDir();
        SetExeDir(FDir.Dir());
        SetLogDir(FDir.Dir() + "logs/");
        ResetConfigDefaults();
    }
    void TearDown() override {
        ResetConfigDefaults();
        SetLogDir(FOldLogDir);
        SetExeDir(FOldExeDir);
    }
    std::string Path() const { return ConfigFilePath(); }
    std::set<std::string> FolderNames() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(FDir.Path()))
            if (e.path().filename() != "logs") names.insert(e.path().filename().string());
        return names;
    }

    TempDir FDir;
    std::string FOldExeDir;
    std::string FOldLogDir;
};

}  // namespace

// The operator's tool and the bookmark merge write the file at the same
// time, each in its own process, again and again: every key either of them
// stored is there at the end.
TEST_F(ConfigWritesTest, ToolAndBookmarkMergeInTwoProcessesLoseNoWrite) {
    constexpr int kToolWrites = 30;
    WritePlainConfig(FDir.Path(), "scaninterval=600000\r\n");
    // The tool stores one key of its own per run, from a shell loop.
    std::string script = "i=1; while [ $i -le " + std::to_string(kToolWrites) +
                         " ]; do \"$0\" --dir \"$1\" --force set operator_key_$i=value_$i "
                         "orlune_api_key=ak_rotated_$i || exit 1; i=$((i+1)); done";
    Child tool({"/bin/sh", "-c", script, kTool, FDir.Path()});
    ASSERT_TRUE(tool.Started());

    // Meanwhile this process merges its bookmarks, each time with a new
    // count, until the tool is done (and at least a few times).
    int merges = 0;
    while (!tool.Ended() || merges < 5) {
        ++merges;
        SaveConfigValues({{"orlune_last_sync_orders", "2024-03-05T17:04:09.250Z"},
                          {"merge_count", std::to_string(merges)}});
        // Gives the other writer a turn between two merges, as the
        // connector's runs do.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_EQ(tool.Code(), 0);

    TConfigValues values;
    ASSERT_TRUE(ReadConfigFile(Path(), values));
    std::vector<std::string> lost;
    for (int i = 1; i <= kToolWrites; ++i)
        if (values.Value("operator_key_" + std::to_string(i)) != "value_" + std::to_string(i))
            lost.push_back("operator_key_" + std::to_string(i));
    EXPECT_TRUE(lost.empty()) << "lost: " << ::testing::PrintToString(lost);
    EXPECT_EQ(values.Value("orlune_api_key"), "ak_rotated_" + std::to_string(kToolWrites))
        << "the last key rotation was reverted";
    EXPECT_EQ(values.Value("merge_count"), std::to_string(merges)) << "a merge was lost";
    EXPECT_EQ(values.Value("orlune_last_sync_orders"), "2024-03-05T17:04:09.250Z");
    EXPECT_EQ(values.Value("scaninterval"), "600000");
}

// While another program holds the lock, the tool gives up after the
// time-out with exit code 2 and a clear message; the file stays as it was.
TEST_F(ConfigWritesTest, ToolGivesUpWithExitCode2WhenTheLockStaysTaken) {
    WritePlainConfig(FDir.Path(), "scaninterval=600000\r\n");
    const std::string before = ReadFile(Path());
    platform::FileLock held;
    std::string error;
    ASSERT_TRUE(held.Acquire(Path() + ".lock", std::chrono::milliseconds(0), error)) << error;

    const std::string errFile = FDir.File("stderr.txt");
    const std::string cmd =
        "'" + kTool + "' --dir '" + FDir.Path() + "' set scaninterval=5 2>'" + errFile + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadFile(errFile), "orlune-config: Unable to lock configuration file " + Path() +
                                     ": another program kept the lock for more than 10 s\n");
    EXPECT_EQ(ReadFile(Path()), before);
}

// The connector's writers fail the same way (its save is retried after the
// next run); shown with a short time-out.
TEST_F(ConfigWritesTest, MergeRaisesAndKeepsTheFileWhenTheLockStaysTaken) {
    WritePlainConfig(FDir.Path(), "scaninterval=600000\r\n");
    const std::string before = ReadFile(Path());
    platform::FileLock held;
    std::string error;
    ASSERT_TRUE(held.Acquire(Path() + ".lock", std::chrono::milliseconds(0), error)) << error;
    try {
        UpdateConfigFile(
            Path(),
            [](TConfigValues& v) {
                v.SetValue("scaninterval", "5");
                return true;
            },
            std::chrono::milliseconds(30));
        FAIL() << "no error";
    } catch (const core::EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to lock configuration file " + Path() +
                                             ": another program kept the lock for more than 30 ms");
    }
    EXPECT_EQ(ReadFile(Path()), before);
    held.Release();
    SaveConfigValues({{"scaninterval", "5"}});
    EXPECT_EQ(ReadPlainConfig(FDir.Path()), "scaninterval=5\r\n");
}

// A save killed before its rename leaves "OrluneRPro9.cfg.tmp.XXXXXX" with
// the whole file in it: the next save and the start-up remove such files,
// and only those.
TEST_F(ConfigWritesTest, LeftoverTemporaryFilesAreRemovedBySavesAndAtStartUp) {
    const std::vector<std::pair<const char*, std::function<void()>>> removers = {
        {"bookmark merge",
         [] {
             SaveConfigValues({{"scaninterval", "5"}});
         }},
        {"whole save", [] { SaveConfig(); }},
        {"start-up", [] { RemoveLeftoverConfigTempFiles(); }},
    };
    const std::set<std::string> kept = {
        "OrluneRPro9.cfg",        "OrluneRPro9.cfg.lock", "OrluneRPro9.cfg.tmp.toolong",
        "OrluneRPro9.cfg.tmp.ab", "Other.cfg.tmp.Ab12Cd", "OrluneRPro9.cfg.bak"};
    for (const auto& [name, remove] : removers) {
        WritePlainConfig(FDir.Path(), "orlune_api_key=ak_live_secret\r\n");
        for (const char* f : {"OrluneRPro9.cfg.tmp.Ab12Cd", "OrluneRPro9.cfg.tmp.zzzzzz",
                              "OrluneRPro9.cfg.tmp.toolong", "OrluneRPro9.cfg.tmp.ab",
                              "Other.cfg.tmp.Ab12Cd", "OrluneRPro9.cfg.bak"})
            WriteFile(FDir.File(f), "leftover");
        remove();
        EXPECT_EQ(FolderNames(), kept) << name;
    }
}

// A stored value with bytes that Windows-1252 leaves unassigned keeps them
// through a save of any other key, by the merge as by the whole save.
TEST_F(ConfigWritesTest, UnassignedWindows1252BytesSurviveASave) {
    const std::string secret = "pw\x81\x8D\x8F\x90\x9Dz";
    const std::vector<std::pair<const char*, std::function<void()>>> saves = {
        {"merge",
         [] {
             SaveConfigValues({{"scaninterval", "5"}});
         }},
        {"load and whole save",
         [] {
             bool changed = false;
             ASSERT_TRUE(LoadConfig(changed));
             SaveConfig();
         }},
    };
    for (const auto& [name, save] : saves) {
        WriteFile(Path(), Xor("dbpassword=" + secret + "\r\nscaninterval=7\r\n"));
        save();
        TConfigValues values;
        ASSERT_TRUE(ReadConfigFile(Path(), values)) << name;
        EXPECT_EQ(core::Utf8ToCp1252(values.Value("dbpassword")), secret) << name;
        const std::string plain = Xor(ReadFile(Path()));
        EXPECT_NE(plain.find("dbpassword=" + secret + "\r\n"), std::string::npos) << name;
    }
}

// A file above 1 MiB is no configuration file: every reader and writer
// refuses it with a clear error instead of reading it whole.
TEST_F(ConfigWritesTest, FilesAbove1MiBAreRefused) {
    const std::string limit = std::to_string(MaxConfigFileBytes);
    // Exactly the limit is still read.
    std::string atLimit = "scaninterval=300000\r\nx=";
    atLimit.resize(MaxConfigFileBytes, 'a');
    WriteFile(Path(), Xor(atLimit));
    bool changed = false;
    EXPECT_TRUE(LoadConfig(changed));
    EXPECT_EQ(ScanInterval, 300000);

    std::string tooLarge = "scaninterval=100000\r\nx=";
    tooLarge.resize(MaxConfigFileBytes + 1, 'a');
    WriteFile(Path(), Xor(tooLarge));
    const std::string message = "Unable to read configuration file " + Path() + ": larger than " +
                                limit + " bytes, not a configuration file";
    try {
        ReadConfigFileBytes(Path());
        FAIL() << "read";
    } catch (const core::EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_FALSE(LoadConfig(changed));
    EXPECT_EQ(ScanInterval, 300000) << "nothing of the large file applied";
    EXPECT_THROW(SaveConfigValues({{"scaninterval", "5"}}), core::EInOutError);
    EXPECT_EQ(Xor(ReadFile(Path())), tooLarge) << "left as it was";

    const std::string errFile = FDir.File("stderr.txt");
    for (const char* command : {"show", "get scaninterval", "set scaninterval=5"}) {
        const std::string cmd = "'" + kTool + "' --dir '" + FDir.Path() + "' " + command +
                                " >/dev/null 2>'" + errFile + "'";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 2) << command;
        EXPECT_EQ(ReadFile(errFile), "orlune-config: " + message + "\n") << command;
    }

    // Nor is a file that large ever written.
    TConfigValues huge;
    huge.Add("x=" + std::string(MaxConfigFileBytes, 'b'));
    EXPECT_THROW(WriteConfigFile(Path(), huge), core::EInOutError);
    EXPECT_EQ(Xor(ReadFile(Path())), tooLarge);
}

// The dump written to the log shows no name or value longer than 200
// characters whole; secrets stay masked; shorter lines are as stored.
TEST_F(ConfigWritesTest, DumpCutsLongNamesAndValuesAt200Characters) {
    const std::string a200(200, 'a');
    const std::string e201 = [] {
        std::string s;
        for (int i = 0; i < 201; ++i) s += "\xC3\xA9";  // é
        return s;
    }();
    const struct {
        std::string line;
        std::string dumped;
    } cases[] = {
        {"dbhostname=" + a200, "dbhostname=" + a200},
        {"dbhostname=" + a200 + "b", "dbhostname=" + a200 + "... [201 characters]"},
        {"dbfile=" + e201, "dbfile=" + e201.substr(0, 400) + "... [201 characters]"},
        {std::string(300, 'k') + "=v", std::string(200, 'k') + "... [300 characters]=v"},
        {std::string(250, 'g'), std::string(200, 'g') + "... [250 characters]"},
        {"orlune_api_key=ak_live_" + a200, "orlune_api_key=ak_l****"},
        {"scaninterval=300000", "scaninterval=300000"},
    };
    std::string file;
    std::string expected;
    for (const auto& c : cases) {
        TConfigValues one;
        one.Add(c.line);
        EXPECT_EQ(ConfigDumpText(one), c.dumped + "\r\n") << c.line.substr(0, 40);
        file += c.line + "\r\n";
        expected += c.dumped + "\r\n";
    }
    WritePlainConfig(FDir.Path(), file);
    bool changed = false;
    ASSERT_TRUE(LoadConfig(changed));
    EXPECT_EQ(ConfigLog, expected);
}
