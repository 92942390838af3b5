/*
 * Finds the Oracle client's folder and reads one alias's connection description from its
 * tnsnames.ora. FindOracle searches the registry store (the ORACLE key, then its WOW6432Node twin,
 * then TNS_ADMIN), GetOracleBase and GetTNSNamesPath hand that location out, and TnsPathFor builds
 * the file's path under it. TNSConnectionString reads that file, or a given one, and ParseTNSNames
 * cuts the alias's parenthesised description out of the text. The last two functions build an ADO
 * connection string and hide its password for messages. A configuration that cannot be found or
 * read throws EOracleConfigError.
 */
#include "rpro/uBxOraUtils.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Utf8Path.h"
#include "rpro/uOrluneDataAccess.h"

namespace rpro {

namespace {

bool FileExists(const std::string& path) {
    // An empty path is false without a file query, and only a regular file counts, so a folder
    // named like the file is not found.
    return !path.empty() && platform::StatFile(path).IsRegular;
}

// A registry value, a folder or a file name as messages quote it: in double
// quotes, its control characters escaped.
std::string Quoted(std::string_view s) {
    std::string out = "\"";
    out += core::EscapeControls(s);
    out += '"';
    return out;
}

// Where the Oracle client was found: in the registry store, or (on this
// platform, when the store has no ORACLE key) through TNS_ADMIN.
struct OracleLocation {
    std::string homeName;
    std::string base;
    bool fromTnsAdmin = false;
};

// With an empty key name, the subkeys of the ORACLE key are searched from the last back for one
// starting with "KEY_": subkeys KEY_A and KEY_B give KEY_B. A given name is used as the whole key
// path.
OracleLocation FindOracle(std::string_view AKeyName) {
    namespace reg = platform::registry;
    OracleLocation loc;
    std::string keyName(AKeyName);
    std::string keyPath;
    if (keyName.empty()) {
        std::string oracleKey = "SOFTWARE\\ORACLE";
        if (!reg::KeyExists(oracleKey)) {
            oracleKey = "SOFTWARE\\WOW6432Node\\ORACLE";
            if (!reg::KeyExists(oracleKey)) {
                const std::string tnsAdmin = platform::EnvironmentValue("TNS_ADMIN");
                if (!tnsAdmin.empty()) {
                    loc.base = tnsAdmin;
                    loc.fromTnsAdmin = true;
                    // A failed log write is swallowed so the TNS_ADMIN location found is still
                    // returned.
                    try {
                        Log(1,
                            "Registry key \"ORACLE\" not found; using TNS_ADMIN " +
                                Quoted(loc.base),
                            LT_INFO, "GetOracleBase");
                    } catch (...) {
                    }
                    return loc;
                }
                throw EOracleConfigError(
                    "Registry key \"ORACLE\" could not be found in GetOracleBase");
            }
        }
        const std::vector<std::string> subKeys = reg::SubKeys(oracleKey);
        for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it) {
            if (it->compare(0, 4, "KEY_") == 0) {
                keyName = *it;
                break;
            }
        }
        if (keyName.empty()) {
            throw EOracleConfigError("Oracle key could not be determined in call to GetOracleBase");
        }
        keyPath = oracleKey + "\\" + keyName;
    } else {
        // The home name is then whatever follows the given path's first four characters.
        keyPath = keyName;
    }
    if (!reg::KeyExists(keyPath)) {
        throw EOracleConfigError("Oracle key " + Quoted(keyName) +
                                 " could not be opened in call to GetOracleBase");
    }
    if (auto base = reg::ReadString(keyPath, "ORACLE_BASE")) {
        loc.base = *base;
    } else if (auto home = reg::ReadString(keyPath, "ORACLE_HOME")) {
        loc.base = *home;
        // C:\oracle\product\10.2.0 gives product\10.2.0.
        const size_t slash = loc.base.find('\\', 3);
        if (slash != std::string::npos) loc.base = loc.base.substr(slash + 1);
    } else {
        throw EOracleConfigError(
            "Neither ORACLE_HOME nor ORACLE_BASE were found in the registry in GetOracleBase");
    }
    // "KEY_OraClient" gives "OraClient"; a name of four characters or fewer gives an empty home
    // name.
    loc.homeName = keyName.size() > 4 ? keyName.substr(4) : std::string();
    try {
        Log(1,
            "Determined that Oracle version " + Quoted(loc.homeName) + " is located at " +
                Quoted(loc.base),
            LT_INFO, "GetOracleBase");
    } catch (...) {
    }
    return loc;
}

// The upper-case spelling is tried first; when neither file exists, that one is returned, so the
// error message names it.
std::string TnsPathFor(const std::string& base, const std::string& homeName) {
    std::string path = core::NativePath(base + "\\" + homeName + "\\NETWORK\\ADMIN\\tnsnames.ora");
    if (!FileExists(path)) {
        // Oracle clients on this platform spell the folders in lower case.
        const std::string lower =
            core::NativePath(base + "\\" + homeName + "\\network\\admin\\tnsnames.ora");
        if (FileExists(lower)) return lower;
    }
    return path;
}

}  // namespace

