// The sync settings' variables, their text forms in the configuration list,
// and the helpers the sync passes call.
#include "config/uOrluneSettings.h"

#include <cerrno>
#include <cstdlib>

#include "core/PathStyle.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "core/Url.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"

// Empty until a load; the API key is read from "orlune_api_key" as stored, with no default.
std::string OrluneApiKey;
// The program-start value matches what a load gives for an empty "orlune_endpoint", so an unloaded
// process and an empty key behave alike.
std::string OrluneEndpoint = OrluneDefaultEndpoint;
bool OrluneAllowInsecureHttp = false;
std::string OrluneIntegrationId;
TOrluneMode OrluneMode = omGraphQL;
// Starts at the same 50 that kDefaultBatchSize gives to a reset and to a load of a missing,
// unreadable or non-positive value.
int OrluneBatchSize = 50;
bool OrluneSyncCustomers = true;
bool OrluneSyncLocations = true;
bool OrluneSyncUsers = true;
bool OrluneSyncProducts = true;
bool OrluneSyncVariants = true;
bool OrluneSyncOrders = true;
bool OrluneSyncRefunds = true;
// For this and every date-time below, 0 means "not set"; the text helpers turn 0 into an empty
// text and an empty or unparsable text back into 0.
core::TDateTime OrluneBackfillFloor = 0;
core::TDateTime OrluneLastSyncCustomers = 0;
core::TDateTime OrluneLastSyncLocations = 0;
core::TDateTime OrluneLastSyncUsers = 0;
core::TDateTime OrluneLastSyncProducts = 0;
core::TDateTime OrluneLastSyncOrders = 0;
core::TDateTime OrluneLastSyncRefunds = 0;
core::TDateTime OrluneLastCleanCustomers = 0;
core::TDateTime OrluneLastCleanLocations = 0;
core::TDateTime OrluneLastCleanUsers = 0;
core::TDateTime OrluneLastCleanProducts = 0;
core::TDateTime OrluneLastCleanOrders = 0;
core::TDateTime OrluneLastCleanRefunds = 0;
// Holds only names from OrluneResources: a load drops any other name, and the set drops
// duplicates.
std::set<std::string> OrluneNeverClean;
bool OrluneDryRun = false;
std::string OrluneDryRunPath;
int OrluneMaxRowsPerResource = 0;
int OrluneLookbackSeconds = OrluneDefaultLookbackSeconds;
// Decides whether a save writes "orlune_lookback_seconds" back; it does not change the value a
// pass uses.
bool OrluneLookbackStored = false;
int OrluneSweepHours = OrluneDefaultSweepHours;
bool OrluneSweepHoursStored = false;
core::TDateTime OrluneLastSweep = 0;

namespace {

// Used by the reset and by a load when "orlune_batch_size" is missing, not a number, or 0 or
// below.
constexpr int kDefaultBatchSize = 50;

// Only the exact text "1" is true: "true", "yes" or " 1" all read as false, and an empty text
// gives the caller's default.
bool ReadSwitch(const std::string& text, bool def) {
    if (text.empty()) return def;
    return text == "1";
}

// Always stores "1" or "0", so the key stays in the file even when off, unlike
// "orlune_allow_insecure_http", which SaveOrluneSettings stores only when on.
void WriteSwitch(TConfigValues* values, const char* key, bool value) {
    values->SetValue(key, value ? "1" : "0");
}

}  // namespace

// Thirty-three keys, in the same order SaveOrluneSettings writes them; the older name
// "orlune_sync_purchases", which a load still reads, is not among them.
const std::vector<std::string>& OrluneSettingKeys() {
    static const std::vector<std::string> keys = {
        "orlune_api_key",
        "orlune_endpoint",
        "orlune_allow_insecure_http",
        "orlune_integration_id",
        "orlune_mode",
        "orlune_batch_size",
        "orlune_sync_customers",
        "orlune_sync_locations",
        "orlune_sync_users",
        "orlune_sync_products",
        "orlune_sync_variants",
        "orlune_sync_orders",
        "orlune_sync_refunds",
        "orlune_backfill_floor",
        "orlune_last_sync_customers",
        "orlune_last_sync_locations",
        "orlune_last_sync_users",
        "orlune_last_sync_products",
        "orlune_last_sync_orders",
        "orlune_last_sync_refunds",
        "orlune_last_clean_customers",
        "orlune_last_clean_locations",
        "orlune_last_clean_users",
        "orlune_last_clean_products",
        "orlune_last_clean_orders",
        "orlune_last_clean_refunds",
        "orlune_never_clean",
        "orlune_dry_run",
        "orlune_dry_run_path",
        "orlune_max_rows_per_resource",
        "orlune_lookback_seconds",
        "orlune_sweep_hours",
        "orlune_last_sweep",
    };
    return keys;
}

