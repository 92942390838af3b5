// The orlune-config tool, run as a real process against scratch folders.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>

#include "ConfigTestSupport.h"
#include "config/uConfigKeys.h"
#include "config/uOrluneConfig.h"
#include "core/DateTime.h"

using namespace configtest;

namespace {

// Outcome of one tool run: code is the exit status, or -1 when popen failed or the process did not
// exit normally; out is everything the tool wrote to standard output and err is the text of its
// standard error.
struct RunResult {
    int code;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so "it's" becomes 'it'\''s' and spaces, $ or control bytes in an
// argument reach the tool unchanged.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Each test gets its own scratch folder, with the tool's registry pointed at a file inside it and
// the config folder at its cfg subfolder, so tool runs and in-process LoadConfig/SaveConfig calls
// share one config file.
class ConfigToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved first so TearDown can put back the program folder that the in-process config
        // functions use.
        FOldExeDir = GetExeDir();
        // Keep the machine's registry store out of the tool's way.
        setenv("ORLUNE_REGISTRY_FILE", FDir.File("registry.ini").c_str(), 1);
        FCfgDir = FDir.Path() + "/cfg";
        std::filesystem::create_directory(FCfgDir);
        // The trailing slash is kept because the in-process config code takes this folder as its
        // program folder.
        SetExeDir(FCfgDir + "/");
        // Clears globals a previous test may have loaded, so the in-process checks start from
        // defaults.
        ResetConfigDefaults();
    }
    void TearDown() override {
        // Undone in reverse order so later tests see neither the scratch registry nor this test's
        // config values.
        unsetenv("ORLUNE_REGISTRY_FILE");
        ResetConfigDefaults();
        SetExeDir(FOldExeDir);
    }
    // Runs the tool with the given arguments (already split), optionally
    // feeding standard input from a file and in another current folder.
    RunResult Run(const std::vector<std::string>& args, const std::string& stdinFile = "",
                  const std::string& cwd = "") {
        // The "&&" keeps the tool from running in the wrong folder if the cd fails.
        std::string cmd;
        if (!cwd.empty()) cmd = "cd " + Quote(cwd) + " && ";
        cmd += Quote(std::string(ORLUNE_BIN_DIR) + "/orlune-config");
        for (const auto& a : args) {
            cmd += ' ';
            cmd += Quote(a);
        }
        // popen only captures standard output, so standard error goes to a file that is read once
        // the process has ended.
        const std::string errFile = FDir.File("stderr.txt");
        cmd += " 2>" + Quote(errFile);
        if (!stdinFile.empty()) cmd += " <" + Quote(stdinFile);
        // Returned as is when popen fails, so the caller sees code -1 and empty output.
        RunResult r{-1, {}, {}};
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        // pclose waits for the shell and returns its wait status; a process killed by a signal
        // yields -1 rather than a made-up exit code.
        const int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Each run overwrites stderr.txt, so err only ever holds this run's messages.
        r.err = ReadFile(errFile);
        return r;
    }
    // Taken by value, so prepending "--dir <cfg>" leaves the caller's list alone; most tests use
    // this to aim the tool at the scratch config folder.
    RunResult RunIn(std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", FCfgDir});
        return Run(args);
    }
    // The file the tool and the connector both read and write inside the chosen folder.
    std::string CfgPath() const { return FCfgDir + "/OrluneRPro9.cfg"; }

    // Scratch folder holding registry.ini, stderr.txt, backups and the cfg subfolder.
    TempDir FDir;
    std::string FCfgDir;
    std::string FOldExeDir;
};

}  // namespace

