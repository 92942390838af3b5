// How this platform writes paths: the folder separator and what makes a path
// absolute. Text.h builds PathJoin and NativePath on the separator; the
// platform layer and the database settings use both.
#pragma once

#include <string_view>

namespace core {

#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
#else
inline constexpr char PathSeparator = '/';
#endif

// True when the path does not depend on the current folder: "/..." on
// Linux; on Windows a drive and a separator ("C:\...", "Z:/..."), or a
// path that starts with a separator (rooted on the current drive, or a
// "\\server\share" path).
inline bool IsAbsolutePath(std::string_view path) {
#ifdef _WIN32
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (!path.empty() && separator(path[0])) return true;
    return path.size() >= 3 && path[1] == ':' && separator(path[2]) &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

}  // namespace core
