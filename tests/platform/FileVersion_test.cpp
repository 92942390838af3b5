// The embedded four-part version: found in real executables and in files
// written here, absent from files without it.
#include "platform/FileVersion.h"

#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/Text.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;
using testsupport::WriteFile;

// Only a version of exactly four dot-separated parts directly after the marker counts: three
// parts, five parts, a trailing letter, an empty part or a part as long as 123456 all give an
// empty string.
TEST(FileVersion, FindsOnlyWellFormedVersionsAfterTheMarker) {
    const std::string m = platform::FileVersionMarker();
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::string nul(1, '\0');
    // The third case shows that a marker followed by no version does not end the search, since the
    // later marker still yields 1.2.3.4. Text after the product-version marker is not taken for a
    // file version.
    const Case cases[] = {
        {"xx" + m + "2.0.0.79" + nul + "yy", "2.0.0.79"},
        {m + "2.0.0.1", "2.0.0.1"},
        {m + nul + "junk" + m + "1.2.3.4" + nul, "1.2.3.4"},
        {m + "2.0.0" + nul, ""},
        {m + "2.0.0.1.5" + nul, ""},
        {m + "2.0.0.1x" + nul, ""},
        {m + "2..0.1" + nul, ""},
        {m + "123456.0.0.1" + nul, ""},
        {"ORLUNE-FILEVERSION" + std::string("2.0.0.1"), ""},
        {platform::ProductVersionMarker() + "9.9.9.9" + nul, ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FindEmbeddedVersion(c.bytes, m), c.expected);
    }
}

TEST(FileVersion, ReadsTheVersionsThisExecutableCarries) {
    const std::string self = platform::ExecutablePath();
    EXPECT_EQ(platform::ReadFileVersion(self), ORLUNE_EXPECTED_FILE_VERSION);
    EXPECT_EQ(platform::ReadProductVersion(self), ORLUNE_EXPECTED_PRODUCT_VERSION);
}

// A missing file, a folder and an empty file all read as no version, giving the same empty string
// as a file without the marker.
TEST(FileVersion, FilesWithoutAVersion) {
    TempDir dir;
    WriteFile(dir.File("plain"), "no marker in here");
    EXPECT_EQ(platform::ReadFileVersion(dir.File("plain")), "");
    EXPECT_EQ(platform::ReadFileVersion(dir.File("missing")), "");
    EXPECT_EQ(platform::ReadFileVersion(dir.Path()), "") << "a folder";
    WriteFile(dir.File("empty"), "");
    EXPECT_EQ(platform::ReadFileVersion(dir.File("empty")), "");
}
