// The system's log of events for the service: on Windows the Application
// log, through the event source OrluneRPro9Connector that the install
// registers, with the texts of the message table built into the service
// program; on Linux nothing (the service's own log and systemd's journal
// serve). The service host reports its start and stop, every error line of
// its log and the records set aside in a run; the installer and -INSTALL
// register the source, -UNINSTALL removes it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The events of the message table. Start and stop are information, an
// error line of the log an error, records set aside a warning.
enum class EventMessage { ServiceStarted, ServiceStopped, ErrorLine, RecordsSetAside };

// Where an event source is registered: its key under HKEY_LOCAL_MACHINE.
std::string EventSourceKey(const std::string& sourceName);

// The kinds of events a registered source reports (its TypesSupported
// value): error, warning and information.
inline constexpr uint32_t EventTypesSupported = 0x7;

// Registers the event source: its key with EventMessageFile = messageFile
// (the program that carries the message table) and TypesSupported. False,
// with error naming the reason, when it cannot. On Linux: nothing to do,
// true.
bool RegisterEventLogSource(const std::string& sourceName, const std::string& messageFile,
                            std::string& error);
// Removes the event source's key; true also when it was not registered.
bool RemoveEventLogSource(const std::string& sourceName, std::string& error);

// A handle on the event log for one source, opened for the life of the
// object. Report may be called from any thread.
class EventLog {
  public:
    explicit EventLog(const std::string& sourceName);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // True when events can be reported (never on Linux).
    bool IsOpen() const { return FHandle != nullptr; }
    // Reports one event whose text is the message's with `text` inserted
    // (cut to MaxEventTextChars). True when the event log took it.
    bool Report(EventMessage message, const std::string& text);

  private:
    void* FHandle = nullptr;
};

// The longest text an event carries; a longer one is cut, and ends in
// "...".
inline constexpr size_t MaxEventTextChars = 8000;

}  // namespace platform