// The value is formatted as it is, with no local-to-UTC step, unlike OrluneLastCleanToText; 0
// gives an empty text, which removes the key on save.
std::string OrluneDateTimeToText(core::TDateTime value) {
    if (value == 0) return {};
    return core::FormatIsoMillisZ(value);
}

// Blank or whitespace-only text and text that does not parse both give 0, so a damaged bookmark
// reads as unset.
core::TDateTime OrluneTextToDateTime(const std::string& text) {
    if (core::Trim(text).empty()) return 0;
    return core::ParseIso8601(text).value_or(0);
}

std::string OrluneLastCleanToText(core::TDateTime local) {
    if (local == 0) return {};
    // Converted to UTC before formatting, so the stored text carries the moment in UTC while the
    // variable keeps local time.
    return core::FormatIsoMillisZ(core::LocalToUtc(local));
}

core::TDateTime OrluneTextToLastClean(const std::string& text) {
    const core::TDateTime utc = OrluneTextToDateTime(text);
    // A 0 from an empty or unparsable text is not shifted to local time, so "unset" survives the
    // round trip.
    return utc == 0 ? 0 : core::UtcToLocal(utc);
}

// A function-local static built on first call; the entries point at the globals, so writing
// through Bookmark or LastClean changes the settings themselves. Variants have no entry of their
// own: the products entry counts as switched on when either the products or the variants switch is
// on.
const std::vector<TOrluneResource>& OrluneResources() {
    static const std::vector<TOrluneResource> resources = {
        {"locations", &OrluneLastSyncLocations, &OrluneLastCleanLocations,
         [] { return OrluneSyncLocations; }},
        {"users", &OrluneLastSyncUsers, &OrluneLastCleanUsers, [] { return OrluneSyncUsers; }},
        {"customers", &OrluneLastSyncCustomers, &OrluneLastCleanCustomers,
         [] { return OrluneSyncCustomers; }},
        {"products", &OrluneLastSyncProducts, &OrluneLastCleanProducts,
         [] { return OrluneSyncProducts || OrluneSyncVariants; }},
        {"orders", &OrluneLastSyncOrders, &OrluneLastCleanOrders, [] { return OrluneSyncOrders; }},
        {"refunds", &OrluneLastSyncRefunds, &OrluneLastCleanRefunds,
         [] { return OrluneSyncRefunds; }},
    };
    return resources;
}

void ResetOrluneSettings() {
    OrluneApiKey.clear();
    OrluneEndpoint = OrluneDefaultEndpoint;
    OrluneAllowInsecureHttp = false;
    // Keeps the process-wide plain-http permission in step with OrluneAllowInsecureHttp, which the
    // reset has just turned off.
    core::SetPlainHttpToOtherHostsAllowed(false);
    OrluneIntegrationId.clear();
    OrluneMode = omGraphQL;
    OrluneBatchSize = kDefaultBatchSize;
    OrluneSyncCustomers = OrluneSyncLocations = OrluneSyncUsers = OrluneSyncProducts =
        OrluneSyncVariants = OrluneSyncOrders = OrluneSyncRefunds = true;
    OrluneBackfillFloor = 0;
    OrluneLastSyncCustomers = OrluneLastSyncLocations = OrluneLastSyncUsers =
        OrluneLastSyncProducts = OrluneLastSyncOrders = OrluneLastSyncRefunds = 0;
    // The last clean pass times are cleared through the resource table, so each resource's
    // LastClean is cleared.
    for (const auto& r : OrluneResources()) *r.LastClean = 0;
    OrluneNeverClean.clear();
    OrluneDryRun = false;
    OrluneDryRunPath.clear();
    OrluneMaxRowsPerResource = 0;
    OrluneLookbackSeconds = OrluneDefaultLookbackSeconds;
    OrluneLookbackStored = false;
    OrluneSweepHours = OrluneDefaultSweepHours;
    OrluneSweepHoursStored = false;
    OrluneLastSweep = 0;
}

