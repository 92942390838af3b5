// systemd unit files for the service host.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/Text.h"
#include "platform/FileReplace.h"
#include "platform/ServiceUnit.h"

extern char** environ;

namespace platform {

namespace {

// systemd reads a line that ends with a backslash as continued on the next
// one, so a value ending with one would swallow the setting that follows.
void RefuseUnsafeText(const std::string& text, const char* what) {
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument(std::string(what) + " holds a line break");
    }
    if (!text.empty() && text.back() == '\\') {
        throw std::invalid_argument(std::string(what) + " ends with a backslash");
    }
}

// A value as systemd reads it literally: "%" starts a specifier.
std::string EscapeSpecifiers(const std::string& text) {
    return core::ReplaceAll(text, "%", "%%");
}

// A command-line word in double quotes: "$" doubled, since systemd expands
// environment variables in command lines.
std::string QuoteWord(const std::string& text) {
    std::string out = "\"";
    for (char c : EscapeSpecifiers(text)) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    out += '"';
    return out;
}

bool Redirected(const char* envVar) {
    const char* env = std::getenv(envVar);
    return env != nullptr && *env != '\0';
}

bool UsesSystemFolder() {
    return !Redirected(UnitDirEnvVar);
}

// The package's unit when a unit in the unit folder would override it: the
// package's unit exists, and both folders are the system's (systemd reads
// /etc/systemd/system before /lib/systemd/system) or both are redirected,
// the one standing for the other.
std::string OverriddenPackageUnit(const std::string& serviceName) {
    if (Redirected(UnitDirEnvVar) != Redirected(PackageUnitDirEnvVar)) return {};
    const std::string path = PackageUnitFilePath(serviceName);
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? path : std::string();
}

// Runs a program with arguments (no shell); its exit code, or -1 when it
// could not be started.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Systemctl(const std::vector<std::string>& args, UnitOutcome& outcome) {
    std::vector<std::string> all{"systemctl"};
    all.insert(all.end(), args.begin(), args.end());
    std::string line;
    for (const auto& a : all) line += (line.empty() ? "" : " ") + a;
    const int rc = RunProgram(all);
    if (rc == 0) {
        outcome.Messages.push_back("Ran \"" + line + "\".");
        return true;
    }
    outcome.Messages.push_back("\"" + line + "\" failed (exit code " + std::to_string(rc) + ").");
    return false;
}

}  // namespace

std::string UnitDirectory() {
    const char* env = std::getenv(UnitDirEnvVar);
    if (env != nullptr && *env != '\0') return env;
    return DefaultUnitDir;
}

std::string UnitFilePath(const std::string& serviceName) {
    return core::PathJoin(UnitDirectory(), serviceName + ".service");
}

std::string PackageUnitFilePath(const std::string& serviceName) {
    const char* env = std::getenv(PackageUnitDirEnvVar);
    const std::string dir = env != nullptr && *env != '\0' ? env : DefaultPackageUnitDir;
    return core::PathJoin(dir, serviceName + ".service");
}

std::string UnitFileText(const ServiceUnit& unit) {
    RefuseUnsafeText(unit.ServiceName, "the service name");
    RefuseUnsafeText(unit.DisplayName, "the display name");
    RefuseUnsafeText(unit.Executable, "the executable path");
    RefuseUnsafeText(unit.WorkingDirectory, "the working directory");
    std::string t;
    t += "[Unit]\n";
    t += "Description=" + EscapeSpecifiers(unit.DisplayName) + "\n";
    t += "After=network-online.target\n";
    t += "Wants=network-online.target\n";
    t += "\n[Service]\n";
    t += "Type=simple\n";
    t += "ExecStart=" + QuoteWord(unit.Executable) + "\n";
    t += "WorkingDirectory=" + EscapeSpecifiers(unit.WorkingDirectory) + "\n";
    t += "KillSignal=SIGTERM\n";
    t += "TimeoutStopSec=" + std::to_string(unit.TimeoutStopSec) + "\n";
    // The process holds the API key and the database password.
    t += "LimitCORE=0\n";
    t += "\n[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
}

