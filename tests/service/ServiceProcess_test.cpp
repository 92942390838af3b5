// The real program in an empty folder: console and service mode start-up,
// the configuration wait and the settle pause ended by SIGTERM, install and
// uninstall into redirected folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// If the file cannot be opened, nothing is read and the result is an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Each search starts one past the last hit, so overlapping occurrences are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An empty folder holding a copy of the program, with the registry store and
// the unit folder redirected into it.
class ProgramFolder {
  public:
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder. canonical resolves
    // links in the temp path, so text built from dir_ can match the paths the program writes to
    // its log.
    ProgramFolder() {
        std::string pattern = (fs::temp_directory_path() / "orlune-service-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = fs::canonical(pattern);
        // Only the service program is copied. The configurator is absent, so its version is logged
        // empty.
        fs::copy_file(fs::path(ORLUNE_BIN_DIR) / "OrluneRPro9Service", dir_ / "OrluneRPro9Service");
    }
    // The error_code overload keeps the destructor from throwing when removal fails.
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& Dir() const { return dir_; }
    // This gives the folder with a trailing slash, the form the program uses in its log lines.
    std::string DirText() const { return dir_.string() + "/"; }
    fs::path Registry() const { return dir_ / "registry.ini"; }
    fs::path Units() const { return dir_ / "units"; }
    fs::path Stdout() const { return dir_ / "stdout.txt"; }
    // The program's log files anywhere in the folder (the log moves when
    // the registry names another program folder), the one in logs/ first.
    std::string Log() const {
        std::string all;
        // With an error_code, a missing logs folder gives an empty iteration instead of an
        // exception.
        std::error_code ec;
        for (const auto& sub : {dir_ / "logs", dir_ / "elsewhere" / "logs"}) {
            for (const auto& e : fs::directory_iterator(sub, ec)) {
                // rfind with position 0 only matches at the start, so this is a prefix test on the
                // file name.
                if (e.path().filename().string().rfind("OrluneRPro9Service_", 0) == 0) {
                    all += ReadAll(e.path());
                }
            }
        }
        return all;
    }

  private:
    fs::path dir_;
};

// The program running in its folder, with standard input from /dev/null and
// its output in a file: no terminal.
class Program {
  public:
    Program(const ProgramFolder& folder, std::vector<std::string> args, const std::string& uptimeMs)
        : folder_(folder) {
        // This is the child's whole environment. ORLUNE_UPTIME_MS sets the uptime the program
        // sees. The registry and unit folder go into the temp folder, and TZ is fixed to UTC.
        std::vector<std::string> env = {
            "ORLUNE_UPTIME_MS=" + uptimeMs,
            "ORLUNE_REGISTRY_FILE=" + folder.Registry().string(),
            "ORLUNE_SYSTEMD_DIR=" + folder.Units().string(),
            "PATH=/usr/bin:/bin",
            "TZ=UTC",
        };
        // argv[0] is the full path of the copied program, which posix_spawn also uses to find it.
        args.insert(args.begin(), (folder.Dir() / "OrluneRPro9Service").string());
        std::vector<char*> argv, envp;
        // These pointers into args and env stay valid until posix_spawn returns, because both
        // vectors live until the constructor ends.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null, standard output is the truncated stdout.txt, and stderr is
        // duplicated onto it, so both streams land in one file.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string out = folder.Stdout().string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string cwd = folder.Dir().string();
        // Run from elsewhere: the program must find its folder by itself.
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number rather than -1, so any nonzero value means the start
        // failed.
        if (rc != 0) throw std::runtime_error("cannot start the program");
    }
    // A program still running is killed and reaped. Once Exited has reaped it, pid_ is -1, so no
    // other process gets the signal.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Copies are forbidden because two copies would each kill and reap the same pid.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits (generously) until the log holds text; false when it never does
    // or the program ended first.
    bool WaitForLog(const std::string& text) {
        // 1200 tries 50 ms apart is about one minute.
        for (int i = 0; i < 1200; ++i) {
            if (folder_.Log().find(text) != std::string::npos) return true;
            // The log is read once more after the exit, because the last lines may be written just
            // before the program ends.
            if (Exited()) return folder_.Log().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit code, or nullopt when the program has not ended within a
    // minute (it is then killed) or ended by a signal.
    std::optional<int> Wait() {
        // The loop ends as soon as Exited records a status, or after about a minute.
        for (int i = 0; i < 1200 && !exit_; ++i) {
            if (!Exited()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!exit_) return std::nullopt;
        // A death by signal is not WIFEXITED and so gives nullopt, the same as no exit.
        return WIFEXITED(*exit_) ? std::optional<int>(WEXITSTATUS(*exit_)) : std::nullopt;
    }

  private:
    // WNOHANG only polls. Once the child is reaped its status is cached in exit_, because waitpid
    // cannot report that pid a second time.
    bool Exited() {
        if (exit_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_ = status;
            pid_ = -1;
            return true;
        }
        return false;
    }

    // This is a reference, so the folder must outlive the Program; each test declares the folder
    // first.
    const ProgramFolder& folder_;
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

const char* const ConfigWait = "Configuration not found.  Pausing...";
const char* const AbortStartup = "Service is closing... aborting startup...";

}  // namespace

TEST(ServiceProcess, ConsoleStartsWaitsForTheConfigurationAndStopsOnSigterm) {
    // The switch is recognised with a dash or a slash and in any letter case.
    for (const char* sw : {"-console", "/CONSOLE", "-Console"}) {
        SCOPED_TRACE(sw);
        ProgramFolder folder;
        // An uptime of 600000 ms (10 minutes) is past the settle window, so no settle pause is
        // expected (checked below).
        Program program(folder, {sw}, "600000");
        // The folder holds no configuration, so the program must reach the configuration wait.
        ASSERT_TRUE(program.WaitForLog(ConfigWait)) << folder.Log();
        program.Signal(SIGTERM);
        // SIGTERM during the wait must give a normal exit with code 0.
        ASSERT_EQ(program.Wait(), 0) << folder.Log();

        const std::string log = folder.Log();
        const std::string dir = folder.DirText();
        for (const std::string& line : {
                 std::string("START OF LOG"),
                 "| OrluneRPro9Service (" + dir +
                     "OrluneRPro9Service): " ORLUNE_EXPECTED_FILE_VERSION,
                 "| OrluneRPro9Configurator (" + dir + "OrluneRPro9Configurator): \r\n",
                 "| ExeDir: " + dir + "\r\n",
                 "| LogDir: " + dir + "logs/\r\n",
                 std::string("| OrluneRPro9Service:      " ORLUNE_EXPECTED_FILE_VERSION),
                 std::string("| Service started."),
                 std::string("| loading config"),
             }) {
            EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\n" << log;
        }
        // The startup-abort line must appear exactly twice.
        EXPECT_EQ(Count(log, AbortStartup), 2u) << log;
        // Where the file is expected and how to write it, once, before the
        // first wait.
        const size_t told = log.find(
            " WARNING |Connector.Enable                                  | No usable "
            "configuration: the configuration file " +
            dir +
            "OrluneRPro9.cfg is missing, empty or unreadable; create it with orlune-config "
            "(orlune-config --dir " +
            dir +
            " set KEY=VALUE ..., see orlune-config --help); the service looks for it again "
            "every 2 seconds");
        EXPECT_NE(told, std::string::npos) << log;
        // The hint must come before the first wait line, and only once even though the wait
        // repeats.
        EXPECT_LT(told, log.find(ConfigWait)) << log;
        EXPECT_EQ(Count(log, "No usable configuration"), 1u) << log;
        EXPECT_EQ(log.find("Pausing 1"), std::string::npos)
            << "no settle pause after 10 minutes up";
        EXPECT_EQ(log.find("Connector logic enabled"), std::string::npos);

        const std::string out = ReadAll(folder.Stdout());
        const std::string build = ORLUNE_EXPECTED_FILE_VERSION;
        for (const std::string& line : {"Build: " + build + "\n", std::string("Initializing...\n"),
                                        std::string("Idle.  Next run will start at ")}) {
            EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
        }
        EXPECT_NE(out.find("Version: "), std::string::npos) << out;
    }
}

TEST(ServiceProcess, SettlePauseAfterBootAndAStopThatEndsIt) {
    {
        // Up 177 s: a pause of two or three seconds (the program's own
        // start counts), then the start-up goes on.
        ProgramFolder folder;
        // 177 s of uptime falls just short of the roughly three-minute window the second block
        // shows, so only a few seconds of pause remain.
        Program program(folder, {"-console"}, "177000");
        ASSERT_TRUE(program.WaitForLog(ConfigWait)) << folder.Log();
        // SIGINT must end the program with 0, just as SIGTERM does.
        program.Signal(SIGINT);
        ASSERT_EQ(program.Wait(), 0);
        const std::string log = folder.Log();
        EXPECT_NE(log.find(" seconds past system start time to allow Oracle to settle..."),
                  std::string::npos)
            << log;
        // The pause must finish before the configuration is loaded.
        EXPECT_LT(log.find("Oracle pause completed, continuing."), log.find("loading config"));
    }
    {
        // Just booted: a pause of about three minutes, ended by the stop.
        ProgramFolder folder;
        // With an uptime of 0, the program is still in its pause when the stop arrives.
        Program program(folder, {"-console"}, "0");
        ASSERT_TRUE(
            program.WaitForLog(" seconds past system start time to allow Oracle to settle..."))
            << folder.Log();
        program.Signal(SIGTERM);
        ASSERT_EQ(program.Wait(), 0) << folder.Log();
        const std::string log = folder.Log();
        EXPECT_NE(log.find("Service is closing... aborting database connection..."),
                  std::string::npos)
            << log;
        // Stopping during the pause skips the database check and the configuration load.
        EXPECT_EQ(log.find("Connector.TOrluneRPro9Connector.InitDatabase"), std::string::npos)
            << "no database check once closing";
        EXPECT_EQ(log.find("loading config"), std::string::npos);
        EXPECT_EQ(Count(log, AbortStartup), 2u) << log;
        EXPECT_NE(log.find("| Oracle pause cut short: the service is stopping."), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Oracle pause completed"), std::string::npos) << log;
    }
}

TEST(ServiceProcess, ServiceModeStopsDuringTheOracleDelay) {
    // Whether or not the machine has just booted: the stop is already
    // waiting when the logic is enabled, so no settle pause is begun.
    for (const char* uptimeMs : {"600000", "0"}) {
        SCOPED_TRACE(uptimeMs);
        ProgramFolder folder;
        // No arguments starts service mode.
        Program program(folder, {}, uptimeMs);
        // The 120-second line appears with both uptimes, so it does not depend on the boot time.
        ASSERT_TRUE(program.WaitForLog("Pausing 120 seconds to allow Oracle to settle."))
            << folder.Log();
        program.Signal(SIGTERM);
        ASSERT_EQ(program.Wait(), 0) << folder.Log();
        const std::string log = folder.Log();
        // In order: the start, the aborted enable, the request loop, the stop.
        const std::vector<std::string> order = {
            "| Service started.",
            "| Service started.",  // once from the module, once from the service
            "| Service is closing... aborting database connection...",
            "| Orlune for Retail Pro 9 service entering execution loop",
            "| Service stopping...",
            "| Service stopped",
            "| Orlune for Retail Pro 9 service shutting down",
        };
        // Each search starts after the previous match, so the repeated "Service started." needs
        // two occurrences in that order.
        size_t at = 0;
        for (const auto& line : order) {
            const size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos)
                << "missing after offset " << at << ": " << line << "\n"
                << log;
            at = found + line.size();
        }
        // Service mode never reaches the configuration wait or the boot-time settle pause.
        EXPECT_EQ(log.find(ConfigWait), std::string::npos);
        EXPECT_EQ(log.find("seconds past system start time"), std::string::npos) << log;
        EXPECT_EQ(log.find("Oracle pause completed"), std::string::npos) << log;
    }
}

TEST(ServiceProcess, EveryModeTakesItsDirectoryFromTheRegistry) {
    // The service, -console and -check keep the configuration and the log in
    // the folder the registry names; InitService logs the version of the
    // program in that folder: empty when it holds no program.
    struct Case {
        const char* name;
        std::string registry;  // %OTHER% stands for a second folder
        bool movesToOther;
    };
    // The second case writes the section name in different letter case and still moves the folder,
    // so key names match without regard to case.
    const Case cases[] = {
        {"no key", "", false},
        {"key with the folder", "[SOFTWARE\\Orlune\\dlgConnectorLogic]\nServiceDirectory=%OTHER%\n",
         true},
        {"folder without trailing separator",
         "[software\\orlune\\DLGCONNECTORLOGIC]\nServiceDirectory=%OTHER_NOSEP%\n", true},
        // A key without the value keeps the program's folder rather than
        // an empty one (the process's working folder).
        {"key without the value", "[SOFTWARE\\Orlune\\dlgConnectorLogic]\nOther=1\n", false},
        {"empty value", "[SOFTWARE\\Orlune\\dlgConnectorLogic]\nServiceDirectory=\n", false},
        // The folder -INSTALL records is the program's own.
        {"install's value only",
         "[SOFTWARE\\BraskSoftware\\Orlune\\OrluneRPro9Connector]\nServiceDirectory=%OTHER%\n",
         false},
    };
    for (const char* mode : {"service", "-console", "-check"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.name);
            ProgramFolder folder;
            const fs::path other = folder.Dir() / "elsewhere";
            fs::create_directories(other);
            std::string registry = c.registry;
            // %OTHER% gets a trailing slash and %OTHER_NOSEP% does not, yet both cases expect the
            // folder with a slash.
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"%OTHER%", other.string() + "/"},
                  {"%OTHER_NOSEP%", other.string()}}) {
                // Each mark is replaced until none is left.
                for (size_t at; (at = registry.find(mark)) != std::string::npos;)
                    registry.replace(at, mark.size(), value);
            }
            // The temporary stream is flushed and closed at the end of this statement, before the
            // program starts.
            std::ofstream(folder.Registry()) << registry;
            const std::string used = c.movesToOther ? other.string() + "/" : folder.DirText();

            const std::string sw = mode;
            Program program(
                folder, sw == "service" ? std::vector<std::string>{} : std::vector<std::string>{sw},
                "600000");
            if (sw == "-check") {
                // In these folders, which hold no configuration file, -check ends with exit code 2
                // and names the configuration path it used.
                ASSERT_EQ(program.Wait(), 2) << ReadAll(folder.Stdout());
                const std::string out = ReadAll(folder.Stdout());
                EXPECT_NE(out.find("Configuration (" + used + "OrluneRPro9.cfg)"),
                          std::string::npos)
                    << out;
            } else {
                ASSERT_TRUE(program.WaitForLog(
                    sw == "service" ? "Pausing 120 seconds to allow Oracle to settle."
                                    : ConfigWait))
                    << folder.Log();
                program.Signal(SIGTERM);
                ASSERT_EQ(program.Wait(), 0);
            }
            const std::string log = folder.Log();
            // The first lines of the log already lie in the folder used, and
            // name the program's own folder for its version.
            const fs::path logs = c.movesToOther ? other / "logs" : folder.Dir() / "logs";
            EXPECT_TRUE(fs::is_directory(logs)) << logs;
            EXPECT_FALSE(c.movesToOther && fs::exists(folder.Dir() / "logs"));
            EXPECT_NE(log.find("| ExeDir: " + used + "\r\n"), std::string::npos) << log;
            EXPECT_NE(log.find("| LogDir: " + used + "logs/\r\n"), std::string::npos) << log;
            // The version line always names the program's own folder, whichever folder is used for
            // the rest.
            EXPECT_NE(log.find("| OrluneRPro9Service (" + folder.DirText() +
                               "OrluneRPro9Service): " ORLUNE_EXPECTED_FILE_VERSION),
                      std::string::npos)
                << log;
            if (sw != "-check") {
                // When the folder moves, the version for the program in that folder is empty,
                // because "elsewhere" holds no program copy.
                const std::string shown =
                    c.movesToOther ? "| OrluneRPro9Service:      \r\n"
                                   : "| OrluneRPro9Service:      " ORLUNE_EXPECTED_FILE_VERSION
                                     "\r\n";
                EXPECT_NE(log.find(shown), std::string::npos) << log;
            }
        }
    }
}

