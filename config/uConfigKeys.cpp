// The table of configuration keys and the checks the configuration tool
// applies before it writes a value.
#include "config/uConfigKeys.h"

#include <limits>

#include "config/uOrluneConfig.h"
#include "core/Quote.h"
#include "core/Text.h"

namespace {

// Upper bound for integer keys that give no maximum of their own, so a value that passes the range
// check also fits in an int.
constexpr long long kIntMax = std::numeric_limits<int>::max();

// Builds the table in the order the keys appear in the file. ConfigKeyInfos caches the result, and
// FindConfigKey scans it from the front, so if a name were added twice, the first entry would hide
// the later one.
std::vector<TConfigKeyInfo> BuildKeyInfos() {
    using K = TConfigValueKind;
    std::vector<TConfigKeyInfo> k;
    // The defaults are minimum 0, maximum kIntMax and not secret. A plain integer key such as
    // "loglevel" therefore accepts 0 to 2147483647, and "scaninterval" passes 1 as its minimum to
    // refuse 0.
    auto add = [&](std::string name, K kind, std::string help, long long min = 0,
                   long long max = kIntMax, bool secret = false) {
        k.push_back({std::move(name), kind, min, max, secret, std::move(help)});
    };
    add("clientids", K::ckList, "client ids, name=value items joined with \"|\"");
    add("vendors", K::ckList, "vendors, name=value items joined with \"|\"");
    add("usevendorfilters", K::ckBoolText, "use the vendor filters (True/False)");
    // A range of 0 to 1 limits the mode to the two choices the help names.
    add("scanscheduling", K::ckInteger, "0 = run every scaninterval, 1 = run at the day times", 0,
        1);
    add("scaninterval", K::ckInteger, "milliseconds between runs when scanscheduling is 0", 1);
    add("sleepbegin", K::ckTime, "start of the nightly pause, e.g. 11:00 PM");
    add("sleepend", K::ckTime, "end of the nightly pause, e.g. 05:00 AM");
    add("lastquery", K::ckUtcDateTime, "time of the last query, yyyy-mm-dd hh:nn:ss.zzz UTC");
    static const char* kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                   "Thursday", "Friday", "Saturday"};
    // Seven days of six slots give 42 keys, "sundaytime1" to "saturdaytime6". The names are
    // lower-cased, the same form DayTimeKey builds, while the help keeps the capitalised day.
    for (int d = 0; d < 7; ++d)
        for (int s = 1; s <= 6; ++s)
            add(core::LowerCase(kDays[d]) + "time" + std::to_string(s), K::ckTime,
                std::string(kDays[d]) + " run time " + std::to_string(s) +
                    " when scanscheduling is 1, e.g. 09:30 PM");
    add("loglevel", K::ckInteger, "log detail: 0 errors only, 1 normal, 2 and 5 detail, 9 trace");
    add("runimmediate", K::ckFlag, "1 = start a run at once (cleared by the connector)");
    add("dbhostname", K::ckText, "Oracle host or alias of the Retail Pro database");
    add("dbconnectdelay", K::ckInteger, "seconds to wait for Oracle at service start");
    add("debug", K::ckFlag, "debug mode, 1 or 0");
    add("debugsmtp", K::ckFlag, "mail debugging, 1 or 0");
    add("createextendedbatch", K::ckFlag, "create extended batches, 1 or 0");
    add("ftpdirectory", K::ckText, "FTP directory");
    add("upcpadlength", K::ckInteger, "UPC pad length");
    add("braskftpusername", K::ckText, "support FTP user name (empty = built-in)");
    // Secret keys (this one, "dbpassword" and "orlune_api_key") make ValidateConfigValue say "the
    // value" instead of quoting the text.
    add("braskftppassword", K::ckText, "support FTP password (empty = built-in)", 0, kIntMax, true);
    add("restartonmissingdata", K::ckBoolText, "restart when data is missing (True/False)");
    add("notifyonstartup", K::ckBoolText, "notify support when the connector starts (True/False)");
    add("lastsuccessfulupload", K::ckUtcDateTime,
        "time of the last delivered batch, yyyy-mm-dd hh:nn:ss.zzz UTC");
    add("dbprovider", K::ckProvider, "database backend: oracle (default) or sqlite");
    add("dbfile", K::ckText, "SQLite database file when dbprovider is sqlite");
    add("dbodbcdriver", K::ckText, "name of the Oracle ODBC driver");
    add("dbpassword", K::ckText, "database password (empty = built-in)", 0, kIntMax, true);
    add("supporthost", K::ckText, "support service host or host:port");
    // 65535 is the largest TCP port, and 0 is allowed because it turns the listener off.
    add("statusport", K::ckInteger, "port of the status listener, 0 = off (default 21510)", 0,
        65535);
    add("statusaddress", K::ckAddress,
        "address the status listener listens on, e.g. 127.0.0.1 or ::1 for this machine only "
        "(empty = all addresses)");
    add("orlune_http_timeout", K::ckInteger, "seconds an API request may take (default 300)", 1);
    add("orlune_ca_file", K::ckText,
        "PEM file of the certificate authorities trusted for the endpoint (empty = system store)");
    // The upper bound is MaxOrluneMaxInFlight, the same cap LoadConfig applies with std::min, so
    // the tool refuses what the loader would cut down.
    add("orlune_max_in_flight", K::ckInteger,
        "requests on their way to the API at once, 1 = one after another (default 4)", 1,
        MaxOrluneMaxInFlight);
    add("orlune_api_key", K::ckText, "Orlune API key", 0, kIntMax, true);
    // The help embeds OrluneDefaultEndpoint, so it shows the endpoint used when the key is left
    // empty.
    add("orlune_endpoint", K::ckUrl,
        std::string("Orlune GraphQL endpoint (empty = ") + OrluneDefaultEndpoint + ")");
    add("orlune_allow_insecure_http", K::ckFlag,
        "1 = accept a plain http:// endpoint on another host (the API key travels unencrypted)");
    add("orlune_integration_id", K::ckText, "Orlune integration id");
    add("orlune_mode", K::ckMode, "graphql (default) or csv");
    add("orlune_batch_size", K::ckInteger, "records per request (default 50)", 1);
    // Seven resources, including "variants"; the bookmark and clean-pass loops below list six,
    // without "variants".
    for (const char* r :
         {"customers", "locations", "users", "products", "variants", "orders", "refunds"})
        add(std::string("orlune_sync_") + r, K::ckFlag,
            std::string("send ") + r + ": 1 (default) or 0");
    add("orlune_backfill_floor", K::ckIsoDateTime,
        "earliest change to send for a resource without bookmark, e.g. 2024-01-01T00:00:00.000Z");
    for (const char* r : {"customers", "locations", "users", "products", "orders", "refunds"})
        add(std::string("orlune_last_sync_") + r, K::ckIsoDateTime,
            std::string("bookmark: latest ") + r + " change sent, e.g. 2024-03-05T17:04:09.250Z");
    for (const char* r : {"customers", "locations", "users", "products", "orders", "refunds"})
        add(std::string("orlune_last_clean_") + r, K::ckIsoDateTime,
            std::string("time (UTC) of the last ") + r +
                " pass without a failure, e.g. 2024-03-05T17:04:09.250Z");
    add("orlune_never_clean", K::ckText,
        "resources without a clean pass since they are watched, e.g. orders,refunds (kept by "
        "the connector)");
    add("orlune_dry_run", K::ckFlag, "1 = write JSON files instead of sending");
    add("orlune_dry_run_path", K::ckText,
        "folder of the dry-run files (empty = Logs/OrluneDryRun)");
    add("orlune_max_rows_per_resource", K::ckInteger, "rows read per resource and run, 0 = all");
    add("orlune_lookback_seconds", K::ckInteger,
        "seconds each run reads back before a bookmark, for late commits (default 300)", 0);
    add("orlune_sweep_hours", K::ckInteger,
        "hours of changes the daily sweep (first run after 03:00) sends again, 0 = no sweep "
        "(default 48)",
        0);
    add("orlune_last_sweep", K::ckIsoDateTime,
        "time (UTC) of the last daily sweep, e.g. 2024-03-05T03:10:00.000Z (kept by the "
        "connector)");
    add("orlune_sync_purchases", K::ckFlag,
        "older name of orlune_sync_orders (read only when "
        "orlune_sync_orders is absent)");
    return k;
}

