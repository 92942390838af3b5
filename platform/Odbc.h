// The ODBC headers of the platform: unixODBC's on Linux, the system's
// (odbc32) on Windows, where they need the Windows types first.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
