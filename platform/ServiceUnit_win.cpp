// The connector's entry in the Windows service control manager.
#include <windows.h>

#include <string>

#include "platform/Process.h"
#include "platform/ServiceUnit.h"
#include "platform/Utf16_win.h"

namespace platform {

namespace {

using win::Widen;

// Closes a service control manager handle when it goes out of scope.
class ScHandle {
  public:
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_ != nullptr) ::CloseServiceHandle(h_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE Get() const { return h_; }

  private:
    SC_HANDLE h_;
};

std::string LastError() {
    return SystemErrorText(::GetLastError());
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
    if (!unit.Description.empty()) {
        std::wstring description = Widen(unit.Description);
        SERVICE_DESCRIPTIONW info{description.data()};
        ::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &info);
    }
    outcome.Messages.push_back("Created the service " + unit.ServiceName + " (\"" +
                               unit.DisplayName + "\") for " + unit.Executable + ".");
    outcome.Ok = true;
    return outcome;
}

UnitOutcome UninstallServiceUnit(const std::string& serviceName) {
    UnitOutcome outcome;
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.Get() == nullptr) {
        outcome.Messages.push_back("Cannot open the service control manager: " + LastError());
        return outcome;
    }
    ScHandle service(::OpenServiceW(manager.Get(), Widen(serviceName).c_str(), DELETE));
    if (service.Get() == nullptr) {
        if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            outcome.Messages.push_back("The service " + serviceName + " is not installed.");
        } else {
            outcome.Messages.push_back("Cannot open the service " + serviceName + ": " +
                                       LastError());
        }
        return outcome;
    }
    if (!::DeleteService(service.Get())) {
        outcome.Messages.push_back("Cannot delete the service " + serviceName + ": " + LastError());
        return outcome;
    }
    outcome.Messages.push_back("Deleted the service " + serviceName + ".");
    outcome.Ok = true;
    return outcome;
}

}  // namespace platform
