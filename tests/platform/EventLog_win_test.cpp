// The Application log: an event source registered and removed in the
// registry, events reported through it, and the message table of the
// service program giving each event its text. Wine keeps no event log a
// viewer could show: what is checked is what the calls answer.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/EventLog.h"
#include "platform/Utf16_win.h"

// The message identifiers, as windmc generates them.
#include "EventMessages.h"

namespace {

using platform::win::Narrow;
using platform::win::Widen;

// A source of this test's own, so that it never meets the installed one.
std::string TestSource() {
    return "OrluneEventLogTest" + std::to_string(::GetCurrentProcessId());
}

std::optional<std::wstring> ReadText(const std::string& key, const wchar_t* name, DWORD& type) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), name,
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buf,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

bool KeyExists(const std::string& key) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(h);
    return true;
}

const std::string kServiceProgram = ORLUNE_BIN_DIR "/OrluneRPro9Service.exe";

}  // namespace

TEST(EventLog, SourceIsRegisteredWithTheProgramAsItsMessageFileAndRemovedAgain) {
    const std::string source = TestSource();
    const std::string key = platform::EventSourceKey(source);
    EXPECT_EQ(key, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source);
    std::string error;
    ASSERT_TRUE(
        platform::RegisterEventLogSource(source, "C:\\Program Files\\Orlune\\é\\x.exe", error))
        << error;
    DWORD type = 0;
    const auto file = ReadText(key, L"EventMessageFile", type);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(Narrow(*file), "C:\\Program Files\\Orlune\\é\\x.exe");
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    DWORD types = 0;
    DWORD size = sizeof types;
    ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), L"TypesSupported",
                             RRF_RT_REG_DWORD, nullptr, &types, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(types, static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE |
                                        EVENTLOG_INFORMATION_TYPE));

    // Registering again (a second -INSTALL) replaces the values.
    ASSERT_TRUE(platform::RegisterEventLogSource(source, kServiceProgram, error)) << error;
    EXPECT_EQ(Narrow(ReadText(key, L"EventMessageFile", type).value_or(L"")), kServiceProgram);

    ASSERT_TRUE(platform::RemoveEventLogSource(source, error)) << error;
    EXPECT_FALSE(KeyExists(key));
    // Removing a source that is not registered is no failure.
    EXPECT_TRUE(platform::RemoveEventLogSource(source, error)) << error;
}

TEST(EventLog, EveryKindOfEventIsTakenByTheEventLog) {
    const std::string source = TestSource();
    std::string error;
    ASSERT_TRUE(platform::RegisterEventLogSource(source, kServiceProgram, error)) << error;
    {
        platform::EventLog events(source);
        ASSERT_TRUE(events.IsOpen());
        EXPECT_TRUE(events.Report(platform::EventMessage::ServiceStarted, "version 1.2.3.4"));
        EXPECT_TRUE(events.Report(platform::EventMessage::ServiceStopped, "on request."));
        EXPECT_TRUE(events.Report(platform::EventMessage::ErrorLine, "Sync: ORA-12545 ünïcode"));
        EXPECT_TRUE(events.Report(platform::EventMessage::RecordsSetAside,
                                  "Records set aside in this run: customers 2"));
        // A text longer than an event may carry is cut, not refused.
        EXPECT_TRUE(events.Report(platform::EventMessage::ErrorLine,
                                  std::string(3 * platform::MaxEventTextChars, 'x')));
    }
    EXPECT_TRUE(platform::RemoveEventLogSource(source, error)) << error;
}

// What an event viewer shows: the service program's message table, with
// the event's text put in.
TEST(EventLog, ServiceProgramCarriesTheTextOfEveryEvent) {
    ASSERT_TRUE(std::filesystem::exists(kServiceProgram))
        << kServiceProgram << " is built with platform_tests";
    const HMODULE module =
        ::LoadLibraryExW(Widen(kServiceProgram).c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    struct Case {
        DWORD id;
        std::string want;
    } cases[] = {
        {MSG_SERVICE_STARTED, "Orlune Service for Retail Pro 9 started: <text>"},
        {MSG_SERVICE_STOPPED, "Orlune Service for Retail Pro 9 stopped: <text>"},
        {MSG_ERROR_LINE, "<text>"},
        {MSG_RECORDS_SET_ASIDE, "<text>"},
    };
    const wchar_t* text = L"<text>";
    for (const auto& c : cases) {
        wchar_t buf[512] = {};
        const DWORD n = ::FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, c.id,
            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, static_cast<DWORD>(std::size(buf)),
            reinterpret_cast<va_list*>(const_cast<wchar_t**>(&text)));
        ASSERT_NE(n, 0u) << std::hex << c.id << ": " << std::dec << ::GetLastError();
        std::wstring got(buf, n);
        while (!got.empty() && (got.back() == L'\n' || got.back() == L'\r')) got.pop_back();
        EXPECT_EQ(Narrow(got), c.want) << std::hex << c.id;
    }
    ::FreeLibrary(module);
}