void LoadOrluneSettings(const TConfigValues* values) {
    // A null list leaves every setting as it was, with no reset to defaults.
    if (!values) return;
    const TConfigValues& v = *values;

    OrluneApiKey = v.Value("orlune_api_key");
    OrluneEndpoint = v.Value("orlune_endpoint");
    if (OrluneEndpoint.empty()) OrluneEndpoint = OrluneDefaultEndpoint;
    OrluneAllowInsecureHttp = ReadSwitch(v.Value("orlune_allow_insecure_http"), false);
    // Set right after the switch is read, so the cloud client's permission always matches the
    // loaded setting.
    core::SetPlainHttpToOtherHostsAllowed(OrluneAllowInsecureHttp);
    OrluneIntegrationId = v.Value("orlune_integration_id");
    // "csv" in any letter case selects csv; any other text, empty included, gives GraphQL.
    OrluneMode = core::SameText(v.Value("orlune_mode"), "csv") ? omCsv : omGraphQL;

    OrluneBatchSize = ParseConfigInt(v.Value("orlune_batch_size")).value_or(kDefaultBatchSize);
    // For example "0" or "-5" both give 50, as do a missing key and "abc" through value_or.
    if (OrluneBatchSize <= 0) OrluneBatchSize = kDefaultBatchSize;

    OrluneSyncCustomers = ReadSwitch(v.Value("orlune_sync_customers"), true);
    OrluneSyncLocations = ReadSwitch(v.Value("orlune_sync_locations"), true);
    OrluneSyncUsers = ReadSwitch(v.Value("orlune_sync_users"), true);
    OrluneSyncProducts = ReadSwitch(v.Value("orlune_sync_products"), true);
    OrluneSyncVariants = ReadSwitch(v.Value("orlune_sync_variants"), true);
    // Older files call the orders switch "orlune_sync_purchases"; an
    // "orlune_sync_orders" entry, even an empty one, takes precedence.
    if (v.HasName("orlune_sync_orders"))
        OrluneSyncOrders = ReadSwitch(v.Value("orlune_sync_orders"), true);
    else
        OrluneSyncOrders = ReadSwitch(v.Value("orlune_sync_purchases"), true);
    OrluneSyncRefunds = ReadSwitch(v.Value("orlune_sync_refunds"), true);

    // The backfill floor and the bookmarks are kept in the time stored, with no UTC conversion,
    // unlike the last clean pass times below.
    OrluneBackfillFloor = OrluneTextToDateTime(v.Value("orlune_backfill_floor"));
    OrluneLastSyncCustomers = OrluneTextToDateTime(v.Value("orlune_last_sync_customers"));
    OrluneLastSyncLocations = OrluneTextToDateTime(v.Value("orlune_last_sync_locations"));
    OrluneLastSyncUsers = OrluneTextToDateTime(v.Value("orlune_last_sync_users"));
    OrluneLastSyncProducts = OrluneTextToDateTime(v.Value("orlune_last_sync_products"));
    OrluneLastSyncOrders = OrluneTextToDateTime(v.Value("orlune_last_sync_orders"));
    OrluneLastSyncRefunds = OrluneTextToDateTime(v.Value("orlune_last_sync_refunds"));
    for (const auto& r : OrluneResources())
        *r.LastClean = OrluneTextToLastClean(v.Value(r.LastCleanKey()));
    OrluneNeverClean.clear();
    // Each name is trimmed and compared exactly (letter case matters) with the resource names; for
    // example "orders, Users ,bogus" gives only {"orders"}.
    for (const std::string& name : core::Split(v.Value("orlune_never_clean"), ',')) {
        for (const auto& r : OrluneResources())
            if (core::Trim(name) == r.Name) OrluneNeverClean.insert(r.Name);
    }

    OrluneDryRun = ReadSwitch(v.Value("orlune_dry_run"), false);
    OrluneDryRunPath = v.Value("orlune_dry_run_path");
    OrluneMaxRowsPerResource = ParseConfigInt(v.Value("orlune_max_rows_per_resource")).value_or(0);
    // A negative cap reads as 0, that is, no cap.
    if (OrluneMaxRowsPerResource < 0) OrluneMaxRowsPerResource = 0;
    // Absent or empty: the default; a stored value, 0 included, is kept
    // (a negative one reads as 0, text that is not a number as the default).
    auto readStored = [&v](const char* AKey, int ADefault, bool& AStored) {
        const std::string text = v.Value(AKey);
        // Whitespace-only text counts as not stored; text that is not a number still counts as
        // stored, so a later save writes the default back as a number.
        AStored = !core::Trim(text).empty();
        if (!AStored) return ADefault;
        const int value = ParseConfigInt(text).value_or(ADefault);
        return value < 0 ? 0 : value;
    };
    OrluneLookbackSeconds =
        readStored("orlune_lookback_seconds", OrluneDefaultLookbackSeconds, OrluneLookbackStored);
    OrluneSweepHours =
        readStored("orlune_sweep_hours", OrluneDefaultSweepHours, OrluneSweepHoursStored);
    // The last sweep is stored in UTC like the last clean pass times, so it uses their conversion.
    OrluneLastSweep = OrluneTextToLastClean(v.Value("orlune_last_sweep"));
}

