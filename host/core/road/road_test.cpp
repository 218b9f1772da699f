// A call from connection to hang-up on the test driver: what a typed line
// may hold, the window size, the seconds of a call, the idle limit, and
// the hang-up routines with the account written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "callers.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST_F(Callers, HangingUpRunsHangUpRoutinesAndWritesTheAccountBack) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.line(n).account.credit_balance = 77;
    bbs.hang_up(n);
    EXPECT_EQ(details(bbs, "TEST HANGUP"), (std::vector<std::string>{"KRVTSTA Alice", "KRVTSTB Alice"}));
    account_record a;
    ASSERT_TRUE(bbs.read_account("alice", a));
    EXPECT_EQ(a.credit_balance, 77);
    EXPECT_EQ(a.total_calls, 1u);
    EXPECT_FALSE(bbs.connected(n));
}

TEST_F(Callers, TheWindowSizeTheTerminalReportsOutlivesTheAccountsStoredSize) {
    int n = bbs.connect();
    line_set_screen(n, 132, 50);  // reported before log-on
    bbs.log_on("Alice", "secret1", n);
    EXPECT_EQ(bbs.line(n).account.screen_width, 132);
    EXPECT_EQ(bbs.line(n).account.screen_length, 50);
    line_set_screen(n, 100, 0);   // a resize while signed on; the length stays
    EXPECT_EQ(bbs.line(n).account.screen_width, 100);
    EXPECT_EQ(bbs.line(n).account.screen_length, 50);
    bbs.hang_up(n);
    account_record a;
    ASSERT_TRUE(bbs.read_account("Alice", a));
    EXPECT_EQ(a.screen_width, 100);
    int m = bbs.log_on("Alice", "secret1");  // a caller whose terminal does not tell keeps the stored size
    EXPECT_EQ(bbs.line(m).account.screen_width, 100);
}

TEST_F(Callers, ControlBytesAndOverlongLinesNeverReachARoutine) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.type(n, "1");
    bbs.take_output(n);
    std::string line(5000, 'x');
    line[10] = '\0';
    line[11] = '\x1b';
    bbs.type(n, line);
    // The echo is wrapped at her 80 columns; what reached the routine is
    // 255 characters.
    std::string shown = bbs.take_output(n);
    shown.erase(std::remove(shown.begin(), shown.end(), '\n'), shown.end());
    EXPECT_EQ(shown, "<12|" + std::string(10, 'x') + std::string(245, 'x') + ">");
    EXPECT_EQ(strlen(input), 255u);
}

// C1 controls, as bytes or in UTF-8, are dropped like C0 ones; letters
// beyond ASCII stay.
TEST_F(Callers, C1ControlsNeverReachARoutine) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.type(n, "1");
    bbs.take_output(n);
    bbs.type(n, "a\x9b" "31mb\xc2\x9b" "1mc\xc2\x85\x1b[2J caf\xc3\xa9");
    EXPECT_EQ(bbs.take_output(n), "<12|a31mb1mc[2J caf\xc3\xa9>");
}

// Bytes that are not UTF-8 become U+FFFD before any routine, file or audit
// entry sees them.
TEST_F(Callers, MalformedUtf8IsReplacedBeforeARoutineSeesIt) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.type(n, "1");
    bbs.take_output(n);
    bbs.type(n, "caf\xe9 \xff\xfe ok\xc3\xa9");
    EXPECT_EQ(bbs.take_output(n), "<12|caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD ok\xc3\xa9>");
    int m = bbs.connect(-1, 0, "127.0.0.2");
    bbs.type(m, "Nob\xff");
    EXPECT_EQ(details(bbs, "UNKNOWN USER-ID").back(), "Unknown user-ID Nob\xEF\xBF\xBD from 127.0.0.2 on channel 0" + std::to_string(m));
}

TEST(Tally, EachLineCountsTheSecondsOfItsCall) {
    Bbs bbs(with_plugins({}));
    bbs.add_user("Alice", "secret1");
    int a = bbs.connect();
    bbs.advance(10);
    EXPECT_EQ(bbs.line(a).session.session_tally, 10);  // counted from the connection, log-on included
    bbs.type(a, "Alice");
    bbs.type(a, "secret1");
    int b = bbs.connect();
    bbs.advance(5);
    EXPECT_EQ(bbs.line(a).session.session_tally, 15);
    EXPECT_EQ(bbs.line(b).session.session_tally, 5);
    bbs.hang_up(a);
    EXPECT_EQ(bbs.line(a).session.session_tally, 0);
    bbs.connect(a);
    bbs.advance(1);
    EXPECT_EQ(bbs.line(a).session.session_tally, 1);  // a new call starts again
}

