// Owner-only folders and files: new ones are closed to everyone else from
// their creation, existing ones are left as they are.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/FileReplace.h"
#include "tests/support/FileModes.h"
#include "tests/support/TestSupport.h"

using testsupport::Mode;
using testsupport::UsualUmask;

TEST(OwnerOnlyFiles, NewFoldersAreOwnerOnlyExistingOnesKeepTheirMode) {
    UsualUmask umask;
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.File("shared"));
    ::chmod(dir.File("shared").c_str(), 0755);
    { std::ofstream(dir.File("plain")) << "x"; }

    const struct {
        std::string folder;
        bool created;
    } cases[] = {
        {dir.File("shared/new/deeper") + "/", true},
        {dir.File("shared/bare"), true},         // without a trailing separator
        {dir.File("shared/new/deeper/"), true},  // there already
        {dir.File("plain/sub/"), false},         // a file in the way
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CreateFolders(c.folder, 0700), c.created) << c.folder;
    }
    EXPECT_EQ(Mode(dir.File("shared")), 0755u) << "a folder that existed keeps its mode";
    EXPECT_EQ(Mode(dir.File("shared/new")), 0700u);
    EXPECT_EQ(Mode(dir.File("shared/new/deeper")), 0700u);
    EXPECT_EQ(Mode(dir.File("shared/bare")), 0700u);
    EXPECT_EQ(testsupport::ReadFile(dir.File("plain")), "x");
}

TEST(OwnerOnlyFiles, NewFilesGetTheirModeAndNeverReplaceOne) {
    UsualUmask umask;
    testsupport::TempDir dir;
    const struct {
        const char* name;
        unsigned mode;
        unsigned expected;
    } cases[] = {
        {"batch.json", 0600, 0600},
        {"public.txt", 0644, 0644},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        std::string error;
        ASSERT_EQ(platform::CreateNewFile(path, "[1]", error, c.mode),
                  platform::CreateResult::Created)
            << c.name << ": " << error;
        EXPECT_EQ(Mode(path), c.expected) << c.name;
        EXPECT_EQ(testsupport::ReadFile(path), "[1]") << c.name;

        // A name that is taken is left alone, content and mode.
        EXPECT_EQ(platform::CreateNewFile(path, "[2]", error, 0600), platform::CreateResult::Exists)
            << c.name;
        EXPECT_EQ(testsupport::ReadFile(path), "[1]") << c.name;
        EXPECT_EQ(Mode(path), c.expected) << c.name;
    }
    std::string error;
    EXPECT_EQ(platform::CreateNewFile(dir.File("missing/batch.json"), "[1]", error, 0600),
              platform::CreateResult::CreateFailed);
    EXPECT_EQ(error, "No such file or directory");
}

TEST(OwnerOnlyFiles, FilesOpenedForWritingGetTheirModeWhenNew) {
    UsualUmask umask;
    testsupport::TempDir dir;
    using platform::WriteAt;
    const struct {
        const char* name;
        bool exists;  // with "old", mode 0644
        WriteAt where;
        unsigned mode;
        std::string content;
        unsigned expected;
    } cases[] = {
        {"new.log", false, WriteAt::End, 0640, "new", 0640},
        {"new.trace", false, WriteAt::Start, 0600, "new", 0600},
        {"old.log", true, WriteAt::End, 0640, "oldnew", 0644},
        {"old.trace", true, WriteAt::Start, 0640, "new", 0644},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        if (c.exists) {
            testsupport::WriteFile(path, "old");
            ::chmod(path.c_str(), 0644);
        }
        std::string error;
        {
            const platform::UniqueFile f =
                platform::OpenFileForWriting(path, c.where, c.mode, error);
            ASSERT_TRUE(f) << c.name << ": " << error;
            EXPECT_EQ(std::fwrite("new", 1, 3, f.get()), 3u) << c.name;
        }
        EXPECT_EQ(testsupport::ReadFile(path), c.content) << c.name;
        EXPECT_EQ(Mode(path), c.expected) << c.name;
    }
    std::string error;
    EXPECT_FALSE(
        platform::OpenFileForWriting(dir.File("missing/a.log"), WriteAt::End, 0640, error));
    EXPECT_EQ(error, "No such file or directory");
}

