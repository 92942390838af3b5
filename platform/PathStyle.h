// How this platform names its programs: the executable suffix. The folder
// separator and the absolute-path rule live in core/PathStyle.h and are
// named here too for the platform layer and its callers.
#pragma once

#include "core/PathStyle.h"

namespace platform {

#ifdef _WIN32
#define ORLUNE_EXE_SUFFIX ".exe"
#else
#define ORLUNE_EXE_SUFFIX ""
#endif

// Appended to a program's name to give its file name ("" or ".exe").
inline constexpr const char* ExecutableSuffix = ORLUNE_EXE_SUFFIX;

using core::IsAbsolutePath;
using core::PathSeparator;

}  // namespace platform