// The tool writes the file and the in-process loader must read back every value with its proper
// type.
TEST_F(ConfigToolTest, FileWrittenByTheToolLoadsInTheConnector) {
    const RunResult r =
        RunIn({"set", "scanscheduling=0", "ScanInterval=300000", "sundaytime1=9:30 PM",
               "notifyonstartup=Yes", "orlune_api_key=ak_live_123456789", "orlune_batch_size=25",
               "orlune_last_sync_orders=2024-03-05T17:04:09.250Z", "dbprovider=sqlite",
               "dbfile=/tmp/x.db", "statusport=0", "clientids=1=abc|2=def"});
    // Streams the tool's error text when it fails, so a refused key is named in the test output.
    ASSERT_EQ(r.code, 0) << r.err;
    // Known keys are stored under their own name, in key order.
    EXPECT_EQ(ReadPlainConfig(FCfgDir),
              "clientids=1=abc|2=def\r\nscanscheduling=0\r\nscaninterval=300000\r\n"
              "sundaytime1=9:30 PM\r\nnotifyonstartup=Yes\r\ndbprovider=sqlite\r\n"
              "dbfile=/tmp/x.db\r\nstatusport=0\r\norlune_api_key=ak_live_123456789\r\n"
              "orlune_batch_size=25\r\norlune_last_sync_orders=2024-03-05T17:04:09.250Z\r\n");
    // LoadConfig reports through this out-parameter whether anything changed; only its return
    // value is checked here.
    bool changed = false;
    ASSERT_TRUE(LoadConfig(changed));
    EXPECT_EQ(ScanScheduling, 0);
    EXPECT_EQ(ScanInterval, 300000);
    // "9:30 PM" is parsed as 12-hour time: 9 + 12 = 21, so 21:30.
    EXPECT_EQ(DayTimes[0][0], core::EncodeTime(21, 30, 0, 0));
    EXPECT_TRUE(NotifyOnStartup);
    EXPECT_EQ(OrluneApiKey, "ak_live_123456789");
    EXPECT_EQ(OrluneBatchSize, 25);
    EXPECT_EQ(OrluneLastSyncOrders, core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 250));
    EXPECT_EQ(DbProvider, dbpSqlite);
    EXPECT_EQ(StatusPort, 0);
    EXPECT_EQ(ClientIds, (std::vector<std::string>{"1=abc", "2=def"}));
}

// The reverse direction: the in-process SaveConfig writes the file and the tool has to read it.
TEST_F(ConfigToolTest, FileWrittenByTheConnectorReadsInTheTool) {
    OrluneApiKey = "ak_live_abcdefgh";
    DbHostName = "Zürich";
    DayTimes[2][1] = core::EncodeTime(6, 5, 0, 0);
    SaveConfig();

    // The non-ASCII host name comes back out of the tool as the same UTF-8 text.
    EXPECT_EQ(RunIn({"get", "dbhostname"}).out, "Zürich\n");
    // Key names are matched without regard to case; TUESDAYTIME2 is DayTimes[2][1], so 6:05 is
    // printed as "06:05 AM".
    EXPECT_EQ(RunIn({"get", "TUESDAYTIME2"}).out, "06:05 AM\n");
    EXPECT_EQ(RunIn({"get", "orlune_api_key"}).out, "ak_live_abcdefgh\n");

    const RunResult exported = RunIn({"export"});
    ASSERT_EQ(exported.code, 0);
    // Export gives the stored lines exactly, with each CRLF line end turned into LF.
    EXPECT_EQ(exported.out, core::ReplaceAll(ReadPlainConfig(FCfgDir), "\r\n", "\n"));

    const RunResult shown = RunIn({"show"});
    ASSERT_EQ(shown.code, 0);
    // Show keeps the first four characters of the API key and replaces the rest with "****"; the
    // full key and the built-in FTP password must appear nowhere in its output.
    EXPECT_NE(shown.out.find("orlune_api_key=ak_l****\n"), std::string::npos);
    EXPECT_NE(shown.out.find("dbhostname=Zürich\n"), std::string::npos);
    EXPECT_EQ(shown.out.find("ak_live_abcdefgh"), std::string::npos);
    EXPECT_EQ(shown.out.find(BraskFtpDefaultPassword()), std::string::npos);
}

