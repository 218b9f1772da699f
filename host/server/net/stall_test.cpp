// The stall rule every way in applies to a caller's output.
#include "net/stall.h"

#include <gtest/gtest.h>

#include <vector>

namespace bbs {
namespace {

// One look at a caller's output (or, with `moved`, a write that finished).
struct Step {
    // Time of the look or the move, in milliseconds.
    int64_t at_ms;
    size_t held = 0, draining = 0;
    bool stalled = false;
    bool moved = false;
};

TEST(StallWatch, OutputThatDoesNotMoveForTheLimitStalls) {
    constexpr int64_t kLimit = 2000;
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    // Each watch starts its count at 0, so held output first seen at 1000 stalls at 2000; a queue
    // shrinking from 10 to 5 at 2500 restarts the count, so 4499 passes and 4500 stalls.
    const Case cases[] = {
        {"nothing held never stalls", {{0, 0, 0, false}, {5000, 0, 0, false}, {60000, 0, 0, false}}},
        {"held output stalls at the limit, not before",
         {{1000, 10, 10, false}, {1999, 10, 10, false}, {2000, 10, 10, true}}},
        {"a queue that shrinks moved: the limit counts from there",
         {{1500, 10, 10, false}, {2500, 10, 5, false}, {4499, 10, 5, false}, {4500, 10, 5, true}}},
        {"a queue that grows did not move", {{1500, 10, 10, false}, {2000, 20, 20, true}}},
        {"output emptied counts from the emptying",
         {{1900, 0, 0, false}, {3000, 10, 10, false}, {3899, 10, 10, false}, {3900, 10, 10, true}}},
        {"bytes held apart from the draining queue count too", {{1000, 10, 0, false}, {2000, 10, 0, true}}},
        {"a finished write moved",
         {{1500, 10, 10, false}, {1800, 0, 0, false, true}, {3000, 10, 10, false}, {3800, 10, 10, true}}},
        {"a stalled caller whose queue then shrinks is no longer stalled",
         {{2000, 10, 10, true}, {2100, 10, 4, false}}},
    };
    for (const Case &c : cases) {
        // A fresh watch for each case, so no case inherits another's last move or draining size.
        StallWatch watch(0);
        for (const Step &s : c.steps) {
            // A move only restarts the count and is not checked itself: after the move at 1800,
            // the look at 3800 stalls.
            if (s.moved) {
                watch.moved(s.at_ms);
                continue;
            }
            // The message names the case and the time of the failing look.
            EXPECT_EQ(watch.stalled(s.at_ms, s.held, s.draining, kLimit), s.stalled) << c.what << " at " << s.at_ms;
        }
    }
}

}  // namespace
}  // namespace bbs
