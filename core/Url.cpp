#include "core/Url.h"

#include <atomic>

#include "core/Quote.h"
#include "core/Text.h"

namespace core {

namespace {

std::atomic<bool> PlainHttpAllowed{false};

// True for a dotted IPv4 address whose first number is 127.
bool IsLoopbackIpv4(std::string_view host) {
    const std::vector<std::string> parts = Split(host, '.');
    if (parts.size() != 4) return false;
    for (const auto& p : parts) {
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // stoi here sees at most three digits, so it cannot throw.
        if (std::stoi(p) > 255) return false;
    }
    return std::stoi(parts[0]) == 127;
}

}  // namespace

std::string UrlHost(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return {};
        return LowerCase(rest.substr(1, close - 1));
    }
    return LowerCase(rest.substr(0, rest.find(':')));
}

bool IsLoopbackHost(std::string_view host) {
    std::string h = LowerCase(host);
    if (!h.empty() && h.back() == '.') h.pop_back();  // a fully qualified name
    if (h == "localhost" || EndsText(".localhost", h)) return true;
    if (IsLoopbackIpv4(h)) return true;
    if (h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
    for (const char* mapped : {"::ffff:", "0:0:0:0:0:ffff:"})
        if (StartsText(mapped, h))
            return IsLoopbackIpv4(std::string_view(h).substr(std::string_view(mapped).size()));
    return false;
}

bool IsPlainHttpToOtherHost(std::string_view url) {
    // Trimming first keeps surrounding spaces from hiding the scheme and from entering the host.
    const std::string trimmed = Trim(url);
    return StartsText("http://", trimmed) && !IsLoopbackHost(UrlHost(trimmed));
}

void SetPlainHttpToOtherHostsAllowed(bool allowed) {
    PlainHttpAllowed.store(allowed);
}

bool PlainHttpToOtherHostsAllowed() {
    return PlainHttpAllowed.load();
}

std::optional<std::string> PlainHttpRefusal(std::string_view url, bool allowed) {
    if (allowed || !IsPlainHttpToOtherHost(url)) return std::nullopt;
    return "plain http:// to \"" + EscapeControls(UrlHost(Trim(url))) +
           "\", a host other than this machine, would send the API key unencrypted; use "
           "https://, or set orlune_allow_insecure_http=1 to allow it";
}

}  // namespace core
