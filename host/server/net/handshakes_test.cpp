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

TEST(Handshakes, AnUnreadableAddressNeverBegins) {
    Handshakes h(3);
    EXPECT_FALSE(h.begin(""));
    EXPECT_EQ(h.open(), 0u);
}

}  // namespace
}  // namespace bbs
