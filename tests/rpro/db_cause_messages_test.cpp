// A session that cannot be made says why in terms of what the operator set:
// a folder given as dbfile, or no dbhostname and nowhere to look up
// tnsnames.ora. The message is what -check shows and the session logs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RProTestSupport.h"
#include "config/uOrluneConfig.h"
#include "rpro/uOrluneSession.h"

using namespace rpro;

namespace {

// Holds the exception's class name and message, copied out so a test can compare them after the
// session state has been cleaned up.
struct SessionFailure {
    std::string className;
    std::string what;
};

// Expects GetSession to throw EDatabaseUnusable. On that path it copies the class name and
// message, then releases sessions until Session() returns null, so the next case starts with none.
// If a session is made instead, it is released, a failure is recorded, and empty strings come
// back, so the caller's comparisons fail as well.
SessionFailure FailToGetSession() {
    try {
        GetSession();
    } catch (const EDatabaseUnusable& e) {
        SessionFailure f{e.ClassName(), e.what()};
        while (Session() != nullptr) ReleaseSession();
        return f;
    }
    // Released before the failure is reported, so a session made by mistake does not stay open
    // after this call.
    ReleaseSession();
    ADD_FAILURE() << "the session was made";
    return {};
}

// Sessions and the database settings are shared state. TearDown releases any session that is left
// and puts the provider, file, host name and ODBC driver back to Oracle with empty values, so no
// test sees another test's settings.
class DbCauseMessages : public ::testing::Test {
  protected:
    void TearDown() override {
        while (Session() != nullptr) ReleaseSession();
        DbProvider = dbpOracle;
        DbFile.clear();
        DbHostName.clear();
        DbOdbcDriver.clear();
    }
    // A temporary folder; File names a path inside it.
    rprotest::TempDir dir_;
};

#ifndef _WIN32
// Substring test. Only the Oracle test below uses it, so it is compiled out on Windows together
// with that test.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
#endif

}  // namespace

// With the SQLite provider there are two kinds of unusable dbfile: a path that is a folder, and a
// path with nothing there. Each must give its own exact message.
TEST_F(DbCauseMessages, AFolderGivenAsDbfileIsCalledAFolder) {
    const std::string folder = dir_.File("rpro-data");
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::string file;
        std::string expected;
    };
    const Case cases[] = {
        {"a folder", folder,
         "Database file \"" + folder +
             "\" is a folder; dbfile names the SQLite database file itself"},
        {"nothing there", dir_.File("missing.db"),
         "Database file \"" + dir_.File("missing.db") + "\" not found"},
    };
    // Set once for both cases; TearDown puts Oracle back.
    DbProvider = dbpSqlite;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DbFile = c.file;
        const SessionFailure f = FailToGetSession();
        // FailToGetSession catches EDatabaseUnusable, yet ClassName must report EDatabaseError,
        // the name the message carries.
        EXPECT_EQ(f.className, "EDatabaseError");
        EXPECT_EQ(f.what, c.expected);
    }
}

#ifndef _WIN32
// Oracle with no host name has to find tnsnames.ora. The registry store is redirected to a file
// that each case rewrites, and TNS_ADMIN is set per case. The message must start with the case's
// prefix. It may carry the TNS_ADMIN hint only when neither source could be used.
TEST_F(DbCauseMessages, OracleWithoutHostNamesTnsAdmin) {
    const std::string emptyFolder = dir_.File("tns");
    std::filesystem::create_directories(emptyFolder);
    // Declared outside the loop, so every case reads the same redirected store.
    rprotest::ScopedEnv registry("ORLUNE_REGISTRY_FILE", dir_.File("registry.ini"));
    struct Case {
        const char* name;
        std::string registry;  // content of the registry store
        std::string tnsAdmin;
        std::string startsWith;
        bool hint;  // the message says tnsnames.ora is looked up through TNS_ADMIN
    };
    const Case cases[] = {
        {"no ORACLE key, TNS_ADMIN not set", "", "",
         "Registry key \"ORACLE\" could not be found in GetOracleBase; ", true},
        {"TNS_ADMIN names a folder without the file", "", emptyFolder,
         "\"" + emptyFolder + "/tnsnames.ora\" not found in call to TNSConnectionString", false},
        {"the ORACLE key names a home without the file",
         "[SOFTWARE\\ORACLE\\KEY_Home1]\nORACLE_BASE=" + emptyFolder + "\n", "",
         "\"" + emptyFolder + "/Home1/NETWORK/ADMIN/tnsnames.ora\" not found", false},
    };
    // An empty host name makes the session look up tnsnames.ora instead of building a host
    // template.
    DbProvider = dbpOracle;
    DbHostName.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rprotest::WriteFile(dir_.File("registry.ini"), c.registry);
        // Scoped to one iteration, so each case's value is undone before the next case starts.
        rprotest::ScopedEnv tnsAdmin("TNS_ADMIN", c.tnsAdmin);
        const SessionFailure f = FailToGetSession();
        EXPECT_EQ(f.className, "EOracleConfigError");
        // rfind with a start position of 0 only matches at the beginning, so this is a starts-with
        // check.
        EXPECT_EQ(f.what.rfind(c.startsWith, 0), 0u) << f.what;
        EXPECT_EQ(Has(f.what, "looked up through TNS_ADMIN"), c.hint) << f.what;
        if (c.hint) {
            // The hint must name the file, the service setting that sets TNS_ADMIN, and the
            // command that sets a host name instead.
            for (const char* part : {"tnsnames.ora", "Environment=TNS_ADMIN=FOLDER",
                                     "orlune-config set dbhostname=HOST"}) {
                EXPECT_TRUE(Has(f.what, part)) << part << " in " << f.what;
            }
        }
    }
}
#endif