bool SystemdRunning() {
    std::error_code ec;
    return std::filesystem::is_directory("/run/systemd/system", ec);
}

UnitOutcome InstallServiceUnit(const ServiceUnit& unit) {
    UnitOutcome outcome;
    std::string text;
    try {
        text = UnitFileText(unit);
    } catch (const std::exception& e) {
        outcome.Messages.push_back(std::string("Cannot write the service unit: ") + e.what());
        return outcome;
    }
    const std::string path = UnitFilePath(unit.ServiceName);
    // A second unit would take the place of the package's, which also
    // restarts the connector after a failure and waits for its configuration.
    const std::string packageUnit = OverriddenPackageUnit(unit.ServiceName);
    if (!packageUnit.empty()) {
        outcome.Messages.push_back("The package installed the service unit " + packageUnit +
                                   "; a unit written to " + path +
                                   " would override it. Nothing was written.");
        outcome.Messages.push_back("Run \"systemctl enable " + unit.ServiceName +
                                   ".service\" to start the connector at boot, and \"systemctl "
                                   "start " +
                                   unit.ServiceName + ".service\" once it is configured.");
        return outcome;
    }
    std::string error;
    if (!ReplaceFile(path, text, error)) {
        outcome.Messages.push_back("Cannot write the service unit " + path + ": " + error);
        return outcome;
    }
    outcome.Messages.push_back("Wrote the service unit " + path + ".");
    if (!UsesSystemFolder()) {
        outcome.Messages.push_back(std::string("The unit folder is redirected by ") +
                                   UnitDirEnvVar + "; systemd was not told about the unit.");
        outcome.Ok = true;
        return outcome;
    }
    if (!SystemdRunning()) {
        outcome.Messages.push_back(
            "systemd is not running here; run \"systemctl daemon-reload\" and \"systemctl enable " +
            unit.ServiceName + ".service\" where it does.");
        outcome.Ok = true;
        return outcome;
    }
    outcome.Ok = Systemctl({"daemon-reload"}, outcome) &&
                 Systemctl({"enable", unit.ServiceName + ".service"}, outcome);
    return outcome;
}

UnitOutcome ConfigureServiceUnit(const ServiceUnit& unit) {
    UnitOutcome outcome;
    outcome.Messages.push_back("The unit file of " + unit.ServiceName +
                               " carries all its settings; nothing to set.");
    outcome.Ok = true;
    return outcome;
}

UnitOutcome UninstallServiceUnit(const std::string& serviceName) {
    UnitOutcome outcome;
    const std::string path = UnitFilePath(serviceName);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        outcome.Messages.push_back("The service unit " + path + " is not installed.");
        const std::string packageUnit = OverriddenPackageUnit(serviceName);
        if (!packageUnit.empty()) {
            outcome.Messages.push_back("The service unit " + packageUnit +
                                       " belongs to the package: \"systemctl disable " +
                                       serviceName +
                                       ".service\" keeps it from starting at boot; removing "
                                       "the package removes it.");
        }
        return outcome;
    }
    const bool tellSystemd = UsesSystemFolder() && SystemdRunning();
    if (tellSystemd) {
        // systemctl waits for the stop, for at most the unit's own
        // TimeoutStopSec.
        Systemctl({"stop", serviceName + ".service"}, outcome);
        Systemctl({"disable", serviceName + ".service"}, outcome);
    }
    if (!std::filesystem::remove(path, ec) || ec) {
        outcome.Messages.push_back("Cannot remove the service unit " + path + ": " + ec.message());
        return outcome;
    }
    outcome.Messages.push_back("Removed the service unit " + path + ".");
    if (tellSystemd) {
        Systemctl({"daemon-reload"}, outcome);
    } else if (UsesSystemFolder()) {
        outcome.Messages.push_back(
            "systemd is not running here; run \"systemctl daemon-reload\" where it does.");
    }
    outcome.Ok = true;
    return outcome;
}

}  // namespace platform