// The configuration file of a service account's folder, replaced by root or
// by a member of the account's group: the account can still read and write
// it. Root alone may give files away, so the test needs root.
TEST(OwnerOnlyFiles, ReplacedFilesStayTheAccountsOwnerOrGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    UsualUmask umask;
    testsupport::TempDir dir;
    constexpr uid_t account = 61001;
    constexpr gid_t group = 61002;
    constexpr uid_t member = 61003;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string state = dir.File("state");
    std::filesystem::create_directory(state);
    ASSERT_EQ(::chown(state.c_str(), account, group), 0);
    ::chmod(state.c_str(), 0770);
    const std::string path = state + "/OrluneRPro9.cfg";
    const auto owner = [](const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return std::pair<uid_t, gid_t>(st.st_uid, st.st_gid);
    };

    // Root's first file in the account's folder, then root's replacement
    // of the account's file.
    std::string error;
    ASSERT_TRUE(platform::ReplaceFile(path, "a=1", error, 0600)) << error;
    EXPECT_EQ(owner(path), std::make_pair(account, group));
    EXPECT_EQ(Mode(path), 0600u);
    ::chmod(path.c_str(), 0660);
    ASSERT_TRUE(platform::ReplaceFile(path, "a=2", error, 0600)) << error;
    EXPECT_EQ(owner(path), std::make_pair(account, group));
    EXPECT_EQ(Mode(path), 0660u);

    // A member of the group, in a process of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const gid_t groups[] = {group};
        std::string childError;
        const bool ok = ::setgroups(1, groups) == 0 && ::setgid(member) == 0 &&
                        ::setuid(member) == 0 &&
                        platform::ReplaceFile(path, "a=3", childError, 0600);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testsupport::ReadFile(path), "a=3");
    EXPECT_EQ(owner(path), std::make_pair(member, group));
    EXPECT_EQ(Mode(path), 0660u);

    // Root's new file in its own folder stays root's.
    ASSERT_TRUE(platform::ReplaceFile(dir.File("root.cfg"), "a=1", error, 0600)) << error;
    EXPECT_EQ(owner(dir.File("root.cfg")), std::make_pair(uid_t{0}, gid_t{0}));
}

// Root running a program on the account's state and logs (a log file of the
// day, set-aside records, dry-run files) leaves files and folders the account
// can write; in root's own folder they stay root's.
TEST(OwnerOnlyFiles, RootsFilesInAnAccountsFolderAreTheAccounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    UsualUmask umask;
    testsupport::TempDir dir;
    constexpr uid_t account = 61001;
    constexpr gid_t group = 61002;
    const std::string state = dir.File("state");
    std::filesystem::create_directory(state);
    ASSERT_EQ(::chown(state.c_str(), account, group), 0);
    const auto owner = [](const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return std::pair<uid_t, gid_t>(st.st_uid, st.st_gid);
    };
    const auto accounts = std::make_pair(account, group);
    const auto roots = std::make_pair(uid_t{0}, gid_t{0});

    for (const auto& [folder, expected] :
         {std::make_pair(state, accounts), std::make_pair(dir.Path(), roots)}) {
        SCOPED_TRACE(folder);
        std::string error;
        ASSERT_TRUE(platform::CreateFolders(folder + "/rejected/deeper", 0700));
        EXPECT_EQ(owner(folder + "/rejected"), expected);
        EXPECT_EQ(owner(folder + "/rejected/deeper"), expected);
        EXPECT_EQ(Mode(folder + "/rejected"), 0700u);
        ASSERT_EQ(platform::CreateNewFile(folder + "/rejected/r.jsonl", "{}", error, 0600),
                  platform::CreateResult::Created)
            << error;
        EXPECT_EQ(owner(folder + "/rejected/r.jsonl"), expected);
        // A log file of the day, new, and one root made before.
        testsupport::WriteFile(folder + "/old.log", "old");
        for (const char* name : {"/new.log", "/old.log"}) {
            {
                const platform::UniqueFile f = platform::OpenFileForWriting(
                    folder + name, platform::WriteAt::End, 0640, error);
                ASSERT_TRUE(f) << error;
            }
            EXPECT_EQ(owner(folder + name), expected) << name;
        }
        EXPECT_EQ(Mode(folder + "/new.log"), 0640u);
    }
}
