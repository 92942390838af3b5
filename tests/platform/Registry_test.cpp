// The file-backed registry store: reading hand-written files, writing in
// place, refusing what would corrupt the file, atomic replacement.
#include "platform/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "tests/support/TestSupport.h"

namespace reg = platform::registry;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Each test gets a fresh temporary folder and points the store at a file inside it through the
// environment variable. The folder etc/orlune is not created, so every test starts with no store
// file.
class RegistryTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string file = dir.File("etc/orlune/registry.ini");
    // Members initialize in declaration order, so env is built from file, which is built from the
    // already constructed dir.
    ScopedEnv env{reg::FileEnvVar, file};
};

// The sample covers comments starting with ";" and "#", blanks around "=", a CRLF line end, one
// key spelled in different cases and with a trailing backslash, a key split over two sections, and
// lines with no "=" or no name.
const char* const Sample =
    "; Oracle homes\n"
    "[SOFTWARE\\ORACLE]\n"
    "inst_loc = /opt/oracle/inventory\n"
    "\n"
    "[SOFTWARE\\ORACLE\\KEY_OraClient12Home1]\n"
    "ORACLE_HOME=/opt/oracle/client12\n"
    "ORACLE_HOME_NAME=OraClient12Home1\r\n"
    "[software\\oracle\\key_OraDb11g_home1\\]\n"
    "ORACLE_HOME=/opt/oracle/db11\n"
    "# a nested key\n"
    "[SOFTWARE\\ORACLE\\KEY_OraDb11g_home1\\Sub]\n"
    "x=1\n"
    "[SOFTWARE\\ORACLE\\KEY_OraClient12Home1]\n"
    "EXTRA=late section of the same key\n"
    "[SOFTWARE\\Other]\n"
    "broken line without equals\n"
    "=no name\n";

}  // namespace

// Every read on a missing file returns empty or false, and none of them creates the file.
TEST_F(RegistryTest, MissingFileIsAnEmptyStore) {
    EXPECT_EQ(reg::FilePath(), file);
    EXPECT_FALSE(reg::ReadString("SOFTWARE\\ORACLE", "inst_loc"));
    EXPECT_FALSE(reg::KeyExists("SOFTWARE"));
    EXPECT_TRUE(reg::SubKeys("SOFTWARE").empty());
    EXPECT_TRUE(reg::Values("SOFTWARE").empty());
    EXPECT_FALSE(std::filesystem::exists(file)) << "reading never creates the file";
}

// An empty variable counts as unset, so the fixed default path is used.
TEST_F(RegistryTest, DefaultPathWithoutTheVariable) {
    ScopedEnv unset(reg::FileEnvVar, "");
    EXPECT_EQ(reg::FilePath(), "/etc/orlune/registry.ini");
}

TEST_F(RegistryTest, ReadsSectionsCaseInsensitively) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    WriteFile(file, Sample);
    struct Case {
        const char* key;
        const char* name;
        std::optional<std::string> expected;
    };
    // Leading and trailing backslashes and letter case are ignored in keys and names. A value
    // belongs only to its own key: "x" lives in Sub and ORACLE_HOME lives in child keys, so
    // neither shows in the parent. A line without "=" is no value.
    const Case cases[] = {
        {"SOFTWARE\\ORACLE", "inst_loc", "/opt/oracle/inventory"},
        {"software\\oracle\\", "INST_LOC", "/opt/oracle/inventory"},
        {"\\SOFTWARE\\ORACLE\\KEY_ORACLIENT12HOME1", "oracle_home", "/opt/oracle/client12"},
        {"SOFTWARE\\ORACLE\\KEY_OraClient12Home1", "ORACLE_HOME_NAME", "OraClient12Home1"},
        {"SOFTWARE\\ORACLE\\KEY_OraClient12Home1", "EXTRA", "late section of the same key"},
        {"SOFTWARE\\ORACLE\\KEY_OraDb11g_home1", "ORACLE_HOME", "/opt/oracle/db11"},
        {"SOFTWARE\\ORACLE\\KEY_OraDb11g_home1", "x", std::nullopt},
        {"SOFTWARE\\ORACLE", "ORACLE_HOME", std::nullopt},
        {"SOFTWARE\\Other", "broken line without equals", std::nullopt},
        {"SOFTWARE\\Missing", "anything", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.name);
        EXPECT_EQ(reg::ReadString(c.key, c.name), c.expected);
    }
}

