// The folders the connector runs from and logs to, kept by the logger and
// read by every subsystem that places files next to the program (the
// configuration, the dry-run output, the database file).
#pragma once

#include <string>

// ExeDir: the program folder with a trailing separator (set at start from
// the executable's location; start-up may replace it). LogDir: the folder of
// the log files, "logs\" until StartLogging turns it into ExeDir + "logs/".
// TraceLogDir: where StartLogging notes the log folder it chose (empty: no
// note).
std::string GetExeDir();
void SetExeDir(const std::string& dir);
std::string GetLogDir();
void SetLogDir(const std::string& dir);
std::string GetTraceLogDir();
void SetTraceLogDir(const std::string& dir);

// Creates the log folder dir and every missing folder above it, each new one
// the owner's and readable by the owner's group, closed to others (0750; on
// Windows its owner, SYSTEM and the administrators). Folders that exist
// keep their permissions. Returns whether the folder is there in the end.
bool CreateLogFolder(const std::string& dir);