void GetOracleBase(std::string_view AKeyName, std::string& AHomeName, std::string& ABase) {
    // Cleared first, so the outputs stay empty when FindOracle throws.
    AHomeName.clear();
    ABase.clear();
    const OracleLocation loc = FindOracle(AKeyName);
    AHomeName = loc.homeName;
    ABase = loc.base;
}

std::string TnsNamesLookupHint() {
#ifdef _WIN32
    return {};
#else
    namespace reg = platform::registry;
    const char* tnsAdmin = std::getenv("TNS_ADMIN");
    // The hint is given only where FindOracle would throw for lack of both TNS_ADMIN and an ORACLE
    // key.
    if ((tnsAdmin != nullptr && *tnsAdmin != '\0') || reg::KeyExists("SOFTWARE\\ORACLE") ||
        reg::KeyExists("SOFTWARE\\WOW6432Node\\ORACLE")) {
        return {};
    }
    return "without dbhostname the connection comes from the RPROODS entry of tnsnames.ora, "
           "which on Linux is looked up through TNS_ADMIN: set TNS_ADMIN to the folder holding "
           "tnsnames.ora in the connector's environment (for the service, "
           "Environment=TNS_ADMIN=FOLDER in a drop-in of its systemd unit), or set dbhostname "
           "(orlune-config set dbhostname=HOST)";
#endif
}

std::string GetTNSNamesPath(std::string& ABase, std::string& AHomeName) {
    // Only an empty base starts the lookup, which then fills both outputs; a TNS_ADMIN folder
    // holds tnsnames.ora directly, not under NETWORK\ADMIN.
    if (ABase.empty()) {
        const OracleLocation loc = FindOracle({});
        ABase = loc.base;
        AHomeName = loc.homeName;
        if (loc.fromTnsAdmin) return core::PathJoin(loc.base, "tnsnames.ora");
    }
    // A registry value that was an empty string leaves no path to build.
    if (ABase.empty()) return {};
    return TnsPathFor(ABase, AHomeName);
}

std::string ParseTNSNames(std::string_view AText, std::string_view AAlias) {
    // The alias is trimmed and compared in upper case, so "rproods" matches an entry "RPROODS ".
    // An alias not in the text gives an empty result.
    const std::string alias = core::UpperCase(core::Trim(AAlias));
    if (alias.empty()) throw EOracleConfigError("Invalid alias passed to TNSConnectionString");
    std::string result;
    std::string text = core::Trim(AText);
    bool found = false;
    while (!found && !text.empty()) {
        if (text[0] == '#') {
            // A comment ends at its line break: CR and the character after it
            // (the LF of CR LF), or a lone LF as files written here have it.
            const size_t br = text.find_first_of("\r\n");
            if (br == std::string::npos) {
                text.erase(0, 1);
            } else if (text[br] == '\r') {
                text.erase(0, br + 2 > text.size() ? text.size() : br + 2);
            } else {
                text.erase(0, br + 1);
            }
            text = core::Trim(text);
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos) break;
        const std::string entry = core::UpperCase(core::Trim(std::string_view(text).substr(0, eq)));
        found = entry == alias;
        // The name, the "=" and the one character after it.
        text.erase(0, eq + 2 > text.size() ? text.size() : eq + 2);
        text = core::Trim(text);
        const size_t open = text.find('(');
        if (open == std::string::npos) break;
        // Depth starts at 1 for the parenthesis at open, which result holds already, since copying
        // starts after it; for "B=(D=(A=1))" the scan ends at the last ")" with result
        // "(D=(A=1))".
        int depth = 1;
        if (found) result.assign(1, '(');
        size_t i = open + 1;
        size_t last = open;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            last = i;
            if (c == '\r' || c == '\n') continue;
            if (found) result += c;
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) break;
            }
        }
        // For an entry of another name, everything through its closing parenthesis is dropped
        // before the next name is read.
        if (!found) {
            text.erase(0, last + 1);
            text = core::Trim(text);
        }
    }
    std::string out;
    out.reserve(result.size());
    for (char c : result) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

