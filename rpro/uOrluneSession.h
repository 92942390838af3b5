// The shared Retail Pro database session: one connection, reference counted,
// made from the configuration. The connector logic takes it (GetSession /
// TSessionGuard) around its database check and each run; a session that
// cannot be made raises EDatabaseUnusable, and the service layer tells support.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "core/Errors.h"
#include "rpro/uOrluneDataAccess.h"

namespace rpro {

// OLE DB provider named in the Oracle connection string; not configurable.
inline constexpr const char* OracleProvider = "OraOLEDB.Oracle";
// Fixed connection parameters of the Retail Pro database.
inline constexpr const char* RProServiceName = "RPROODS";
inline constexpr int RProPort = 1521;
inline constexpr const char* RProUser = "custom";

// The area the session's log lines (and the notice of a failed session)
// are written under.
inline constexpr const char* SessionArea = "GetSession";

// The session could not be made: the connection failed, or its settings
// could not be assembled. It reads as the failure that caused it: ClassName()
// and what() are the cause's class name and message, so log lines and support
// notices show the cause. The session has logged the cause already.
class EDatabaseUnusable : public TRProExceptionBase {
  public:
    // AConnectionString: the connection string the session tried ("" when
    // none was assembled); kept with its password masked.
    EDatabaseUnusable(const std::exception& ACause, const std::string& AConnectionString);
    const char* ClassName() const noexcept override { return FCauseClass.c_str(); }

    // The database said it is down (ORA-01034): support gets the
    // maintenance notice instead of the failure.
    bool DownForMaintenance() const noexcept { return FDownForMaintenance; }
    // The database's host is unknown (ORA-12545): the connection string is
    // worth logging.
    bool HostUnknown() const noexcept { return FHostUnknown; }
    // The connection string tried, its password masked.
    const std::string& MaskedConnectionString() const noexcept { return FMaskedConnectionString; }

  private:
    std::string FCauseClass;
    bool FDownForMaintenance = false;
    bool FHostUnknown = false;
    std::string FMaskedConnectionString;
};

// The shared connection: nullptr until the first GetSession, then the one
// connection object while the reference count is above 0.
TOrluneConnection* Session();
// Number of GetSession calls not yet matched by ReleaseSession.
int32_t SessionRefCount();
// Guards the session and its reference count.
std::mutex& SessionLock();

// Takes a reference on the shared session, creating and connecting it when
// there is none. The provider comes from the configuration ("dbprovider":
// oracle or sqlite; "dbfile" for sqlite; "dbhostname", "dbodbcdriver",
// "dbpassword" for oracle). Throws EDatabaseUnusable (after logging) when the
// connection cannot be made; a GetSession that throws has not counted a
// reference and must not be released. A failed connect leaves an unconnected
// session behind, which the next GetSession reuses.
void GetSession();
// Drops one reference; the last one frees the session.
void ReleaseSession();

// Holds one session reference for its lifetime.
class TSessionGuard {
  public:
    TSessionGuard() { GetSession(); }
    ~TSessionGuard() {
        // A failure to write the release's log lines must not leave the
        // destructor.
        try {
            ReleaseSession();
        } catch (...) {
        }
    }
    TSessionGuard(const TSessionGuard&) = delete;
    TSessionGuard& operator=(const TSessionGuard&) = delete;
    TOrluneConnection& Connection() const { return *Session(); }
};

// The password of the database account: "dbpassword" of the configuration
// when set, otherwise the built-in one.
std::string RProPassword();

// Run on every Oracle connection right after it is made: the bookmark is
// compared as a time at offset +00:00 with DATE columns, which Oracle turns
// into times of the session's zone; in zone +00:00 both mean the same wall
// clock time, as the bookmark does.
inline constexpr const char* OracleSessionTimeZoneSql = "ALTER SESSION SET TIME_ZONE = '+00:00'";
// The set-up the session gives its Oracle connections (AfterConnect): logs
// "SQL: " and the statement above at level 5, then runs it.
std::function<void(TOrluneConnection&)> OracleSessionSetUp();

}  // namespace rpro