// Every refused command must exit with the listed code, name the problem on standard error and
// leave the file byte for byte as it was.
TEST_F(ConfigToolTest, RefusedCommandsLeaveTheFileAlone) {
    WritePlainConfig(FCfgDir, "scaninterval=300000\r\n");
    const std::string before = ReadFile(CfgPath());
    // One refused command: its arguments, its expected exit code, and a piece of text its error
    // message must contain.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;  // part of the error text
    } cases[] = {
        {{"set", "scaninterval=abc"}, 1, "scaninterval"},
        {{"set", "scaninterval=-5"}, 1, "scaninterval"},
        {{"set", "scaninterval=0"}, 1, "\"0\" is out of range (1 to "},
        {{"set", "scaninterval=10", "scaninterval=1.5"}, 1, "not an integer"},
        {{"set", "foo=bar"}, 1, "unknown key"},
        {{"set", "debug=true"}, 1, "debug"},
        {{"set", "debug=\x1b[2J"}, 1, "\"\\x1b[2J\" must be 1 or 0"},
        {{"set", "notifyonstartup=maybe"}, 1, "notifyonstartup"},
        {{"set", "sundaytime1=25:00"}, 1, "sundaytime1"},
        {{"set", "lastsuccessfulupload=yesterday"}, 1, "lastsuccessfulupload"},
        {{"set", "orlune_last_sync_orders=yesterday"}, 1, "orlune_last_sync_orders"},
        // Dates the offset carries past the years 1 to 9999.
        {{"set", "orlune_last_sync_customers=9999-12-31T23:59:59.999-14:00"},
         1,
         "orlune_last_sync_customers"},
        {{"set", "orlune_backfill_floor=0001-01-01T00:00:00.000+01:00"},
         1,
         "orlune_backfill_floor"},
        {{"set", "orlune_last_clean_orders=yesterday"}, 1, "orlune_last_clean_orders"},
        {{"set", "orlune_mode=rest"}, 1, "orlune_mode"},
        {{"set", "orlune_batch_size=0"}, 1, "orlune_batch_size"},
        {{"set", "orlune_endpoint=ftp://x"}, 1, "orlune_endpoint"},
        {{"set", "statusport=70000"}, 1, "statusport"},
        {{"set", "statusaddress=localhost"}, 1, "statusaddress"},
        {{"set", "statusaddress=10.0.0.256"}, 1, "statusaddress"},
        // The API key would travel unencrypted to another host.
        {{"set", "orlune_endpoint=http://10.0.0.5/graphql"}, 1, "orlune_allow_insecure_http=1"},
        {{"set", "orlune_endpoint=http://api.example.com/graphql", "orlune_allow_insecure_http=0"},
         1,
         "\"api.example.com\""},
        {{"set", "dbprovider=postgres"}, 1, "dbprovider"},
        {{"set", "clientids=abc"}, 1, "clientids"},
        {{"set", "dbhostname=a\nb"}, 1, "one line"},
        // Characters Windows-1252 cannot hold, and a byte that is no UTF-8.
        {{"set", "dbfile=C:\\店舗\\rpro9.sqlite"}, 1, "dbfile: the value holds a character"},
        {{"set", "orlune_dry_run_path=Caf\xe9"}, 1, "cannot store"},
        {{"set", "scaninterval"}, 1, "KEY=VALUE"},
        {{"set", "=5"}, 1, "key"},
        {{"set"}, 1, "set"},
        {{"unset", "foo"}, 1, "unknown key"},
        {{"get"}, 1, "get"},
        {{"get", "dbhostname"}, 1, "not set"},
        {{"--dir", "", "set", "scaninterval=5"}, 1, "--dir needs a folder"},
        {{"--dir=", "show"}, 1, "--dir needs a folder"},
        {{"frobnicate"}, 1, "unknown command"},
        {{"--verbose", "show"}, 1, "unknown option"},
        {{"show", "extra"}, 1, "no arguments"},
        {{"import", FCfgDir + "/none.txt"}, 2, "none.txt"},
    };
    // All cases run against the same file, so each one also proves that the earlier ones left it
    // alone.
    for (const auto& c : cases) {
        const RunResult r = RunIn(c.args);
        // Some cases have a single argument, hence the size check before args[1] goes into the
        // failure message.
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Includes the case where a valid "scaninterval=10" comes before a bad value: one bad
        // argument refuses the whole set, so nothing is written.
        EXPECT_EQ(ReadFile(CfgPath()), before) << r.err;
    }
    // No command at all.
    EXPECT_EQ(Run({}).code, 1);
}

