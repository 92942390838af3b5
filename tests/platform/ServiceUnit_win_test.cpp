// The Windows service as the service control manager sees it: the settings
// an install gives it (delayed automatic start, recovery actions, the
// pre-shutdown time), and a stop that takes a while, reported as "stop
// pending" with a checkpoint that advances while the uninstall waits for it.
// The running service is this test program itself, started by the service
// control manager with the switch below.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cwchar>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLog.h"
#include "platform/EventLoop.h"
#include "platform/Process.h"
#include "platform/ScHandle_win.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceUnit.h"
#include "platform/Utf16_win.h"

namespace {

using platform::win::ScHandle;
using platform::win::Widen;

constexpr const wchar_t* kChildSwitch = L"--orlune-service-child=";

// The event that lets the child service's stop finish.
std::wstring ReleaseEventName(const std::wstring& service) {
    return L"Global\\" + service + L"-release";
}

// Started by the service control manager with kChildSwitch and a service
// name, this program runs as that service until a stop request, then holds
// the stop until the test sets the release event, and ends.
[[maybe_unused]] const int kServiceChild = [] {
    const std::wstring command = ::GetCommandLineW();
    const size_t at = command.find(kChildSwitch);
    if (at == std::wstring::npos) return 0;
    std::wstring name = command.substr(at + std::wcslen(kChildSwitch));
    while (!name.empty() && (name.back() == L' ' || name.back() == L'"')) name.pop_back();
    const platform::win::Handle release(
        ::CreateEventW(nullptr, TRUE, FALSE, ReleaseEventName(name).c_str()));
    std::string error;
    const int rc = platform::RunServiceHost(
        platform::win::Narrow(name),
        [&](platform::EventLoop& loop, const std::function<void()>& reportRunning) {
            reportRunning();
            loop.SetControlHandler([&](platform::ControlRequest) { loop.Quit(); });
            loop.Run();
            ::WaitForSingleObject(release.Get(), 10 * 60 * 1000);
            return 0;
        },
        error);
    ::ExitProcess(static_cast<UINT>(rc));
}();

// One QueryServiceConfig2W level, as raw bytes large enough for it; nullopt
// when the service control manager does not know the level (Wine's knows
// neither the delayed start nor the recovery actions).
std::optional<std::vector<BYTE>> QueryConfig2(SC_HANDLE service, DWORD level) {
    DWORD needed = 0;
    ::QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed > 0 ? needed : 1);
    if (!::QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()),
                                &needed)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_LEVEL) return std::nullopt;
        ADD_FAILURE() << "QueryServiceConfig2W(" << level
                      << "): " << platform::SystemErrorText(error);
        return std::vector<BYTE>{};
    }
    return buffer;
}

SERVICE_STATUS_PROCESS Status(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                           sizeof status, &needed);
    return status;
}

// Releases and removes the test's service on every way out of the test.
class ChildServiceCleanup {
  public:
    ChildServiceCleanup(SC_HANDLE service, HANDLE release) : FService(service), FRelease(release) {}
    ~ChildServiceCleanup() {
        ::SetEvent(FRelease);
        SERVICE_STATUS status{};
        ::ControlService(FService, SERVICE_CONTROL_STOP, &status);
        ::DeleteService(FService);
    }
    ChildServiceCleanup(const ChildServiceCleanup&) = delete;
    ChildServiceCleanup& operator=(const ChildServiceCleanup&) = delete;

  private:
    SC_HANDLE FService;
    HANDLE FRelease;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

}  // namespace