std::string TNSConnectionString(std::string_view AAlias, std::string_view AFileName,
                                std::string ABase, std::string AHomeName) {
    // A blank alias throws before any file lookup or read.
    if (core::Trim(AAlias).empty()) {
        throw EOracleConfigError("Invalid alias passed to TNSConnectionString");
    }
    std::string fileName(AFileName);
    if (fileName.empty()) {
        // GetTNSNamesPath may fill ABase and AHomeName, so the message reports the values as they
        // were passed in.
        const std::string givenBase = ABase;
        const std::string givenHome = AHomeName;
        fileName = GetTNSNamesPath(ABase, AHomeName);
        if (!FileExists(fileName)) {
            throw EOracleConfigError(
                Quoted(fileName) + " not found in call to " + "TNSConnectionString" +
                " using OracleBase=" + Quoted(givenBase) + " and Version=" + Quoted(givenHome));
        }
    } else if (!FileExists(fileName)) {
        throw EOracleConfigError(Quoted(fileName) + " not found in call to " +
                                 "TNSConnectionString" + " using configured path");
    }
    // Binary mode keeps CR LF as the file has it, which the parser handles; PathFromUtf8 keeps
    // non-ASCII folder names intact.
    std::ifstream in(platform::PathFromUtf8(fileName), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // A stream that failed to open is in failure without end of file, so an unopenable file throws
    // here rather than parsing as empty.
    if (!in && !in.eof()) {
        throw EOracleConfigError(Quoted(fileName) + " could not be read in TNSConnectionString");
    }
    return ParseTNSNames(content.str(), AAlias);
}

// Port 1521 and host h give "...(HOST=h)(PORT = 1521)))...". Only the password goes through
// QuoteConnectionValue; provider, host, service name and user are inserted as given.
std::string ConstructOracleADOConnectionString(std::string_view AServiceName,
                                               std::string_view AUser, std::string_view APassword,
                                               std::string_view AHost, std::string_view AProvider,
                                               int APort) {
    std::string out = "Provider=";
    out += AProvider;
    out += ";Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= (PROTOCOL=TCP)(HOST=";
    out += AHost;
    out += ")(PORT = ";
    out += std::to_string(APort);
    out += ")))(CONNECT_DATA=(SERVICE_NAME=";
    out += AServiceName;
    out += ")));;User Id=";
    out += AUser;
    out += ";Password=";
    out += QuoteConnectionValue(APassword);
    out += ";";
    return out;
}

// Each password value is replaced by five asterisks: "User Id=u;Password=secret;" gives "User
// Id=u;Password=*****;".
std::string MaskConnectionPassword(std::string_view AConnectionString) {
    std::string out(AConnectionString);
    for (std::string_view key : {std::string_view("password="), std::string_view("pwd=")}) {
        size_t pos = 0;
        while ((pos = core::FindText(out, key, pos)) != std::string::npos) {
            // Only a key at the start of a segment ("...;Password=").
            if (pos > 0 && out[pos - 1] != ';' && out[pos - 1] != ' ') {
                // A key that is the tail of a longer name, such as "xpassword=", is passed over.
                pos += key.size();
                continue;
            }
            const size_t start = pos + key.size();
            // A value in braces is masked whole, ";" and all.
            const size_t end = ConnectionValueEnd(out, start);
            out.replace(start, end - start, "*****");
            // The search continues after the mask, so a mask is never matched again.
            pos = start + 5;
        }
    }
    return out;
}

}  // namespace rpro
