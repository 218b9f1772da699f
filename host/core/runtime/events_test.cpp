// Timers and polling on the test driver: when a timer runs and in what
// order, and polling that steps only while its line has room for output.
#include <gtest/gtest.h>

#include "callers.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST(Timers, ReArmingTimerRunsAtItsIntervalAndStops) {
    Bbs bbs(with_plugins({"KRVTSTA"}));
    bbs.advance(4);
    EXPECT_TRUE(details(bbs, "TEST TICK").empty());
    bbs.advance(1);
    EXPECT_EQ(details(bbs, "TEST TICK"), std::vector<std::string>{"KRVTSTA 1"});
    bbs.advance(60);
    EXPECT_EQ(details(bbs, "TEST TICK"), (std::vector<std::string>{"KRVTSTA 1", "KRVTSTA 2", "KRVTSTA 3"}));
}

TEST(Timers, TimersDueTogetherRunInTheOrderTheyWereArmed) {
    Bbs bbs(with_plugins({"KRVTSTB", "KRVTSTA"}));
    bbs.advance(5);
    EXPECT_EQ(details(bbs, "TEST TICK"), (std::vector<std::string>{"KRVTSTB 1", "KRVTSTA 1"}));
}

TEST_F(Callers, PollingStepsOnlyWhileTheLineHasOutputRoom) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.take_output(n);
    bbs.type(n, "testa poll 3");
    bbs.set_room(n, 50);
    bbs.poll(10);
    EXPECT_EQ(bbs.take_output(n), kMenuPrompt);  // the command's prompt again, and no chunk yet
    // A call that returns right after its room check only waits.
    PollingRound round = run_polling_round();
    EXPECT_EQ(round.called, 1);
    EXPECT_EQ(round.waiting, 1);
    bbs.set_room(n, 1000);
    round = run_polling_round();
    EXPECT_EQ(round.called, 1);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(bbs.take_output(n), "chunk 1\n");
    bbs.poll(10);
    EXPECT_EQ(bbs.take_output(n), "chunk 2\nchunk 3\n");
    EXPECT_FALSE(polling_pending());
}

}  // namespace
