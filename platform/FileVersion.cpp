// Scans a file for the embedded version marker. The markers are assembled at
// run time so that the reader's own program text does not carry a complete
// marker of its own.
#include "platform/FileVersion.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/Errors.h"

namespace platform {

namespace {

// The marker text is "ORLUNE-" + kind + "VERSION=".
std::string MakeMarker(const char* kind) {
    return std::string("ORLUNE-") + kind + "VERSION=";
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of a valid version starting at pos (0 when not valid).
size_t VersionLengthAt(const std::string& bytes, size_t pos) {
    size_t i = pos;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= bytes.size() || bytes[i] != '.') return 0;
            ++i;
        }
        size_t digits = 0;
        while (i < bytes.size() && IsDigit(bytes[i])) {
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 5) return 0;
    }
    if (i < bytes.size() && bytes[i] != '\0') return 0;
    return i - pos;
}

// Where the first marker with a valid version ends (the version's end), and
// the version; npos and "" when there is none.
std::pair<size_t, std::string> FindVersion(const std::string& bytes, const std::string& marker) {
    if (marker.empty()) return {std::string::npos, ""};
    size_t pos = 0;
    while ((pos = bytes.find(marker, pos)) != std::string::npos) {
        const size_t start = pos + marker.size();
        const size_t len = VersionLengthAt(bytes, start);
        if (len > 0) return {start + len, bytes.substr(start, len)};
        pos = start;
    }
    return {std::string::npos, ""};
}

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
        auto [end, found] = FindVersion(window, marker);
        // A hit that reaches the window's end may go on in the next block;
        // it is confirmed there.
        if (!found.empty() && (last || end < window.size())) return found;
        if (last) break;
        if (window.size() > keep) window.erase(0, window.size() - keep);
    }
    return "";
}

}  // namespace

std::string FileVersionMarker() {
    return MakeMarker("FILE");
}
std::string ProductVersionMarker() {
    return MakeMarker("PRODUCT");
}

std::string FindEmbeddedVersion(const std::string& bytes, const std::string& marker) {
    return FindVersion(bytes, marker).second;
}

std::string ReadFileVersion(const std::string& path) {
    return ReadVersion(path, FileVersionMarker());
}

std::string ReadProductVersion(const std::string& path) {
    return ReadVersion(path, ProductVersionMarker());
}

}  // namespace platform