TEST(Idle, AQuietCallerIsWarnedThenLoggedOffAndInputResetsTheCount) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    o.idle_warn_seconds = 60;
    o.idle_limit_seconds = 90;
    Bbs bbs(o);
    bbs.add_user("Alice", "secret1");
    int n = bbs.log_on("Alice", "secret1");
    bbs.take_output(n);
    bbs.advance(59);
    EXPECT_EQ(bbs.take_output(n), "");
    bbs.advance(1);
    EXPECT_NE(bbs.take_output(n).find("still there"), std::string::npos);
    bbs.type(n, "w");  // any input starts the count again
    bbs.advance(89);
    EXPECT_TRUE(bbs.connected(n));
    bbs.advance(1);
    EXPECT_FALSE(bbs.connected(n));
    EXPECT_EQ(details(bbs, "TEST HANGUP"), std::vector<std::string>{"KRVTSTA Alice"});
}

}  // namespace

namespace {

// Every line taken: a new call lets go the caller who has waited longest
// without signing on (and at least BUSY_LOGON_SECONDS), told why; callers
// who signed on, and those who have just come, stay.
TEST(BusyBoard, ANewCallLetsGoTheLongestWaitingCallerWhoIsNotSignedOn) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    o.lines = 3;
    o.settings["BUSY_LOGON_SECONDS"] = "15";
    Bbs bbs(o);
    bbs.add_user("Alice", "secret1");
    int alice = bbs.log_on("Alice", "secret1");
    int oldest = bbs.call("127.0.0.2");
    bbs.advance(5);
    int newer = bbs.call("127.0.0.3");
    bbs.advance(5);
    std::string refused;
    EXPECT_EQ(bbs.call("127.0.0.4", &refused), -1);  // the oldest has waited 10 s only
    EXPECT_EQ(refused, "all lines busy");
    bbs.advance(5);
    int fresh = bbs.call("127.0.0.4");
    EXPECT_EQ(fresh, oldest);
    EXPECT_TRUE(bbs.output(oldest).find("Every line is taken, and callers who have signed on go first") !=
                std::string::npos);
    EXPECT_TRUE(bbs.connected(alice));
    EXPECT_TRUE(bbs.connected(newer));
    EXPECT_EQ(bbs.call("127.0.0.5"), -1);  // the next waited 10 s, the newest none
    bbs.advance(5);
    EXPECT_EQ(bbs.call("127.0.0.4"), -1);  // its own caller waits: it makes room for no one
    EXPECT_EQ(bbs.call("127.0.0.5"), newer);
}

// An address that holds more than one line at the prompts gives one up to a
// new call at once, its oldest first, before any lone caller who has waited
// long enough; a lone caller who has just come stays.
TEST(BusyBoard, AnAddressHoldingSeveralLinesAtThePromptsGivesOneUpFirst) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    o.lines = 4;
    o.settings["BUSY_LOGON_SECONDS"] = "15";
    o.settings["MAX_LINES_PER_ADDRESS"] = "3";
    Bbs bbs(o);
    int lone = bbs.call("127.0.0.2");
    bbs.advance(20);
    int first = bbs.call("127.0.0.3");
    bbs.advance(1);
    int second = bbs.call("127.0.0.3");
    int third = bbs.call("127.0.0.3");
    EXPECT_EQ(bbs.call("127.0.0.4"), first);  // not the lone caller, though he waited longest
    EXPECT_TRUE(bbs.connected(lone));
    EXPECT_EQ(bbs.call("127.0.0.5"), second);
    EXPECT_TRUE(bbs.connected(third));
    // One line left to the address: the lone caller, past his wait, goes next.
    EXPECT_EQ(bbs.call("127.0.0.6"), lone);
    EXPECT_TRUE(bbs.connected(third));
}

// A connection reset before its address was read is refused, and its
// refusals are counted together like any other address's.
TEST(BusyBoard, ACallWhoseAddressCannotBeReadIsRefused) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    Bbs bbs(o);
    std::string refused;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(bbs.call("", &refused), -1);
        EXPECT_NE(refused.find("Your address could not be read"), std::string::npos);
    }
    EXPECT_EQ(details(bbs, "CALL REFUSED").size(), 1u);
    EXPECT_EQ(bbs.call("127.0.0.1"), 0);
}

}  // namespace
