// The arguments of a program started with folder names that the ANSI code
// page of this test program (which declares no UTF-8 code page) cannot hold:
// they arrive as UTF-8. The program started is this test program itself,
// with the switch below; it writes the arguments it received into the file
// its first argument names, in the folder of that name.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/CommandLine.h"
#include "platform/FileReplace.h"
#include "platform/Process.h"
#include "platform/Utf16_win.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using platform::win::Widen;

constexpr const char* kChildSwitch = "--orlune-arguments-child";

std::string Text(std::u8string_view utf8) {
    return std::string(utf8.begin(), utf8.end());
}

// Started with kChildSwitch, this program writes its arguments after the
// switch, one a line, to the file named by the first one, and ends.
[[maybe_unused]] const int kArgumentsChild = [] {
    if (std::wstring(::GetCommandLineW()).find(Widen(kChildSwitch)) == std::wstring::npos) return 0;
    char* none[] = {nullptr};
    platform::Utf8CommandLine commandLine(0, none);
    if (commandLine.Argc() < 3) ::ExitProcess(2);
    std::string text;
    for (int i = 2; i < commandLine.Argc(); ++i) {
        text += commandLine.Argv()[i];
        text += '\n';
    }
    std::string error;
    const auto created = platform::CreateNewFile(commandLine.Argv()[2], text, error);
    ::ExitProcess(created == platform::CreateResult::Created ? 0 : 3);
}();

TEST(CommandLineTest, ArgumentsBeyondTheCodePageArriveAsUtf8) {
    testsupport::TempDir base;
    const std::u8string_view name = u8"店舗 é €";
    const fs::path folder = fs::path(std::u8string(base.Path().begin(), base.Path().end())) / name;
    fs::create_directory(folder);
    const std::string out = base.Path() + "\\" + Text(name) + "\\arguments.txt";
    const std::string others[] = {Text(u8"Año ñ"), "plain", Text(u8"dbfile=C:\\Café\\店.sqlite")};

    const std::wstring exe = Widen(platform::ExecutablePath());
    std::wstring command = L"\"" + exe + L"\" " + Widen(kChildSwitch) + L" \"" + Widen(out) + L"\"";
    for (const auto& arg : others) command += L" \"" + Widen(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &info));
    const platform::win::Handle process(info.hProcess);
    const platform::win::Handle thread(info.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 120 * 1000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process.Get(), &code);
    EXPECT_EQ(code, 0u);

    std::ifstream in(folder / u8"arguments.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string want = out + "\n";
    for (const auto& arg : others) want += arg + "\n";
    EXPECT_EQ(text.str(), want);
}

}  // namespace
