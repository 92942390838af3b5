/*
 * Keeps one shared database connection behind a mutex with a reference count. GetSession creates,
 * configures and opens it on the first reference, and ReleaseSession frees it when the count falls
 * to zero. ConfigureSession chooses between the embedded database file and an Oracle connection
 * string. The Oracle string is built from the host settings or looked up by TNS name, and an
 * Oracle connection also gets the time-zone set-up as AfterConnect. A failure to connect is logged
 * and rethrown as EDatabaseUnusable, which carries the connection string with its password masked.
 */
#include "rpro/uOrluneSession.h"

#include <memory>
#include <mutex>
#include <string>

#include "config/uOrluneConfig.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/PathStyle.h"
#include "rpro/uBxOraUtils.h"

namespace rpro {

namespace {

// Guards both globals below; Session, SessionRefCount, GetSession and ReleaseSession each take it
// for their whole body.
std::mutex gSessionLock;
std::unique_ptr<TOrluneConnection> gSession;
int32_t gSessionRefCount = 0;

// The password of the "custom" account when the configuration sets none.
constexpr const char* BuiltInPassword = "rp9cst";

// Fills the new session's provider and connection string from the
// configuration and logs how the string was assembled.
void ConfigureSession(TOrluneConnection& c) {
    if (DbProvider == ::TDbProvider::dbpSqlite) {
        std::string file = DbFile;
        // A relative file name is joined to the executable's directory; an empty name, an absolute
        // path or an empty executable directory keeps the name as configured.
        if (!file.empty() && !platform::IsAbsolutePath(file) && !GetExeDir().empty()) {
            file = core::PathJoin(GetExeDir(), file);
        }
        c.Provider = TDbProvider::dpSqlite;
        c.SqliteFile = file;
        c.ConnectionString = "Provider=SQLite;Data Source=" + file + ";";
        Log(1, "Using the embedded database file \"" + core::EscapeControls(file) + "\"", LT_INFO,
            SessionArea);
        return;
    }
    c.Provider = TDbProvider::dpOracle;
    // An empty configured driver falls back to the built-in default.
    c.OdbcDriver = DbOdbcDriver.empty() ? std::string(DefaultOracleOdbcDriver) : DbOdbcDriver;
    // A configured host gives an explicit host, port and service string; without one, the service
    // name is resolved through TNS.
    if (!DbHostName.empty()) {
        c.ConnectionString = ConstructOracleADOConnectionString(
            RProServiceName, RProUser, RProPassword(), DbHostName, OracleProvider, RProPort);
        Log(1,
            "Using ConstructOracleADOConnectionString to assemble connection string "
            "(alternative: clear DBHost in configuration and allow this app to use connection "
            "information from TNSNames.ora)",
            LT_INFO, SessionArea);
    } else {
        Log(1,
            "Assembling connection string using TNS setting for RPROODS (alternative: specify "
            "DBHost and Provider in configuration)",
            LT_INFO, SessionArea);
        std::string descriptor;
        try {
            descriptor = TNSConnectionString(RProServiceName);
        } catch (const EOracleConfigError& e) {
            // The lookup's own message stays first; the hint says where
            // tnsnames.ora was looked for.
            const std::string hint = TnsNamesLookupHint();
            // With no hint to add, the original exception is rethrown unchanged.
            if (hint.empty()) throw;
            throw EOracleConfigError(std::string(e.what()) + "; " + hint);
        }
        c.ConnectionString =
            std::string("Provider=") + OracleProvider + ";Data Source=" + descriptor +
            ";User Id=custom;Password=" + QuoteConnectionValue(RProPassword()) + ";";
    }
    // Only the Oracle paths reach this line, since the embedded branch returns early.
    c.AfterConnect = OracleSessionSetUp();
}

}  // namespace

EDatabaseUnusable::EDatabaseUnusable(const std::exception& ACause,
                                     const std::string& AConnectionString)
    : TRProExceptionBase(ACause.what()), FCauseClass(core::ExceptionClassName(ACause)) {
    // The two flags below are set only for an EDatabaseError; another exception type whose message
    // contains the code sets neither.
    const bool dbError = dynamic_cast<const EDatabaseError*>(&ACause) != nullptr;
    const std::string_view msg = ACause.what();
    FDownForMaintenance = dbError && msg.find("ORA-01034") != std::string_view::npos;
    FHostUnknown = dbError && msg.find("ORA-12545") != std::string_view::npos;
    FMaskedConnectionString = MaskConnectionPassword(AConnectionString);
}

TOrluneConnection* Session() {
    std::lock_guard lock(gSessionLock);
    return gSession.get();
}

int32_t SessionRefCount() {
    std::lock_guard lock(gSessionLock);
    return gSessionRefCount;
}

std::mutex& SessionLock() {
    return gSessionLock;
}

// An empty configured password selects the built-in one.
std::string RProPassword() {
    return DbPassword.empty() ? BuiltInPassword : DbPassword;
}

void GetSession() {
    Log(9, "BEGIN", LT_ENTER, SessionArea);
    std::string connectionString;
    try {
        std::lock_guard lock(gSessionLock);
        if (gSession) {
            Log(9, "Session already exists, exiting", LT_INFO, SessionArea);
        } else {
            Log(9, "Instantiating session", LT_INFO, SessionArea);
            gSession = std::make_unique<TOrluneConnection>();
            Log(9, "Connecting session", LT_INFO, SessionArea);
            ConfigureSession(*gSession);
            // Copied before Open so a failed Open still reports the string that was tried; it
            // stays empty when ConfigureSession itself throws.
            connectionString = gSession->ConnectionString;
            gSession->LoginPrompt = false;
            gSession->Open();
            Log(9, "Session connected", LT_INFO, SessionArea);
        }
        Log(9, "Incrementing session reference counter", LT_INFO, SessionArea);
        // Reached both after creating the session and when reusing an existing one, so every
        // successful call counts exactly one reference.
        ++gSessionRefCount;
    } catch (const std::exception& e) {
        // Whom to tell is the caller's business; the failure is logged here.
        EDatabaseUnusable unusable(e, connectionString);
        // An ORA-01034 cause is logged under a separate area text, so a database down for
        // maintenance stands out from other failures.
        LogException(
            e, unusable.DownForMaintenance() ? "GetSession: the database is down" : SessionArea);
        throw unusable;
    }
    Log(9, "END", LT_EXIT, SessionArea);
}

void ReleaseSession() {
    Log(9, "BEGIN", LT_ENTER, SessionArea);
    try {
        std::lock_guard lock(gSessionLock);
        Log(9, "Decrementing session reference counter", LT_INFO, SessionArea);
        --gSessionRefCount;
        if (gSessionRefCount <= 0) {
            // An unmatched release must not leave the count below zero, or the
            // next holder's release would free a session still in use.
            gSessionRefCount = 0;
            Log(9, "Session reference counter is zero, freeing session...", LT_INFO, SessionArea);
            // Destroying the connection happens while the lock is held, so Session() never returns
            // a pointer that is being freed.
            gSession.reset();
        } else {
            Log(9, "Session reference counter not zero, exiting...", LT_INFO, SessionArea);
        }
    } catch (const std::exception& e) {
        LogException(e, SessionArea);
        throw;
    }
    Log(9, "END", LT_EXIT, SessionArea);
}

std::function<void(TOrluneConnection&)> OracleSessionSetUp() {
    return [](TOrluneConnection& AConnection) {
        Log(5, std::string("SQL: ") + OracleSessionTimeZoneSql, LT_INFO, SessionArea);
        // The dataset is local and is destroyed when the lambda returns; only running the
        // statement matters here.
        TOrluneDataset setTimeZone(&AConnection, OracleSessionTimeZoneSql);
        setTimeZone.Open();
    };
}

}  // namespace rpro