TEST(ServiceProcess, InstallAndUninstall) {
    ProgramFolder folder;
    const fs::path unit = folder.Units() / "OrluneRPro9Connector.service";
    {
        // The install writes the unit file into the redirected units folder and its keys into
        // registry.ini.
        Program install(folder, {"-INSTALL"}, "600000");
        ASSERT_EQ(install.Wait(), 0) << ReadAll(folder.Stdout());
    }
    const std::string text = ReadAll(unit);
    EXPECT_NE(text.find("Description=Orlune Service for Retail Pro 9\n"), std::string::npos)
        << text;
    // ExecStart quotes the program path, and WorkingDirectory is the folder without a trailing
    // slash.
    EXPECT_NE(text.find("ExecStart=\"" + folder.DirText() + "OrluneRPro9Service\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WorkingDirectory=" + folder.Dir().string() + "\n"), std::string::npos)
        << text;
    const std::string reg = ReadAll(folder.Registry());
    EXPECT_NE(reg.find("[SYSTEM\\CurrentControlSet\\Services\\OrluneRPro9Connector]\n"
                       "Description=Orlune connector service for Retail Pro 9.\n"),
              std::string::npos)
        << reg;
    EXPECT_NE(reg.find("[SOFTWARE\\BraskSoftware\\Orlune\\OrluneRPro9Connector]\n"
                       "ServiceDirectory=" +
                       folder.DirText() + "\n"),
              std::string::npos)
        << reg;
    std::string log = folder.Log();
    EXPECT_NE(log.find("| Service installed."), std::string::npos) << log;
    EXPECT_NE(log.find("| Registry key for execution path was created."), std::string::npos);
    EXPECT_NE(ReadAll(folder.Stdout()).find("Service installed successfully."), std::string::npos);

    {
        // The slash and lowercase forms are accepted, and /silent leaves stdout.txt empty.
        Program uninstall(folder, {"/uninstall", "/silent"}, "600000");
        ASSERT_EQ(uninstall.Wait(), 0) << ReadAll(folder.Stdout());
    }
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(ReadAll(folder.Stdout()), "") << "silent";
    const std::string regAfter = ReadAll(folder.Registry());
    // The service's Description stays after uninstall, while the ServiceDirectory that install
    // wrote is removed.
    EXPECT_NE(regAfter.find("Description=Orlune connector service for Retail Pro 9.\n"),
              std::string::npos)
        << regAfter;
    EXPECT_EQ(regAfter.find("ServiceDirectory"), std::string::npos)
        << "uninstall removes the folder -INSTALL recorded\n"
        << regAfter;
    log = folder.Log();
    EXPECT_NE(log.find("| Uninstalling service"), std::string::npos) << log;
    EXPECT_NE(log.find("| Service uninstalled."), std::string::npos) << log;

    {
        Program again(folder, {"-uninstall"}, "600000");
        // A second uninstall finds nothing installed and exits with 1.
        EXPECT_EQ(again.Wait(), 1) << "nothing installed";
    }
}
