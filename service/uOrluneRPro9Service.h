// The service host: program start and end, the service object with its start,
// execute, stop, install and uninstall handlers, the service framework that
// drives them on this platform (a foreground daemon for systemd), and the
// console mode. Called by the program's main().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/EventLoop.h"

class TdlgConnectorLogic;

// True when the command line carries the switch "console".
extern bool ConsoleMode;

inline constexpr const char* ServiceName = "OrluneRPro9Connector";
inline constexpr const char* ServiceDisplayName = "Orlune Service for Retail Pro 9";
inline constexpr const char* ServiceDescription = "Orlune connector service for Retail Pro 9.";
// Registry keys written at install.
inline constexpr const char* ServiceDescriptionKey =
    "SYSTEM\\CurrentControlSet\\Services\\OrluneRPro9Connector";
inline constexpr const char* ServiceDirectoryKey =
    "SOFTWARE\\BraskSoftware\\Orlune\\OrluneRPro9Connector";
// How long the service manager waits for a stop before it forces one: the
// settle pause (180 s) and the default Oracle delay (120 s), with a minute to
// spare. Both pauses end early on a stop, so this only bounds the worst case.
inline constexpr uint32_t ServiceStopTimeoutSec = 180 + 120 + 60;

// The Oracle delay of the service's start in milliseconds for a
// "dbconnectdelay" of ASeconds, counted in 64 bits so that no delay wraps to
// a short one; a negative delay is none.
uint64_t ServiceStartDelayMs(int ASeconds);

// True when an argument is "-" or "/" followed by name, letter case ignored.
bool FindCmdLineSwitch(int argc, const char* const* argv, std::string_view name);

// Program start, before the main body: starts the log, logs the versions of
// the two programs, ExeDir and LogDir, and prepares the configuration.
void ConnectorInitialization();
// Program end: releases the configuration's lists and ends the log.
void ConnectorFinalization();

// The service object. All handlers run on the thread that owns loop.
class TOrluneRPro9Connector {
  public:
    explicit TOrluneRPro9Connector(platform::EventLoop& loop);
    ~TOrluneRPro9Connector();
    TOrluneRPro9Connector(const TOrluneRPro9Connector&) = delete;
    TOrluneRPro9Connector& operator=(const TOrluneRPro9Connector&) = delete;

    void ServiceStart(bool& Started);
    // The settle delay, Enable, the request loop until a stop, Disable.
    // False when one of these steps raised (logged here): the service then
    // ended on a failure, not on a stop.
    bool ServiceExecute();
    void ServiceStop(bool& Stopped);
    void ServiceAfterInstall();
    void ServiceBeforeUninstall();
    void ServiceAfterUninstall();

    TdlgConnectorLogic* Logic() const { return FLogic.get(); }

  private:
    // Hands one control request of the request loop to the service.
    void DispatchControl(platform::ControlRequest request);

    platform::EventLoop& FLoop;
    std::unique_ptr<TdlgConnectorLogic> FLogic;
};

// The service framework's entry points. Each returns the process exit code.
// Serve: runs the service in the foreground until SIGTERM/SIGINT (stop) or
// SIGHUP (shutdown). 0 after a stop or shutdown; 1 when the service could not
// start or a step of its execution raised, so that the service manager
// records the failure.
int RunServiceMode();
// "INSTALL" / "UNINSTALL": the systemd unit and the install-time handlers;
// silent suppresses the messages on the console.
int RunInstall(bool silent);
int RunUninstall(bool silent);
// "console": the same logic in the foreground of the terminal, showing the
// version labels and the status line; SIGINT/SIGTERM close it.
int RunConsoleMode();
