// Saving a cycle's progress: the moved bookmarks and the last upload time,
// merged into the configuration file as it is now.
#include "service/uCycleProgress.h"

#include <exception>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Errors.h"
#include "logging/uBxLogging.h"

namespace {

constexpr const char* LastUploadKey = "lastsuccessfulupload";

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
};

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
            if (const core::TDateTime* value = SettingFor(key)) FPending[key] = *value;
        }
        if (AReport.LastDelivery != 0) FPending[LastUploadKey] = LastSuccessfulUpload;
    }
    return SavePending();
}

bool TCycleProgress::SavePending() {
    if (FPending.empty()) return true;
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
            "Bookmarks could not be saved (" + core::ExceptionClassName(e) + ": " + e.what() +
                "); keeping them in memory, the save is retried after the next run",
            LT_ERROR, CycleProgressArea);
        return false;
    }
    FPending.clear();
    Log(1, "Bookmarks saved: " + shown, LT_INFO, CycleProgressArea);
    return true;
}

void TCycleProgress::Reapply() const {
    for (const auto& [key, value] : FPending) {
        if (core::TDateTime* setting = SettingFor(key)) *setting = value;
    }
}
