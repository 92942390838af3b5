// Entering the connector in the service manager and removing it again: on
// Linux a systemd unit file, on Windows a service of the service control
// manager. Called by the service host for the "INSTALL" and "UNINSTALL"
// switches. The unit folder, unit text and systemd helpers are Linux's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The environment variable that redirects the unit folder (tests, packaging);
// the folder used without it.
inline constexpr const char* UnitDirEnvVar = "ORLUNE_SYSTEMD_DIR";
inline constexpr const char* DefaultUnitDir = "/etc/systemd/system";
// The environment variable that redirects the folder where the Debian
// package puts its unit (tests); the folder used without it. Linux only.
inline constexpr const char* PackageUnitDirEnvVar = "ORLUNE_PACKAGE_UNIT_DIR";
inline constexpr const char* DefaultPackageUnitDir = "/lib/systemd/system";

struct ServiceUnit {
    std::string ServiceName;       // unit name without ".service"
    std::string DisplayName;       // the unit's Description; the service's display name
    std::string Description;       // Windows: the service's description
    std::string Executable;        // absolute path of the program
    std::string WorkingDirectory;  // absolute folder the program runs in
    uint32_t TimeoutStopSec = 0;   // how long a stop may take before it is forced
};

// $ORLUNE_SYSTEMD_DIR when set and not empty, else DefaultUnitDir.
std::string UnitDirectory();
// UnitDirectory() joined with ServiceName + ".service".
std::string UnitFilePath(const std::string& serviceName);

// $ORLUNE_PACKAGE_UNIT_DIR when set and not empty, else DefaultPackageUnitDir,
// joined with ServiceName + ".service": where the package's unit lies.
std::string PackageUnitFilePath(const std::string& serviceName);

// The unit file's text: a simple foreground service, started at boot
// (WantedBy=multi-user.target), stopped with SIGTERM. The executable path is
// quoted and every text is escaped for systemd ("%" doubled; in the command
// line also "$" doubled, quotes and backslashes escaped); texts with line
// breaks or a trailing backslash are refused with std::invalid_argument.
std::string UnitFileText(const ServiceUnit& unit);

// True when systemd is the running service manager (/run/systemd/system).
bool SystemdRunning();

// The outcome of an install or uninstall: Ok, and lines for the operator
// (what was done, what was not and why).
struct UnitOutcome {
    bool Ok = false;
    std::vector<std::string> Messages;
};

// Writes the unit file atomically (creating the folder), then, when the unit
// folder is the system's own and systemd runs, "systemctl daemon-reload" and
// "systemctl enable". Elsewhere it says that these steps were left out.
// Where the package's unit exists, a unit in the unit folder would override
// it: nothing is written and the messages name "systemctl enable" instead
// (both folders the system's, or both redirected).
// On Windows: creates the service (own process, automatic start, normal
// error severity, interactive, the quoted executable as its command line)
// and sets its description, a delayed automatic start, the recovery actions
// (ServiceRecovery below) and the time a machine shutdown leaves it
// (PreshutdownTimeoutMs), and registers the event source of the same name
// in the Application log with the executable as its message file
// (platform/EventLog.h). A setting the service control manager refuses, or
// a source that cannot be registered, is a failure, named in the messages;
// the service stays entered.
UnitOutcome InstallServiceUnit(const ServiceUnit& unit);

// Gives the installed Windows service the settings InstallServiceUnit gives
// a new one besides its entry (description, delayed automatic start,
// recovery actions, pre-shutdown time) and, when unit.Executable is set, the
// quoted executable as its command line, for a service another installer
// entered. On Linux the unit file carries every setting: nothing to do.
UnitOutcome ConfigureServiceUnit(const ServiceUnit& unit);

// The recovery actions of the Windows service: restart after RestartDelayMs
// on the first RestartCount failures, then nothing; the failure count starts
// again after ResetPeriodSec without a failure. A failure is the process
// ending without having reported "stopped".
struct ServiceRecovery {
    static constexpr uint32_t RestartDelayMs = 60 * 1000;
    static constexpr uint32_t RestartCount = 2;
    static constexpr uint32_t ResetPeriodSec = 24 * 60 * 60;
};
// How long the Windows service may take to stop when the machine shuts down.
inline constexpr uint32_t PreshutdownTimeoutMs = 180 * 1000;
// How long an uninstall waits for a running service to stop.
inline constexpr uint32_t UninstallStopWaitSec = 120;

// Stops a running unit first ("systemctl stop", system folder with systemd
// only), disables it, removes the file and reloads systemd. A unit that is
// not installed is a failure (where the package's unit exists, the
// messages say how to disable that one). On Windows: stops a running service, waiting
// up to UninstallStopWaitSec for it, then deletes the service and removes
// its event source; a service that did not stop in time is deleted once it
// stops, and the outcome is a failure that says so.
UnitOutcome UninstallServiceUnit(const std::string& serviceName);

}  // namespace platform
