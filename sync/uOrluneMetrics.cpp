/*
 * Keeps process-wide delivery counters per resource behind one mutex and renders them in the
 * Prometheus text format. The coordinator reports each batch through BatchDelivered or BatchFailed
 * with counts built by CountsOf, indexed in the order of Resources(), and set-aside records by
 * resource name. Render copies the state under the lock and formats outside it, so the lock is
 * never held while text is built. Times come in as TDateTime and are kept as Unix milliseconds,
 * where 0 means unset.
 */
#include "sync/uOrluneMetrics.h"

#include <cinttypes>
#include <cstdio>

#include "sync/uOrluneBatchAccumulator.h"

namespace {

// "1765578000.123": Unix milliseconds as seconds with three decimals.
std::string MsAsSeconds(int64_t AMs) {
    // Negating AMs + 1 before adding 1 keeps the most negative int64 from overflowing; -1500 gives
    // a magnitude of 1500.
    const uint64_t magnitude =
        AMs < 0 ? static_cast<uint64_t>(-(AMs + 1)) + 1 : static_cast<uint64_t>(AMs);
    char buf[32];
    // The sign is printed apart from the magnitude, so -1500 becomes "-1.500" and 5 becomes
    // "0.005".
    std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%03" PRIu64, AMs < 0 ? "-" : "", magnitude / 1000,
                  magnitude % 1000);
    return buf;
}

int64_t UtcToUnixMs(core::TDateTime AUtc) {
    // A zero TDateTime stays 0 instead of being converted, so an unset bookmark renders as 0. The
    // input is already UTC, unlike the local times BatchDelivered and SetLastSuccess convert.
    return AUtc == 0 ? 0 : core::DateTimeToUnixMs(AUtc);
}

void Header(std::string& AOut, const char* AName, const char* AType, const char* AHelp) {
    AOut += std::string("# HELP ") + AName + " " + AHelp + "\n";
    AOut += std::string("# TYPE ") + AName + " " + AType + "\n";
}

void Sample(std::string& AOut, const char* AName, const char* ALabel, const char* AValue,
            const std::string& ANumber) {
    AOut += AName;
    // The label value is inserted without escaping; every call here passes a fixed name.
    if (ALabel != nullptr) AOut += std::string("{") + ALabel + "=\"" + AValue + "\"}";
    AOut += " " + ANumber + "\n";
}

}  // namespace

// The order fixes the index of every TCounts array: CountsOf fills in this order and Render labels
// samples by it.
const std::array<const char*, TOrluneMetrics::ResourceCount>& TOrluneMetrics::Resources() {
    static constexpr std::array<const char*, ResourceCount> names = {
        "customers", "locations", "users",      "products",
        "variants",  "orders",    "orderitems", "refunds"};
    return names;
}

// Variants and orderitems have no entry here, so SetBookmark ignores them.
const std::array<const char*, 6>& TOrluneMetrics::BookmarkResources() {
    static constexpr std::array<const char*, 6> names = {"customers", "locations", "users",
                                                         "products",  "orders",    "refunds"};
    return names;
}

// Exact, case-sensitive linear search; unknown names give nullopt.
std::optional<size_t> TOrluneMetrics::ResourceIndex(std::string_view AResource) {
    const auto& names = Resources();
    for (size_t i = 0; i < names.size(); ++i) {
        if (AResource == names[i]) return i;
    }
    return std::nullopt;
}

TOrluneMetrics::TCounts TOrluneMetrics::CountsOf(const TOrluneBatchAccumulator& AAcc) {
    // Follows the order of Resources(), not the order in which lists are sent; Purchases fills the
    // "orders" slot.
    return {static_cast<int64_t>(AAcc.Customers().size()),
            static_cast<int64_t>(AAcc.Locations().size()),
            static_cast<int64_t>(AAcc.Users().size()),
            static_cast<int64_t>(AAcc.Products().size()),
            static_cast<int64_t>(AAcc.Variants().size()),
            static_cast<int64_t>(AAcc.Purchases().size()),
            static_cast<int64_t>(AAcc.OrderItems().size()),
            static_cast<int64_t>(AAcc.Refunds().size())};
}

void TOrluneMetrics::BatchDelivered(const TCounts& ARecords, core::TDateTime ADelivered) {
    // A zero delivery time leaves the last success time unchanged.
    const int64_t at = ADelivered == 0 ? 0 : core::DateTimeToUnixMs(core::LocalToUtc(ADelivered));
    std::lock_guard<std::mutex> lock(FLock);
    for (size_t i = 0; i < ResourceCount; ++i) FRowsSent[i] += ARecords[i];
    if (at != 0) FLastSuccessMs = at;
}

void TOrluneMetrics::BatchFailed(const TCounts& ARecords) {
    std::lock_guard<std::mutex> lock(FLock);
    for (size_t i = 0; i < ResourceCount; ++i) {
        // One failed batch per resource that had any record in it: a batch of 3 customers and 5
        // orders adds 1 to each of those two.
        if (ARecords[i] > 0) ++FBatchesFailed[i];
    }
}

