// The Oracle client helpers: tnsnames.ora parsing, the registry lookup of
// the Oracle home, the connection strings and their masking.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "RProTestSupport.h"
#include "rpro/uBxOraUtils.h"
#include "rpro/uOrluneDataAccess.h"

using namespace rpro;

namespace {

// An entry with CRLF line breaks and no break after its last parenthesis.
const std::string kRproEntry =
    "RPROODS =\r\n"
    "  (DESCRIPTION =\r\n"
    "    (ADDRESS = (PROTOCOL = TCP)(HOST = rpro)(PORT = 1521))\r\n"
    "    (CONNECT_DATA = (SERVICE_NAME = RPROODS))\r\n"
    "  )";
// What ParseTNSNames returns for kRproEntry: the text from DESCRIPTION's opening parenthesis to
// its match. Line breaks are removed and the indentation is kept, so "\r\n    (ADDRESS" becomes "
// (ADDRESS". The blanks before "(DESCRIPTION" are dropped.
const std::string kRproDescriptor =
    "(DESCRIPTION =    (ADDRESS = (PROTOCOL = TCP)(HOST = rpro)(PORT = 1521))    "
    "(CONNECT_DATA = (SERVICE_NAME = RPROODS))  )";
// A second entry, placed before or after the wanted one to test the search.
const std::string kOtherEntry =
    "OTHER =\r\n  (DESCRIPTION =\r\n    (ADDRESS = (PROTOCOL = TCP)(HOST = other)(PORT = "
    "1521))\r\n  )\r\n";

// The alias matches entry names in upper case and without surrounding blanks, so "rproods" and "
// RPROODS " find "RPROODS". An entry named RPROODS_OLD is skipped rather than matched by its
// prefix. A missing alias, an empty file or a file of only comments gives empty text. Line feeds
// without carriage returns are removed the same way as CRLF. An unbalanced descriptor returns
// everything after its start.
TEST(TnsNames, Parse) {
    const struct {
        const char* name;
        std::string text;
        std::string alias;
        std::string expected;
    } cases[] = {
        {"comments, several entries, alias last with its parenthesis the last character",
         "# tnsnames.ora\r\n# written by Net Manager\r\n" + kOtherEntry + "\r\n" + kRproEntry,
         "RPROODS", kRproDescriptor},
        {"alias first, trailing line breaks", kRproEntry + "\r\n\r\n" + kOtherEntry, "rproods",
         kRproDescriptor},
        {"entry names compare in upper case", "rproods = (DESCRIPTION = (ADDRESS = (HOST = h)))",
         " RPROODS ", "(DESCRIPTION = (ADDRESS = (HOST = h)))"},
        {"a name that merely begins with the alias is another entry",
         "RPROODS_OLD = (DESCRIPTION = (ADDRESS = (HOST = old)))\r\n" + kRproEntry, "RPROODS",
         kRproDescriptor},
        {"no blank after '=' loses the first parenthesis",
         "RPROODS=(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1521))(CONNECT_DATA=(SID=R)))",
         "RPROODS", "(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1521))"},
        {"missing alias", kOtherEntry, "RPROODS", ""},
        {"empty file", "", "RPROODS", ""},
        {"only comments", "# nothing here\r\n# nor here", "RPROODS", ""},
        {"comment lines ending in a bare line feed",
         "# written on Linux\n# second line\nOTHER = (DESCRIPTION = (HOST = o))\n"
         "RPROODS =\n  (DESCRIPTION =\n    (ADDRESS = (HOST = l))\n  )\n",
         "RPROODS", "(DESCRIPTION =    (ADDRESS = (HOST = l))  )"},
        {"unbalanced descriptor gives what was there", "RPROODS = (DESCRIPTION = (HOST = x)",
         "RPROODS", "(DESCRIPTION = (HOST = x)"},
    };
    // Each case is named in the trace, so a failure says which text broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseTNSNames(c.text, c.alias), c.expected);
    }
}

