// A configuration whose Oracle session cannot be made, failing with a chosen
// Oracle error, for the tests of a failed session (what the session raises,
// what the service tells support). The driver manager's message names the
// driver library, so a library path holding the error code stands in for the
// database's message.
#pragma once

#include <string>

#include "config/uOrluneConfig.h"

namespace testsupport {

// The failures whose handling differs: a database down for maintenance, an
// unknown host (the connection string is worth logging), any other.
struct TOracleFailure {
    const char* Code;
    bool Down;
    bool HostUnknown;
};
inline constexpr TOracleFailure OracleFailures[] = {
    {"ORA-01034", true, false},
    {"ORA-12545", false, true},
    {"ORA-12154", false, false},
};

// The password of the failing configuration; it must never be logged or sent.
inline constexpr const char* FailingOraclePassword = "dbSECRETpw";
// Its connection string as it may be shown: the password masked.
inline constexpr const char* FailingOracleMaskedConnection =
    "Provider=OraOLEDB.Oracle;Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= "
    "(PROTOCOL=TCP)(HOST=dbserver.invalid)(PORT = "
    "1521)))(CONNECT_DATA=(SERVICE_NAME=RPROODS)));;User Id=custom;Password=*****;";

// Points the loaded configuration at a host-based Oracle connection through
// a driver library below ADir that does not exist, whose path names ACode.
inline void ConfigureFailingOracle(const std::string& ADir, const std::string& ACode) {
    DbProvider = dbpOracle;
    DbHostName = "dbserver.invalid";
    DbPassword = FailingOraclePassword;
    DbOdbcDriver = ADir + "/" + ACode + "/libsqora.so";
}

}  // namespace testsupport
