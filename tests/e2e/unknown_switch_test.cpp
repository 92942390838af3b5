// The connector's command line: an argument that is not one of its switches
// is refused with the help text and exit code 1 before anything runs (no
// log, no service mode); every known form still passes.
#include <gtest/gtest.h>

#include "E2eSupport.h"

using namespace e2e;

TEST(CommandLine, AnUnknownArgumentIsRefusedWithTheHelpTextBeforeAnythingRuns) {
    TInstallation inst;
    const std::vector<std::vector<std::string>> cases = {
        {"-instal"},               // a mistyped mode switch
        {"/UNINSTAL"},             // the other switch character
        {"install"},               // a switch without its switch character
        {"-console", "-foo"},      // a known mode beside an unknown switch
        {"-loglevel"},             // a value switch without its value
        {"-INSTALL", "-silentx"},  // a longer name that starts with a known one
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const TRunResult r = inst.Run(args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Output.find("Unknown switch \"" + args.back() + "\""), std::string::npos)
            << r.Output;
        EXPECT_NE(r.Output.find("Usage: OrluneRPro9Service"), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find("-INSTALL"), std::string::npos) << r.Output;
    }
    EXPECT_EQ(inst.Log(), "");
    // Known switches in their every form, ahead of -version, which ends the
    // program with its version line.
    const TRunResult known =
        inst.Run({"-LOGLEVEL:3", "/logmachine=1", "-tracelogdir:" + inst.Dir().string(), "-silent",
                  "-version"});
    EXPECT_EQ(known.ExitCode, 0) << known.Output;
    EXPECT_EQ(known.Output, std::string("OrluneRPro9Service ") + ORLUNE_EXPECTED_VERSION + "\n");
    // Linux has no installer to complete: the unit file carries everything.
    const TRunResult setup = inst.Run({"-SETUPSERVICE"});
    EXPECT_EQ(setup.ExitCode, 0) << setup.Output;
    EXPECT_NE(setup.Output.find("nothing to set"), std::string::npos) << setup.Output;
    EXPECT_EQ(inst.Log(), "");
}
