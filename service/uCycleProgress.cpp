// Saving a cycle's progress: the moved bookmarks and the last upload time,
// merged into the configuration file as it is now.
#include "service/uCycleProgress.h"

#include <exception>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "config/uStoredTimes.h"
#include "core/Errors.h"
#include "core/Quote.h"
#include "logging/uBxLogging.h"

namespace {

constexpr const char* LastUploadKey = "lastsuccessfulupload";
constexpr const char* NeverCleanKey = "orlune_never_clean";
constexpr const char* LastSweepKey = "orlune_last_sweep";

struct TProgressSetting {
    const char* Key;
    core::TDateTime* Value;
};

const TProgressSetting ProgressSettings[] = {
    {"orlune_last_sync_customers", &OrluneLastSyncCustomers},
    {"orlune_last_sync_locations", &OrluneLastSyncLocations},
    {"orlune_last_sync_users", &OrluneLastSyncUsers},
    {"orlune_last_sync_products", &OrluneLastSyncProducts},
    {"orlune_last_sync_orders", &OrluneLastSyncOrders},
    {"orlune_last_sync_refunds", &OrluneLastSyncRefunds},
    {LastUploadKey, &LastSuccessfulUpload},
    {"orlune_last_clean_customers", &OrluneLastCleanCustomers},
    {"orlune_last_clean_locations", &OrluneLastCleanLocations},
    {"orlune_last_clean_users", &OrluneLastCleanUsers},
    {"orlune_last_clean_products", &OrluneLastCleanProducts},
    {"orlune_last_clean_orders", &OrluneLastCleanOrders},
    {"orlune_last_clean_refunds", &OrluneLastCleanRefunds},
    {LastSweepKey, &OrluneLastSweep},
};

// A last upload or last clean pass time that moved less than this from its
// stored value waits for the next write.
constexpr int64_t TimeMoveWorthWritingMs = 3600000;

// A resource is stuck once its last clean pass is more than this old.
constexpr int64_t StuckResourceMs = 2LL * 86400000LL;

// The pass of a resource ran to its end without a failure. The pass that
// was under way when the cycle raised did not, whatever its flags say.
bool PassWasClean(const TOrluneCycleReport& AReport, const TOrluneResource& AResource) {
    const std::string key = AResource.BookmarkKey();
    for (size_t i = 0; i < AReport.Passes.size(); ++i) {
        const TOrlunePassReport& pass = AReport.Passes[i];
        if (pass.BookmarkKey != key) continue;
        const bool raisedHere = AReport.Raised && i + 1 == AReport.Passes.size();
        return pass.Ran && !pass.Skipped && !pass.Failed() && !pass.Cancelled && !raisedHere;
    }
    return false;
}

core::TDateTime* SettingFor(const std::string& AKey) {
    for (const auto& s : ProgressSettings) {
        if (AKey == s.Key) return s.Value;
    }
    return nullptr;
}

}  // namespace

const std::vector<std::string>& TCycleProgress::Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& s : ProgressSettings) k.emplace_back(s.Key);
        return k;
    }();
    return keys;
}

bool TCycleProgress::Save(const TOrluneCycleReport& AReport) {
    if (!AReport.DryRun) {
        for (const std::string& key : AReport.MovedBookmarks()) {
            if (const core::TDateTime* value = SettingFor(key)) {
                FPending[key] = *value;
                FDue.insert(key);
            }
        }
        if (AReport.Started) NoteClockFixes();
        if (AReport.LastDelivery != 0) FPending[LastUploadKey] = LastSuccessfulUpload;
        if (AReport.Started) NoteCleanPasses(AReport, core::Now());
        if (AReport.Swept) {
            // Written at once: a restart must not sweep a second time today.
            FPending[LastSweepKey] = OrluneLastSweep;
            FDue.insert(LastSweepKey);
        }
    }
    return SavePending();
}

bool TCycleProgress::SaveProgress(const TOrluneCycleReport& AReport) {
    if (AReport.DryRun) return true;
    for (const std::string& key : AReport.MovedBookmarks()) {
        if (const core::TDateTime* value = SettingFor(key)) {
            FPending[key] = *value;
            FDue.insert(key);
        }
    }
    if (AReport.LastDelivery != 0) FPending[LastUploadKey] = LastSuccessfulUpload;
    return SavePending();
}

