// The service host and its framework: one thread (the service thread) runs
// the service object and the connector logic on an event loop; the
// platform's service host turns the service manager's stop and shutdown (on
// Linux the signals) into control requests of that loop.
#include "service/uOrluneRPro9Service.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "config/uOrluneConfig.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/EventLog.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceUnit.h"
#include "platform/Signals.h"
#include "service/dOrluneRPro9ConnectorLogic.h"

bool ConsoleMode = false;

namespace {

constexpr const char* AreaInit = "Init";
constexpr const char* AreaExecute = "Connector.TOrluneRPro9Connector.ServiceExecute";
constexpr const char* AreaStop = "Connector.ServiceStop";

void ConsoleLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ConsoleError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Logs the version of one of the connector's programs in the folder of this
// executable (the configuration may live elsewhere, see ServiceDirectory).
void LogProgramVersion(const char* fileName) {
    const std::string path = core::PathJoin(platform::ExecutableDir(), fileName);
    try {
        const std::string version = platform::ReadFileVersion(path);
        Log(0, std::string(fileName) + " (" + core::EscapeControls(path) + "): " + version, LT_INFO,
            AreaInit);
    } catch (const std::exception& e) {
        Log(0,
            "Unable to acquire the version number for \"" + core::EscapeControls(path) +
                "\": " + core::EscapeControls(e.what()),
            LT_INFO);
    }
}

// The text of an error line's event: its area (the operation) and its
// message.
std::string ErrorEventText(std::string_view area, std::string_view msg) {
    const std::string_view trimmed = area.substr(0, area.find_last_not_of(' ') + 1);
    std::string text;
    if (!trimmed.empty()) {
        text += trimmed;
        text += ": ";
    }
    text += msg;
    return text;
}

// The texts of the service's start and stop events, with the folders where
// an administrator reading the event log finds more.
std::string ServiceEventText(std::string_view what) {
    std::string text(what);
    text += "program folder ";
    text += GetExeDir();
    text += ", log folder ";
    text += GetLogDir();
    text += what.ends_with("; ") ? ")." : ".";
    return text;
}
std::string StartEventText() {
    std::string what = "version ";
    what += AppVersion;
    what += ", ";
    return ServiceEventText(what);
}

}  // namespace

uint64_t ServiceStartDelayMs(int ASeconds) {
    return ASeconds > 0 ? static_cast<uint64_t>(ASeconds) * 1000u : 0;
}

bool FindCmdLineSwitch(int argc, const char* const* argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') &&
            core::SameText(arg.substr(1), name)) {
            return true;
        }
    }
    return false;
}

void ConnectorInitialization() {
    StartLog(ServiceModuleName, false);
    LogProgramVersion(ServiceExeName);
    LogProgramVersion(ConfiguratorExeName);
    Log(0, "ExeDir: " + GetExeDir(), LT_INFO, AreaInit);
    Log(0, "LogDir: " + GetLogDir(), LT_INFO, AreaInit);
    Log(9, "BEGIN", LT_ENTER, AreaInit);
    // The 42 day times unset and both lists created (empty).
    InitConfig();
    Log(9, "END", LT_EXIT, AreaInit);
}

void ConnectorFinalization() {
    // Empties the configuration's lists and ends the log.
    FinalizeConfig();
}

// ------------------------------------------------------------ service object

TOrluneRPro9Connector::TOrluneRPro9Connector(platform::EventLoop& loop) : FLoop(loop) {}

TOrluneRPro9Connector::~TOrluneRPro9Connector() {
    if (dlgConnectorLogic == FLogic.get()) dlgConnectorLogic = nullptr;
}

void TOrluneRPro9Connector::ServiceStart(bool& Started) {
    FLogic = std::make_unique<TdlgConnectorLogic>();
    dlgConnectorLogic = FLogic.get();
    Started = true;
    Log(1, "Service started.", LT_INFO);
}

void TOrluneRPro9Connector::DispatchControl(platform::ControlRequest request) {
    if (request == platform::ControlRequest::Stop) {
        bool stopped = false;
        ServiceStop(stopped);
        if (stopped) FLoop.Quit();
    } else {
        // Shutdown of the machine: the service thread ends at once; execute
        // then disables the logic.
        FLoop.Quit();
    }
}

