// The API key never travels in clear to another host: -check and -runonce
// refuse a plain http:// endpoint on a host other than this machine and
// send nothing; orlune_allow_insecure_http=1 allows it, with a WARNING at
// the start.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "tests/support/LocalAddress.h"

using namespace e2e;

TEST(PlainHttp, AnotherHostIsRefusedUnlessAllowed) {
    TFakeCloud cloud;
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()));
    // A file the tool would refuse (an older one, say) goes in by a
    // permission given and taken back.
    inst.Set({"orlune_endpoint=http://192.0.2.1:9/graphql", "orlune_allow_insecure_http=1"});
    ASSERT_EQ(RunProgram(BinPath("orlune-config"),
                         {"--dir", inst.Dir().string(), "unset", "orlune_allow_insecure_http"},
                         inst.Env())
                  .ExitCode,
              0);

    const TRunResult check = inst.Run({"-check"});
    EXPECT_EQ(check.ExitCode, 1) << check.Output;
    EXPECT_NE(check.Output.find("\"192.0.2.1\", a host other than this machine, would send the "
                                "API key unencrypted"),
              std::string::npos)
        << check.Output;
    const TRunResult run = inst.Run({"-runonce"});
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(inst.Log().find("orlune_allow_insecure_http=1 to allow it"), std::string::npos);

    // Allowed, to an address of this machine that is not loopback (where
    // nothing listens): every start says that the key travels in clear.
    const std::optional<std::string> address = testsupport::NonLoopbackAddress();
    if (!address) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    const std::string warning = "The Orlune endpoint is plain http:// to \"" + *address +
                                "\", a host other than this machine";
    inst.Set({"orlune_endpoint=http://" + *address + ":" + std::to_string(ClosedLocalPort()) +
                  "/graphql",
              "orlune_allow_insecure_http=1"});
    EXPECT_EQ(CountOf(inst.Log(), warning), 0u);
    inst.Run({"-runonce"});
    inst.Run({"-runonce"});
    EXPECT_EQ(CountOf(inst.Log(), warning), 2u) << inst.Log();
}
