// Counters and gauges of the running connector for monitoring: the records
// delivered, set aside and the batches dropped per resource, how the timed
// runs ended,
// the bookmarks and the time of the last delivered batch. The sync cycle and
// the timed run report into it on the logic thread; the status endpoint
// renders it in the Prometheus text format on its own threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/DateTime.h"

class TOrluneBatchAccumulator;

class TOrluneMetrics {
  public:
    static constexpr size_t ResourceCount = 8;
    // The resources as the metrics name them, in this order: customers,
    // locations, users, products, variants, orders, orderitems, refunds.
    static const std::array<const char*, ResourceCount>& Resources();
    // The resources that keep a bookmark of their own (variants go with
    // products, order items with orders).
    static const std::array<const char*, 6>& BookmarkResources();
    // The position of a resource in Resources(), if it is one.
    static std::optional<size_t> ResourceIndex(std::string_view AResource);

    // Records per resource, in the order of Resources().
    using TCounts = std::array<int64_t, ResourceCount>;
    // The records of each list of a batch.
    static TCounts CountsOf(const TOrluneBatchAccumulator& AAcc);

    // A batch delivered to the cloud at ADelivered (local time): its records
    // count as sent and the time becomes the last success.
    void BatchDelivered(const TCounts& ARecords, core::TDateTime ADelivered);
    // A batch dropped after its last attempt: one failed batch for every
    // resource it held records of.
    void BatchFailed(const TCounts& ARecords);
    // ACount records of AResource (a name of Resources()) set aside: refused
    // by the cloud on their own, or read from rows that cannot be converted.
    // Other names are ignored.
    void RecordsSetAside(std::string_view AResource, int64_t ACount = 1);
    // A timed run ended, without a failure or with one, after ASeconds.
    void RunFinished(bool AOk, double ASeconds);
    // The last delivered batch as the configuration holds it (local time;
    // 0 when never).
    void SetLastSuccess(core::TDateTime ALocal);
    // A resource's bookmark as stored (its text carries Z: read as UTC; 0
    // when not set). Names other than BookmarkResources() are ignored.
    void SetBookmark(std::string_view AResource, core::TDateTime ABookmark);

    // Everything in the Prometheus text exposition format (version 0.0.4),
    // each metric with its HELP and TYPE lines.
    std::string Render() const;

  private:
    mutable std::mutex FLock;
    TCounts FRowsSent{};
    TCounts FBatchesFailed{};
    TCounts FSetAside{};
    std::array<int64_t, 6> FBookmarkMs{};  // Unix milliseconds, 0 when not set
    int64_t FRunsOk = 0;
    int64_t FRunsFailed = 0;
    int64_t FLastSuccessMs = 0;  // Unix milliseconds, 0 when never
    double FLastRunSeconds = 0;
};
