// The OrluneRPro9Service program: program start, then the mode its switches
// select from the table below, then program end.
#include <cstring>

#include "logging/uBxLogging.h"
#include "platform/Signals.h"
#include "service/uOrluneRPro9Service.h"

namespace {

struct TCommandLine {
    int argc;
    const char* const* argv;
    bool Has(const char* name) const { return FindCmdLineSwitch(argc, argv, name); }
};

// One mode of the program: the switch that selects it and what it runs. The
// first entry whose switch is present wins; without any, the service runs.
struct TModeEntry {
    const char* Switch;
    int (*Run)(const TCommandLine&);
};

const TModeEntry Modes[] = {
    {"console",
     [](const TCommandLine&) {
         ConsoleMode = true;
         return RunConsoleMode();
     }},
    {"install", [](const TCommandLine& cl) { return RunInstall(cl.Has("silent")); }},
    {"uninstall", [](const TCommandLine& cl) { return RunUninstall(cl.Has("silent")); }},
};

int RunSelectedMode(const TCommandLine& cl) {
    for (const auto& mode : Modes) {
        if (cl.Has(mode.Switch)) return mode.Run(cl);
    }
    return RunServiceMode();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that only the signal bridge receives them.
    platform::BlockControlSignals();
    ReadLogSwitches(argc, argv);
    ConnectorInitialization();
    const int rc = RunSelectedMode(TCommandLine{argc, argv});
    ConnectorFinalization();
    return rc;
}
