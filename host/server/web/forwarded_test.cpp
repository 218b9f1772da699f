#include "web/forwarded.h"

#include <gtest/gtest.h>

#include "config/values.h"

namespace {

using bbs::forwarded_caller;

TEST(Networks, AnAddressLiesInANetworkOfItsOwnKindOnly) {
    const struct {
        const char *network, *address;
        bool holds;
    } cases[] = {
        {"10.1.2.0/24", "10.1.2.200", true},
        {"10.1.2.0/24", "10.1.3.1", false},
        {"10.1.2.7/32", "10.1.2.7", true},
        {"10.1.2.7/32", "10.1.2.8", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "::1", false},                 // an IPv6 caller is no IPv4 network's
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"fd00::/8", "FD12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"192.0.2.0/24", "::ffff:192.0.2.9", true},  // an IPv4 caller on an IPv6 socket
        {"10.0.0.0/8", "not an address", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bbs::network_holds(bbs::normal_network(c.network), c.address), c.holds)
            << c.network << " " << c.address;
}

TEST(ForwardedFor, OnlyATrustedPeerNamesTheCaller) {
    const std::vector<std::string> trusted{"127.0.0.1/32", "10.0.0.0/8"};
    const struct {
        const char *peer;
        std::optional<std::string> header;
        const char *caller;
        bool noted;
    } cases[] = {
        {"127.0.0.1", "198.51.100.7", "198.51.100.7", false},
        {"127.0.0.1", std::nullopt, "127.0.0.1", false},                    // no header: the proxy itself
        {"192.0.2.1", "198.51.100.7", "192.0.2.1", false},                  // not trusted: ignored, no note
        {"192.0.2.1", "not even an address", "192.0.2.1", false},
        // The rightmost untrusted hop: what the caller wrote himself stands to its left.
        {"127.0.0.1", "6.6.6.6, 198.51.100.7", "198.51.100.7", false},
        {"127.0.0.1", "6.6.6.6, 198.51.100.7, 10.2.3.4", "198.51.100.7", false},
        {"127.0.0.1", "10.9.9.9,10.2.3.4", "10.9.9.9", false},             // every hop trusted: the furthest
        {"127.0.0.1", "198.51.100.7:51234", "198.51.100.7", false},
        {"127.0.0.1", "[2001:db8::7]:443", "2001:db8::7", false},
        {"127.0.0.1", " 2001:DB8::7 ", "2001:db8::7", false},
        {"127.0.0.1", "::ffff:198.51.100.7", "198.51.100.7", false},
        // Malformed: the proxy's address, and the console is told.
        {"127.0.0.1", "unknown", "127.0.0.1", true},
        {"127.0.0.1", "198.51.100.7,,10.2.3.4", "127.0.0.1", true},
        {"127.0.0.1", "", "127.0.0.1", true},
        {"127.0.0.1", "caller.example", "127.0.0.1", true},
        {"127.0.0.1", "198.51.100.7:port", "127.0.0.1", true},
        {"127.0.0.1", "[2001:db8::7", "127.0.0.1", true},
        {"127.0.0.1", "2001:db8::7:80:x", "127.0.0.1", true},
        {"127.0.0.1", "198.51.100.7\x1B[2J", "127.0.0.1", true},
        {"127.0.0.1", std::string("198.51.100.7\0x", 14), "127.0.0.1", true},  // not cut short at the NUL
    };
    for (const auto &c : cases) {
        bbs::ForwardedCaller f = forwarded_caller(c.peer, c.header, trusted);
        EXPECT_EQ(f.address, c.caller) << c.peer << " " << c.header.value_or("(none)");
        EXPECT_EQ(!f.note.empty(), c.noted) << f.note;
        // The note names the proxy, and shows nothing of the header that could move the console's cursor.
        if (c.noted) {
            EXPECT_NE(f.note.find("127.0.0.1"), std::string::npos) << f.note;
            EXPECT_EQ(f.note.find('\x1B'), std::string::npos) << f.note;
        }
    }
}

}  // namespace
