// The Windows implementations of the platform layer against the real
// system: the registry under HKEY_LOCAL_MACHINE, atomic file replacement,
// file facts, the program's own path and the service control manager.
#include <gtest/gtest.h>
#include <windows.h>
// <windows.h> names ReplaceFileA ReplaceFile; the test calls the platform
// layer's function of that name.
#undef ReplaceFile

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/PathStyle.h"
#include "platform/FileReplace.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ServiceUnit.h"
#include "platform/Uptime.h"
#include "tests/support/TestSupport.h"

namespace reg = platform::registry;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A key of its own under HKEY_LOCAL_MACHINE\SOFTWARE, removed at the end.
class ScratchKey {
  public:
    // The process id gives each test process a key of its own, so two runs at the same time do not
    // share one.
    ScratchKey() : FPath("SOFTWARE\\OrluneTest" + std::to_string(::GetCurrentProcessId())) {}
    // The registry test relies on DeleteKey removing a key together with its subkeys, so this one
    // call clears everything written below the path.
    ~ScratchKey() { reg::DeleteKey(FPath); }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// Removes a test service the test did not get to remove itself: left in the
// service manager, it would start automatically with the next boot, running
// this test program.
class ServiceCleanup {
  public:
    explicit ServiceCleanup(std::string name) : FName(std::move(name)) {}
    ~ServiceCleanup() {
        // The service is uninstalled only if the test did not record a successful removal, so a
        // failed assertion that leaves the test early still removes it.
        if (!FRemoved) platform::UninstallServiceUnit(FName);
    }
    ServiceCleanup(const ServiceCleanup&) = delete;
    ServiceCleanup& operator=(const ServiceCleanup&) = delete;
    void Removed() { FRemoved = true; }

  private:
    std::string FName;
    bool FRemoved = false;
};

}  // namespace

TEST(WindowsRegistry, WritesReadsListsAndDeletes) {
    ScratchKey root;
    // Nothing has been written yet, so both the key check and the value read must report absence.
    const std::string oracle = root.Path() + "\\ORACLE";
    EXPECT_FALSE(reg::KeyExists(oracle));
    EXPECT_FALSE(reg::ReadString(oracle, "ORACLE_HOME").has_value());

    // The nested key does not exist before this call, so WriteString must create the missing keys
    // on the way down.
    ASSERT_TRUE(reg::WriteString(oracle + "\\KEY_OraClient11g_home1", "ORACLE_HOME",
                                 "C:\\oracle\\product\\11.2.0\\client_1"));
    // A trailing backslash here and a leading one two lines below must name the same key as the
    // plain path, and the count of two values below confirms it.
    ASSERT_TRUE(
        reg::WriteString(oracle + "\\KEY_OraDb11g_home1\\", "ORACLE_BASE", "C:\\app\\oracle"));
    ASSERT_TRUE(
        reg::WriteString("\\" + oracle + "\\KEY_OraDb11g_home1", "Caf\xC3\xA9", "\xE2\x82\xAC"));
    EXPECT_TRUE(reg::KeyExists(oracle));
    // Both the path and the value name are looked up in lower case, yet they match what was
    // written in mixed case.
    EXPECT_EQ(reg::ReadString(oracle + "\\key_oraclient11g_home1", "oracle_home"),
              "C:\\oracle\\product\\11.2.0\\client_1")
        << "paths and names compare without regard to letter case";
    // Subkey names come back in the case they were written in, not the lower case of the lookup
    // above.
    EXPECT_EQ(reg::SubKeys(oracle),
              (std::vector<std::string>{"KEY_OraClient11g_home1", "KEY_OraDb11g_home1"}));
    const auto values = reg::Values(oracle + "\\KEY_OraDb11g_home1");
    ASSERT_EQ(values.size(), 2u);
    // The value written under a UTF-8 name must read back as the same UTF-8 bytes.
    EXPECT_EQ(reg::ReadString(oracle + "\\KEY_OraDb11g_home1", "Caf\xC3\xA9"), "\xE2\x82\xAC")
        << "texts travel as UTF-8";

    // A value replaced in place; texts the file store refuses are refused
    // here too.
    ASSERT_TRUE(reg::WriteString(oracle + "\\KEY_OraDb11g_home1", "ORACLE_BASE", "D:\\oracle"));
    EXPECT_EQ(reg::ReadString(oracle + "\\KEY_OraDb11g_home1", "ORACLE_BASE"), "D:\\oracle");
    // A value with a newline, an empty path and an empty value name are each refused, and nothing
    // is written.
    EXPECT_FALSE(reg::WriteString(oracle, "name", "two\nlines"));
    EXPECT_FALSE(reg::WriteString("", "name", "value"));
    EXPECT_FALSE(reg::WriteString(oracle, "", "value"));

    EXPECT_TRUE(reg::DeleteValue(oracle + "\\KEY_OraDb11g_home1", "ORACLE_BASE"));
    // The value is already gone, so a second delete returns false, and the same holds for the key
    // at the end.
    EXPECT_FALSE(reg::DeleteValue(oracle + "\\KEY_OraDb11g_home1", "ORACLE_BASE"));
    EXPECT_TRUE(reg::DeleteKey(oracle));
    // Deleting the parent key must also remove its subkeys.
    EXPECT_FALSE(reg::KeyExists(oracle + "\\KEY_OraClient11g_home1"));
    EXPECT_FALSE(reg::DeleteKey(oracle));
}