// Changes touch only the keys named; unknown keys, lines without "=", repeated keys and their
// spelling stay where they are.
TEST_F(ConfigToolTest, EditsKeepEveryOtherLineAsStored) {
    const std::string original =
        "ScanInterval=300000\r\n"
        "custom=kept\r\n"
        "a line without equals\r\n"
        "dbhostname=first\r\n"
        "DBHOSTNAME=second\r\n"
        "orlune_api_key=abc\r\n";
    // Holds a mixed-case known key, an unknown key, a line without "=", and the same key twice in
    // two spellings.
    WritePlainConfig(FCfgDir, original);
    // scaninterval is rewritten in place under its lower-case name; the new debug line lands
    // before orlune_api_key, following the key order, not at the end of the file.
    ASSERT_EQ(RunIn({"set", "scaninterval=5", "debug=1"}).code, 0);
    EXPECT_EQ(ReadPlainConfig(FCfgDir),
              "scaninterval=5\r\n"
              "custom=kept\r\n"
              "a line without equals\r\n"
              "dbhostname=first\r\n"
              "DBHOSTNAME=second\r\n"
              "debug=1\r\n"
              "orlune_api_key=abc\r\n");
    // Unset removes every line of the key, so no older copy comes back.
    ASSERT_EQ(RunIn({"unset", "dbhostname"}).code, 0);
    // Both dbhostname and DBHOSTNAME are gone after one unset.
    EXPECT_EQ(ReadPlainConfig(FCfgDir),
              "scaninterval=5\r\ncustom=kept\r\na line without equals\r\ndebug=1\r\n"
              "orlune_api_key=abc\r\n");
    // An empty value removes the key too; --force admits unknown keys.
    ASSERT_EQ(RunIn({"set", "debug="}).code, 0);
    // --force is accepted before the command and, in the next call, after its arguments; without
    // it "custom" would be refused as an unknown key.
    ASSERT_EQ(RunIn({"--force", "set", "extra_key=x y"}).code, 0);
    ASSERT_EQ(RunIn({"unset", "custom", "--force"}).code, 0);
    // debug left with the empty value, custom was removed under --force, and extra_key, which is
    // not a known key, goes to the end of the file.
    EXPECT_EQ(ReadPlainConfig(FCfgDir),
              "scaninterval=5\r\na line without equals\r\norlune_api_key=abc\r\n"
              "extra_key=x y\r\n");
}

// The contents include a value with leading and trailing spaces, a quoted value holding a space
// and an empty value, so the round trip must keep them all exactly.
TEST_F(ConfigToolTest, ExportThenImportRestoresTheFile) {
    WritePlainConfig(
        FCfgDir,
        "scaninterval=300000\r\ndbhostname= spaced \r\norlune_api_key=ak_1234567890\r\n"
        "vendors=\"1=a b\"|2=c\r\norlune_sync_orders=\r\n");
    const RunResult exported = RunIn({"export"});
    ASSERT_EQ(exported.code, 0);
    const std::string backup = FDir.File("backup.txt");
    // Written with LF line ends, as export prints them.
    WriteFile(backup, exported.out);

    const std::string other = FDir.Path() + "/other";
    std::filesystem::create_directory(other);
    ASSERT_EQ(Run({"--dir", other, "import", backup}).code, 0);
    // Byte-identical, CRLF line ends included, although the backup used LF.
    EXPECT_EQ(ReadFile(other + "/OrluneRPro9.cfg"), ReadFile(CfgPath()));
    // Standard input serves as well.
    std::filesystem::remove(other + "/OrluneRPro9.cfg");
    // "-" names standard input; Run feeds the backup file to it.
    ASSERT_EQ(Run({"--dir", other, "import", "-"}, backup).code, 0);
    EXPECT_EQ(ReadFile(other + "/OrluneRPro9.cfg"), ReadFile(CfgPath()));

    // A backup with a bad value or an unknown key is refused as a whole.
    const std::string before = ReadFile(CfgPath());
    // A repeated key whose second value is bad, an unknown key, and a line without "="; each
    // backup is refused as a whole with exit code 1, so even its valid first line is not written.
    for (const char* bad : {"scaninterval=300000\nscaninterval=-1\n", "scaninterval=1\nfoo=1\n",
                            "scaninterval=1\njust text\n"}) {
        WriteFile(backup, bad);
        const RunResult r = RunIn({"import", backup});
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_EQ(ReadFile(CfgPath()), before) << bad;
    }

    // With --force a backup of a file that holds unknown keys and lines
    // without "=" comes back line for line.
    const std::string odd = "scaninterval=5\r\nfoo=1\r\njust text\r\norlune_api_key=k\r\n";
    // A second folder supplies a file with an unknown key and a free-text line to export.
    WritePlainConfig(other, odd);
    WriteFile(backup, Run({"--dir", other, "export"}).out);
    ASSERT_EQ(RunIn({"--force", "import", backup}).code, 0);
    // The forced import reproduces that file line for line, CRLF included.
    EXPECT_EQ(ReadPlainConfig(FCfgDir), odd);
}