TEST(WindowsServiceUnit, InstallSetsDelayedStartRecoveryAndPreshutdownTime) {
    const std::string name = "OrluneTestUnit" + std::to_string(::GetCurrentProcessId());
    platform::ServiceUnit unit;
    unit.ServiceName = name;
    unit.DisplayName = name;  // display names are unique too
    unit.Description = "Orlune connector service for Retail Pro 9.";
    unit.Executable = platform::ExecutablePath();
    const platform::UnitOutcome installed = platform::InstallServiceUnit(unit);
    EXPECT_TRUE(installed.Ok) << Joined(installed.Messages);
    {
        ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        ScHandle service(::OpenServiceW(manager.Get(), Widen(name).c_str(), SERVICE_QUERY_CONFIG));
        ASSERT_NE(service.Get(), nullptr) << Joined(installed.Messages);

        // Each setting is either there, or its level is unknown to this
        // service control manager and the install said that it left it out.
        const std::string messages = Joined(installed.Messages);
        const auto delayed = QueryConfig2(service.Get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
        if (!delayed) {
            EXPECT_NE(messages.find("cannot set the delayed automatic start"), std::string::npos)
                << messages;
        } else if (!delayed->empty()) {
            EXPECT_TRUE(reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(delayed->data())
                            ->fDelayedAutostart);
        }
        // Wine takes the recovery actions without keeping them, and cannot
        // show them.
        const auto failure = QueryConfig2(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS);
        if (failure && !failure->empty()) {
            const auto* actions =
                reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(failure->data());
            EXPECT_EQ(actions->dwResetPeriod, platform::ServiceRecovery::ResetPeriodSec);
            ASSERT_EQ(actions->cActions, platform::ServiceRecovery::RestartCount + 1);
            for (DWORD i = 0; i < actions->cActions; ++i) {
                SCOPED_TRACE(i);
                const bool restart = i < platform::ServiceRecovery::RestartCount;
                EXPECT_EQ(actions->lpsaActions[i].Type,
                          restart ? SC_ACTION_RESTART : SC_ACTION_NONE);
                EXPECT_EQ(actions->lpsaActions[i].Delay,
                          restart ? platform::ServiceRecovery::RestartDelayMs : 0u);
            }
        }
        const auto preshutdown = QueryConfig2(service.Get(), SERVICE_CONFIG_PRESHUTDOWN_INFO);
        ASSERT_TRUE(preshutdown && !preshutdown->empty());
        EXPECT_EQ(reinterpret_cast<const SERVICE_PRESHUTDOWN_INFO*>(preshutdown->data())
                      ->dwPreshutdownTimeout,
                  platform::PreshutdownTimeoutMs);
    }
    // The event source of the same name, with the program as its message
    // file; the uninstall removes it.
    const std::wstring sourceKey = Widen(platform::EventSourceKey(name));
    wchar_t file[1024] = {};
    DWORD size = sizeof file;
    EXPECT_EQ(
        ::RegGetValueW(HKEY_LOCAL_MACHINE, sourceKey.c_str(), L"EventMessageFile",
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, file, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(platform::win::Narrow(file), unit.Executable);
    const platform::UnitOutcome removed = platform::UninstallServiceUnit(name);
    EXPECT_TRUE(removed.Ok) << Joined(removed.Messages);
    HKEY left = nullptr;
    EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sourceKey.c_str(), 0, KEY_READ, &left),
              ERROR_SUCCESS);
    if (left != nullptr) ::RegCloseKey(left);
}

TEST(WindowsServiceUnit, UninstallStopsTheRunningServiceWhoseCheckpointAdvances) {
    const std::string name = "OrluneTestStop" + std::to_string(::GetCurrentProcessId());
    const platform::win::Handle release(
        ::CreateEventW(nullptr, TRUE, FALSE, ReleaseEventName(Widen(name)).c_str()));
    ASSERT_TRUE(release.Valid());
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_NE(manager.Get(), nullptr);
    const std::wstring command =
        L"\"" + Widen(platform::ExecutablePath()) + L"\" " + kChildSwitch + Widen(name);
    ScHandle service(::CreateServiceW(manager.Get(), Widen(name).c_str(), Widen(name).c_str(),
                                      SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(service.Get(), nullptr) << platform::SystemErrorText(::GetLastError());
    ChildServiceCleanup cleanup(service.Get(), release.Get());
    ASSERT_TRUE(::StartServiceW(service.Get(), 0, nullptr))
        << platform::SystemErrorText(::GetLastError());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Status(service.Get()).dwCurrentState != SERVICE_RUNNING &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(Status(service.Get()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    const SERVICE_STATUS_PROCESS running = Status(service.Get());
    EXPECT_NE(running.dwControlsAccepted & SERVICE_ACCEPT_PRESHUTDOWN, 0u);
    EXPECT_NE(running.dwControlsAccepted & SERVICE_ACCEPT_STOP, 0u);

    auto uninstall =
        std::async(std::launch::async, [&] { return platform::UninstallServiceUnit(name); });
    // The stop is held until released: the checkpoint must move on while it
    // is pending, at least twice after it was first seen.
    std::vector<DWORD> checkpoints;
    const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (checkpoints.size() < 3 && std::chrono::steady_clock::now() < stopDeadline) {
        const SERVICE_STATUS_PROCESS s = Status(service.Get());
        if (s.dwCurrentState == SERVICE_STOP_PENDING &&
            (checkpoints.empty() || s.dwCheckPoint != checkpoints.back())) {
            checkpoints.push_back(s.dwCheckPoint);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::SetEvent(release.Get());
    ASSERT_EQ(checkpoints.size(), 3u);
    EXPECT_LT(checkpoints[0], checkpoints[1]);
    EXPECT_LT(checkpoints[1], checkpoints[2]);

    const platform::UnitOutcome removed = uninstall.get();
    EXPECT_TRUE(removed.Ok) << Joined(removed.Messages);
    const std::string messages = Joined(removed.Messages);
    EXPECT_NE(messages.find("Stopped the service " + name + "."), std::string::npos) << messages;
    EXPECT_NE(messages.find("Deleted the service " + name + "."), std::string::npos) << messages;
    EXPECT_EQ(Status(service.Get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}
