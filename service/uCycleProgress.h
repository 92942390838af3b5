// What a live sync cycle advanced (the resources' bookmarks, the time of
// the last delivered batch and of each resource's last clean pass) written
// back into the configuration file, so that the next run, and the next
// start of the program, go on from there; and the resources whose last
// clean pass is too old. The timed run and "-runonce" save after each cycle;
// the idle check puts values that could not be saved yet back after it
// reloads the configuration.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "sync/uOrluneSync.h"

// Area of the lines the saver logs.
inline constexpr const char* CycleProgressArea = "Connector.SaveCycleProgress";

class TCycleProgress {
  public:
    // Takes note of what the cycle moved (nothing for a dry run) and writes
    // every value still waiting into the configuration file: only those keys
    // are replaced, in the file as it is now, so that keys changed meanwhile
    // by an operator are kept. The file is written only when a bookmark
    // moved, a stored time found ahead of the clock is to be replaced, or
    // the last upload or a last clean pass time moved by more than an hour
    // from its stored value; otherwise those times wait in memory for the
    // next write (a live run every few minutes would rewrite the file each
    // time for them alone). True unless a write failed. A failed save is
    // logged as an ERROR; the values stay in memory and wait for the next
    // call.
    bool Save(const TOrluneCycleReport& AReport);
    // While a cycle runs: takes note of the bookmarks it moved so far and
    // of the last upload, and writes them (and whatever else waits) at once.
    // The last clean pass times wait for Save, at the cycle's end. True
    // unless the write failed.
    bool SaveProgress(const TOrluneCycleReport& AReport);
    // Writes what is still waiting when a write is due (see Save); true
    // unless that write failed.
    bool SavePending();
    // After a configuration load: puts the values still waiting back into
    // the settings, so that the load does not take a run's progress back.
    void Reapply() const;
    // The keys still waiting, with the values they wait to be saved with.
    const std::map<std::string, core::TDateTime>& Pending() const { return FPending; }
    // Whether the values waiting are to be written now (see Save).
    bool WriteDue() const;

    // The keys this saver knows: the six bookmarks, "lastsuccessfulupload",
    // the six last clean pass times and the time of the last daily sweep.
    static const std::vector<std::string>& Keys();

    // The last clean pass times after a live cycle that started, at ANow: a
    // clean pass sets its resource's time; a resource switched on without a
    // time gets ANow (it is watched from now on, and never clean until its
    // first clean pass); a resource switched off loses its time. Changed
    // times wait to be saved with the bookmarks.
    // Save calls it.
    void NoteCleanPasses(const TOrluneCycleReport& AReport, core::TDateTime ANow);

    // A live cycle that started: the stored times the last load found ahead
    // of the clock wait to be replaced by the times taken in their place.
    // Save calls it.
    void NoteClockFixes();

  private:
    // Writes every value waiting; true when it was written.
    bool Write();
    std::map<std::string, core::TDateTime> FPending;
    // The keys waiting whose change alone makes a write due.
    std::set<std::string> FDue;
    // The never-clean resources waiting to be written.
    std::optional<std::set<std::string>> FNeverClean;
};

// A resource switched on whose last clean pass is more than two days old.
struct TStuckResource {
    std::string Resource;       // "orders", ...
    core::TDateTime LastClean;  // local time
};
// The resources stuck at ANow (local time), in pass order.
std::vector<TStuckResource> StuckResources(core::TDateTime ANow);
// "No clean pass of orders since 12-01-2026 10:00:00": the support alert's
// message (area "CheckLastSuccessfulRun") and the log's warning.
std::string StuckResourceMessage(const TStuckResource& AStuck);
