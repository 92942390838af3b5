// The state one pass of the sync coordinator keeps while it runs, and the
// texts its log lines share. Used only inside sync/: by the coordinator, the
// passes and the batch delivery.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "sync/uDeliveryWindow.h"
#include "sync/uOrluneSync.h"
#include "sync/uUnreadableRowGuard.h"

// "True" or "False", as the start lines show a switch.
inline const char* BoolText(bool AValue) {
    return AValue ? "True" : "False";
}

// The class name and message of AError.
inline std::string ErrorText(const std::exception& AError) {
    return core::ExceptionClassName(AError) + ": " + AError.what();
}

// The resource, as the metrics name it, of the rows of a walk or batch label
// ("styles" are products, "refunds_p1" and "refunds_p2" refunds).
inline std::string ResourceOfLabel(std::string_view ALabel) {
    if (ALabel == "styles") return "products";
    if (ALabel.starts_with("refunds")) return "refunds";
    return std::string(ALabel);
}

// The since and bookmark values of the begin and end lines: the regional
// short date and long time, the time left out at midnight.
inline std::string RegionalText(core::TDateTime AValue) {
    return core::FormatRegional(AValue);
}

// The state one pass keeps for its duration; writes the pass's line of the
// cycle report when the pass ends, on every path.
struct TOrluneSyncCoordinator::TPassState {
    TPassState(TOrluneSyncCoordinator& AOwner, std::string AName, std::string AKey,
               core::TDateTime& ABookmark);
    ~TPassState();
    TPassState(const TPassState&) = delete;
    TPassState& operator=(const TPassState&) = delete;

    TOrlunePassReport& Report() { return Owner.FReport.Passes[Index]; }
    bool Failed() const { return BatchFailures || QueryFailed || RowFailures; }
    // The bookmark this pass may take at most: the database clock read
    // before its first query, minus one second.
    core::TDateTime Ceiling() const { return Clock - 1.0 / core::SecsPerDay; }

    TOrluneSyncCoordinator& Owner;
    std::string Name;
    std::string Area;
    core::TDateTime& Bookmark;
    int32_t FlushesAtStart;
    size_t Index = 0;
    int64_t RowsTotal = 0;
    bool BatchFailures = false;
    bool QueryFailed = false;
    bool RowFailures = false;
    bool Cancelled = false;
    bool Capped = false;
    core::TDateTime Clock = 0;
    int64_t FutureRows = 0;
    TUnreadableRowGuard Unreadable;  // the rows that could not be converted
    int64_t SetAside = 0;            // records set aside
    // Set by the pass's start (StartPass):
    core::TDateTime Stored = 0;   // the bookmark in force when the pass started
    core::TDateTime Since = 0;    // the modified_date its queries read from
    int32_t BatchSize = 0;        // records per batch
    rpro::TSbsDefaults Defaults;  // the subsidiary defaults, for the passes that read them
    // The bookmark may not pass this while a pass of two queries reads its
    // second one: what the first covered (see StreamLimitAfter); while it
    // reads the first, the stored bookmark (the second is not read yet).
    core::TDateTime StreamLimit = NoStreamLimit;
    static constexpr core::TDateTime NoStreamLimit = 1e9;
    // The daily sweep moved Since back to SweepFrom.
    core::TDateTime SweepFrom = 0;
    int64_t ReRead = 0;  // rows read at or below the stored bookmark (look-back, sweep)
    // The pass's batches on their way (orlune_max_in_flight at once in live
    // runs, one at a time in dry runs); drained before the pass ends.
    TDeliveryWindow Window;
    // Emptied batches back from the window, lists kept at their size, for
    // the next batches of the pass. Taken and given back on the pass thread
    // only, so that a batch's records are also freed where they were made.
    std::vector<std::shared_ptr<TOrluneBatchAccumulator>> SpareBatches;
};
