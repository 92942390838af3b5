// Reads the version markers the build places in a Linux executable: the file
// is scanned in blocks for the marker text.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/Errors.h"
#include "platform/FileVersion.h"

namespace platform {

namespace {

std::string ReadVersion(const std::string& path, const std::string& marker) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory) {
            throw core::EInOutError(ec.message());
        }
        return "";
    }
    if (std::filesystem::is_directory(path, ec)) {
        return "";
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw core::EInOutError(std::string("Cannot open file: ") + std::strerror(errno));
    }
    // Read in blocks; keep a tail of the previous block so that a marker
    // split across two blocks is still found.
    constexpr size_t BlockSize = 1 << 20;
    const size_t keep = marker.size() + 32;
    std::string window;
    std::string block(BlockSize, '\0');
    while (true) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (in.bad()) {
            throw core::EInOutError("Read error in " + path);
        }
        if (got == 0) break;
        window.append(block.data(), got);
        const bool last = in.eof();
        auto [end, found] = FindVersionMarker(window, marker);
        // A hit that reaches the window's end may go on in the next block;
        // it is confirmed there.
        if (!found.empty() && (last || end < window.size())) return found;
        if (last) break;
        if (window.size() > keep) window.erase(0, window.size() - keep);
    }
    return "";
}

}  // namespace

std::string ReadFileVersion(const std::string& path) {
    return ReadVersion(path, FileVersionMarker());
}

std::string ReadProductVersion(const std::string& path) {
    return ReadVersion(path, ProductVersionMarker());
}

}  // namespace platform
