// What the connector writes beside its data for people to read: dry-run
// files closed to everyone but their owner, and a log folder that cannot be
// used said out loud instead of silently losing the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "E2eSupport.h"
#include "tests/support/FileModes.h"

using namespace e2e;

using testsupport::Mode;
using testsupport::UsualUmask;

// The dry-run files hold customers' names, e-mail addresses and phones.
TEST(PrivateOutput, DryRunFilesAndTheirNewFoldersAreOwnerOnly) {
    UsualUmask umask;
    TFakeCloud cloud;
    TInstallation inst;
    fs::create_directory(inst.Dir() / "exports");
    ::chmod((inst.Dir() / "exports").c_str(), 0755);
    const fs::path folder = inst.Dir() / "exports" / "dry" / "batches";
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_dry_run=1", "orlune_dry_run_path=" + folder.string()});
    const TRunResult run = inst.Run({"-runonce"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Mode(inst.Dir() / "exports"), 0755u) << "a folder that existed keeps its mode";
    EXPECT_EQ(Mode(inst.Dir() / "exports" / "dry"), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(Mode(e.path()), 0600u) << e.path();
    }
    EXPECT_GT(files, 0u);
}

// A file where the log folder belongs: the service says so once on standard
// error and tells support once; it runs on, and stops normally.
TEST(PrivateOutput, AnUnusableLogFolderIsSaidOnceAndReportedInServiceMode) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst;
    inst.Configure(cloud, support.Host(), {"dbconnectdelay=0"});
    { std::ofstream(inst.Dir() / "logs") << "not a folder"; }
    const std::string said = "OrluneRPro9Service: the log folder " +
                             (inst.Dir() / "logs").string() +
                             "/ cannot be used, nothing is logged: Cannot open log file \"" +
                             (inst.Dir() / "logs").string() + "/OrluneRPro9Service_";
    // The notifier sends double quotes as single ones.
    const std::string alert =
        "The log folder cannot be used, nothing is logged: Cannot open log file '" +
        (inst.Dir() / "logs").string() + "/OrluneRPro9Service_";
    auto alerts = [&] {
        std::vector<Json> found;
        for (const auto& n : support.Notifications())
            if (n.value("LogMessage", "").rfind(alert, 0) == 0) found.push_back(n);
        return found;
    };

    auto service = inst.Start({});
    ASSERT_TRUE(WaitUntil([&] { return !alerts().empty(); }, 60)) << service->Output();
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0) << service->Output();
    EXPECT_EQ(CountOf(service->Output(), said), 1u) << service->Output();
    EXPECT_NE(service->Output().find(".log\": Not a directory\n"), std::string::npos)
        << service->Output();
    const std::vector<Json> sent = alerts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["LogType"], "ALERT");
    EXPECT_EQ(sent[0]["Area"], "Connector.Enable");

    // In the foreground (-runonce) it is said on standard error alone, and
    // the run, which delivered its rows, still ends with 0.
    const size_t before = support.Notifications().size();
    const TRunResult run = inst.Run({"-runonce"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(CountOf(run.Output, said), 1u) << run.Output;
    EXPECT_EQ(support.Notifications().size(), before);
    EXPECT_EQ(cloud.Ids("customers"), DbIds(inst, "customers"));
}
