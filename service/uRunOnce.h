// The one-shot commands of OrluneRPro9Service: "-runonce" (one sync cycle in
// the foreground, its progress saved, a summary on standard output) and
// "-check" (whether the configuration, the database and the API key are
// usable, in plain words). Called by the program's switch table.
#pragma once

#include <ostream>
#include <string>

#include "sync/uOrluneSync.h"

// Exit codes of "-runonce" and "-check".
inline constexpr int RunOnceOk = 0;        // the cycle ran without a failure / every check passed
inline constexpr int RunOnceFailed = 1;    // a batch or pass failed, the cycle raised or was
                                           // stopped, its progress could not be saved; for
                                           // "-check": the API key or endpoint is not usable
inline constexpr int RunOnceUnusable = 2;  // the configuration or the database is not usable
inline constexpr int RunOnceSetAside = 3;  // everything else was delivered, but records were
                                           // set aside (see rejected/)

// Loads the configuration, checks the database, runs one sync cycle (a stop
// request ends it early), saves the bookmarks it moved and prints the
// summary to AOut (problems to AErr). No settle pause, no Oracle delay. A
// live run does not start when the program folder cannot be written.
int RunOnce(std::ostream& AOut, std::ostream& AErr);

// Checks the configuration, the database probes and the API key, printing
// one line per check with what is wrong and how to fix it.
int RunCheck(std::ostream& AOut);

// The per-resource summary of a cycle as "-runonce" prints it.
std::string CycleSummary(const TOrluneCycleReport& AReport);
// The time of each resource's last clean pass as "-runonce" prints it after
// the summary, with the resources stuck at ANow marked.
std::string LastCleanSummary(core::TDateTime ANow);
