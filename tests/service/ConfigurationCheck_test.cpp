// The program folder's and the configuration file's problems as -check and
// the waiting service say them: the folder and the system's reason, and
// permission denied said as such.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "config/uOrluneConfig.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "service/uConfigurationCheck.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

// Each case gets a fresh numbered folder, is prepared, becomes the program folder, and then both
// checks' messages are matched as substrings.
TEST(ConfigurationCheck, SaysWhyTheFolderOrTheFileCannotBeUsed) {
    testsupport::TempDir dir("orlune-confcheck-");
    // Restored at the end so later tests see the program folder they started with.
    const std::string oldExeDir = GetExeDir();
    // Root is not refused by file modes, so the chmod cases cannot fail for it and are skipped.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool needsNonRoot;
        // When set, it must follow "the program folder <folder>" in the message.
        std::string folderSays;  // empty: the folder can be written
        // The first case's text stops at "--dir " since the folder named after it differs per run.
        std::string fileSays;
    };
    const Case cases[] = {
        {"a folder without a file", [](const fs::path&) {}, false, "",
         "OrluneRPro9.cfg is missing, empty or unreadable; create it with orlune-config "
         "(orlune-config --dir "},
        {"a folder in the file's place",
         [](const fs::path& p) { fs::create_directory(p / "OrluneRPro9.cfg"); }, false, "",
         "OrluneRPro9.cfg is a folder; remove or rename it"},
        {"a program folder under a regular file",
         [](const fs::path& p) { std::ofstream(p.parent_path()) << "x"; }, false,
         "/ cannot be written (Not a directory): the configuration, the logs and rejected/ are "
         "kept there",
         "is missing, empty or unreadable"},
        {"a read-only folder", [](const fs::path& p) { ::chmod(p.c_str(), 0555); }, true,
         "/ cannot be written (Permission denied): the configuration, the logs and rejected/ are "
         "kept there; permission denied: give the user the connector runs as write access to "
         "the folder",
         "is missing, empty or unreadable"},
        {"an unreadable file",
         [](const fs::path& p) {
             // Writes content so the file is not reported as empty; mode 0 then makes it
             // unreadable.
             std::ofstream(p / "OrluneRPro9.cfg") << "x";
             ::chmod((p / "OrluneRPro9.cfg").c_str(), 0);
         },
         true, "",
         "OrluneRPro9.cfg cannot be read: permission denied; give the user the connector runs "
         "as read and write access to it"},
    };
    // Numbers the case folders so no case sees another's leftovers.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && root) continue;  // root is never denied
        const fs::path base = fs::path(dir.Path()) / std::to_string(++n);
        fs::create_directory(base);
        fs::path folder = base / "program";
        // This case needs the program folder's parent to be a regular file, which prepare writes,
        // so the folder itself must not exist.
        if (std::string(c.name) == "a program folder under a regular file") {
            folder = base / "file" / "program";
        } else {
            fs::create_directory(folder);
        }
        c.prepare(folder);
        // The trailing separator makes GetExeDir() end in "/", which the messages include before "
        // cannot be written".
        SetExeDir(core::IncludeTrailingSeparator(folder.string()));
        const std::string folderSays = FolderWriteProblem(GetExeDir());
        const std::string fileSays = ConfigurationProblem();
        ::chmod(folder.c_str(), 0755);
        if (c.folderSays.empty()) {
            EXPECT_EQ(folderSays, "");
        } else {
            EXPECT_NE(folderSays.find("the program folder " + GetExeDir()), std::string::npos)
                << folderSays;
            EXPECT_NE(folderSays.find(c.folderSays), std::string::npos) << folderSays;
        }
        EXPECT_NE(fileSays.find(c.fileSays), std::string::npos) << fileSays;
        // The check leaves nothing behind.
        std::error_code ec;
        // The error-code form yields no entries for a folder that does not exist instead of
        // throwing. rfind with position 0 tests whether a name starts with the write-check prefix.
        for (const auto& e : fs::directory_iterator(folder, ec))
            EXPECT_EQ(e.path().filename().string().rfind(".orlune-write-check", 0),
                      std::string::npos);
    }
    SetExeDir(oldExeDir);
}
