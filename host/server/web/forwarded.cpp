#include "web/forwarded.h"

#include "config/values.h"
#include "runtime/text_util.h"

namespace bbs {

namespace {

// One hop as proxies write it: an address, an IPv4 address with its port,
// or an IPv6 address in brackets with or without its port. Empty when the
// hop is anything else ("unknown", a name, an obfuscated token, nothing).
std::string hop_address(std::string_view hop) {
    if (!hop.empty() && hop.front() == '[') {
        size_t close = hop.find(']');
        if (close == std::string_view::npos) return "";
        std::string_view after = hop.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !all_digits(after.substr(1)))) return "";
        return normal_address(hop.substr(1, close - 1));
    }
    if (std::string a = normal_address(hop); !a.empty()) return a;
    size_t colon = hop.find(':');
    if (colon == std::string_view::npos || hop.find(':', colon + 1) != std::string_view::npos ||
        !all_digits(hop.substr(colon + 1)))
        return "";
    std::string a = normal_address(hop.substr(0, colon));
    return a.find('.') != std::string::npos ? a : "";
}

// The header as the console may show it: printable, and not too long.
std::string shown(std::string_view header) {
    std::string out;
    for (char c : header.substr(0, 80)) out += c >= ' ' && c < 127 ? c : '?';
    return header.size() > 80 ? out + "..." : out;
}

}  // namespace

bool trusted_peer(const std::string &address, const std::vector<std::string> &networks) {
    for (const std::string &n : networks)
        if (network_holds(n, address)) return true;
    return false;
}

ForwardedCaller forwarded_caller(const std::string &peer, const std::optional<std::string> &header,
                                 const std::vector<std::string> &trusted) {
    if (!header || !trusted_peer(peer, trusted)) return {peer, ""};
    std::vector<std::string> hops;
    std::string_view rest = *header;
    while (true) {
        size_t comma = rest.find(',');
        std::string address = hop_address(trim_blanks(rest.substr(0, comma)));
        if (address.empty())
            return {peer, "X-Forwarded-For '" + shown(*header) + "' from the trusted proxy " + peer +
                              " does not parse; the proxy's address stands"};
        hops.push_back(address);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    for (auto it = hops.rbegin(); it != hops.rend(); ++it)
        if (!trusted_peer(*it, trusted)) return {*it, ""};
    return {hops.front(), ""};
}

}  // namespace bbs
