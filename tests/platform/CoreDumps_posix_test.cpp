// A process that turned core dumps off is not dumpable and has a core size
// limit of 0; checked in a child process, which then ends.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/CoreDumps.h"
#include "platform/ServiceUnit.h"

TEST(CoreDumps, TurnedOffForTheWholeProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (!platform::DisableCoreDumps()) code |= 1;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) code |= 2;
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0) code |= 4;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: still dumpable, 4: core limit not 0";
}

TEST(CoreDumps, TheServiceUnitAllowsNone) {
    platform::ServiceUnit unit;
    unit.ServiceName = "OrluneRPro9Connector";
    unit.DisplayName = "Orlune Service for Retail Pro 9";
    unit.Executable = "/opt/orlune/OrluneRPro9Service";
    unit.WorkingDirectory = "/opt/orlune";
    EXPECT_NE(platform::UnitFileText(unit).find("\nLimitCORE=0\n"), std::string::npos);
}
