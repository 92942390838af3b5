// Oracle client helpers: where the Oracle client lives (from the registry
// store), where its tnsnames.ora is, the connect descriptor of an alias, and
// the host-based connection string. GetSession builds its connection string
// with these.
#pragma once

#include <string>
#include <string_view>

#include "core/Errors.h"

namespace rpro {

// The root of the data-access exception classes.
using TRProExceptionBase = core::Exception;

// Failures of the Oracle client lookups (registry, tnsnames.ora).
ORLUNE_DECLARE_EXCEPTION(EOracleConfigError, TRProExceptionBase);

// Finds the Oracle home in the registry store: below SOFTWARE\ORACLE (or
// SOFTWARE\WOW6432Node\ORACLE) the last subkey whose name begins with "KEY_"
// (or AKeyName, a key path below the registry root, when given). ABase is its
// ORACLE_BASE, else ORACLE_HOME after the first backslash at the fourth
// character or later; AHomeName is the key name without "KEY_". On Linux,
// when the registry store has no ORACLE key and no key name was given, the
// environment's TNS_ADMIN (the folder holding tnsnames.ora) is used instead:
// ABase := that folder, AHomeName := "" (see GetTNSNamesPath). Throws
// EOracleConfigError otherwise.
void GetOracleBase(std::string_view AKeyName, std::string& AHomeName, std::string& ABase);

// Why GetOracleBase found nothing, for an operator on Linux who left
// dbhostname empty: the registry store has no ORACLE key and TNS_ADMIN is
// not set, so tnsnames.ora has nowhere to be looked up. Says that it is
// looked up through TNS_ADMIN and what to set. "" in every other case (and
// on Windows, where the Oracle client writes the registry key).
std::string TnsNamesLookupHint();

// Full path of tnsnames.ora: ABase + "\" + AHomeName + "\NETWORK\ADMIN\tnsnames.ora"
// (with the platform's separator); ABase and AHomeName are filled from
// GetOracleBase when ABase is empty. With the TNS_ADMIN fallback the path is
// that folder + "tnsnames.ora". Empty when no base was found.
std::string GetTNSNamesPath(std::string& ABase, std::string& AHomeName);

// The connect descriptor of AAlias in the tnsnames.ora file AFileName (or the
// one GetTNSNamesPath finds when AFileName is empty). Line breaks inside the
// descriptor vanish, indentation blanks stay. Returns "" when the alias is not
// in the file. Throws EOracleConfigError for a blank alias or a missing file.
std::string TNSConnectionString(std::string_view AAlias, std::string_view AFileName = {},
                                std::string ABase = {}, std::string AHomeName = {});

// The same parse over file content already read (for tests and tools).
std::string ParseTNSNames(std::string_view AText, std::string_view AAlias);

// "Provider=<provider>;Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=
// (PROTOCOL=TCP)(HOST=<host>)(PORT = <port>)))(CONNECT_DATA=(SERVICE_NAME=
// <service>)));;User Id=<user>;Password=<password>;" (one line).
std::string ConstructOracleADOConnectionString(std::string_view AServiceName,
                                               std::string_view AUser, std::string_view APassword,
                                               std::string_view AHost, std::string_view AProvider,
                                               int APort);

// The connection string with the value of "Password=" (and "PWD=") replaced
// by "*****", a value in braces as a whole, for log lines.
std::string MaskConnectionPassword(std::string_view AConnectionString);

}  // namespace rpro
