// Windows paths are UTF-16: converted with the system's UTF-8 conversion,
// which neither throws nor depends on the code page of the process.
#include "platform/Utf16_win.h"
#include "platform/Utf8Path.h"

namespace platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(win::Widen(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return win::Narrow(path.native());
}

}  // namespace platform
