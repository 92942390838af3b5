// The running program and its machine on Windows: GetModuleFileNameW, the
// computer name and the version the kernel reports (RtlGetVersion, which is
// not subject to the compatibility shims of GetVersionEx).
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/Process.h"
#include "platform/Utf16_win.h"

namespace platform {

// Starts at MAX_PATH and doubles the buffer while GetModuleFileNameW fills it to the end, which
// means the path was cut. 260 grows to 520, 1040 and so on; once the size reaches 32768 the path
// is given up and "" returned. n is 0 on failure.
std::string ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return win::Narrow(buf);
        }
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string ExecutableDir() {
    const std::string p = ExecutablePath();
    // Both separators are accepted; with neither, the result is ".\".
    const size_t pos = p.find_last_of("\\/");
    if (pos == std::string::npos) return ".\\";
    return p.substr(0, pos + 1);
}

std::string EnvironmentValue(const char* name) {
    const std::wstring wide = win::Widen(name);
    // GetEnvironmentVariableW returns the length without the terminator when the value fits, and
    // otherwise the size needed including it. So n < size means done, and otherwise the buffer
    // takes size n and the call is repeated. 0 (variable not set, or set to an empty value) gives
    // "".
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD n =
            ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return win::Narrow(value);
        }
        value.resize(n);
    }
}

std::string HostName() {
    wchar_t buf[256] = {};
    // size is both the buffer's capacity in characters, without the terminator, and on success the
    // name's length. It is reset before the fallback because a failed call can change it. The DNS
    // host name is tried first, then the NetBIOS computer name.
    DWORD size = 255;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) {
        size = 255;
        if (!::GetComputerNameW(buf, &size)) return {};
    }
    return win::Narrow(std::wstring_view(buf, size));
}

std::string OsDescription() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // RtlGetVersion is looked up in ntdll at run time. When it is not found or returns a nonzero
    // status, the result is "Windows" alone.
    const auto rtlGetVersion =
        ntdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(
                               reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
    if (rtlGetVersion == nullptr || rtlGetVersion(&v) != 0) return "Windows";
    const std::string servicePack = win::Narrow(v.szCSDVersion);
    char buf[512];
    // A service-pack text is added when the system reports one, e.g. "Windows 6.1 (Build 7601:
    // Service Pack 1)".
    if (!servicePack.empty()) {
        std::snprintf(buf, sizeof buf, "Windows %lu.%lu (Build %lu: %s)", v.dwMajorVersion,
                      v.dwMinorVersion, v.dwBuildNumber, servicePack.c_str());
    } else {
        std::snprintf(buf, sizeof buf, "Windows %lu.%lu (Build %lu)", v.dwMajorVersion,
                      v.dwMinorVersion, v.dwBuildNumber);
    }
    return buf;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // The system allocates the text, which is why LocalFree follows. Trailing line breaks and
    // blanks are then cut off. When no message exists the result is "error " and the number, e.g.
    // "error 1234".
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) out = win::Narrow(std::wstring_view(text, n));
    if (text != nullptr) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

}  // namespace platform