TEST(WindowsFiles, ReplaceKeepsAWholeFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.File("OrluneRPro9.cfg");
    std::string error;
    ASSERT_TRUE(platform::ReplaceFile(path, "first\r\n", error, 0600)) << error;
    EXPECT_EQ(ReadFile(path), "first\r\n");
    // 100000 bytes replace a 7-byte file, and the file must hold only the new content, with
    // nothing of the old left at its end.
    ASSERT_TRUE(platform::ReplaceFile(path, std::string(100000, 'x'), error, 0600)) << error;
    EXPECT_EQ(ReadFile(path), std::string(100000, 'x'));
    // A new folder is created on the way.
    ASSERT_TRUE(platform::ReplaceFile(dir.File("sub\\deeper\\file.txt"), "x", error)) << error;
    EXPECT_EQ(ReadFile(dir.File("sub\\deeper\\file.txt")), "x");
    // Only the top-level entries are counted: the config file and "sub". A third entry would be a
    // file left behind by a replacement.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "the file and the folder, no temporary file";
    // A folder in the file's place cannot be replaced, and stays.
    std::filesystem::create_directory(dir.File("taken"));
    // A directory at the target makes the call fail with an error text, and the directory is left
    // untouched.
    EXPECT_FALSE(platform::ReplaceFile(dir.File("taken"), "x", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken")));
}

TEST(WindowsFiles, ReadsOnlyRegularFilesAndStatsThem) {
    TempDir dir;
    WriteFile(dir.File("a.txt"), "abc");
    std::string bytes;
    std::string error;
    EXPECT_EQ(platform::ReadRegularFile(dir.File("a.txt"), bytes, error),
              platform::ReadFailure::None);
    EXPECT_EQ(bytes, "abc");
    // A missing file fails at Open, while a directory or the NUL device can be opened but is then
    // refused at Read as not a regular file.
    EXPECT_EQ(platform::ReadRegularFile(dir.File("missing"), bytes, error),
              platform::ReadFailure::Open);
    EXPECT_EQ(platform::ReadRegularFile(dir.Path(), bytes, error), platform::ReadFailure::Read);
    EXPECT_EQ(error, "not a regular file");
    EXPECT_EQ(platform::ReadRegularFile("NUL", bytes, error), platform::ReadFailure::Read)
        << "a device is refused";

    const platform::FileFacts file = platform::StatFile(dir.File("a.txt"));
    EXPECT_TRUE(file.Exists && file.IsRegular && !file.IsDirectory);
    // Written just now: within a day of the clock.
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // 86400000 ms is 24 × 3600 × 1000, one day, which is wide enough to absorb any clock or
    // rounding difference in the file time.
    EXPECT_LT(std::llabs(nowMs - file.ModifiedUnixMs), 86400000LL);
    EXPECT_TRUE(platform::StatFile(dir.Path()).IsDirectory);
    EXPECT_FALSE(platform::StatFile(dir.File("missing")).Exists);
    // ReadWholeFile returns an empty string for a missing file, so its result cannot tell a
    // missing file from an empty one.
    EXPECT_EQ(platform::ReadWholeFile(dir.File("missing")), std::string());
    EXPECT_EQ(platform::ReadWholeFile(dir.File("a.txt")), "abc");
}

TEST(WindowsProcess, KnowsItsProgramAndMachine) {
    const std::string self = platform::ExecutablePath();
    ASSERT_GT(self.size(), 4u);
    EXPECT_EQ(self.substr(self.size() - 4), ".exe");
    EXPECT_TRUE(core::IsAbsolutePath(self)) << self;
    const std::string dir = platform::ExecutableDir();
    // rfind(dir, 0) == 0 checks that the directory, trailing backslash included, is a prefix of
    // the program path.
    EXPECT_EQ(dir.back(), '\\');
    EXPECT_EQ(self.rfind(dir, 0), 0u) << dir;
    EXPECT_FALSE(platform::HostName().empty());
    EXPECT_EQ(platform::OsDescription().rfind("Windows ", 0), 0u) << platform::OsDescription();
    EXPECT_GT(platform::SystemUptimeMs(), 0u);
    EXPECT_EQ(platform::SystemErrorText(ERROR_FILE_NOT_FOUND).empty(), false);
}

TEST(WindowsServiceManager, InstallsAndRemovesTheService) {
    const std::string name = "OrluneTestService" + std::to_string(::GetCurrentProcessId());
    platform::ServiceUnit unit;
    unit.ServiceName = name;
    unit.DisplayName = "Orlune Service for Retail Pro 9";
    unit.Description = "Orlune connector service for Retail Pro 9.";
    unit.Executable = platform::ExecutablePath();
    const platform::UnitOutcome installed = platform::InstallServiceUnit(unit);
    // On failure only the last message is shown, since it is the one that names the step that
    // failed.
    ASSERT_TRUE(installed.Ok) << (installed.Messages.empty() ? "" : installed.Messages.back());
    // The cleanup is registered right after the install, so every failing assertion below still
    // triggers an uninstall.
    ServiceCleanup cleanup(name);
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
    EXPECT_EQ(reg::ReadString(key, "DisplayName"), unit.DisplayName);
    // ImagePath holds the program in double quotes, so a path with spaces still names a single
    // program for the service manager.
    EXPECT_EQ(reg::ReadString(key, "ImagePath"), "\"" + unit.Executable + "\"");
    EXPECT_EQ(reg::ReadString(key, "Description"), unit.Description);

    const platform::UnitOutcome removed = platform::UninstallServiceUnit(name);
    EXPECT_TRUE(removed.Ok) << (removed.Messages.empty() ? "" : removed.Messages.back());
    // Removed is called only when the uninstall succeeded, so a failed one gets a second attempt
    // in the cleanup's destructor.
    if (removed.Ok) cleanup.Removed();
    ASSERT_FALSE(removed.Messages.empty());
    EXPECT_EQ(removed.Messages.back(), "Deleted the service " + name + ".");
    // Gone from the service manager: a second removal is refused.
    const platform::UnitOutcome again = platform::UninstallServiceUnit(name);
    EXPECT_FALSE(again.Ok);
    ASSERT_FALSE(again.Messages.empty());
    // The second uninstall fails with a message that says the service is not installed, rather
    // than a raw system error.
    EXPECT_EQ(again.Messages.back(), "The service " + name + " is not installed.");
}