void SaveOrluneSettings(TConfigValues* values) {
    // A null list is left alone; otherwise every key of OrluneSettingKeys is set, the empty texts
    // removing their keys.
    if (!values) return;
    TConfigValues& v = *values;
    v.SetValue("orlune_api_key", OrluneApiKey);
    v.SetValue("orlune_endpoint", OrluneEndpoint);
    // Stored only when on, so that files without it stay as they are.
    v.SetValue("orlune_allow_insecure_http", OrluneAllowInsecureHttp ? "1" : "");
    v.SetValue("orlune_integration_id", OrluneIntegrationId);
    v.SetValue("orlune_mode", OrluneMode == omCsv ? "csv" : "graphql");
    // Always written as a number; a load has already made it positive.
    v.SetValue("orlune_batch_size", std::to_string(OrluneBatchSize));
    WriteSwitch(values, "orlune_sync_customers", OrluneSyncCustomers);
    WriteSwitch(values, "orlune_sync_locations", OrluneSyncLocations);
    WriteSwitch(values, "orlune_sync_users", OrluneSyncUsers);
    WriteSwitch(values, "orlune_sync_products", OrluneSyncProducts);
    WriteSwitch(values, "orlune_sync_variants", OrluneSyncVariants);
    WriteSwitch(values, "orlune_sync_orders", OrluneSyncOrders);
    WriteSwitch(values, "orlune_sync_refunds", OrluneSyncRefunds);
    // A 0 date-time becomes an empty text and so removes its key, rather than storing a zero time.
    v.SetValue("orlune_backfill_floor", OrluneDateTimeToText(OrluneBackfillFloor));
    v.SetValue("orlune_last_sync_customers", OrluneDateTimeToText(OrluneLastSyncCustomers));
    v.SetValue("orlune_last_sync_locations", OrluneDateTimeToText(OrluneLastSyncLocations));
    v.SetValue("orlune_last_sync_users", OrluneDateTimeToText(OrluneLastSyncUsers));
    v.SetValue("orlune_last_sync_products", OrluneDateTimeToText(OrluneLastSyncProducts));
    v.SetValue("orlune_last_sync_orders", OrluneDateTimeToText(OrluneLastSyncOrders));
    v.SetValue("orlune_last_sync_refunds", OrluneDateTimeToText(OrluneLastSyncRefunds));
    for (const auto& r : OrluneResources())
        v.SetValue(r.LastCleanKey(), OrluneLastCleanToText(*r.LastClean));
    // No never-clean resources gives an empty text, which removes the key.
    v.SetValue("orlune_never_clean", OrluneNeverCleanToText());
    WriteSwitch(values, "orlune_dry_run", OrluneDryRun);
    v.SetValue("orlune_dry_run_path", OrluneDryRunPath);
    // Always written, "0" when there is no cap.
    v.SetValue("orlune_max_rows_per_resource", std::to_string(OrluneMaxRowsPerResource));
    // Absent unless stored, so that files of installations that never set
    // them stay as they were (and follow the default).
    v.SetValue("orlune_lookback_seconds",
               OrluneLookbackStored ? std::to_string(OrluneLookbackSeconds) : "");
    v.SetValue("orlune_sweep_hours",
               OrluneSweepHoursStored ? std::to_string(OrluneSweepHours) : "");
    v.SetValue("orlune_last_sweep", OrluneLastCleanToText(OrluneLastSweep));
}

bool OrluneSweepDue(core::TDateTime ANow) {
    // 0 turns the sweep off; a load never leaves a negative value.
    if (OrluneSweepHours <= 0) return false;
    // The day a time belongs to for the sweep starts at 03:00.
    auto sweepDay = [](core::TDateTime ATime) {
        // Example: 02:30 on the 10th belongs to the 9th and 03:10 on the 10th to the 10th, so with
        // a last sweep at 04:00 on the 9th the first run at or after 03:00 on the 10th is due.
        return core::DateOf(ATime - OrluneSweepHour * core::OneHour);
    };
    // A last sweep more than an hour ahead of the clock (stored while the
    // clock ran ahead) is not trusted: it would hold the sweep back for as
    // long.
    if (OrluneLastSweep == 0 || OrluneLastSweep > ANow + core::OneHour) return true;
    // Compares whole days, so more than one run in the same sweep day gives one sweep only.
    return sweepDay(ANow) > sweepDay(OrluneLastSweep);
}