void TCycleProgress::NoteClockFixes() {
    for (const TStoredTimeFinding& finding : StoredTimeFindings()) {
        if (finding.Bookmark || finding.Kind != TStoredTimeFinding::TKind::Ahead) continue;
        if (const core::TDateTime* value = SettingFor(finding.Key)) {
            FPending[finding.Key] = *value;
            FDue.insert(finding.Key);
        }
    }
}

bool TCycleProgress::WriteDue() const {
    if (!FDue.empty()) return true;
    for (const auto& [key, value] : FPending) {
        const core::TDateTime stored = StoredDateValue(key);
        if (value == 0 || stored == 0) {
            if (value != stored) return true;
            continue;
        }
        const int64_t moved = core::DateTimeToUnixMs(value) - core::DateTimeToUnixMs(stored);
        if (moved > TimeMoveWorthWritingMs || moved < -TimeMoveWorthWritingMs) return true;
    }
    return false;
}

void TCycleProgress::NoteCleanPasses(const TOrluneCycleReport& AReport, core::TDateTime ANow) {
    std::set<std::string> neverClean = OrluneNeverClean;
    for (const TOrluneResource& resource : OrluneResources()) {
        core::TDateTime& lastClean = *resource.LastClean;
        core::TDateTime value = lastClean;
        if (!resource.SwitchedOn()) {
            // Not watched while off; switched on again, it starts afresh
            // instead of being reported stuck at its first run.
            value = 0;
            neverClean.erase(resource.Name);
        } else if (PassWasClean(AReport, resource)) {
            value = ANow;
            neverClean.erase(resource.Name);
        } else if (lastClean == 0) {
            // Never clean since it is watched: the watch starts now, so that
            // a resource that fails from its very first run is reported too.
            value = ANow;
            neverClean.insert(resource.Name);
        }
        if (value == lastClean) continue;
        lastClean = value;
        FPending[resource.LastCleanKey()] = value;
    }
    if (neverClean != OrluneNeverClean) {
        // Rare (a resource's first clean pass): written at once, so that a
        // reload never shows a clean resource as never clean.
        OrluneNeverClean = neverClean;
        FNeverClean = neverClean;
        FPending[NeverCleanKey] = 0;
        FDue.insert(NeverCleanKey);
    }
}

std::vector<TStuckResource> StuckResources(core::TDateTime ANow) {
    std::vector<TStuckResource> stuck;
    for (const TOrluneResource& resource : OrluneResources()) {
        const core::TDateTime lastClean = *resource.LastClean;
        if (lastClean <= 0 || !resource.SwitchedOn()) continue;
        if (core::DateTimeToUnixMs(ANow) - core::DateTimeToUnixMs(lastClean) > StuckResourceMs)
            stuck.push_back({resource.Name, lastClean});
    }
    return stuck;
}

std::string StuckResourceMessage(const TStuckResource& AStuck) {
    return "No clean pass of " + AStuck.Resource + " since " +
           core::FormatDashDateTime(AStuck.LastClean);
}

bool TCycleProgress::SavePending() {
    if (FPending.empty() || !WriteDue()) return true;
    return Write();
}

bool TCycleProgress::Write() {
    // The settings hold the values waiting (a run moved them there, or the
    // idle check put them back); a load in between that did not put them
    // back is undone here. BookmarkConfigValues gives their stored forms.
    Reapply();
    std::vector<std::pair<std::string, std::string>> values;
    std::string shown;
    for (const auto& [key, text] : BookmarkConfigValues()) {
        if (FPending.count(key) == 0) continue;
        values.emplace_back(key, text);
        shown += (shown.empty() ? "" : ", ") + key + "=" + text;
    }
    try {
        SaveConfigValues(values);
    } catch (const std::exception& e) {
        Log(0,
            "Bookmarks could not be saved (" + core::ExceptionClassName(e) + ": " +
                core::EscapeControls(e.what()) +
                "); keeping them in memory, the save is retried after the next run",
            LT_ERROR, CycleProgressArea);
        return false;
    }
    for (const auto& [key, value] : FPending) NoteStoredDateValue(key, value);
    FPending.clear();
    FNeverClean.reset();
    FDue.clear();
    Log(1, "Bookmarks saved: " + shown, LT_INFO, CycleProgressArea);
    return true;
}

void TCycleProgress::Reapply() const {
    for (const auto& [key, value] : FPending) {
        if (core::TDateTime* setting = SettingFor(key)) *setting = value;
    }
    if (FNeverClean) OrluneNeverClean = *FNeverClean;
}
