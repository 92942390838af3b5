// Facts about the running program and its machine that the platform knows:
// where the program file is, the machine's name, the operating-system
// description the log header shows, and the text of a system error code.
// Used by the logger, the service host, the support notifier and the tools.
#pragma once

#include <string>

namespace platform {

// The full path of the running executable ("" when it cannot be found).
std::string ExecutablePath();
// Its folder, with a trailing separator ("./" or ".\" when unknown).
std::string ExecutableDir();

// The value of the environment variable as UTF-8 (on Windows read as
// UTF-16, so that a folder it names may hold any character); "" when it is
// not set.
std::string EnvironmentValue(const char* name);

// The machine's host name; "" when it cannot be read.
std::string HostName();

// The operating system as the log header names it: "%s %d.%d (Build %d)"
// with the system's name, major and minor version and build number, "%s
// %d.%d" when there is no build number, the bare name when there is no
// version either.
std::string OsDescription();

// The system's message for an error code (errno on Linux, GetLastError() on
// Windows), without a trailing line break.
std::string SystemErrorText(unsigned long code);

}  // namespace platform
