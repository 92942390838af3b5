// The systemd unit of the service: written into a redirected folder,
// escaped for systemd, removed again.
#include "platform/ServiceUnit.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// Executable and WorkingDirectory both come from dir, so one argument reaches both the ExecStart
// and the WorkingDirectory line. For example, "/opt/orlune" gives the Executable
// "/opt/orlune/OrluneRPro9Service". The service name is fixed, so every unit built here maps to
// the same unit file.
platform::ServiceUnit SampleUnit(const std::string& dir) {
    platform::ServiceUnit unit;
    unit.ServiceName = "OrluneRPro9Connector";
    unit.DisplayName = "Orlune Service for Retail Pro 9";
    unit.Executable = dir + "/OrluneRPro9Service";
    unit.WorkingDirectory = dir;
    unit.TimeoutStopSec = 360;
    return unit;
}

}  // namespace

TEST(ServiceUnit, InstallWritesTheUnitAndUninstallRemovesIt) {
    TempDir dir;
    const std::string unitDir = dir.File("units");
    // Redirecting the unit folder to the temporary folder keeps UnitFilePath, install and
    // uninstall inside it, and ScopedEnv restores the earlier value afterwards.
    ScopedEnv env(platform::UnitDirEnvVar, unitDir);
    // Checked first so that the reads below look at the file the install writes: the service name
    // plus ".service" in the redirected folder.
    ASSERT_EQ(platform::UnitFilePath("OrluneRPro9Connector"),
              unitDir + "/OrluneRPro9Connector.service");

    const auto installed = platform::InstallServiceUnit(SampleUnit("/opt/orlune"));
    ASSERT_TRUE(installed.Ok);
    const std::string text = ReadFile(unitDir + "/OrluneRPro9Connector.service");
    // Each expected line ends in a newline, so a match covers the whole value rather than a prefix
    // of a longer one. ExecStart quotes the program, and WorkingDirectory does not.
    for (const char* line :
         {"Description=Orlune Service for Retail Pro 9\n",
          "ExecStart=\"/opt/orlune/OrluneRPro9Service\"\n", "WorkingDirectory=/opt/orlune\n",
          "TimeoutStopSec=360\n", "Type=simple\n", "WantedBy=multi-user.target\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    // Every message is scanned because only one of them has to say that systemd was left alone.
    bool saidSo = false;
    for (const auto& m : installed.Messages)
        saidSo = saidSo || m.find("systemd was not told") != std::string::npos;
    EXPECT_TRUE(saidSo) << "a redirected folder never touches the system's systemd";

    // Installing again replaces the unit.
    auto changed = SampleUnit("/srv/orlune");
    // This uses the same service name with a new folder, so the existing file must be overwritten
    // rather than refused.
    ASSERT_TRUE(platform::InstallServiceUnit(changed).Ok);
    EXPECT_NE(
        ReadFile(unitDir + "/OrluneRPro9Connector.service").find("WorkingDirectory=/srv/orlune\n"),
        std::string::npos);

    EXPECT_TRUE(platform::UninstallServiceUnit("OrluneRPro9Connector").Ok);
    EXPECT_FALSE(std::filesystem::exists(unitDir + "/OrluneRPro9Connector.service"));
    // The file is already gone, so this call must report failure, which tells callers that nothing
    // was installed.
    EXPECT_FALSE(platform::UninstallServiceUnit("OrluneRPro9Connector").Ok)
        << "nothing to uninstall is a failure";
    // The folder is checked after two installs and an uninstall: it must be empty, so nothing used
    // while writing a unit was left behind.
    EXPECT_TRUE(std::filesystem::is_empty(unitDir)) << "no temporary files left";
}

TEST(ServiceUnit, TextsAreEscapedForSystemd) {
    struct Case {
        std::string dir;
        const char* execStart;
        const char* workingDir;
    };
    // ExecStart is quoted, with % and $ doubled and quote and backslash escaped. WorkingDirectory
    // doubles only %: "/opt/100%" gives "/opt/100%%", while "$HOME", the quote and the backslash
    // stay raw there.
    const Case cases[] = {
        {"/opt/my orlune", "ExecStart=\"/opt/my orlune/OrluneRPro9Service\"\n",
         "WorkingDirectory=/opt/my orlune\n"},
        {"/opt/100%", "ExecStart=\"/opt/100%%/OrluneRPro9Service\"\n",
         "WorkingDirectory=/opt/100%%\n"},
        {"/opt/a\"b\\c", "ExecStart=\"/opt/a\\\"b\\\\c/OrluneRPro9Service\"\n",
         "WorkingDirectory=/opt/a\"b\\c\n"},
        {"/opt/$HOME", "ExecStart=\"/opt/$$HOME/OrluneRPro9Service\"\n",
         "WorkingDirectory=/opt/$HOME\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        // UnitFileText only builds the text, so these cases need no folder or environment
        // variable.
        const std::string text = platform::UnitFileText(SampleUnit(c.dir));
        EXPECT_NE(text.find(c.execStart), std::string::npos) << text;
        EXPECT_NE(text.find(c.workingDir), std::string::npos) << text;
    }
    // A newline would let the folder's text open a new section and add a setting, so building the
    // text must throw instead.
    auto broken = SampleUnit("/opt/x\n[Service]\nExecStartPre=/bin/evil");
    EXPECT_THROW(platform::UnitFileText(broken), std::invalid_argument);
    // A trailing backslash would join the next setting to this one.
    auto continued = SampleUnit("/opt/x");
    // The display name becomes the Description line, so a trailing backslash is refused there just
    // as it is at the end of the folder.
    continued.DisplayName = "Orlune\\";
    EXPECT_THROW(platform::UnitFileText(continued), std::invalid_argument);
    continued = SampleUnit("/opt/x\\");
    EXPECT_THROW(platform::UnitFileText(continued), std::invalid_argument);
    TempDir dir;
    ScopedEnv env(platform::UnitDirEnvVar, dir.Path());
    // Install must report failure rather than let the exception escape, and the fresh, empty
    // folder shows that no file was created first.
    EXPECT_FALSE(platform::InstallServiceUnit(broken).Ok);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing written for a refused unit";
}