bool TOrluneRPro9Connector::ServiceExecute() {
    bool ok = false;
    try {
        try {
            const int delay = DbConnectDelay;
            Log(1, "Pausing " + std::to_string(delay) + " seconds to allow Oracle to settle.",
                LT_INFO, AreaExecute);
            // A stop request ends the pause; Enable then sees it and aborts.
            // The wait takes at most 32 bits of milliseconds at a time.
            for (uint64_t rest = ServiceStartDelayMs(delay); rest > 0;) {
                const uint64_t part = std::min<uint64_t>(rest, UINT32_MAX);
                if (FLoop.SleepUnlessControl(static_cast<uint32_t>(part))) break;
                rest -= part;
            }
            Log(9, "Calling logic.Enable", LT_INFO, AreaExecute);
            if (FLogic) FLogic->Enable();
            Log(1, "Orlune for Retail Pro 9 service entering execution loop", LT_INFO, AreaExecute);
            FLoop.SetControlHandler([this](platform::ControlRequest r) { DispatchControl(r); });
            // Errors inside the dispatching never end the loop.
            FLoop.Run([](const std::exception_ptr&) {});
            Log(1, "Orlune for Retail Pro 9 service shutting down", LT_INFO);
        } catch (...) {
            if (FLogic) FLogic->Disable();
            throw;
        }
        if (FLogic) FLogic->Disable();
        ok = true;
    } catch (const std::exception& e) {
        LogException(e, AreaExecute);
    } catch (...) {
        LogError("Unknown exception", AreaExecute);
    }
    LogExit(1, AreaExecute);
    return ok;
}

void TOrluneRPro9Connector::ServiceStop(bool& Stopped) {
    Log(9, "BEGIN", LT_ENTER, AreaStop);
    Log(1, "Service stopping...", LT_INFO, AreaStop);
    if (FLogic) FLogic->Disable();
    Stopped = true;
    Log(1, "Service stopped", LT_INFO, AreaStop);
    Log(9, "END", LT_EXIT, AreaStop);
}

void TOrluneRPro9Connector::ServiceAfterInstall() {
    // Registry failures are silent: only the confirmation line goes missing.
    platform::registry::WriteString(ServiceDescriptionKey, "Description", ServiceDescription);
    const bool pathWritten = platform::registry::WriteString(
        ServiceDirectoryKey, "ServiceDirectory", platform::ExecutableDir());
    FLogic = std::make_unique<TdlgConnectorLogic>();
    dlgConnectorLogic = FLogic.get();
    FLogic->InitService();
    Log(1, "Service installed.", LT_INFO);
    if (pathWritten) Log(1, "Registry key for execution path was created.", LT_INFO);
    dlgConnectorLogic = nullptr;
    FLogic.reset();
}

void TOrluneRPro9Connector::ServiceBeforeUninstall() {
    FLogic = std::make_unique<TdlgConnectorLogic>();
    dlgConnectorLogic = FLogic.get();
    FLogic->InitService();
    Log(1, "Uninstalling service", LT_INFO);
}

void TOrluneRPro9Connector::ServiceAfterUninstall() {
    Log(1, "Service uninstalled.", LT_INFO);
    dlgConnectorLogic = nullptr;
    FLogic.reset();
    EndLog();
}

// ------------------------------------------------------------ the framework

int RunServiceMode() {
    // The system's event log (Windows; nothing on Linux): the service's start
    // and stop, every error line of its log and the records set aside in a
    // run.
    platform::EventLog events(ServiceName);
    // The log hands its error lines to the event log until the service ends.
    struct TErrorSinkGuard {
        ~TErrorSinkGuard() { SetLogErrorSink(nullptr); }
    } errorSinkGuard;
    if (events.IsOpen()) {
        SetLogErrorSink([&events](std::string_view area, std::string_view msg) {
            events.Report(platform::EventMessage::ErrorLine, ErrorEventText(area, msg));
        });
    }
    std::string error;
    const int rc = platform::RunServiceHost(
        ServiceName,
        [&events](platform::EventLoop& loop, const std::function<void()>& reportRunning) {
            TOrluneRPro9Connector service(loop);
            bool started = false;
            try {
                service.ServiceStart(started);
            } catch (const std::exception& e) {
                // InitService has logged it with the step under way.
                ConsoleError(std::string("The service could not start: ") + e.what());
            }
            if (!started) {
                events.Report(
                    platform::EventMessage::ServiceStopped,
                    ServiceEventText("it could not start (the error before this event says why; "));
                return 1;
            }
            if (TdlgConnectorLogic* logic = service.Logic()) {
                logic->OnSetAside = [&events](const std::string& summary) {
                    events.Report(platform::EventMessage::RecordsSetAside, summary);
                };
            }
            reportRunning();
            events.Report(platform::EventMessage::ServiceStarted, StartEventText());
            const bool ok = service.ServiceExecute();
            events.Report(
                platform::EventMessage::ServiceStopped,
                ok ? std::string("on request.")
                   : ServiceEventText("after an error (the error before this event says why; "));
            return ok ? 0 : 1;
        },
        error);
    if (!error.empty()) ConsoleError(error);
    return rc;
}

