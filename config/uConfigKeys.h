// What each key of the configuration file holds: its value form, a one-line
// description and the check a value must pass before a tool writes it. Used
// by the orlune-config tool; the connector itself reads every value
// leniently (LoadConfig, LoadOrluneSettings).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TConfigValueKind {
    ckList,         // name=value items joined with "|"
    ckBoolText,     // True/False (also Yes/No, 1/0, -1)
    ckFlag,         // exactly "1" or "0"
    ckInteger,      // decimal integer within [Min, Max]
    ckTime,         // time of day, e.g. "09:30 PM" or "21:30"
    ckUtcDateTime,  // "yyyy-mm-dd hh:nn:ss.zzz" in UTC
    ckIsoDateTime,  // "2024-03-05T17:04:09.250Z"
    ckText,         // any text on one line
    ckUrl,          // http:// or https:// address
    ckMode,         // "graphql" or "csv"
    ckProvider,     // "oracle" or "sqlite"
    ckAddress,      // numeric IPv4 or IPv6 address, e.g. "127.0.0.1" or "::1"
};

struct TConfigKeyInfo {
    std::string Name;
    TConfigValueKind Kind;
    long long Min;
    long long Max;
    bool Secret;
    std::string Help;
};

// Every known key, in file order, followed by the keys that are read but
// never written ("orlune_sync_purchases").
const std::vector<TConfigKeyInfo>& ConfigKeyInfos();
// The key's description, or nullptr for an unknown key (letter case ignored).
const TConfigKeyInfo* FindConfigKey(std::string_view name);

// Checks a value before it is written: nullopt when it may be stored, else
// a message saying what is wrong. Every value must fit on one line and hold
// only characters that Windows-1252, the file's text, can hold; an unknown
// key needs nothing more.
// The message never repeats the value of a secret key.
std::optional<std::string> ValidateConfigValue(std::string_view key, std::string_view value);
// Checks a key name: not empty, no "=", no line break, no blanks around it.
std::optional<std::string> ValidateConfigKeyName(std::string_view key);
