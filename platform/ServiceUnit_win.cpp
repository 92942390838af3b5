// The connector's entry in the Windows service control manager.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/EventLog.h"
#include "platform/Process.h"
#include "platform/ScHandle_win.h"
#include "platform/ServiceUnit.h"
#include "platform/Utf16_win.h"

namespace platform {

namespace {

using win::ScHandle;
using win::Widen;

std::string LastError() {
    return SystemErrorText(::GetLastError());
}

// One ChangeServiceConfig2W setting; a refusal becomes a message and a
// failure. A service control manager that does not know the setting at all
// (ERROR_INVALID_LEVEL: Wine's knows neither the delayed start nor the
// recovery actions; Windows has known both since Vista) leaves it out and
// says so, as the service still works without it.
bool ChangeConfig(SC_HANDLE service, DWORD level, void* info, const char* what,
                  UnitOutcome& outcome) {
    if (::ChangeServiceConfig2W(service, level, info)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_LEVEL) {
        outcome.Messages.push_back(std::string("This service control manager cannot set ") + what +
                                   "; the service has none.");
        return true;
    }
    outcome.Messages.push_back(std::string("Cannot set ") + what + ": " + SystemErrorText(error));
    return false;
}

// Delayed automatic start, the recovery actions and the pre-shutdown time.
bool ConfigureService(SC_HANDLE service, const ServiceUnit& unit, UnitOutcome& outcome) {
    bool ok = true;
    if (!unit.Description.empty()) {
        std::wstring description = Widen(unit.Description);
        SERVICE_DESCRIPTIONW info{description.data()};
        ok &= ChangeConfig(service, SERVICE_CONFIG_DESCRIPTION, &info, "the description", outcome);
    }
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    ok &= ChangeConfig(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed,
                       "the delayed automatic start", outcome);
    SC_ACTION actions[ServiceRecovery::RestartCount + 1];
    for (auto& action : actions) action = {SC_ACTION_RESTART, ServiceRecovery::RestartDelayMs};
    actions[ServiceRecovery::RestartCount] = {SC_ACTION_NONE, 0};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = ServiceRecovery::ResetPeriodSec;
    failure.cActions = ServiceRecovery::RestartCount + 1;
    failure.lpsaActions = actions;
    ok &= ChangeConfig(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "the recovery actions",
                       outcome);
    SERVICE_PRESHUTDOWN_INFO preshutdown{PreshutdownTimeoutMs};
    ok &= ChangeConfig(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown,
                       "the pre-shutdown time", outcome);
    return ok;
}

// The service's current state; 0 when it cannot be queried.
DWORD CurrentState(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed)) {
        return 0;
    }
    return status.dwCurrentState;
}

