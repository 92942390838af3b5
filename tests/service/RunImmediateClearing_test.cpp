// The scheduler's run-immediate branch clears the request in the file by
// merging that one key: keys it does not know, keys changed by another
// program since the load, and defaults it filled in stay as stored.
#include <gtest/gtest.h>

#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "service/uRunScheduler.h"
#include "tests/notify/NotifyTestSupport.h"

namespace {

std::string Xor(std::string bytes) {
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ ConfigMask);
    return bytes;
}

}  // namespace

TEST(RunImmediateClearing, OnlyTheRequestChangesInTheFile) {
    testsupport::LogCapture::Instance();
    const std::string oldExeDir = GetExeDir();
    const int oldLevel = GetLogLevel();  // the load sets the file's level
    testsupport::TempDir dir;
    SetExeDir(dir.Dir());
    ResetConfigDefaults();
    InitConfig();
    SupportHost = "127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort());

    // A key stored with --force, no FTP password (the load fills in the
    // built-in one), and the request.
    testsupport::WriteFile(ConfigFilePath(), Xor("scaninterval=300000\r\nrunimmediate=1\r\n"
                                                 "operator_note=kept\r\n"
                                                 "orlune_api_key=ak_old_123456\r\n"));
    bool changed = false;
    ASSERT_TRUE(LoadConfig(changed));
    ASSERT_TRUE(RunImmediate);
    ASSERT_FALSE(BraskFtpPassword.empty());
    // The operator rotates the API key after the load.
    testsupport::WriteFile(ConfigFilePath(), Xor("scaninterval=300000\r\nrunimmediate=1\r\n"
                                                 "operator_note=kept\r\n"
                                                 "orlune_api_key=ak_new_654321\r\n"));

    core::ScopedClock clock(core::EncodeDateTime(2024, 1, 1, 9, 30, 0, 0));
    uint32_t interval = 600000;
    core::TDateTime nextRun = 0;
    std::string title;
    EXPECT_EQ(SetTimerInterval(interval, nextRun, title, "v"), TScheduleResult::srScheduled);
    EXPECT_EQ(interval, 1000u);
    EXPECT_FALSE(RunImmediate);
    EXPECT_EQ(Xor(testsupport::ReadFile(ConfigFilePath())),
              "scaninterval=300000\r\nrunimmediate=0\r\noperator_note=kept\r\n"
              "orlune_api_key=ak_new_654321\r\n");

    ResetConfigDefaults();
    SetExeDir(oldExeDir);
    SetLogLevel(oldLevel);
}