// A dotted IPv4 address, or an IPv6 address of hexadecimal groups and
// colons (an IPv4 tail allowed).
bool IsNumericAddress(const std::string& text) {
    // Any colon selects the IPv6 form, which checks only the character set and not the grouping:
    // "::1" passes, "::g" does not.
    if (text.find(':') != std::string::npos)
        return text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    // The IPv4 form needs exactly four dot-separated parts.
    const std::vector<std::string> parts = core::Split(text, '.');
    if (parts.size() != 4) return false;
    for (const auto& p : parts) {
        // Each part must be one to three decimal digits before it is parsed, so "+1", "" and "0x1"
        // are refused whatever ParseInt would accept. "256" parses but fails the 255 check, while
        // a leading zero as in "010" passes.
        const auto n =
            p.size() <= 3 && !p.empty() && p.find_first_not_of("0123456789") == std::string::npos
                ? core::ParseInt(p)
                : std::nullopt;
        if (!n || *n > 255) return false;
    }
    return true;
}

// Prefixes the message with the key, control characters escaped, e.g. "statusport: ...". It
// returns an optional so a validator can return it directly as its failure.
std::optional<std::string> Problem(std::string_view key, std::string what) {
    return core::EscapeControls(key) + ": " + what;
}

}  // namespace

const std::vector<TConfigKeyInfo>& ConfigKeyInfos() {
    // A function-local static is built on the first call with C++11 thread-safe initialisation and
    // lives for the rest of the program, so the pointers FindConfigKey returns stay valid.
    static const std::vector<TConfigKeyInfo> infos = BuildKeyInfos();
    return infos;
}

