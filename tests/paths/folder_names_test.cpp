// The program folder named as administrators name folders ("C:\Program
// Files\Café Store", a profile like C:\Users\José): the configuration is
// written, locked and read back, the log is written and purged, records set
// aside are appended, counted and pruned, and dry-run files are written, each
// in the folder of that very name. The folder is checked through paths made
// by the standard library from UTF-8 literals, not by the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/uConfigFile.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "rpro/uBxOraUtils.h"
#include "sync/uRejectedRecords.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A UTF-8 text as the program keeps it, from a UTF-8 literal.
std::string Text(std::u8string_view utf8) {
    return std::string(utf8.begin(), utf8.end());
}

// The names of the entries of a folder, as UTF-8.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes a small file and gives it a last-write time days ago.
void OldFile(const fs::path& path, int daysAgo) {
    { std::ofstream(path, std::ios::binary) << "old\n"; }
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24) * daysAgo);
}

class FolderNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetConfigDefaults();
        SetLogLevel(1);
        SetLoggingEnabled(true);
        SetLogDir("logs\\");
    }
    void TearDown() override {
        SetExeDir(platform::ExecutableDir());
        SetLogDir("logs\\");
        ResetConfigDefaults();
    }
};

TEST_F(FolderNamesTest, EveryFileLandsInTheFolderOfThatName) {
    const std::u8string_view names[] = {u8"Café Store", u8"Año Nuevo ñ", u8"Caja €", u8"店舗",
                                        u8"Two Words"};
    for (const auto name : names) {
        SCOPED_TRACE(Text(name));
        testsupport::TempDir base;
        const fs::path root = fs::path(std::u8string(base.Path().begin(), base.Path().end()));
        const fs::path folder = root / name;
        fs::create_directory(folder);
        const std::string dir = core::IncludeTrailingSeparator(base.Path() + "/" + Text(name));
        SetExeDir(core::NativePath(dir));
        SetLogDir("logs\\");

        // The configuration: a leftover of a replacement cut short is
        // removed, a save under the file's lock, a load.
        OldFile(folder / u8"OrluneRPro9.cfg.tmp.1A2b3C", 0);
        RemoveLeftoverConfigTempFiles();
        EXPECT_FALSE(fs::exists(folder / u8"OrluneRPro9.cfg.tmp.1A2b3C"));
        SaveConfigValues({{"dbfile", Text(u8"Base de données.sqlite")}});
        ResetConfigDefaults();
        bool scheduleChanged = false;
        EXPECT_TRUE(LoadConfig(scheduleChanged));
        EXPECT_EQ(DbFile, Text(u8"Base de données.sqlite"));

        // A log folder made by hand, holding more old files than are kept
        // and a file of another name: today's file is written there, the
        // oldest module files go, the other file stays.
        fs::create_directory(folder / u8"logs");
        for (int i = 0; i < 35; ++i) {
            char file[64];
            std::snprintf(file, sizeof file, "OrluneRPro9Service_2019%02d%02d.log", 1 + i / 28,
                          1 + i % 28);
            OldFile(folder / u8"logs" / file, 400 - i);
        }
        OldFile(folder / u8"logs" / u8"notes 店舗 é.txt", 400);
        {
            TBxLogger logger("OrluneRPro9Service");
            logger.StartLogging();
            logger.log(1, "written", LT_INFO, "");
            logger.Flush();
            EXPECT_TRUE(fs::exists(
                folder / u8"logs" /
                ("OrluneRPro9Service_" + core::FormatDateTime("yyyymmdd", core::Now()) + ".log")));
            logger.PurgeLogFiles();
            logger.EndLogging();
        }
        const auto logs = Names(folder / u8"logs");
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                [](const std::string& n) { return n.ends_with(".log"); }),
                  LogKeepFiles);
        EXPECT_NE(std::find(logs.begin(), logs.end(), Text(u8"notes 店舗 é.txt")), logs.end());

        // Records set aside: the folder beside the configuration, a line
        // appended to a new file and one to the file that exists, both
        // counted; a file past the keeping time is pruned, others stay.
        const TRejectedRecords rejected(TRejectedRecords::FolderBeside(ConfigFilePath()));
        const core::TDateTime now = core::NowUtc();
        TSetAsideRecord record{"customers", "1", "refused", "{}", "", ""};
        std::string error;
        EXPECT_TRUE(rejected.Append(record, now, error)) << error;
        EXPECT_TRUE(rejected.Append(record, now, error)) << error;
        EXPECT_EQ(rejected.CountSince(now - 1)["customers"], 2);
        OldFile(folder / u8"rejected" / u8"rejected_20200101.jsonl", RejectedKeepDays + 10);
        OldFile(folder / u8"rejected" / u8"keep 店舗.jsonl", RejectedKeepDays + 10);
        EXPECT_EQ(rejected.Prune(now), 1);
        EXPECT_EQ(Names(folder / u8"rejected"),
                  (std::vector<std::string>{
                      Text(u8"keep 店舗.jsonl"),
                      "rejected_" + core::FormatDateTime("yyyymmdd", now) + ".jsonl"}));

        // A dry-run folder named in the configuration, relative to the
        // program folder, and a batch file in it.
        OrluneDryRunPath = Text(u8"Essai à blanc");
        const std::string dry = OrluneDryRunFolder();
        EXPECT_EQ(platform::CreateNewFile(dry + "batch.json", "[]", error, 0600),
                  platform::CreateResult::Created)
            << error;
        EXPECT_TRUE(fs::exists(folder / u8"Essai à blanc" / u8"batch.json"));

        // Nothing was written under a name of another spelling.
        EXPECT_EQ(Names(root), std::vector<std::string>{Text(name)});
        EXPECT_EQ(Names(folder),
                  (std::vector<std::string>{Text(u8"Essai à blanc"), "OrluneRPro9.cfg",
                                            "OrluneRPro9.cfg.lock", "logs", "rejected"}));
    }
}