// An alias of only blanks throws, and the message names TNSConnectionString even though
// ParseTNSNames was the call. A configured path that does not exist gives a message ending "using
// configured path". A real file with a leading blank line still yields the descriptor.
TEST(TnsNames, BlankAliasAndMissingFile) {
    try {
        ParseTNSNames(kRproEntry, "  ");
        FAIL() << "no exception";
    } catch (const EOracleConfigError& e) {
        EXPECT_STREQ(e.what(), "Invalid alias passed to TNSConnectionString");
    }
    // An empty alias with a path that does not exist must throw; the test does not fix which of
    // the two checks fires first.
    EXPECT_THROW(TNSConnectionString("", "/nonexistent"), EOracleConfigError);
    try {
        TNSConnectionString("RPROODS", "/nonexistent/tnsnames.ora");
        FAIL() << "no exception";
    } catch (const EOracleConfigError& e) {
        EXPECT_STREQ(e.what(),
                     "\"/nonexistent/tnsnames.ora\" not found in call to TNSConnectionString using "
                     "configured path");
    }
    rprotest::TempDir dir;
    // A line break and blanks come before the first entry, and kOtherEntry runs straight into
    // kRproEntry.
    rprotest::WriteFile(dir.File("tnsnames.ora"), "\r\n  " + kOtherEntry + kRproEntry + "\r\n");
    EXPECT_EQ(TNSConnectionString("RPROODS", dir.File("tnsnames.ora")), kRproDescriptor);
}

// The registry store for the Oracle lookup, in a temporary file.
class OracleRegistry : public ::testing::Test {
  protected:
    // The registry store is redirected to a file in the temporary folder for this test. TNS_ADMIN
    // is unset, so lookups go through the registry unless a test sets it again.
    void SetUp() override {
        registry_ = dir_.File("registry.ini");
        env_ = std::make_unique<rprotest::ScopedEnv>("ORLUNE_REGISTRY_FILE", registry_);
        unsetenv("TNS_ADMIN");
    }
    // Replaces the whole store, so each case starts from its own text alone.
    void Write(const std::string& text) { rprotest::WriteFile(registry_, text); }

    rprotest::TempDir dir_;
    std::string registry_;
    // Held by pointer because the path is only known in SetUp. Members are destroyed in reverse
    // order, so the variable is restored before dir_ goes away.
    std::unique_ptr<rprotest::ScopedEnv> env_;
};