std::string OrluneNeverCleanToText() {
    std::string text;
    // Follows the order of OrluneResources, not the set's alphabetical order: {"orders",
    // "customers"} gives "customers,orders".
    for (const auto& r : OrluneResources())
        if (OrluneNeverClean.count(r.Name) != 0) {
            // Appended piece by piece: GCC 12's optimised build misreads a
            // literal joined to a temporary string as an overlapping copy.
            if (!text.empty()) text += ',';
            text += r.Name;
        }
    return text;
}

core::TDateTime OrluneSinceFor(core::TDateTime bookmark) {
    // A set bookmark wins even when it is older than the backfill floor.
    if (bookmark != 0) return bookmark;
    if (OrluneBackfillFloor != 0) return OrluneBackfillFloor;
    return 0;
}

core::TDateTime OrluneReadFromFor(core::TDateTime bookmark) {
    const core::TDateTime since = OrluneSinceFor(bookmark);
    // The floor itself is never moved back: the look-back applies only once a bookmark exists, and
    // a look-back of 0 turns it off.
    if (bookmark == 0 || OrluneLookbackSeconds <= 0) return since;
    // Seconds become a fraction of a day: 300 / 86400 is about 0.00347, so a bookmark of 12:00:00
    // reads from 11:55:00.
    return since - static_cast<double>(OrluneLookbackSeconds) / core::SecsPerDay;
}

std::string OrluneDryRunFolder() {
    std::string folder = core::Trim(OrluneDryRunPath);
    if (folder.empty()) {
        folder = core::PathJoin(GetExeDir(), "Logs\\OrluneDryRun");
    } else if (!core::IsAbsolutePath(core::NativePath(folder)) && !GetExeDir().empty()) {
        // A relative folder is taken from the program folder, as "dbfile"
        // is, whatever folder the program was started from.
        folder = core::PathJoin(GetExeDir(), folder);
    }
    folder = core::IncludeTrailingSeparator(core::NativePath(folder));
    // The batches hold customers' personal data: the folders made here are
    // their owner's alone. A failure is reported later, by the write that
    // needs the folder.
    platform::CreateFolders(folder, 0700);
    return folder;
}

int OrluneMaxRows() {
    int result = OrluneMaxRowsPerResource;
    // Read on every call, so changing the variable takes effect at the next pass without a reload.
    if (const char* env = std::getenv("ORLUNE_MAX_ROWS_PER_RESOURCE")) {
        const std::string text = core::Trim(env);
        if (!text.empty()) {
            const auto v = ParseConfigInt(text);
            // Only an integer of 0 or more overrides the setting; for example " 200 " gives 200,
            // while "-1" or "abc" leave the configured cap in force.
            if (v && *v >= 0) result = *v;
        }
    }
    return result < 0 ? 0 : result;
}

namespace {

std::optional<std::string> EndpointRefusal(const std::string& endpoint, bool allowed) {
    const auto refusal = core::PlainHttpRefusal(endpoint, allowed);
    if (!refusal) return std::nullopt;
    // Prefixes the key name so the message names the setting to change.
    return "orlune_endpoint: " + *refusal;
}

}  // namespace

std::optional<std::string> OrluneEndpointRefusal(const TConfigValues& values) {
    // Checks the raw list values a tool is about to store: an empty endpoint is passed as it is,
    // not replaced by the default, and the switch follows ReadSwitch's rule that only "1" is on.
    return EndpointRefusal(values.Value("orlune_endpoint"),
                           ReadSwitch(values.Value("orlune_allow_insecure_http"), false));
}

std::optional<std::string> OrluneEndpointRefusal() {
    // Checks the loaded settings, where an empty endpoint has already become the default.
    return EndpointRefusal(OrluneEndpoint, OrluneAllowInsecureHttp);
}

std::optional<std::string> OrluneInsecureEndpointWarning() {
    // Only an endpoint that is allowed yet plain http to another host gives a warning; https or
    // this machine give nullopt.
    if (!OrluneAllowInsecureHttp || !core::IsPlainHttpToOtherHost(OrluneEndpoint))
        return std::nullopt;
    // The host has its control characters escaped before it goes into the log text.
    return "The Orlune endpoint is plain http:// to \"" +
           core::EscapeControls(core::UrlHost(OrluneEndpoint)) +
           "\", a host other than this machine: the API key travels unencrypted "
           "(orlune_allow_insecure_http=1)";
}