TEST_F(ConfigToolTest, UnreadableOrUnwritablePlacesExitWithTwo) {
    WriteFile(FDir.File("plain"), "x");
    // A path beneath a regular file, so it can be neither read nor created as a folder.
    const std::string blocked = FDir.File("plain") + "/sub";
    EXPECT_EQ(Run({"--dir", blocked, "set", "scaninterval=5"}).code, 2);
    EXPECT_EQ(Run({"--dir", blocked, "show"}).code, 2);
    EXPECT_EQ(Run({"--dir", FDir.Path() + "/missing", "get", "scaninterval"}).code, 2);
    // SetUp creates the cfg folder but no file in it, so there is nothing to export.
    EXPECT_EQ(RunIn({"export"}).code, 2);
    // A folder sitting where the file should be makes the file unreadable for show.
    std::filesystem::create_directory(CfgPath());
    EXPECT_EQ(RunIn({"show"}).code, 2);
    // Unset on a missing file has nothing to do.
    EXPECT_EQ(Run({"--dir", FDir.Path(), "unset", "scaninterval"}).code, 0);
    // An unset on a missing file must not create an empty one.
    EXPECT_FALSE(std::filesystem::exists(FDir.File("OrluneRPro9.cfg")));
}

// Without --dir the tool takes its folder from the ServiceDirectory value in the registry file
// that SetUp pointed it to.
TEST_F(ConfigToolTest, DefaultFolderComesFromTheRegistry) {
    WriteFile(FDir.File("registry.ini"),
              "[SOFTWARE\\Orlune\\dlgConnectorLogic]\nServiceDirectory=" + FCfgDir + "/\n");
    const RunResult r = Run({"set", "scaninterval=1234"});
    ASSERT_EQ(r.code, 0);
    // Every successful write reports the full path of the file it wrote.
    EXPECT_EQ(r.out, "Wrote " + CfgPath() + "\n");
    bool changed = false;
    // The in-process loader reads the same folder, since SetUp made it the program folder.
    ASSERT_TRUE(LoadConfig(changed));
    EXPECT_EQ(ScanInterval, 1234);
}

// Cases run in order on one file: after set, unset and an import of scaninterval=5, then three
// dbhostname edits, the get at the end prints 5.
TEST_F(ConfigToolTest, EveryChangeNamesTheFullPathOfTheFileItWrote) {
    WriteFile(FDir.File("backup.txt"), "scaninterval=5\n");
    const std::string wrote = "Wrote " + CfgPath() + "\n";
    // Arguments, the folder to start the tool in (empty: the test's own), and the exact standard
    // output expected.
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
        std::string out;
    } cases[] = {
        {{"--dir", FCfgDir, "set", "scaninterval=300000"}, "", wrote},
        {{"--dir", FCfgDir, "unset", "scaninterval"}, "", wrote},
        {{"--dir", FCfgDir, "import", FDir.File("backup.txt")}, "", wrote},
        // A relative folder is named in full, from the current folder.
        {{"--dir", "cfg", "set", "dbhostname=rpro"}, FDir.Path(), wrote},
        {{"--dir", "./cfg/../cfg", "unset", "dbhostname"}, FDir.Path(), wrote},
        {{"--dir", ".", "set", "dbhostname=rpro"}, FCfgDir, wrote},
        // Reading changes nothing; unset of a missing file writes none.
        {{"--dir", FCfgDir, "get", "scaninterval"}, "", "5\n"},
        {{"--dir", FDir.Path(), "unset", "scaninterval"}, "", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = Run(c.args, "", c.cwd);
        // Each case has four arguments; args[3] is the key or file and args[1] the folder.
        EXPECT_EQ(r.code, 0) << c.args[3] << " " << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[3] << " " << c.args[1];
    }
}

// Each key known to the code must appear in the help text as a line indented by two spaces and
// followed by a space.
TEST_F(ConfigToolTest, HelpNamesEveryKeyAndTheExitCodes) {
    const RunResult r = Run({"--help"});
    ASSERT_EQ(r.code, 0);
    for (const auto& info : ConfigKeyInfos())
        EXPECT_NE(r.out.find("  " + info.Name + " "), std::string::npos) << info.Name;
    // Every name in the key order must also resolve to a key entry.
    for (const auto& key : ConfigKeyOrder()) EXPECT_NE(FindConfigKey(key), nullptr) << key;
    EXPECT_NE(r.out.find("Exit codes"), std::string::npos);
}

