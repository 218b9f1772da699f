// Who a web caller is when a reverse proxy stands between him and the board:
// the proxy's own address is the same for every caller behind it, so the
// gate would count them all as one, and the console and the audit trail
// would never show him. A proxy the operator trusts names the caller in
// X-Forwarded-For; anyone else could write anything there, so only a
// trusted peer's header counts.
#ifndef BBS_FORWARDED_H
#define BBS_FORWARDED_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

struct ForwardedCaller {
    std::string address;  // the caller's address, as normal_address writes it
    std::string note;     // for the console when the header could not be used; empty when all was well
};

// Whether `address` lies in one of `networks` (as normal_network gives them).
bool trusted_peer(const std::string &address, const std::vector<std::string> &networks);

// The caller of a request that came from `peer` (an address as normal_address
// writes it). `header` holds the request's X-Forwarded-For values, joined by
// commas in the order they came, or nothing when it has none. From a trusted
// peer, the hops are read from the right: the first that is not a trusted
// proxy itself is the caller (all trusted: the leftmost). A header that does
// not parse leaves the peer, with a note; from anyone else it is ignored.
ForwardedCaller forwarded_caller(const std::string &peer, const std::optional<std::string> &header,
                                 const std::vector<std::string> &trusted);

}  // namespace bbs

#endif
