// "--version" of every program: the program's name and the version the build
// embedded, on one line, exit code 0, nothing else done.
#include <gtest/gtest.h>

#include "E2eSupport.h"

using namespace e2e;

TEST(Programs, VersionNamesTheProgramAndItsEmbeddedVersion) {
    const struct {
        const char* program;
        const char* argument;
    } cases[] = {
        {"OrluneRPro9Service", "--version"}, {"OrluneRPro9Service", "-version"},
        {"OrluneRPro9Service", "/VERSION"},  {"orlune-config", "--version"},
        {"orlune-fake-cloud", "--version"},  {"rpro9-sample-db", "--version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.argument);
        const TRunResult r = RunProgram(BinPath(c.program), {c.argument}, {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Output, std::string(c.program) + " " + ORLUNE_EXPECTED_VERSION + "\n");
    }
}
