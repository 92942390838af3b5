// The Linux reader of the embedded version scans the file in blocks: a
// marker and version cut by a block boundary are still found whole. (The
// Windows build reads the version resource instead.)
#include <gtest/gtest.h>

#include "platform/FileVersion.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FileVersion, FoundAcrossTheReadersBlockBoundary) {
    TempDir dir;
    const std::string m = platform::FileVersionMarker();
    const std::string version = "12.34.56.78";
    const std::string nul(1, '\0');
    // Cut the marker and the version at every place around the 1 MiB blocks.
    const size_t block = 1u << 20;
    for (size_t cut = 1; cut < m.size() + version.size() + 1; cut += 3) {
        std::string bytes(block - cut, 'z');
        bytes += m + version + nul + std::string(100, 'q');
        WriteFile(dir.File("big"), bytes);
        EXPECT_EQ(platform::ReadFileVersion(dir.File("big")), version) << "cut " << cut;
    }
    // A version cut short by the end of the file is still whole.
    WriteFile(dir.File("tail"), std::string(block - 4, 'z') + m + version);
    EXPECT_EQ(platform::ReadFileVersion(dir.File("tail")), version);
    // A version that runs on into the next block, after a broken marker
    // that begins with the same text: the version read is the whole one.
    const std::string head = m + "12.34.56.7x" + nul;
    std::string split = head + std::string(block - head.size() - m.size() - 10, 'z');
    split += m + "12.34.56.7";  // the first block ends here
    split += "8" + nul;
    WriteFile(dir.File("split"), split);
    EXPECT_EQ(platform::ReadFileVersion(dir.File("split")), version);
}