void TOrluneMetrics::RecordsSetAside(std::string_view AResource, int64_t ACount) {
    const std::optional<size_t> index = ResourceIndex(AResource);
    // Unknown resources and counts of zero or less are ignored.
    if (!index || ACount <= 0) return;
    std::lock_guard<std::mutex> lock(FLock);
    FSetAside[*index] += ACount;
}

void TOrluneMetrics::RunFinished(bool AOk, double ASeconds) {
    std::lock_guard<std::mutex> lock(FLock);
    // The conditional picks which counter is incremented; a negative duration is stored as 0.
    ++(AOk ? FRunsOk : FRunsFailed);
    FLastRunSeconds = ASeconds < 0 ? 0 : ASeconds;
}

void TOrluneMetrics::SetLastSuccess(core::TDateTime ALocal) {
    // Unlike BatchDelivered, a zero time here resets the last success to 0.
    const int64_t at = ALocal == 0 ? 0 : core::DateTimeToUnixMs(core::LocalToUtc(ALocal));
    std::lock_guard<std::mutex> lock(FLock);
    FLastSuccessMs = at;
}

void TOrluneMetrics::SetBookmark(std::string_view AResource, core::TDateTime ABookmark) {
    const auto& names = BookmarkResources();
    for (size_t i = 0; i < names.size(); ++i) {
        if (AResource != names[i]) continue;
        const int64_t at = UtcToUnixMs(ABookmark);
        std::lock_guard<std::mutex> lock(FLock);
        FBookmarkMs[i] = at;
        return;
    }
}

std::string TOrluneMetrics::Render() const {
    // Everything is copied under the lock, then unlocked, so a slow render does not block the
    // recording calls.
    std::unique_lock<std::mutex> lock(FLock);
    const TCounts rowsSent = FRowsSent;
    const TCounts batchesFailed = FBatchesFailed;
    const TCounts setAside = FSetAside;
    const auto bookmarks = FBookmarkMs;
    const int64_t runsOk = FRunsOk;
    const int64_t runsFailed = FRunsFailed;
    const int64_t lastSuccess = FLastSuccessMs;
    const double lastRun = FLastRunSeconds;
    lock.unlock();

    std::string out;
    out.reserve(2048);
    // Always 1: answering at all is what this gauge reports.
    Header(out, "orlune_up", "gauge", "1 while the connector answers.");
    Sample(out, "orlune_up", nullptr, nullptr, "1");

    Header(out, "orlune_rows_sent_total", "counter",
           "Records in batches delivered to the cloud since the connector started.");
    for (size_t i = 0; i < ResourceCount; ++i)
        Sample(out, "orlune_rows_sent_total", "resource", Resources()[i],
               std::to_string(rowsSent[i]));

    Header(out, "orlune_batches_failed_total", "counter",
           "Batches dropped after their last attempt failed since the connector started.");
    for (size_t i = 0; i < ResourceCount; ++i)
        Sample(out, "orlune_batches_failed_total", "resource", Resources()[i],
               std::to_string(batchesFailed[i]));

    Header(out, "orlune_records_set_aside_total", "counter",
           "Records set aside in rejected/ since the connector started: refused by the cloud on "
           "their own, or read from rows that cannot be converted.");
    for (size_t i = 0; i < ResourceCount; ++i)
        Sample(out, "orlune_records_set_aside_total", "resource", Resources()[i],
               std::to_string(setAside[i]));

    Header(out, "orlune_runs_total", "counter",
           "Timed runs since the connector started, by result (a run skipped because the "
           "database could not be used counts as failed).");
    Sample(out, "orlune_runs_total", "result", "ok", std::to_string(runsOk));
    Sample(out, "orlune_runs_total", "result", "failed", std::to_string(runsFailed));

    Header(out, "orlune_last_success_timestamp_seconds", "gauge",
           "Unix time of the last batch delivered to the cloud (0 when never).");
    Sample(out, "orlune_last_success_timestamp_seconds", nullptr, nullptr,
           MsAsSeconds(lastSuccess));

    Header(out, "orlune_bookmark_timestamp_seconds", "gauge",
           "Bookmark of each resource as Unix time: rows modified up to it have been "
           "delivered (0 when not set).");
    // Each stored bookmark is paired with the name at the same index of BookmarkResources().
    for (size_t i = 0; i < bookmarks.size(); ++i)
        Sample(out, "orlune_bookmark_timestamp_seconds", "resource", BookmarkResources()[i],
               MsAsSeconds(bookmarks[i]));

    Header(out, "orlune_last_run_duration_seconds", "gauge",
           "Duration of the last timed run in seconds.");
    char duration[32];
    // Three decimals, so 12.34567 seconds renders as "12.346".
    std::snprintf(duration, sizeof duration, "%.3f", lastRun);
    Sample(out, "orlune_last_run_duration_seconds", nullptr, nullptr, duration);
    return out;
}
