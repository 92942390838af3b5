// No API key or password value may reach a log file, at any level.
#include <gtest/gtest.h>

#include <filesystem>

#include "ConfigTestSupport.h"
#include "config/uOrluneConfig.h"

using namespace configtest;

// The config is loaded, dumped, saved and loaded again at log level 9; no secret value may then
// appear in any log file.
TEST(ConfigSecrets, NoSecretValueReachesTheLogAtAnyLevel) {
    TempDir dir;
    const std::string oldExeDir = GetExeDir();
    const std::string oldLogDir = GetLogDir();
    SetExeDir(dir.Path() + "/");
    SetLogDir(dir.Path() + "/logs/");
    ResetConfigDefaults();

    // The second API key differs only in the case of its name, so a repeated entry must be hidden
    // as well.
    const std::vector<std::string> secrets = {"ak_live_SECRET_7f3a9", "ftp-SECRET-pass", "dbSECRET",
                                              "ak_live_OTHER_c0ffee"};
    WritePlainConfig(dir.Path(),
                     "loglevel=9\r\n"
                     "braskftppassword=ftp-SECRET-pass\r\n"
                     "dbpassword=dbSECRET\r\n"
                     "orlune_api_key=ak_live_SECRET_7f3a9\r\n"
                     "Orlune_Api_Key=ak_live_OTHER_c0ffee\r\n");
    // The log is started and set to level 9 before loading, so even the most detailed messages are
    // written.
    StartLog("OrluneRPro9Service");
    SetLogLevel(9);
    bool changed = false;
    ASSERT_TRUE(LoadConfig(changed));
    ASSERT_EQ(GetLogLevel(), 9);
    // What the service's start-up writes: the configuration dump.
    LogInfo(1, ConfigLog, "Connector.InitService");
    SaveConfig();
    SaveConfigValues(BookmarkConfigValues());
    ASSERT_TRUE(LoadConfig(changed));
    // Flushed and ended first, so every message is on disk before the files are read.
    FlushLogForTest();
    EndLog();

    std::string all;
    // Reads every file under the log folder, wherever the logger put it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path() + "/logs"))
        if (e.is_regular_file()) all += ReadFile(e.path().string());
    EXPECT_NE(all.find("orlune_api_key=ak_l****"), std::string::npos) << "no dump was logged";
    EXPECT_NE(all.find("Writing config to file"), std::string::npos) << "level 9 was not on";
    for (const auto& s : secrets) EXPECT_EQ(all.find(s), std::string::npos) << s;
    // And none of the built-in password either.
    EXPECT_EQ(all.find(BraskFtpDefaultPassword()), std::string::npos);

    ResetConfigDefaults();
    SetLogDir(oldLogDir);
    SetExeDir(oldExeDir);
}