// Asks a running service to stop and waits up to UninstallStopWaitSec for it,
// looking once a second. True when it is stopped (or was not running).
bool StopAndWait(SC_HANDLE service, const std::string& serviceName, UnitOutcome& outcome) {
    DWORD state = CurrentState(service);
    if (state == SERVICE_STOPPED || state == 0) return true;
    if (state != SERVICE_STOP_PENDING) {
        SERVICE_STATUS status{};
        if (!::ControlService(service, SERVICE_CONTROL_STOP, &status) &&
            ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            outcome.Messages.push_back("Cannot stop the service " + serviceName + ": " +
                                       LastError());
            return false;
        }
    }
    outcome.Messages.push_back("Stopping the service " + serviceName + "...");
    for (uint32_t waited = 0; waited < UninstallStopWaitSec; ++waited) {
        state = CurrentState(service);
        if (state == SERVICE_STOPPED) {
            outcome.Messages.push_back("Stopped the service " + serviceName + ".");
            return true;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (CurrentState(service) == SERVICE_STOPPED) return true;
    outcome.Messages.push_back("The service " + serviceName + " did not stop within " +
                               std::to_string(UninstallStopWaitSec) +
                               " seconds; it is removed once it stops.");
    return false;
}

}  // namespace

UnitOutcome InstallServiceUnit(const ServiceUnit& unit) {
    UnitOutcome outcome;
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.Get() == nullptr) {
        outcome.Messages.push_back("Cannot open the service control manager: " + LastError());
        return outcome;
    }
    const std::wstring commandLine = L"\"" + Widen(unit.Executable) + L"\"";
    ScHandle service(::CreateServiceW(manager.Get(), Widen(unit.ServiceName).c_str(),
                                      Widen(unit.DisplayName).c_str(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service.Get() == nullptr) {
        outcome.Messages.push_back("Cannot create the service " + unit.ServiceName + ": " +
                                   LastError());
        return outcome;
    }
    outcome.Messages.push_back("Created the service " + unit.ServiceName + " (\"" +
                               unit.DisplayName + "\") for " + unit.Executable + ".");
    outcome.Ok = ConfigureService(service.Get(), unit, outcome);
    // The event source of the service, named like it, whose texts are the
    // message table built into the program.
    std::string error;
    if (RegisterEventLogSource(unit.ServiceName, unit.Executable, error)) {
        outcome.Messages.push_back("Registered the event source " + unit.ServiceName +
                                   " in the Application log.");
    } else {
        outcome.Messages.push_back(error);
        outcome.Ok = false;
    }
    if (outcome.Ok) {
        outcome.Messages.push_back("It starts automatically (delayed) and restarts " +
                                   std::to_string(ServiceRecovery::RestartDelayMs / 1000) +
                                   " seconds after each of its "
                                   "first " +
                                   std::to_string(ServiceRecovery::RestartCount) + " failures.");
    }
    return outcome;
}

UnitOutcome ConfigureServiceUnit(const ServiceUnit& unit) {
    UnitOutcome outcome;
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.Get() == nullptr) {
        outcome.Messages.push_back("Cannot open the service control manager: " + LastError());
        return outcome;
    }
    // Restarting recovery actions need the right to start the service.
    ScHandle service(::OpenServiceW(manager.Get(), Widen(unit.ServiceName).c_str(),
                                    SERVICE_CHANGE_CONFIG | SERVICE_START));
    if (service.Get() == nullptr) {
        outcome.Messages.push_back("Cannot open the service " + unit.ServiceName + ": " +
                                   LastError());
        return outcome;
    }
    // An installer may enter the program's path unquoted; with a blank in
    // it ("C:\Program Files\...") the system would first try to start
    // "C:\Program.exe".
    if (!unit.Executable.empty()) {
        const std::wstring commandLine = L"\"" + Widen(unit.Executable) + L"\"";
        if (!::ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                    SERVICE_NO_CHANGE, commandLine.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr)) {
            outcome.Messages.push_back("Cannot set the program of the service " + unit.ServiceName +
                                       ": " + LastError());
            return outcome;
        }
    }
    outcome.Ok = ConfigureService(service.Get(), unit, outcome);
    if (outcome.Ok) outcome.Messages.push_back("Set the service " + unit.ServiceName + ".");
    return outcome;
}

UnitOutcome UninstallServiceUnit(const std::string& serviceName) {
    UnitOutcome outcome;
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.Get() == nullptr) {
        outcome.Messages.push_back("Cannot open the service control manager: " + LastError());
        return outcome;
    }
    ScHandle service(::OpenServiceW(manager.Get(), Widen(serviceName).c_str(),
                                    DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (service.Get() == nullptr) {
        if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            outcome.Messages.push_back("The service " + serviceName + " is not installed.");
        } else {
            outcome.Messages.push_back("Cannot open the service " + serviceName + ": " +
                                       LastError());
        }
        return outcome;
    }
    // A service that keeps running after the wait is deleted all the same
    // (it goes when it stops), and the outcome says that it still runs.
    const bool stopped = StopAndWait(service.Get(), serviceName, outcome);
    if (!::DeleteService(service.Get())) {
        outcome.Messages.push_back("Cannot delete the service " + serviceName + ": " + LastError());
        return outcome;
    }
    // The service's event source goes with it; the deletion is said last.
    outcome.Ok = stopped;
    std::string error;
    if (RemoveEventLogSource(serviceName, error)) {
        outcome.Messages.push_back("Removed the event source " + serviceName +
                                   " from the Application log.");
    } else {
        outcome.Messages.push_back(error);
        outcome.Ok = false;
    }
    outcome.Messages.push_back("Deleted the service " + serviceName + ".");
    return outcome;
}

}  // namespace platform