// The store is INI text with one section per key path. With two KEY_ subkeys the last one is the
// home. Its ORACLE_HOME gives the base after the second backslash:
// "C:\oracle\product\11.2.0\dbhome_1" gives "product\11.2.0\dbhome_1". ORACLE_BASE is taken whole
// and wins over ORACLE_HOME. The WOW6432Node view is searched too. "key_bad" is ignored because
// KEY_ must match with its letter case, even though it comes last. The three error texts tell the
// three missing parts apart.
TEST_F(OracleRegistry, HomeAndBase) {
    const struct {
        const char* name;
        std::string registry;
        std::string home, base;
        const char* error;  // expected message, or nullptr
    } cases[] = {
        {"two homes: the last KEY_ subkey, ORACLE_HOME after its first deep backslash",
         "[SOFTWARE\\ORACLE\\KEY_OraClient11g_home1]\nORACLE_HOME=C:\\oracle\\client\n"
         "[SOFTWARE\\ORACLE\\KEY_OraDb11g_home1]\n"
         "ORACLE_HOME=C:\\oracle\\product\\11.2.0\\dbhome_1\n"
         "[SOFTWARE\\ORACLE\\ODP.NET]\nx=1\n",
         "OraDb11g_home1", "product\\11.2.0\\dbhome_1", nullptr},
        {"ORACLE_BASE wins over ORACLE_HOME",
         "[SOFTWARE\\ORACLE\\KEY_Home1]\nORACLE_HOME=C:\\x\\y\nORACLE_BASE=D:\\app\\oracle\n",
         "Home1", "D:\\app\\oracle", nullptr},
        {"the 32-bit view", "[SOFTWARE\\WOW6432Node\\ORACLE\\KEY_Ora32]\nORACLE_BASE=/opt/ora\n",
         "Ora32", "/opt/ora", nullptr},
        {"KEY_ compares with letter case",
         "[SOFTWARE\\ORACLE\\KEY_Good]\nORACLE_BASE=/good\n[SOFTWARE\\ORACLE\\key_bad]\n"
         "ORACLE_BASE=/bad\n",
         "Good", "/good", nullptr},
        {"no ORACLE key", "[SOFTWARE\\Other]\nx=1\n", "", "",
         "Registry key \"ORACLE\" could not be found in GetOracleBase"},
        {"no home key", "[SOFTWARE\\ORACLE\\ODP.NET]\nx=1\n", "", "",
         "Oracle key could not be determined in call to GetOracleBase"},
        {"neither value", "[SOFTWARE\\ORACLE\\KEY_Empty]\nSOMETHING=1\n", "", "",
         "Neither ORACLE_HOME nor ORACLE_BASE were found in the registry in GetOracleBase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.registry);
        // Placeholders that a successful call must overwrite; on the error path they are not
        // checked.
        std::string home = "?", base = "?";
        if (c.error != nullptr) {
            try {
                // An empty key name makes GetOracleBase search for the key.
                GetOracleBase("", home, base);
                ADD_FAILURE() << "no exception";
            } catch (const EOracleConfigError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        GetOracleBase("", home, base);
        EXPECT_EQ(home, c.home);
        EXPECT_EQ(base, c.base);
    }
}

// A key path that is given is opened directly. A missing one is reported with its full path
// quoted, using "could not be opened".
TEST_F(OracleRegistry, NamedKey) {
    Write("[SOFTWARE\\ORACLE\\KEY_A]\nORACLE_BASE=/a\n");
    std::string home, base;
    GetOracleBase("SOFTWARE\\ORACLE\\KEY_A", home, base);
    EXPECT_EQ(base, "/a");
    try {
        GetOracleBase("SOFTWARE\\ORACLE\\KEY_Missing", home, base);
        FAIL() << "no exception";
    } catch (const EOracleConfigError& e) {
        EXPECT_STREQ(e.what(),
                     "Oracle key \"SOFTWARE\\ORACLE\\KEY_Missing\" could not be opened in call to "
                     "GetOracleBase");
    }
}

// The file path is built as base + "/" + home + "/NETWORK/ADMIN/tnsnames.ora". TNSConnectionString
// without a path uses that lookup. Once the registry names Home2, which has no file, the message
// gives that path followed by empty OracleBase and Version values.
TEST_F(OracleRegistry, TnsNamesFoundThroughTheHome) {
    const std::string base = dir_.File("app");
    std::filesystem::create_directories(base + "/Home1/NETWORK/ADMIN");
    rprotest::WriteFile(base + "/Home1/NETWORK/ADMIN/tnsnames.ora", kOtherEntry + kRproEntry);
    Write("[SOFTWARE\\ORACLE\\KEY_Home1]\nORACLE_BASE=" + base + "\n");
    // Both are passed by reference; this test checks only the returned path.
    std::string b, h;
    EXPECT_EQ(GetTNSNamesPath(b, h), base + "/Home1/NETWORK/ADMIN/tnsnames.ora");
    EXPECT_EQ(TNSConnectionString("RPROODS"), kRproDescriptor);

    // The home named in the registry has no file.
    Write("[SOFTWARE\\ORACLE\\KEY_Home2]\nORACLE_BASE=" + base + "\n");
    try {
        TNSConnectionString("RPROODS");
        FAIL() << "no exception";
    } catch (const EOracleConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "\"" + base +
                                             "/Home2/NETWORK/ADMIN/tnsnames.ora\" not found in "
                                             "call to TNSConnectionString using OracleBase=\"\" "
                                             "and Version=\"\"");
    }
}

// With an empty store, the file in the TNS_ADMIN folder is used. As soon as the store names an
// Oracle home, its path is returned, even though TNS_ADMIN is still set and /nowhere does not
// exist.
TEST_F(OracleRegistry, TnsAdminWhenTheRegistryHasNoOracleKey) {
    Write("");
    rprotest::WriteFile(dir_.File("tnsnames.ora"), kRproEntry);
    rprotest::ScopedEnv tns("TNS_ADMIN", dir_.Path());
    std::string b, h;
    EXPECT_EQ(GetTNSNamesPath(b, h), dir_.File("tnsnames.ora"));
    EXPECT_EQ(TNSConnectionString("RPROODS"), kRproDescriptor);
    // A registry entry still wins.
    Write("[SOFTWARE\\ORACLE\\KEY_H]\nORACLE_BASE=/nowhere\n");
    // Cleared so the second call starts with b empty, as the first call did.
    b.clear();
    EXPECT_EQ(GetTNSNamesPath(b, h), "/nowhere/H/NETWORK/ADMIN/tnsnames.ora");
}

// The ADO string carries a host template in Data Source, built from the host, port and alias as
// SERVICE_NAME, followed by ";;" and then User Id and Password. The ODBC form puts the driver in
// braces, drops Provider and maps Data Source, User Id and Password to DBQ, UID and PWD. The mask
// replaces only the password value with five asterisks, with or without a closing ';'.
TEST(ConnectionStrings, HostTemplateOdbcTranslationAndMask) {
    const std::string ado = ConstructOracleADOConnectionString("RPROODS", "custom", "pw1234",
                                                               "dbserver", "OraOLEDB.Oracle", 1521);
    EXPECT_EQ(ado,
              "Provider=OraOLEDB.Oracle;Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= "
              "(PROTOCOL=TCP)(HOST=dbserver)(PORT = "
              "1521)))(CONNECT_DATA=(SERVICE_NAME=RPROODS)));;User Id=custom;Password=pw1234;");
    EXPECT_EQ(AdoToOdbcConnectionString(ado, "Oracle 19 ODBC driver"),
              "DRIVER={Oracle 19 ODBC driver};DBQ=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= "
              "(PROTOCOL=TCP)(HOST=dbserver)(PORT = "
              "1521)))(CONNECT_DATA=(SERVICE_NAME=RPROODS)));UID=custom;PWD=pw1234;");
    // A password holding ";" or braces stays one value.
    EXPECT_EQ(AdoToOdbcConnectionString("Data Source=X;User Id=u;Password=a}b;", "D"),
              "DRIVER={D};DBQ=X;UID=u;PWD={a}}b};");
    EXPECT_EQ(MaskConnectionPassword(ado),
              "Provider=OraOLEDB.Oracle;Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= "
              "(PROTOCOL=TCP)(HOST=dbserver)(PORT = "
              "1521)))(CONNECT_DATA=(SERVICE_NAME=RPROODS)));;User Id=custom;Password=*****;");
    EXPECT_EQ(MaskConnectionPassword("Provider=P;Data Source=D;User Id=custom;Password=secret"),
              "Provider=P;Data Source=D;User Id=custom;Password=*****");
}

// A password holding ";" or braces stays one value on its way from the
// connection string the session builds to the ODBC driver, and the log mask
// hides all of it.
TEST(ConnectionStrings, PasswordsWithSeparatorsStayWholeAndMasked) {
    // Passwords holding ';', '{' or '}' are wrapped in braces with each '}' doubled, and '{' is
    // left single: "{x" becomes "{{x}". A plain password stays bare. In every case the ODBC form
    // equals the ADO form.
    const struct {
        const char* password;
        const char* inAdo;   // as written after "Password="
        const char* inOdbc;  // as written after "PWD="
    } cases[] = {
        {"pw1234", "pw1234", "pw1234"},
        {"ab;cd", "{ab;cd}", "{ab;cd}"},
        {"x;y;tail", "{x;y;tail}", "{x;y;tail}"},
        {"a}b", "{a}}b}", "{a}}b}"},
        {"{x", "{{x}", "{{x}"},
        {"p}};q", "{p}}}};q}", "{p}}}};q}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const std::string ado = ConstructOracleADOConnectionString(
            "RPROODS", "custom", c.password, "dbserver", "OraOLEDB.Oracle", 1521);
        EXPECT_TRUE(ado.ends_with(std::string(";User Id=custom;Password=") + c.inAdo + ";")) << ado;
        const std::string odbc = AdoToOdbcConnectionString(ado, "Oracle 19 ODBC driver");
        EXPECT_TRUE(odbc.ends_with(std::string(";UID=custom;PWD=") + c.inOdbc + ";")) << odbc;
        for (const std::string& text : {ado, odbc}) {
            const std::string masked = MaskConnectionPassword(text);
            EXPECT_TRUE(masked.ends_with("=*****;")) << masked;
            // Looks for pw1234 in the plain case and for "tail" otherwise. Of the braced
            // passwords, only x;y;tail contains it.
            EXPECT_EQ(masked.find(c.password == std::string("pw1234") ? "pw1234" : "tail"),
                      std::string::npos)
                << masked;
            // Removes "=*****;" (7 characters) from the masked text and "=", the value and ";"
            // from the original; both must leave the same prefix. For example,
            // "...Password=pw1234;" leaves "...Password". strlen(inAdo) also fits the ODBC text
            // because inOdbc equals it in every case.
            EXPECT_EQ(masked.substr(0, masked.size() - 7),
                      text.substr(0, text.size() - std::strlen(c.inAdo) - 2))
                << "only the value is masked";
        }
    }
}

}  // namespace