TEST_F(RegistryTest, KeysAndSubKeys) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    WriteFile(file, Sample);
    // No section is named SOFTWARE alone, yet the key exists because sections below it do.
    EXPECT_TRUE(reg::KeyExists("SOFTWARE")) << "a parent exists through its children";
    EXPECT_TRUE(reg::KeyExists("software\\ORACLE\\key_oradb11g_home1\\SUB"));
    EXPECT_FALSE(reg::KeyExists("SOFTWARE\\ORA"));
    // Each subkey is listed once in the spelling of its first section. key_OraDb11g_home1 keeps
    // the lower-case spelling the file gives it first, even though the nested section spells it
    // KEY_.
    EXPECT_EQ(reg::SubKeys("SOFTWARE\\ORACLE"),
              (std::vector<std::string>{"KEY_OraClient12Home1", "key_OraDb11g_home1"}));
    EXPECT_EQ(reg::SubKeys("SOFTWARE"), (std::vector<std::string>{"ORACLE", "Other"}));
    EXPECT_TRUE(reg::SubKeys("SOFTWARE\\ORACLE\\KEY_OraDb11g_home1\\Sub").empty());
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The key's two sections are merged in file order, and each name keeps its spelling from the
    // file.
    EXPECT_EQ(reg::Values("SOFTWARE\\ORACLE\\KEY_OraClient12Home1"),
              (Pairs{{"ORACLE_HOME", "/opt/oracle/client12"},
                     {"ORACLE_HOME_NAME", "OraClient12Home1"},
                     {"EXTRA", "late section of the same key"}}));
}

TEST_F(RegistryTest, WritesCreateReplaceAndKeepTheRest) {
    // With neither the file nor its folder present, the first write creates both.
    ASSERT_TRUE(reg::WriteString("SOFTWARE\\BraskSoftware\\Orlune\\OrluneRPro9Connector",
                                 "ServiceDirectory", "/opt/orlune/"));
    EXPECT_EQ(reg::ReadString("software\\brasksoftware\\orlune\\orluneRPro9connector",
                              "servicedirectory"),
              "/opt/orlune/");

    // Overwriting the store with the sample lets the following writes be checked against existing
    // content.
    WriteFile(file, Sample);
    ASSERT_TRUE(reg::WriteString("SOFTWARE\\ORACLE", "INST_LOC", "/srv/inventory"));
    ASSERT_TRUE(reg::WriteString("SOFTWARE\\ORACLE", "new_value", "v"));
    // A value may hold "=" because reading splits the line at the first "=": "a=with = sign" reads
    // back as "with = sign".
    ASSERT_TRUE(reg::WriteString("SOFTWARE\\New\\Key", "a", "with = sign"));
    EXPECT_EQ(reg::ReadString("SOFTWARE\\ORACLE", "inst_loc"), "/srv/inventory");
    EXPECT_EQ(reg::ReadString("SOFTWARE\\ORACLE", "new_value"), "v");
    EXPECT_EQ(reg::ReadString("SOFTWARE\\New\\Key", "A"), "with = sign");
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("; Oracle homes\n"), std::string::npos) << "comments stay";
    // "INST_LOC" replaces the existing line but keeps the file's "inst_loc" spelling. The blanks
    // around "=" in the sample are not kept, so the rewritten line reads
    // "inst_loc=/srv/inventory".
    EXPECT_NE(text.find("inst_loc=/srv/inventory\n"), std::string::npos)
        << "replaced in place, with the spelling of the file:\n"
        << text;
    EXPECT_EQ(text.find("INST_LOC"), std::string::npos);
    EXPECT_EQ(reg::ReadString("SOFTWARE\\ORACLE\\KEY_OraClient12Home1", "ORACLE_HOME"),
              "/opt/oracle/client12");

    EXPECT_TRUE(reg::DeleteValue("SOFTWARE\\ORACLE", "new_value"));
    // The second delete finds nothing left and returns false.
    EXPECT_FALSE(reg::DeleteValue("SOFTWARE\\ORACLE", "new_value"));
    // Deleting a key also removes its nested Sub key, even though the sections spell the key
    // differently.
    EXPECT_TRUE(reg::DeleteKey("SOFTWARE\\ORACLE\\KEY_OraDb11g_home1"));
    EXPECT_FALSE(reg::KeyExists("SOFTWARE\\ORACLE\\KEY_OraDb11g_home1\\Sub"));
    EXPECT_EQ(reg::SubKeys("SOFTWARE\\ORACLE"), std::vector<std::string>{"KEY_OraClient12Home1"});
}

