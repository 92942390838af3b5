// Linux has no event log of the Windows kind: the service's log file and
// systemd's journal hold what it reports there.
#include "platform/EventLog.h"

namespace platform {

std::string EventSourceKey(const std::string& sourceName) {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + sourceName;
}

bool RegisterEventLogSource(const std::string&, const std::string&, std::string&) {
    return true;
}

bool RemoveEventLogSource(const std::string&, std::string&) {
    return true;
}

EventLog::EventLog(const std::string&) {}

EventLog::~EventLog() = default;

bool EventLog::Report(EventMessage, const std::string&) {
    return false;
}

}  // namespace platform
