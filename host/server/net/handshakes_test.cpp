#include "net/handshakes.h"

#include <gtest/gtest.h>

namespace bbs {
namespace {

// One address fills its own places and no more; others still begin, and a
// place given back is taken again. The board-wide limit holds over all.
TEST(Handshakes, OneAddressCannotTakeTheOthersPlaces) {
    Handshakes h(3, 5);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.begin("127.0.0.2"));
    EXPECT_FALSE(h.begin("127.0.0.2"));
    EXPECT_TRUE(h.begin("127.0.0.3"));
    h.end("127.0.0.2");
    EXPECT_TRUE(h.begin("127.0.0.2"));
    EXPECT_TRUE(h.begin("127.0.0.4"));  // the fifth: the board is full
    EXPECT_TRUE(h.full());
    EXPECT_FALSE(h.begin("127.0.0.5"));
    h.end("127.0.0.9");  // never begun: changes nothing
    EXPECT_EQ(h.open(), 5u);
}

// A proxy's connections pass its address's limit, not the board's; each,
// once it names its caller, counts against him as his own would.
TEST(Handshakes, AProxyIsHeldToTheBoardAndItsCallersToTheirOwn) {
    Handshakes h(2, 6);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(h.begin("10.0.0.1", false));
    EXPECT_FALSE(h.begin("10.0.0.1"));  // the proxy calling as itself is held as anyone
    for (int i = 0; i < 2; ++i) {
        h.end("10.0.0.1");
        EXPECT_TRUE(h.begin("198.51.100.7"));
    }
    h.end("10.0.0.1");
    EXPECT_FALSE(h.begin("198.51.100.7"));  // his third at once, though through the proxy
    EXPECT_TRUE(h.begin("198.51.100.8"));
    EXPECT_TRUE(h.begin("10.0.0.1", false));
    EXPECT_FALSE(h.begin("10.0.0.1", false));  // the board is full
    EXPECT_EQ(h.open(), 6u);
}

TEST(Handshakes, AnUnreadableAddressNeverBegins) {
    Handshakes h(3);
    EXPECT_FALSE(h.begin(""));
    EXPECT_EQ(h.open(), 0u);
}

}  // namespace
}  // namespace bbs