// The value "-" reads one line of standard input for each secret key, in argument order; the CR of
// a CRLF line end is dropped.
TEST_F(ConfigToolTest, SecretsComeFromStandardInput) {
    const std::string input = FDir.File("stdin.txt");
    WriteFile(input, "ak_live_from_the_pipe\r\nsecret-db-password\n");
    const RunResult r =
        Run({"--dir", FCfgDir, "set", "orlune_api_key=-", "dbpassword=-", "ftpdirectory=-"}, input);
    ASSERT_EQ(r.code, 0) << r.err;
    // ftpdirectory took no input line and is stored as a literal "-"; only the two secret keys
    // consumed the two input lines, and the lines follow key order, not argument order.
    EXPECT_EQ(ReadPlainConfig(FCfgDir),
              "ftpdirectory=-\r\ndbpassword=secret-db-password\r\n"
              "orlune_api_key=ak_live_from_the_pipe\r\n");
    // No prompt from a pipe, nothing echoed: only the file written.
    EXPECT_EQ(r.out, "Wrote " + CfgPath() + "\n");
    // With a pipe as input there is no prompt, so standard error stays empty.
    EXPECT_EQ(r.err, "");

    // An input that ends before the value: nothing stored.
    WriteFile(input, "");
    // Input that ends before a value arrives refuses the command with exit code 1.
    const RunResult empty = Run({"--dir", FCfgDir, "set", "braskftppassword=-"}, input);
    EXPECT_EQ(empty.code, 1);
    EXPECT_NE(empty.err.find("no value for braskftppassword"), std::string::npos) << empty.err;
    // Exit code 1 shows the key was never stored.
    EXPECT_EQ(RunIn({"get", "braskftppassword"}).code, 1);
}

// The cases share one file in order: a permission stored by one case lets a later endpoint
// through, and a refused endpoint leaves the previous one in place.
TEST_F(ConfigToolTest, PlainHttpToAnotherHostNeedsThePermission) {
    // Arguments of one call to the tool and the exit code expected.
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"set", "orlune_endpoint=http://127.0.0.1:4000/graphql"}, 0},
        {{"set", "orlune_endpoint=http://[::1]:4000/graphql"}, 0},
        {{"set", "orlune_endpoint=https://api.example.com/graphql"}, 0},
        {{"set", "orlune_endpoint=http://10.0.0.5/graphql", "orlune_allow_insecure_http=1"}, 0},
        // The permission is in the file now.
        {{"set", "orlune_endpoint=http://10.0.0.6/graphql"}, 0},
        {{"set", "orlune_allow_insecure_http=0"}, 1},
        // Other keys are stored whatever the endpoint.
        {{"unset", "orlune_allow_insecure_http"}, 0},
        {{"set", "debug=1"}, 0},
        {{"set", "orlune_endpoint=http://10.0.0.7/graphql"}, 1},
    };
    for (const auto& c : cases) {
        const RunResult r = RunIn(c.args);
        // args[1] is enough to tell the cases apart in the failure message.
        EXPECT_EQ(r.code, c.code) << c.args[1] << ": " << r.err;
    }
    EXPECT_EQ(RunIn({"get", "orlune_endpoint"}).out, "http://10.0.0.6/graphql\n");

    const std::string backup = FDir.File("backup.txt");
    WriteFile(backup, "orlune_endpoint=http://10.0.0.5/graphql\n");
    // An import is checked as a whole: the http endpoint passes only when the same backup also
    // holds the permission.
    EXPECT_EQ(RunIn({"import", backup}).code, 1);
    WriteFile(backup, "orlune_endpoint=http://10.0.0.5/graphql\norlune_allow_insecure_http=1\n");
    EXPECT_EQ(RunIn({"import", backup}).code, 0);
}

// Control bytes are shown as \xNN escapes, tabs as \t. The key is masked before escaping: its
// first four characters are ESC, '[', '3', '1', which show as "\x1b[31" before "****".
TEST_F(ConfigToolTest, ShowEscapesControlCharacters) {
    WritePlainConfig(FCfgDir,
                     "dbhostname=a\x1b[2Jb\tc\r\nftpdirectory=x\x7fy\r\n"
                     "orlune_api_key=\x1b[31mkey-of-many-chars\r\n");
    const RunResult shown = RunIn({"show"});
    ASSERT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out,
              "dbhostname=a\\x1b[2Jb\\tc\nftpdirectory=x\\x7fy\norlune_api_key=\\x1b[31****\n");
}
