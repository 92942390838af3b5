// The OrluneRPro9Service program: program start, then the mode its switches
// select from the table below, then program end.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/CommandLine.h"
#include "platform/CoreDumps.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ServiceUnit.h"
#include "platform/Signals.h"
#include "service/dOrluneRPro9ConnectorLogic.h"
#include "service/uOrluneRPro9Service.h"
#include "service/uRunOnce.h"
#include "sync/uRejectedRecords.h"

namespace {

struct TCommandLine {
    int argc;
    const char* const* argv;
    bool Has(const char* name) const { return FindCmdLineSwitch(argc, argv, name); }
};

// One switch of the program: its name, how it is written, what it does and,
// for a switch that selects a mode, what that mode runs. The first mode
// whose switch is present wins; without any, the service runs. Switches
// without a mode change how the selected mode behaves. The service, console
// and "-runonce" modes turn the control signals into stop requests with a
// signal bridge; the other modes run none and give the signals back their
// default action first, so that Ctrl+C or a stop ends them.
struct TSwitchEntry {
    const char* Switch;
    const char* Usage;
    const char* Help;
    int (*Run)(const TCommandLine&);
};

int PrintHelp(const TCommandLine&);
int PrintVersion(const TCommandLine&);

// The settings of the service that the Windows installer entered, which its
// own tables cannot give it; the same ones -INSTALL gives.
int SetupService(const TCommandLine& cl) {
    platform::ServiceUnit unit;
    unit.ServiceName = ServiceName;
    unit.DisplayName = ServiceDisplayName;
    unit.Description = ServiceDescription;
    unit.Executable = platform::ExecutablePath();
    const platform::UnitOutcome outcome = platform::ConfigureServiceUnit(unit);
    if (!cl.Has("silent")) {
        for (const auto& m : outcome.Messages) {
            std::fputs((m + "\n").c_str(), outcome.Ok ? stdout : stderr);
        }
    }
    return outcome.Ok ? 0 : 1;
}

// The uninstall, then the removal of the program folder that -INSTALL
// recorded: left behind, it would lead orlune-config, run from anywhere
// later, to the configuration of the removed connector. The value goes
// also when the uninstall failed or found no service, as it then names no
// installed service either; its key goes when nothing else is left in it.
int Uninstall(bool silent) {
    const int rc = RunUninstall(silent);
    if (platform::registry::DeleteValue(ServiceDirectoryKey, "ServiceDirectory")) {
        if (platform::registry::Values(ServiceDirectoryKey).empty() &&
            platform::registry::SubKeys(ServiceDirectoryKey).empty()) {
            platform::registry::DeleteKey(ServiceDirectoryKey);
        }
        if (!silent) {
            std::printf("Removed the registry value ServiceDirectory under %s.\n",
                        ServiceDirectoryKey);
        }
    }
    return rc;
}

const TSwitchEntry Switches[] = {
    {"help", "-help", "show this text and exit", PrintHelp},
    {"version", "-version", "print the program name and version and exit", PrintVersion},
    {"console", "-console", "run the connector in the foreground of this terminal (Ctrl+C stops)",
     [](const TCommandLine&) {
         ConsoleMode = true;
         return RunConsoleMode();
     }},
    {"install", "-INSTALL",
     "install the service OrluneRPro9Connector for this program's folder (a systemd unit on "
     "Linux, a Windows service on Windows)",
     [](const TCommandLine& cl) {
         platform::UnblockControlSignals();
         return RunInstall(cl.Has("silent"));
     }},
    {"uninstall", "-UNINSTALL", "remove the service",
     [](const TCommandLine& cl) {
         platform::UnblockControlSignals();
         return Uninstall(cl.Has("silent"));
     }},
    {"setupservice", "-SETUPSERVICE",
     "Windows: give the installed service its delayed automatic start, recovery actions and "
     "shutdown time (the installer runs it; -INSTALL does it itself)",
     SetupService},
    {"runonce", "-runonce",
     "run one sync cycle now, save the bookmarks, print a summary and exit: 0 when the cycle "
     "ran without a failure, 1 when a batch failed or the cycle failed, 2 when the "
     "configuration or the database is not usable",
     [](const TCommandLine&) { return RunOnce(std::cout, std::cerr); }},
    {"check", "-check",
     "check the configuration, the database and the API key, say what is wrong and how to "
     "fix it, and exit: 0 when all pass, 1 when the API is not usable, 2 when the "
     "configuration or the database is not",
     [](const TCommandLine&) {
         platform::UnblockControlSignals();
         return RunCheck(std::cout);
     }},
    {"silent", "-SILENT", "with INSTALL/UNINSTALL: no messages on the console", nullptr},
    {"loglevel", "-loglevel:N",
     "log level: 0 errors and start-up facts only, 1 progress (default), 2 and 5 detail, 9 "
     "trace; 0 also turns logging off",
     nullptr},
    {"logmachine", "-logmachine:1", "turn logging on (1, T or Y)", nullptr},
    {"tracelogdir", "-tracelogdir:DIR", "folder of the trace file brasklogger.log", nullptr},
};

std::string HelpText() {
    std::string text =
        "Usage: OrluneRPro9Service [SWITCH ...]\n"
        "\n"
        "Orlune connector for Retail Pro 9. Without a mode switch it runs as the\n"
        "service: on Linux in the foreground, for systemd (SIGTERM stops it); on\n"
        "Windows started by the service control manager. Switches start with \"-\"\n"
        "or \"/\", in any letter case.\n"
        "\n";
    size_t width = 0;
    for (const auto& s : Switches) width = std::max(width, std::strlen(s.Usage));
    for (const auto& s : Switches) {
        std::string usage = s.Usage;
        usage.resize(width + 2, ' ');
        text += "  " + usage + s.Help + "\n";
    }
    text +=
        "\n"
        "The configuration is OrluneRPro9.cfg in the folder the registry value\n"
        "ServiceDirectory names (under SOFTWARE\\Orlune\\dlgConnectorLogic), else in the\n"
        "program's folder; edit it with orlune-config (orlune-config --help lists the\n"
        "keys). Logs go to the logs folder beside it.\n";
    return text;
}

int PrintHelp(const TCommandLine&) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
}

