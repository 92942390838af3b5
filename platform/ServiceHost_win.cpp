// The service on Windows: StartServiceCtrlDispatcherW connects the process to
// the service control manager and calls ServiceMain on the service thread.
// ServiceMain creates that thread's event loop, registers the control
// handler (stop, pre-shutdown and shutdown become control requests of the
// loop), reports "start pending" with a 5 s wait hint, runs the body and
// reports "stopped" with its exit code. From the stop request until the body
// returns, a ticker thread reports "stop pending" once a second with an
// advancing checkpoint, so that the service control manager sees a stop
// that is making progress however long the batch under way takes.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "platform/ServiceHost.h"
#include "platform/Utf16_win.h"

namespace platform {

namespace {

constexpr DWORD kWaitHintMs = 5000;

struct ServiceContext {
    std::wstring name;
    const ServiceBody* body = nullptr;
    int exitCode = 1;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status{};
    std::mutex mutex;  // guards status and loop
    EventLoop* loop = nullptr;
    DWORD checkPoint = 0;
    bool stopping = false;  // the stop ticker runs (or ran)
    bool stopped = false;   // the body returned: the ticker ends
    std::condition_variable tick;
    std::thread ticker;

    void Report(DWORD state, DWORD win32ExitCode = NO_ERROR, DWORD serviceExitCode = 0) {
        std::lock_guard lock(mutex);
        ReportLocked(state, win32ExitCode, serviceExitCode);
    }

    // The first stop request starts the ticker; later ones find it running.
    void BeginStop() {
        std::lock_guard lock(mutex);
        if (stopping || stopped) return;
        stopping = true;
        ReportLocked(SERVICE_STOP_PENDING);
        ticker = std::thread([this] {
            std::unique_lock lock(mutex);
            while (!tick.wait_for(lock, std::chrono::seconds(1), [this] { return stopped; })) {
                ReportLocked(SERVICE_STOP_PENDING);
            }
        });
    }

    // The body returned: the ticker reports no more.
    void EndStop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        tick.notify_all();
        if (ticker.joinable()) ticker.join();
    }

    ~ServiceContext() { EndStop(); }

  private:
    void ReportLocked(DWORD state, DWORD win32ExitCode = NO_ERROR, DWORD serviceExitCode = 0) {
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        status.dwControlsAccepted =
            state == SERVICE_RUNNING
                ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
                : 0;
        status.dwWin32ExitCode = win32ExitCode;
        status.dwServiceSpecificExitCode = serviceExitCode;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        status.dwCheckPoint = pending ? ++checkPoint : 0;
        status.dwWaitHint = pending ? kWaitHintMs : 0;
        if (statusHandle != nullptr) ::SetServiceStatus(statusHandle, &status);
    }
};

// The dispatcher's ServiceMain takes no context; the one service of the
// process is kept here while the dispatcher runs.
ServiceContext*& CurrentContext() {
    static ServiceContext* context = nullptr;
    return context;
}

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID data) {
    auto* context = static_cast<ServiceContext*>(data);
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN: {
            context->BeginStop();
            std::lock_guard lock(context->mutex);
            if (context->loop != nullptr) {
                context->loop->PostControl(control == SERVICE_CONTROL_STOP
                                               ? ControlRequest::Stop
                                               : ControlRequest::Shutdown);
            }
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    ServiceContext* context = CurrentContext();
    if (context == nullptr) return;
    EventLoop loop;
    context->statusHandle =
        ::RegisterServiceCtrlHandlerExW(context->name.c_str(), OnControl, context);
    if (context->statusHandle == nullptr) return;
    {
        std::lock_guard lock(context->mutex);
        context->loop = &loop;
    }
    context->Report(SERVICE_START_PENDING);
    int code = 1;
    try {
        code = (*context->body)(loop, [context] { context->Report(SERVICE_RUNNING); });
    } catch (...) {
        code = 1;
    }
    {
        std::lock_guard lock(context->mutex);
        context->loop = nullptr;
    }
    context->EndStop();
    context->exitCode = code;
    if (code == 0) {
        context->Report(SERVICE_STOPPED);
    } else {
        context->Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(code));
    }
}

}  // namespace

int RunServiceHost(const std::string& serviceName, const ServiceBody& body, std::string& error) {
    ServiceContext context;
    context.name = win::Widen(serviceName);
    context.body = &body;
    CurrentContext() = &context;
    SERVICE_TABLE_ENTRYW table[] = {{context.name.data(), ServiceMain}, {nullptr, nullptr}};
    const BOOL ok = ::StartServiceCtrlDispatcherW(table);
    const DWORD err = ok ? 0 : ::GetLastError();
    CurrentContext() = nullptr;
    if (!ok) {
        error = err == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                    ? "This program runs as a Windows service, started by the service control "
                      "manager: install it with -INSTALL and start the service \"" +
                          serviceName + "\", or use -console or -runonce."
                    : "Cannot connect to the service control manager: " + SystemErrorText(err);
        return 1;
    }
    return context.exitCode;
}

}  // namespace platform
