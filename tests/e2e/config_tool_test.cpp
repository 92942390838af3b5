// orlune-config without --dir, as an operator runs it on an installed
// connector: it finds the connector's configuration through the registry.
#include <gtest/gtest.h>

#include <fstream>

#include "E2eSupport.h"

using namespace e2e;

TEST(ConfigTool, FindsTheInstalledConnectorsFile) {
    struct Case {
        const char* name;
        bool startupKey;  // the key the connector reads at start-up names another folder
        const char* found;
    };
    const Case cases[] = {
        {"folder written by INSTALL", false, "123000"},
        {"the start-up key comes first", true, "456000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallation inst;
        inst.Set({"scaninterval=123000"});
        const TRunResult install = inst.Run({"-INSTALL", "-SILENT"});
        ASSERT_EQ(install.ExitCode, 0) << install.Output;
        if (c.startupKey) {
            const fs::path other = inst.Dir() / "other";
            fs::create_directories(other);
            const TRunResult set =
                RunProgram(BinPath("orlune-config"),
                           {"--dir", other.string(), "set", "scaninterval=456000"}, inst.Env());
            ASSERT_EQ(set.ExitCode, 0) << set.Output;
            std::ofstream(inst.Dir() / "registry.ini", std::ios::app)
                << "[SOFTWARE\\Orlune\\dlgConnectorLogic]\nServiceDirectory=" << other.string()
                << "\n";
        }
        // The tool runs from the build's folder, which holds no configuration.
        const TRunResult get =
            RunProgram(BinPath("orlune-config"), {"get", "scaninterval"}, inst.Env());
        EXPECT_EQ(get.ExitCode, 0) << get.Output;
        EXPECT_EQ(get.Output, std::string(c.found) + "\n");
        const TRunResult show = RunProgram(BinPath("orlune-config"), {"show"}, inst.Env());
        EXPECT_EQ(show.ExitCode, 0) << show.Output;
        EXPECT_NE(show.Output.find(c.found), std::string::npos) << show.Output;
    }
}