int RunInstall(bool silent) {
    platform::EventLoop loop;
    TOrluneRPro9Connector service(loop);
    platform::ServiceUnit unit;
    unit.ServiceName = ServiceName;
    unit.DisplayName = ServiceDisplayName;
    unit.Description = ServiceDescription;
    unit.Executable = platform::ExecutablePath();
    unit.WorkingDirectory = platform::ExecutableDir();
    if (unit.WorkingDirectory.size() > 1 && unit.WorkingDirectory.back() == core::PathSeparator) {
        unit.WorkingDirectory.pop_back();
    }
    unit.TimeoutStopSec = ServiceStopTimeoutSec;
    const platform::UnitOutcome outcome = platform::InstallServiceUnit(unit);
    if (!silent) {
        for (const auto& m : outcome.Messages) (outcome.Ok ? ConsoleLine(m) : ConsoleError(m));
    }
    if (!outcome.Ok) return 1;
    try {
        service.ServiceAfterInstall();
    } catch (const std::exception& e) {
        if (!silent) ConsoleError(std::string("Service installed with errors: ") + e.what());
        return 1;
    }
    if (!silent) ConsoleLine("Service installed successfully.");
    return 0;
}

int RunUninstall(bool silent) {
    platform::EventLoop loop;
    TOrluneRPro9Connector service(loop);
    try {
        service.ServiceBeforeUninstall();
    } catch (const std::exception& e) {
        if (!silent) ConsoleError(std::string("Cannot prepare the uninstall: ") + e.what());
        return 1;
    }
    const platform::UnitOutcome outcome = platform::UninstallServiceUnit(ServiceName);
    if (!silent) {
        for (const auto& m : outcome.Messages) (outcome.Ok ? ConsoleLine(m) : ConsoleError(m));
    }
    if (!outcome.Ok) return 1;
    service.ServiceAfterUninstall();
    if (!silent) ConsoleLine("Service uninstalled successfully.");
    return 0;
}

int RunConsoleMode() {
    platform::EventLoop loop;
    platform::SignalBridge signals(loop);
    std::unique_ptr<TdlgConnectorLogic> logic;
    try {
        logic = std::make_unique<TdlgConnectorLogic>();
    } catch (const std::exception& e) {
        ConsoleError(std::string("The connector could not start: ") + e.what());
        return 1;
    }
    dlgConnectorLogic = logic.get();
    ConsoleLine("Orlune V9");
    ConsoleLine(logic->lblVersion);
    ConsoleLine(logic->lblBuild);

    // The status line, shown whenever it changes.
    std::string shownTitle;
    auto showTitle = [&] {
        if (logic->FTitle != shownTitle) {
            shownTitle = logic->FTitle;
            ConsoleLine(shownTitle);
        }
    };
    showTitle();
    platform::Timer titleWatch(500, true);
    titleWatch.OnTimer = showTitle;

    // The first activation of the window: enable the logic once.
    loop.Post([&] {
        platform::ProcessMessages();
        ConsoleLine("Initializing...");
        platform::ProcessMessages();
        if (!logic->FEnabled) logic->Enable();
        platform::ProcessMessages();
        showTitle();
    });
    // Closing the window: disable the logic, end the loop.
    loop.SetControlHandler([&](platform::ControlRequest) {
        logic->Disable();
        loop.Quit();
    });
    loop.Run([](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ConsoleError(e.what());
        } catch (...) {
        }
    });
    titleWatch.SetEnabled(false);
    dlgConnectorLogic = nullptr;
    logic.reset();
    return 0;
}