const TConfigKeyInfo* FindConfigKey(std::string_view name) {
    for (const auto& info : ConfigKeyInfos())
        if (core::SameText(info.Name, name)) return &info;
    return nullptr;
}

std::optional<std::string> ValidateConfigKeyName(std::string_view key) {
    // Emptiness is checked first, then "=" and line breaks, which would split the name=value line,
    // then blanks around the name.
    if (key.empty()) return std::string("empty key name");
    for (char c : key)
        if (c == '=' || c == '\r' || c == '\n')
            return "key name \"" + core::EscapeControls(key) + "\" holds \"=\" or a line break";
    // Comparing with the trimmed text catches " key" and "key ", while an inner blank as in "my
    // key" passes.
    if (core::Trim(key) != key)
        return "key name \"" + core::EscapeControls(key) + "\" has blanks around it";
    return std::nullopt;
}

std::optional<std::string> ValidateConfigValue(std::string_view key, std::string_view value) {
    // This check and the Windows-1252 round trip come before the key lookup, so they apply to
    // unknown keys as well.
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return Problem(key, "the value must fit on one line");
    // The file holds Windows-1252 text: a character it cannot hold would be
    // stored as "?", giving another value (a folder that does not exist).
    if (core::Cp1252ToUtf8(core::Utf8ToCp1252(value)) != value)
        return Problem(key,
                       "the value holds a character the configuration file cannot store (its "
                       "text is Windows-1252); for a path, name a folder without it or give the "
                       "path relative to the program folder");
    const TConfigKeyInfo* info = FindConfigKey(key);
    // An unknown key or an empty value needs nothing more. Clearing any key always passes, which
    // is why the ckIsoDateTime check below only ever sees values made of blanks.
    if (!info || value.empty()) return std::nullopt;
    const std::string v(value);
    // Built step by step: GCC 12's -O3 misreads a literal joined to a
    // temporary string as an overlapping copy (-Wrestrict).
    std::string shown = "the value";
    // For a secret key the message keeps the text "the value" and never includes what was typed.
    if (!info->Secret) {
        shown = '"';
        shown += core::EscapeControls(v);
        shown += '"';
    }
    using K = TConfigValueKind;
    switch (info->Kind) {
        case K::ckList:
            // One "=" anywhere is enough; the items are not checked one by one, so "a=1|b" passes.
            if (v.find('=') == std::string::npos)
                return Problem(key, shown + " holds no name=value item");
            break;
        case K::ckBoolText: {
            // The text is trimmed and upper-cased first, so " yes " and "true" pass. "T" and "2"
            // are refused, even though ConfigBoolTextValue reads "T" and "2..." by their first
            // character.
            static const char* kAllowed[] = {"TRUE", "FALSE", "YES", "NO", "1", "0", "-1"};
            const std::string u = core::UpperCase(core::Trim(v));
            bool ok = false;
            // The results are or-ed, so the loop needs no break; at most one entry can match.
            for (const char* a : kAllowed) ok = ok || u == a;
            if (!ok) return Problem(key, shown + " is not True or False");
            break;
        }
        case K::ckFlag:
            // Exact text comparison, so " 1" and "01" are refused.
            if (v != "0" && v != "1") return Problem(key, shown + " must be 1 or 0");
            break;
        case K::ckInteger: {
            const auto n = core::ParseInt(v);
            if (!n) return Problem(key, shown + " is not an integer");
            // For "statusport", "70000" parses but fails with "out of range (0 to 65535)".
            if (*n < info->Min || *n > info->Max)
                return Problem(key, shown + " is out of range (" + std::to_string(info->Min) +
                                        " to " + std::to_string(info->Max) + ")");
            break;
        }
        case K::ckTime:
            if (!core::ParseTimeOfDay(v))
                return Problem(key, shown + " is not a time of day (e.g. 09:30 PM or 21:30)");
            break;
        case K::ckUtcDateTime:
            if (!ConfigUtcTextToDateTime(v))
                return Problem(key, shown + " is not a date-time (yyyy-mm-dd hh:nn:ss.zzz)");
            break;
        case K::ckIsoDateTime:
            // Empty text returned earlier, so the trim test only refuses text made of blanks
            // before it is parsed.
            if (core::Trim(v).empty() || !core::ParseIso8601(v))
                return Problem(key, shown + " is not a date-time (e.g. 2024-03-05T17:04:09.250Z)");
            break;
        case K::ckUrl:
            // Only the scheme prefix is checked; the rest of the address is not.
            if (!core::StartsText("https://", v) && !core::StartsText("http://", v))
                return Problem(key, shown + " is not an http:// or https:// address");
            break;
        case K::ckMode:
            if (!core::SameText(v, "graphql") && !core::SameText(v, "csv"))
                return Problem(key, shown + " must be graphql or csv");
            break;
        case K::ckProvider:
            if (!core::SameText(v, "oracle") && !core::SameText(v, "sqlite"))
                return Problem(key, shown + " must be oracle or sqlite");
            break;
        case K::ckAddress:
            // Trimmed before the check, as LoadConfig trims "statusaddress" when it reads it.
            if (!IsNumericAddress(core::Trim(v)))
                return Problem(key, shown + " is not a numeric IPv4 or IPv6 address");
            break;
        // Free text needs no more than the one-line and Windows-1252 checks done above.
        case K::ckText:
            break;
    }
    return std::nullopt;
}
