// The sync settings: the cloud service's API key and endpoint, batch size,
// per-resource switches and bookmarks, backfill floor, dry run and row cap.
// Filled from the configuration's key list by LoadConfig and copied back by
// SaveConfig; read (and, for the bookmarks, advanced) by the sync engine.
// Plain variables, used from the logic thread only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/uConfigFile.h"
#include "core/DateTime.h"

// The production GraphQL endpoint; an empty "orlune_endpoint" loads as this.
inline constexpr const char* OrluneDefaultEndpoint = "https://api.orlune.com/graphql";

// How the data reaches the cloud service. Stored only; the sync cycle
// behaves the same in either mode.
enum class TOrluneMode { omGraphQL, omCsv };
using enum TOrluneMode;

extern std::string OrluneApiKey;    // "orlune_api_key", default empty
extern std::string OrluneEndpoint;  // "orlune_endpoint", default OrluneDefaultEndpoint
// "orlune_allow_insecure_http": plain http:// to a host other than this
// machine is accepted (the API key then travels unencrypted), default false.
// A load also sets the process-wide permission the cloud client asks
// (core::PlainHttpToOtherHostsAllowed).
extern bool OrluneAllowInsecureHttp;
extern std::string OrluneIntegrationId;  // "orlune_integration_id", stored only
extern TOrluneMode OrluneMode;           // "orlune_mode": "graphql" | "csv"
extern int OrluneBatchSize;              // "orlune_batch_size", default 50, always > 0

// Resource switches, default true.
extern bool OrluneSyncCustomers;  // "orlune_sync_customers"
extern bool OrluneSyncLocations;  // "orlune_sync_locations"
extern bool OrluneSyncUsers;      // "orlune_sync_users"
extern bool OrluneSyncProducts;   // "orlune_sync_products"
extern bool OrluneSyncVariants;   // "orlune_sync_variants"
extern bool OrluneSyncOrders;     // "orlune_sync_orders" (older files: "orlune_sync_purchases")
extern bool OrluneSyncRefunds;    // "orlune_sync_refunds"

// Backfill floor and bookmarks: Retail Pro local times, 0 = not set. A
// bookmark is the latest modified_date already delivered for its resource.
extern core::TDateTime OrluneBackfillFloor;      // "orlune_backfill_floor"
extern core::TDateTime OrluneLastSyncCustomers;  // "orlune_last_sync_customers"
extern core::TDateTime OrluneLastSyncLocations;  // "orlune_last_sync_locations"
extern core::TDateTime OrluneLastSyncUsers;      // "orlune_last_sync_users"
extern core::TDateTime OrluneLastSyncProducts;   // "orlune_last_sync_products" (styles and items)
extern core::TDateTime OrluneLastSyncOrders;     // "orlune_last_sync_orders"
extern core::TDateTime OrluneLastSyncRefunds;    // "orlune_last_sync_refunds"

// The connector's local time of each resource's last clean pass: a live
// pass that ran to its end without a failed batch or query. A resource that
// has never had one counts from the first live run that watched it; 0 = not
// watched (never run live, or switched off). Stored in UTC, unlike the
// bookmarks: "2024-03-05T17:04:09.250Z" is that moment in UTC.
extern core::TDateTime OrluneLastCleanCustomers;  // "orlune_last_clean_customers"
extern core::TDateTime OrluneLastCleanLocations;  // "orlune_last_clean_locations"
extern core::TDateTime OrluneLastCleanUsers;      // "orlune_last_clean_users"
extern core::TDateTime OrluneLastCleanProducts;   // "orlune_last_clean_products"
extern core::TDateTime OrluneLastCleanOrders;     // "orlune_last_clean_orders"
extern core::TDateTime OrluneLastCleanRefunds;    // "orlune_last_clean_refunds"

// The resources watched without a clean pass yet, by name: their last clean
// pass time is when the watch began, not a clean pass. Stored as
// "orlune_never_clean", the names joined by "," in pass order; absent when
// there are none.
extern std::set<std::string> OrluneNeverClean;
std::string OrluneNeverCleanToText();

