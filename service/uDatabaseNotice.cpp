#include "service/uDatabaseNotice.h"

#include <string>

#include "logging/uBxLogging.h"
#include "notify/uBxNotifySupport.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"

namespace {

// The version the notice carries: the running program's file version.
std::string NoticeVersion() {
    try {
        return platform::ReadFileVersion(platform::ExecutablePath());
    } catch (...) {
        return {};
    }
}

}  // namespace

void SendDatabaseNotice(const rpro::EDatabaseUnusable& AError) {
    if (AError.DownForMaintenance()) {
        TSupportNotifier(NoticeVersion())
            .Info(SupportClientId, 1, rpro::SessionArea,
                  "Database is currently down for maintenance");
        return;
    }
    TSupportNotifier(NoticeVersion()).Exc(SupportClientId, AError, rpro::SessionArea);
    LogUnknownHostConnection(AError);
}

void LogUnknownHostConnection(const rpro::EDatabaseUnusable& AError) {
    if (AError.HostUnknown()) {
        // The password never reaches the log.
        LogInfo(9, "Connection string: " + AError.MaskedConnectionString(), rpro::SessionArea);
    }
}

void GetSessionWithNotice() {
    try {
        rpro::GetSession();
    } catch (const rpro::EDatabaseUnusable& e) {
        SendDatabaseNotice(e);
        throw;
    }
}

TNoticedSessionGuard::TNoticedSessionGuard() try : rpro
    ::TSessionGuard() {}
catch (const rpro::EDatabaseUnusable& e) {
    // The handler of a constructor raises the failure on by itself.
    SendDatabaseNotice(e);
}
