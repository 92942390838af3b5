// -INSTALL beside the Debian package's unit: a second unit would override
// the package's, so the connector writes none and names systemctl instead.
// Both unit folders are redirected into the installation.
#include <gtest/gtest.h>

#include <fstream>

#include "E2eSupport.h"

using namespace e2e;

// Each case installs and then uninstalls in a fresh installation; where a unit already stands in
// the package folder, both commands exit 1 and only name the systemctl command to use, writing no
// unit of their own.
TEST(PackageUnit, InstallRefusesWhereThePackagesUnitExists) {
    struct Case {
        const char* name;
        bool packageUnit;
        int installExit;
        const char* installSays;
        int uninstallExit;
        const char* uninstallSays;
    };
    const Case cases[] = {
        {"the package's unit exists", true, 1, "\"systemctl enable OrluneRPro9Connector.service\"",
         1, "\"systemctl disable OrluneRPro9Connector.service\""},
        {"no package's unit", false, 0, "Service installed successfully.", 0,
         "Service uninstalled successfully."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallation inst;
        const fs::path packageDir = inst.Dir() / "package-units";
        const fs::path packageUnit = packageDir / "OrluneRPro9Connector.service";
        // The connector's own unit; after -INSTALL it should exist only when no package unit is
        // present.
        const fs::path unit = inst.Dir() / "units" / "OrluneRPro9Connector.service";
        fs::create_directories(packageDir);
        const std::string packageText = "[Service]\nRestart=on-failure\n";
        if (c.packageUnit) {
            std::ofstream(packageUnit) << packageText;
        }
        // Points the connector's package-unit lookup at packageDir, so the refusal follows from
        // the file written above and not from what the host has installed.
        inst.SetEnv("ORLUNE_PACKAGE_UNIT_DIR=" + packageDir.string());

        const TRunResult install = inst.Run({"-INSTALL"});
        EXPECT_EQ(install.ExitCode, c.installExit) << install.Output;
        EXPECT_NE(install.Output.find(c.installSays), std::string::npos) << install.Output;
        EXPECT_EQ(fs::exists(unit), !c.packageUnit) << install.Output;
        if (c.packageUnit) {
            EXPECT_NE(install.Output.find(packageUnit.string()), std::string::npos)
                << install.Output;
            // The refusal must leave the package's unit exactly as written.
            EXPECT_EQ(ReadFile(packageUnit), packageText) << "the package's unit is left alone";
        }

        const TRunResult uninstall = inst.Run({"-UNINSTALL"});
        EXPECT_EQ(uninstall.ExitCode, c.uninstallExit) << uninstall.Output;
        EXPECT_NE(uninstall.Output.find(c.uninstallSays), std::string::npos) << uninstall.Output;
        // After uninstall the connector's unit is gone in both cases, while the package's unit
        // stays only where it was written.
        EXPECT_FALSE(fs::exists(unit));
        EXPECT_EQ(fs::exists(packageUnit), c.packageUnit);
    }
}
