// Whether the logger's folder could take the log file, for the start-up of
// the service, which tells support when it could not (nothing else would:
// the log is what cannot be written). Kept by the logger (uBxLogging).
#pragma once

#include <string>

// Why the log folder could not take the log file at the last start of
// logging (for instance: Cannot open log file "/opt/orlune/logs/
// OrluneRPro9Service_20240305.log": Not a directory); empty when it could,
// or when logging has not started. The first start that finds a folder
// unusable also says so on standard error, once per folder:
// "<module>: the log folder <folder> cannot be used, nothing is logged:
// <reason>".
std::string LogFolderProblem();
