// What one sync cycle did: per pass its rows, bookmark and failures, per
// batch label the batches delivered and dropped. The coordinator fills it as
// the passes run; the timed run and "-runonce" read it after RunCycle.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"

// Batches of one label ("customers", "orderitems", "refunds_p2", ...).
struct TOrluneBatchStats {
    int32_t Delivered = 0;  // batches sent (or written) successfully
    int32_t Failed = 0;     // batches dropped after their last attempt failed
    int64_t RecordsDelivered = 0;
    int64_t RecordsFailed = 0;
};

struct TOrlunePassReport {
    std::string Name;            // "SyncCustomers", ...
    bool Ran = false;            // the pass was reached and its switch was on
    bool Skipped = false;        // its switch was off
    int64_t RowsSeen = 0;        // rows of its main queries read
    bool Cancelled = false;      // it stopped for cancellation
    bool Capped = false;         // the row cap stopped one of its queries
    bool BatchFailures = false;  // a batch of the pass was dropped
    bool QueryFailed = false;    // one of its queries (or the clock, or the defaults) failed
    bool RowFailures = false;    // more unreadable rows than a pass may set aside
    int64_t SetAside = 0;        // records set aside: refused by the cloud, or unreadable rows
    int64_t FutureRows = 0;      // rows read whose modified_date lies after the database clock
    std::string BookmarkKey;     // "orlune_last_sync_customers", ...
    core::TDateTime BookmarkBefore = 0;
    core::TDateTime BookmarkAfter = 0;
    bool BookmarkMoved() const { return BookmarkAfter != BookmarkBefore; }
    bool Failed() const { return BatchFailures || QueryFailed || RowFailures; }
};

struct TOrluneCycleReport {
    bool DryRun = false;
    bool Started = false;    // RunCycle was called
    bool Aborted = false;    // no client and dry run off: nothing ran
    bool Cancelled = false;  // the cancel query stopped the cycle
    bool Raised = false;     // an exception left the cycle
    // A batch got no answer from the endpoint in both attempts: nothing more
    // was sent and the passes after it were skipped.
    bool NoAnswer = false;
    // The cloud refused the API key (401 or 403) in both attempts of a batch:
    // nothing more was sent and the passes after it were skipped.
    bool KeyRefused = false;
    // The cloud answered both attempts of several batches in a row with a
    // failure (a 5xx, or a 429 after its waits): nothing more was sent and
    // the passes after it were skipped.
    bool CloudFailing = false;
    // The daily sweep ran through every pass; OrluneLastSweep holds its time.
    bool Swept = false;
    std::string Error;  // its class name and message
    std::vector<TOrlunePassReport> Passes;
    std::map<std::string, TOrluneBatchStats> Batches;  // by label
    // Records set aside, by resource as the metrics name them.
    std::map<std::string, int64_t> SetAside;
    core::TDateTime LastDelivery = 0;  // local time of the last live batch delivered

    int64_t RowsSeen() const;
    int32_t BatchesDelivered() const;
    int32_t BatchesFailed() const;
    int64_t RecordsSetAside() const;
    // A dropped batch, a query that failed, an aborted or raised cycle.
    bool Failed() const;
    // The keys of the bookmarks the cycle moved.
    std::vector<std::string> MovedBookmarks() const;
    const TOrlunePassReport* Pass(std::string_view AName) const;
};