extern bool OrluneDryRun;             // "orlune_dry_run", default false
extern std::string OrluneDryRunPath;  // "orlune_dry_run_path", default empty
extern int OrluneMaxRowsPerResource;  // "orlune_max_rows_per_resource", 0 = no cap
// Seconds each pass reads back before its bookmark, so that a row committed
// late with an older modified_date (a long till transaction, a till that
// uploads later) is still read; the upserts are idempotent, so rows read
// again are harmless.
extern int OrluneLookbackSeconds;  // "orlune_lookback_seconds", default 300, never below 0
// Whether "orlune_lookback_seconds" is stored (a stored 0 turns the look-back
// off); the key is written back only then.
extern bool OrluneLookbackStored;
inline constexpr int OrluneDefaultLookbackSeconds = 300;
// Hours of changes the daily sweep reads again: once a day, at the first
// run after 03:00 local time, every pass also re-reads and re-sends the rows
// changed in that window, for rows that became visible later than the
// look-back reaches. 0 turns the sweep off.
extern int OrluneSweepHours;         // "orlune_sweep_hours", default 48, never below 0
extern bool OrluneSweepHoursStored;  // written back only when stored
inline constexpr int OrluneDefaultSweepHours = 48;
// The connector's local time of the last daily sweep, 0 = none yet. Stored
// in UTC like the last clean pass times.
extern core::TDateTime OrluneLastSweep;  // "orlune_last_sweep"
// The local time of day the daily sweep becomes due.
inline constexpr int OrluneSweepHour = 3;
// Whether a run at ANow (local time) sweeps: the sweep is on and none ran
// since the last 03:00 before ANow (a last sweep stored more than an hour
// ahead of ANow does not count).
bool OrluneSweepDue(core::TDateTime ANow);

// Fills every sync setting from the list; a key that is absent resets its
// setting to the default. A null list does nothing.
void LoadOrluneSettings(const TConfigValues* values);
// Writes every sync setting into the list (empty texts and 0 date-times
// remove their keys). A null list does nothing.
void SaveOrluneSettings(TConfigValues* values);
// Resets every sync setting to its program-start default.
void ResetOrluneSettings();

// Why the endpoint cannot be used: plain http:// to a host other than this
// machine, without "orlune_allow_insecure_http"; nullopt when it may. For a
// list of configuration values (what a tool is about to store) and for the
// loaded settings.
std::optional<std::string> OrluneEndpointRefusal(const TConfigValues& values);
std::optional<std::string> OrluneEndpointRefusal();
// The WARNING a start logs when the loaded endpoint is plain http:// to
// another host and "orlune_allow_insecure_http" allows it; nullopt
// otherwise.
std::optional<std::string> OrluneInsecureEndpointWarning();

// The effective start time of a pass: the bookmark when set, else the
// backfill floor when set, else 0 (read all rows).
core::TDateTime OrluneSinceFor(core::TDateTime bookmark);
// The time a pass reads from: OrluneSinceFor, moved back by the look-back
// when a bookmark is set.
core::TDateTime OrluneReadFromFor(core::TDateTime bookmark);
// The folder for dry-run files with a trailing separator: the trimmed
// "orlune_dry_run_path" (a relative one taken from the program folder), or
// the program folder's "Logs/OrluneDryRun". The
// folder is created; a failure to create it shows when a file is written.
std::string OrluneDryRunFolder();
// The row cap per resource and pass, 0 = none. The environment variable
// "ORLUNE_MAX_ROWS_PER_RESOURCE" (an integer of 0 or more) overrides the
// setting; it is read on every call.
int OrluneMaxRows();

// The stored text forms of the sync settings' date-times
// ("2024-03-05T17:04:09.250Z"; empty for 0), and back (0 when the text is
// empty or does not parse; an explicit zone offset is applied).
std::string OrluneDateTimeToText(core::TDateTime value);
core::TDateTime OrluneTextToDateTime(const std::string& text);

// The stored text form of a last clean pass time (local time in, UTC text
// out; empty for 0), and back (0 when empty or not a date-time).
std::string OrluneLastCleanToText(core::TDateTime local);
core::TDateTime OrluneTextToLastClean(const std::string& text);

// The resources that keep a bookmark, by the name their keys end with
// ("orlune_last_sync_<name>", "orlune_last_clean_<name>"), in pass order.
struct TOrluneResource {
    const char* Name;            // "customers", ...
    core::TDateTime* Bookmark;   // OrluneLastSyncCustomers, ...
    core::TDateTime* LastClean;  // OrluneLastCleanCustomers, ...
    bool (*SwitchedOn)();        // its pass runs (products: styles or variants)
    std::string BookmarkKey() const { return std::string("orlune_last_sync_") + Name; }
    std::string LastCleanKey() const { return std::string("orlune_last_clean_") + Name; }
};
const std::vector<TOrluneResource>& OrluneResources();

// The keys of the sync settings in the order they are saved.
const std::vector<std::string>& OrluneSettingKeys();
