// Windows arguments from the command line's UTF-16 text, split as
// CommandLineToArgvW splits it, each converted to UTF-8.
#include <windows.h>

// After <windows.h>, whose types it uses.
#include <shellapi.h>

#include "platform/CommandLine.h"
#include "platform/Utf16_win.h"

namespace platform {

Utf8CommandLine::Utf8CommandLine(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) texts_.push_back(win::Narrow(wide[i]));
        ::LocalFree(wide);
    } else {
        // Without the UTF-16 text, argv's is the best there is.
        for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    for (auto& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
}

}  // namespace platform