// Each case, written as given, would add a line or section of its own. The store must stay exactly
// as it was, holding keep=1 and no key B.
TEST_F(RegistryTest, RefusesWhatWouldCorruptTheFile) {
    ASSERT_TRUE(reg::WriteString("SOFTWARE\\A", "keep", "1"));
    struct Case {
        const char* why;
        std::string key, name, value;
    };
    // A name of " " and a key of "\\" are empty once blanks and backslashes are stripped. The
    // padded value is refused because reading trims blanks around values, so it could not read
    // back unchanged.
    const Case cases[] = {
        {"line break in value", "SOFTWARE\\A", "v", "x\n[SOFTWARE\\A]\nkeep=2"},
        {"carriage return in value", "SOFTWARE\\A", "v", "x\rkeep=2"},
        {"line break in name", "SOFTWARE\\A", "v\nkeep", "2"},
        {"line break in key", "SOFTWARE\\A]\n[SOFTWARE\\B", "v", "2"},
        {"bracket in key", "SOFTWARE\\A]x", "v", "2"},
        {"equals in name", "SOFTWARE\\A", "keep=2", "3"},
        {"comment name", "SOFTWARE\\A", ";keep", "3"},
        {"empty name", "SOFTWARE\\A", " ", "3"},
        {"empty key", "\\", "v", "3"},
        {"blanks around value", "SOFTWARE\\A", "v", " padded "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(reg::WriteString(c.key, c.name, c.value));
    }
    EXPECT_EQ(reg::Values("SOFTWARE\\A"),
              (std::vector<std::pair<std::string, std::string>>{{"keep", "1"}}));
    EXPECT_FALSE(reg::KeyExists("SOFTWARE\\B"));
}

TEST_F(RegistryTest, WritesReplaceTheFileAtomically) {
    ASSERT_TRUE(reg::WriteString("SOFTWARE\\A", "v", "old"));
    const std::string before = ReadFile(file);
    // A reader holding the old file keeps seeing all of it: the new content
    // goes to a new file that is renamed over the old one.
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(reg::WriteString("SOFTWARE\\A", "v", "new"));
    // The buffer has 16 spare bytes, so any content grown past the old size would show up in the
    // comparison.
    std::string held(before.size() + 16, '\0');
    const ssize_t n = ::pread(fd, held.data(), held.size(), 0);
    ::close(fd);
    ASSERT_GE(n, 0);
    held.resize(static_cast<size_t>(n));
    EXPECT_EQ(held, before);
    EXPECT_EQ(reg::ReadString("SOFTWARE\\A", "v"), "new");
    // No temporary files stay behind.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
        const std::string name = entry.path().filename().string();
        // The lock file registry.ini.lock may remain; any other name would be a leftover temporary
        // file.
        EXPECT_TRUE(name == "registry.ini" || name == "registry.ini.lock") << name;
    }
}

TEST_F(RegistryTest, WritesKeepTheFilesLinkAndPermissions) {
    // The store as an administrator may keep it: a link to the real file,
    // readable by its owner only.
    const std::string real = dir.File("conf/registry.ini");
    std::filesystem::create_directories(dir.File("conf"));
    WriteFile(real, "[SOFTWARE\\A]\nv=old\n");
    std::filesystem::permissions(
        real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The relative target is resolved from etc/orlune, so it leads two folders up to
    // conf/registry.ini.
    std::filesystem::create_symlink("../../conf/registry.ini", file);

    ASSERT_TRUE(reg::WriteString("SOFTWARE\\A", "v", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link stays a link";
    EXPECT_EQ(ReadFile(real), "[SOFTWARE\\A]\nv=new\n") << "the file it points to is written";
    // The owner-only mode of the target survives the write.
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(reg::ReadString("SOFTWARE\\A", "v"), "new");
}

TEST_F(RegistryTest, AStoreThatCannotBeReadIsNotOverwritten) {
    // A folder where the file should be: unreadable as a file.
    std::filesystem::create_directories(file);
    // A folder in place of the file is an unreadable store, so the write is refused rather than
    // replacing it with a new file.
    EXPECT_FALSE(reg::WriteString("SOFTWARE\\A", "v", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_FALSE(reg::ReadString("SOFTWARE\\A", "v"));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int PerThread = 40;
    auto writer = [](const char* prefix) {
        for (int i = 0; i < PerThread; ++i) {
            // Names are distinct per thread and index, so every write adds a new value.
            reg::WriteString("SOFTWARE\\Busy", std::string(prefix) + std::to_string(i), "x");
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    // Each write replaces the whole file, so 80 values show that no writer's replacement dropped a
    // value the other had just written.
    EXPECT_EQ(reg::Values("SOFTWARE\\Busy").size(), 2u * PerThread);
}
