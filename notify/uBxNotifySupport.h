// Short notifications about the connector's health (restart, database not
// ready, uploads overdue, unexpected exceptions) sent to the maker's support
// service, one synchronous HTTP POST each. Called by the connector logic, the
// run scheduler and the database session; a notification never raises.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/Errors.h"

// Port of the support service when "supporthost" names none.
inline constexpr int SupportDefaultPort = 21502;
// Host of the maker's support service used when "supporthost" is empty.
extern const char* const SupportDefaultHost;
// The client identifier the connector sends with its own notifications.
inline constexpr const char* SupportClientId = "OrluneRPro9Connector";
// Time-outs of one notification: connect, and the longest wait for data.
inline constexpr long SupportConnectTimeoutMs = 10000;
inline constexpr long SupportReadTimeoutMs = 2000;

using TSupportExceptionBase = core::Exception;
// A support host setting that cannot form a URL ("host", "host:port",
// "[v6]:port" are accepted).
ORLUNE_DECLARE_EXCEPTION(ESupportHostError, TSupportExceptionBase);
// The support service answered with an HTTP failure or an empty body.
ORLUNE_DECLARE_EXCEPTION(ESupportNotifyError, TSupportExceptionBase);

// Builds "http://host:port" from a "supporthost" value: empty gives the
// default host; a missing port gives SupportDefaultPort. Throws
// ESupportHostError for a value that is not a plain host name or address
// with an optional port of 1 to 65535.
std::string SupportUri(std::string_view ASupportHost);

// One notifier per occasion: create, send one notification, discard.
// Every method catches and logs its own failures (area
// "TSupportNotifier.Log") and returns normally.
class TSupportNotifier {
  public:
    // AVersion: the version text sent with every notification (callers in the
    // connector logic pass AppVersion). The support host is read from the
    // "supporthost" setting of the loaded configuration.
    explicit TSupportNotifier(std::string AVersion);
    // Same, with the support host given explicitly ("host" or "host:port").
    TSupportNotifier(std::string AVersion, std::string ASupportHost);

    // The installation's subsidiary and store, sent along when known.
    void SetStoreIdentity(int ASbsNo, int AStoreNo);
    // Asked while a notification waits for the support service (about once a
    // second); true abandons it at once and logs it as a failed
    // notification. A stopping service passes its stop check here, so that
    // an unreachable support host does not hold the stop for the time-outs.
    void SetCancel(std::function<bool()> ACancel);

    // Type "ALERT" / "INFO" / "WARNING" with the given level.
    void Alert(std::string_view AClientId, int ALevel, std::string_view AArea,
               std::string_view AMessage) noexcept;
    void Info(std::string_view AClientId, int ALevel, std::string_view AArea,
              std::string_view AMessage) noexcept;
    void Warning(std::string_view AClientId, int ALevel, std::string_view AArea,
                 std::string_view AMessage) noexcept;
    // Type "ERROR" at level 0.
    void Error(std::string_view AClientId, std::string_view AMessage,
               std::string_view AArea) noexcept;
    // Type "EXCEPTION" at level 0; the message is the exception's class name,
    // ": " and its message.
    void Exc(std::string_view AClientId, const std::exception& AException,
             std::string_view AArea) noexcept;

    // The notification envelope as it would be sent now (JSON text, ASCII
    // only); exposed for the operations documentation and tests.
    std::string BuildEnvelope(std::string_view AClientId, int ALevel, std::string_view AArea,
                              std::string_view ALogType, std::string_view AMessage) const;

  private:
    // The common send step: build, POST, check the answer, log the outcome.
    void Log(std::string_view AClientId, int ALevel, std::string_view AArea,
             std::string_view ALogType, std::string_view AMessage) noexcept;

    std::string FVersion;
    std::optional<std::string> FSupportHost;  // unset: read "supporthost" at send time
    std::optional<int> FSbsNo;
    std::optional<int> FStoreNo;
    std::function<bool()> FCancel;
};
