// Web addresses as the connector's configuration gives them: which host an
// address names, and whether plain http:// to it would carry the API key
// unencrypted over a network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The host of an address "scheme://[user@]host[:port][/path...]", lower
// case, without the brackets of an IPv6 address; empty when there is none.
std::string UrlHost(std::string_view url);

// True for a host that is this machine: "localhost" (and names ending in
// ".localhost"), 127.0.0.0/8, "::1" and IPv4-mapped 127.x addresses.
bool IsLoopbackHost(std::string_view host);

// True when the address is plain http:// (letter case ignored) to a host
// that is not a loopback host.
bool IsPlainHttpToOtherHost(std::string_view url);

// The configuration's "orlune_allow_insecure_http" for the whole process:
// whether plain http:// to another host is accepted. Off until the
// configuration turns it on. Thread-safe.
void SetPlainHttpToOtherHostsAllowed(bool allowed);
bool PlainHttpToOtherHostsAllowed();

// Why the address is refused: a message naming the host and how to fix it,
// when it is plain http:// to another host and that is not allowed;
// nullopt when it may be used.
std::optional<std::string> PlainHttpRefusal(std::string_view url, bool allowed);

}  // namespace core