int PrintVersion(const TCommandLine&) {
    std::printf("OrluneRPro9Service %s\n", OrluneEmbeddedFileVersion());
    return 0;
}

bool WantsVersion(const TCommandLine& cl) {
    for (int i = 1; i < cl.argc; ++i) {
        if (cl.argv[i] != nullptr && std::string_view(cl.argv[i]) == "--version") return true;
    }
    return cl.Has("version");
}

bool WantsHelp(const TCommandLine& cl) {
    for (int i = 1; i < cl.argc; ++i) {
        const std::string_view arg = cl.argv[i] != nullptr ? cl.argv[i] : "";
        if (arg == "--help" || arg == "-h" || arg == "/?") return true;
    }
    return cl.Has("help");
}

// The forms of a switch of the table: "-name" (or "/name", any letter case)
// for a switch without a value, "-name:VALUE" or "-name=VALUE" for one whose
// usage shows a value.
bool IsKnownSwitch(std::string_view arg) {
    if (arg == "--help" || arg == "-h" || arg == "/?" || arg == "--version") return true;
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
    const std::string_view body = arg.substr(1);
    for (const auto& entry : Switches) {
        const std::string_view name = entry.Switch;
        const bool takesValue = std::strchr(entry.Usage, ':') != nullptr;
        if (!takesValue) {
            if (core::SameText(body, name)) return true;
        } else if (body.size() > name.size() && core::SameText(body.substr(0, name.size()), name) &&
                   (body[name.size()] == ':' || body[name.size()] == '=')) {
            return true;
        }
    }
    return false;
}

// The first argument that is not a switch of the table, if any. A mistyped
// mode switch ("-instal") would otherwise run the service mode.
const char* FirstUnknownArgument(const TCommandLine& cl) {
    for (int i = 1; i < cl.argc; ++i) {
        const char* arg = cl.argv[i] != nullptr ? cl.argv[i] : "";
        if (!IsKnownSwitch(arg)) return arg;
    }
    return nullptr;
}

// Every mode keeps its configuration in the folder the registry value
// ServiceDirectory names, where one is recorded (an installed package keeps
// its state apart from its read-only programs), and its logs in the logs
// folder beside it; without the value, in the program's folder. Chosen
// before the log starts, so that -console, -runonce and -check find the
// configuration, the bookmarks and the log the service uses, and the
// service's first lines go where its others do.
void UseRecordedServiceDirectory() {
    const auto dir = platform::registry::ReadString(LogicRegistryKey, "ServiceDirectory");
    if (!dir || core::Trim(*dir).empty()) return;
    const std::string exeDir = core::IncludeTrailingSeparator(core::NativePath(*dir));
    SetExeDir(exeDir);
    SetLogDir(exeDir + "logs/");
}

int RunSelectedMode(const TCommandLine& cl) {
    for (const auto& entry : Switches) {
        if (entry.Run != nullptr && cl.Has(entry.Switch)) return entry.Run(cl);
    }
    return RunServiceMode();
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 arguments on every system: a folder or file name may hold any
    // character.
    platform::Utf8CommandLine commandLine(argc, argv);
    argc = commandLine.Argc();
    argv = commandLine.Argv();
    const TCommandLine cl{argc, argv};
    if (const char* unknown = FirstUnknownArgument(cl)) {
        const std::string text =
            "Unknown switch \"" + std::string(unknown) + "\".\n\n" + HelpText();
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    // Help needs neither the log nor the configuration.
    if (WantsHelp(cl)) return PrintHelp(cl);
    if (WantsVersion(cl)) return PrintVersion(cl);
    // The process holds the API key and the database password: no core dump.
    platform::DisableCoreDumps();
    // Run by the installer, which leaves the log to the service itself.
    if (cl.Has("setupservice")) return SetupService(cl);
    // Before any thread exists, so that only the signal bridge receives them.
    platform::BlockControlSignals();
    ReadLogSwitches(argc, argv);
    UseRecordedServiceDirectory();
    ConnectorInitialization();
    // The records set aside go after RejectedKeepDays, when the logs are purged.
    SetLogPurgeCompanion([] {
        TRejectedRecords(TRejectedRecords::FolderBeside(ConfigFilePath())).Prune(core::NowUtc());
    });
    const int rc = RunSelectedMode(cl);
    ConnectorFinalization();
    return rc;
}
