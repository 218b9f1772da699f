// Fuzz target for who a web caller is behind a proxy (scripts/fuzz).
//
// Input: trusted networks, a peer and an X-Forwarded-For header, either made
// from a small pool of addresses (so that hops and networks meet) written
// the ways proxies write them, or taken as raw bytes. Oracles: the caller
// is always an address in its one normal writing; a header from a peer no
// trusted network holds changes nothing; a header that does not parse
// leaves the peer with a printable note; for a made header the caller is
// the rightmost hop no trusted network holds (all held: the leftmost), with
// membership worked out here bit by bit, apart from the host's own.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/values.h"
#include "fuzz_check.h"
#include "web/forwarded.h"

namespace {

struct Address {
    bool v4;
    std::array<unsigned char, 16> bytes;  // v4: the first four
};

// A few networks' worth of addresses, so that hops often lie in the trusted ones.
Address pick(FuzzedDataProvider &in) {
    static const unsigned char bases[][16] = {
        {10, 0, 0, 0},
        {192, 168, 1, 0},
        {127, 0, 0, 0},
        {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const int base = in.ConsumeIntegralInRange(0, 4);
    Address a{base < 3, {}};
    for (int i = 0; i < 16; ++i) a.bytes[i] = bases[base][i];
    const size_t last = a.v4 ? 3 : 15;
    a.bytes[last] = static_cast<unsigned char>(in.ConsumeIntegralInRange(0, 7) << (in.ConsumeBool() ? 5 : 0));
    if (in.ConsumeBool()) a.bytes[1] ^= 1;
    return a;
}

std::string plain(const Address &a) {
    char out[64];
    if (a.v4) {
        std::snprintf(out, sizeof out, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
    } else {
        std::string s;
        for (int g = 0; g < 8; ++g) {
            std::snprintf(out, sizeof out, "%s%x", g ? ":" : "", (a.bytes[2 * g] << 8) | a.bytes[2 * g + 1]);
            s += out;
        }
        return s;
    }
    return out;
}

// One hop as some proxy writes it.
std::string written(const Address &a, int how, int port) {
    const std::string p = std::to_string(port);
    if (a.v4) {
        switch (how % 3) {
        case 0: return plain(a);
        case 1: return plain(a) + ":" + p;
        default: return "::ffff:" + plain(a);
        }
    }
    switch (how % 3) {
    case 0: return plain(a);
    case 1: return "[" + plain(a) + "]";
    default: return "[" + plain(a) + "]:" + p;
    }
}

bool holds(const Address &net, int prefix, const Address &a) {
    if (net.v4 != a.v4) return false;
    for (int bit = 0; bit < prefix; ++bit)
        if (((net.bytes[bit / 8] ^ a.bytes[bit / 8]) >> (7 - bit % 8)) & 1) return false;
    return true;
}

void check_result(const bbs::ForwardedCaller &got, const std::string &peer, const std::string &header) {
    if (got.address.empty() || bbs::normal_address(got.address) != got.address)
        fuzz::fault("a caller that is not an address in its normal writing", got.address + " <- " + header);
    for (unsigned char c : got.note)
        if (c < 0x20 || c >= 0x7F) fuzz::fault("a control byte in the console's note", got.note);
    if (!got.note.empty() && got.address != peer) fuzz::fault("a header that does not parse moved the caller", header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool made = in.ConsumeBool();
    std::vector<Address> nets;
    std::vector<int> prefixes;
    std::vector<std::string> trusted;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        Address a = pick(in);
        const int prefix = in.ConsumeIntegralInRange(0, a.v4 ? 32 : 128);
        const std::string text = plain(a) + "/" + std::to_string(prefix);
        const std::string net = bbs::normal_network(text);
        if (net.empty() || bbs::normal_network(net) != net) fuzz::fault("a network that does not read back as itself", text);
        if (!bbs::network_holds(net, plain(a))) fuzz::fault("a network that does not hold its own address", text);
        nets.push_back(a);
        prefixes.push_back(prefix);
        trusted.push_back(net);
    }
    const auto is_trusted = [&](const Address &a) {
        for (size_t i = 0; i < nets.size(); ++i)
            if (holds(nets[i], prefixes[i], a)) return true;
        return false;
    };

    if (made) {
        const Address peer_at = pick(in);
        const std::string peer = bbs::normal_address(plain(peer_at));
        std::vector<Address> hops;
        std::string header;
        for (int n = in.ConsumeIntegralInRange(1, 5); n > 0; --n) {
            hops.push_back(pick(in));
            if (!header.empty()) header += in.ConsumeBool() ? ", " : ",";
            header += written(hops.back(), in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegralInRange(0, 65535));
        }
        if (bbs::trusted_peer(peer, trusted) != is_trusted(peer_at)) fuzz::fault("a peer's trust misjudged", peer);
        const bbs::ForwardedCaller got = bbs::forwarded_caller(peer, header, trusted);
        check_result(got, peer, header);
        std::string want = peer;
        if (is_trusted(peer_at)) {
            want = bbs::normal_address(plain(hops.front()));
            for (auto it = hops.rbegin(); it != hops.rend(); ++it)
                if (!is_trusted(*it)) {
                    want = bbs::normal_address(plain(*it));
                    break;
                }
        }
        if (got.address != want || !got.note.empty())
            fuzz::fault("the wrong caller named", "peer " + peer + " header " + header + " got " + got.address + " want " + want);
        return 0;
    }

    const std::string peer_text = in.ConsumeRandomLengthString(48);
    const std::string peer = bbs::normal_address(peer_text);
    if (peer.empty()) return 0;
    const std::string header = in.ConsumeRemainingBytesAsString();
    const bbs::ForwardedCaller got = bbs::forwarded_caller(peer, header, trusted);
    check_result(got, peer, header);
    const bbs::ForwardedCaller none = bbs::forwarded_caller(peer, std::nullopt, trusted);
    if (none.address != peer || !none.note.empty()) fuzz::fault("no header, yet the caller is not the peer", peer);
    if (!bbs::trusted_peer(peer, trusted) && (got.address != peer || !got.note.empty()))
        fuzz::fault("a header from an untrusted peer changed the caller", header);
    // A proxy never writes a NUL: a hop holding one is no address.
    if (header.find('\0') != std::string::npos && got.note.empty() && bbs::trusted_peer(peer, trusted))
        fuzz::fault("a header holding a NUL byte taken", header);
    return 0;
}
