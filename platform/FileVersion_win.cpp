// Reads the version resource of a Windows executable with the version API:
// the fixed part holds the file and product versions as four 16-bit numbers.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Utf8Path.h"

namespace platform {

namespace {

std::string FourPart(DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
           std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
}

// The fixed version block of the file, or false when it has none.
bool ReadFixedInfo(const std::string& path, VS_FIXEDFILEINFO& info) {
    std::error_code ec;
    const std::filesystem::path p = PathFromUtf8(path);
    if (!std::filesystem::exists(p, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory) throw core::EInOutError(ec.message());
        return false;
    }
    if (std::filesystem::is_directory(p, ec)) return false;
    const std::wstring wide = p.wstring();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    if (size == 0) {
        const DWORD err = ::GetLastError();
        // A file that cannot be read is an error; one that is no program or
        // has no version resource has an empty version.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
            err == ERROR_LOCK_VIOLATION) {
            throw core::EInOutError("Cannot read the version of " + path + ": " +
                                    SystemErrorText(err));
        }
        return false;
    }
    std::vector<unsigned char> block(size);
    if (!::GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) {
        throw core::EInOutError("Cannot read the version of " + path + ": " +
                                SystemErrorText(::GetLastError()));
    }
    void* fixed = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\", &fixed, &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    info = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
    return info.dwSignature == 0xFEEF04BD;
}

}  // namespace

std::string ReadFileVersion(const std::string& path) {
    VS_FIXEDFILEINFO info{};
    if (!ReadFixedInfo(path, info)) return "";
    return FourPart(info.dwFileVersionMS, info.dwFileVersionLS);
}

std::string ReadProductVersion(const std::string& path) {
    VS_FIXEDFILEINFO info{};
    if (!ReadFixedInfo(path, info)) return "";
    return FourPart(info.dwProductVersionMS, info.dwProductVersionLS);
}

}  // namespace platform
