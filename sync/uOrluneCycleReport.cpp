/*
 * Cycle totals are summed afresh from Passes, Batches and SetAside on each call, with nothing
 * cached, so they reflect whatever the coordinator has filled in so far.
 */
#include "sync/uOrluneCycleReport.h"

#include <algorithm>

int64_t TOrluneCycleReport::RowsSeen() const {
    int64_t rows = 0;
    for (const auto& pass : Passes) rows += pass.RowsSeen;
    return rows;
}

int32_t TOrluneCycleReport::BatchesDelivered() const {
    int32_t count = 0;
    for (const auto& [label, stats] : Batches) count += stats.Delivered;
    return count;
}

int64_t TOrluneCycleReport::RecordsSetAside() const {
    int64_t n = 0;
    for (const auto& [resource, count] : SetAside) n += count;
    return n;
}

int32_t TOrluneCycleReport::BatchesFailed() const {
    int32_t count = 0;
    for (const auto& [label, stats] : Batches) count += stats.Failed;
    return count;
}

// A cycle fails on any of these four stop flags, on any dropped batch, or on a pass with batch,
// query or row failures; KeyRefused, Cancelled and set-aside records do not make it fail by
// themselves.
bool TOrluneCycleReport::Failed() const {
    if (Aborted || Raised || NoAnswer || CloudFailing || BatchesFailed() > 0) return true;
    return std::any_of(Passes.begin(), Passes.end(),
                       [](const TOrlunePassReport& APass) { return APass.Failed(); });
}

std::vector<std::string> TOrluneCycleReport::MovedBookmarks() const {
    std::vector<std::string> keys;
    for (const auto& pass : Passes) {
        if (pass.BookmarkMoved()) keys.push_back(pass.BookmarkKey);
    }
    return keys;
}

const TOrlunePassReport* TOrluneCycleReport::Pass(std::string_view AName) const {
    for (const auto& pass : Passes) {
        if (pass.Name == AName) return &pass;
    }
    return nullptr;
}
