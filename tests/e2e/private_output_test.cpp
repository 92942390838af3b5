// What the connector writes beside its data for people to read: dry-run
// files closed to everyone but their owner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "E2eSupport.h"

using namespace e2e;

namespace {

unsigned Mode(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// The usual umask while it lives (the connector inherits it), so that a mode
// the connector does not ask for shows.
class UsualUmask {
  public:
    UsualUmask() : FSaved(::umask(022)) {}
    ~UsualUmask() { ::umask(FSaved); }
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

  private:
    mode_t FSaved;
};

}  // namespace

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