// Sets an environment variable to a UTF-8 value for the object's lifetime
// (on Windows through the UTF-16 environment), then removes it.
class ScopedUtf8Env {
  public:
    ScopedUtf8Env(const char* name, const std::string& value) : FName(name) {
#ifdef _WIN32
        const std::u8string v(value.begin(), value.end());
        ::_wputenv_s(fs::path(FName).wstring().c_str(), fs::path(v).wstring().c_str());
#else
        ::setenv(name, value.c_str(), 1);
#endif
    }
    ~ScopedUtf8Env() {
#ifdef _WIN32
        ::_wputenv_s(fs::path(FName).wstring().c_str(), L"");
#else
        ::unsetenv(FName.c_str());
#endif
    }
    ScopedUtf8Env(const ScopedUtf8Env&) = delete;
    ScopedUtf8Env& operator=(const ScopedUtf8Env&) = delete;

  private:
    std::string FName;
};

// Without an Oracle home in the registry, tnsnames.ora is read from the
// folder TNS_ADMIN names, whatever its name.
TEST_F(FolderNamesTest, TnsAdminFolderOfThatName) {
    testsupport::TempDir base;
    // An empty registry store on Linux; Windows has its own registry.
    ScopedUtf8Env registry("ORLUNE_REGISTRY_FILE", base.Path() + "/registry.ini");
    if (platform::registry::KeyExists("SOFTWARE\\ORACLE") ||
        platform::registry::KeyExists("SOFTWARE\\WOW6432Node\\ORACLE")) {
        GTEST_SKIP() << "this machine has an Oracle home in its registry";
    }
    const std::string entry =
        "RPROODS = (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = rpro)(PORT = 1521))"
        "(CONNECT_DATA = (SERVICE_NAME = RPROODS)))\r\n";
    const std::u8string_view names[] = {u8"Oracle Café", u8"Año ñ €", u8"店舗"};
    for (const auto name : names) {
        SCOPED_TRACE(Text(name));
        const fs::path folder =
            fs::path(std::u8string(base.Path().begin(), base.Path().end())) / name;
        fs::create_directory(folder);
        { std::ofstream(folder / u8"tnsnames.ora", std::ios::binary) << entry; }
        ScopedUtf8Env tnsAdmin("TNS_ADMIN", core::NativePath(base.Path() + "/" + Text(name)));
        EXPECT_EQ(rpro::TNSConnectionString("RPROODS"), rpro::ParseTNSNames(entry, "RPROODS"));
    }
}

}  // namespace
