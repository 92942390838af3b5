// The version markers and the scan for them, on every platform. The markers
// are assembled at run time so that the reader's own program text does not
// carry a complete marker of its own.
#include "platform/FileVersion.h"

#include <utility>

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

}  // namespace

// Where the first marker with a valid version ends (the version's end), and
// the version; npos and "" when there is none.
std::pair<size_t, std::string> FindVersionMarker(const std::string& bytes,
                                                 const std::string& marker) {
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

std::string FileVersionMarker() {
    return MakeMarker("FILE");
}
std::string ProductVersionMarker() {
    return MakeMarker("PRODUCT");
}

std::string FindEmbeddedVersion(const std::string& bytes, const std::string& marker) {
    return FindVersionMarker(bytes, marker).second;
}

}  // namespace platform
