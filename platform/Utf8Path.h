// Paths as the program keeps them, UTF-8 text, and as std::filesystem and
// the file streams take them. On Windows a std::filesystem::path made from a
// narrow string, and the narrow string it gives back, go through the C
// library's byte-by-byte conversion, which turns "é" into "Ã©" and fails on
// characters beyond it: every path handed to std::filesystem or a stream,
// and every name read back from one, goes through these two instead. On
// Linux both are plain copies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The path that the UTF-8 text names (on Windows, as UTF-16; invalid bytes
// become U+FFFD).
std::filesystem::path PathFromUtf8(std::string_view utf8);

// The path as UTF-8 text (on Linux, its bytes as they are).
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace platform
