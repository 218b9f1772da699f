// The gate on the test driver: the log-on deadline, the per-address limits,
// password tries slowed and locked out, hashes that come back to a call that
// is gone, and the audit trail of a flood.
#include <gtest/gtest.h>

#include "driver.h"
#include "data/accounts.h"
#include "gate/gate.h"
#include "gate/hash_pool.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

BbsOptions gate_options(std::map<std::string, std::string> settings) {
    BbsOptions o;
    o.plugins = {"KRVTSTA"};
    o.lines = 8;
    for (auto &[k, v] : settings) o.settings[k] = v;
    return o;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(Gate, TheLogOnDeadlineIsNotMovedByInputAndTheFormHasItsOwn) {
    Bbs bbs(gate_options({{"LOGON_TIMEOUT_SECONDS", "60"}, {"NEW_USER_TIMEOUT_SECONDS", "90"}}));
    int talker = bbs.connect();
    int signer = bbs.connect(-1, 0, "127.0.0.2");
    for (int s = 0; s < 50; s += 10) {
        bbs.advance(10);
        bbs.type(talker, "");  // an empty line now and then
    }
    bbs.type(signer, "NEW");   // at 50 s: the form's own 90 s begin
    bbs.advance(9);
    EXPECT_TRUE(bbs.connected(talker));
    bbs.advance(1);
    EXPECT_FALSE(bbs.connected(talker));
    EXPECT_TRUE(has(bbs.output(talker), "You did not sign on in time."));
    EXPECT_TRUE(bbs.connected(signer));
    bbs.advance(79);
    EXPECT_TRUE(bbs.connected(signer));
    bbs.advance(1);
    EXPECT_FALSE(bbs.connected(signer));
    EXPECT_TRUE(has(bbs.output(signer), "The new-user form was not filled in in time."));
    EXPECT_EQ(details(bbs, "LOG-ON TIMEOUT"), (std::vector<std::string>{
                                                  "A caller from 127.0.0.1 did not sign on within 60 s",
                                                  "A caller from 127.0.0.2 did not sign on within 90 s"}));
    // Signed on in time, a caller stays.
    bbs.add_user("Alice", "secret1");
    int alice = bbs.log_on("Alice", "secret1");
    bbs.advance(61);
    EXPECT_TRUE(bbs.connected(alice));
}

// While at most one line in eight is free, callers who have not signed on
// have the shorter deadline, from connecting or from NEW; with more lines
// free the usual one holds again.
TEST(Gate, ANearlyFullBoardGivesCallersAtTheLogOnPromptsLessTime) {
    Bbs bbs(gate_options({{"LOGON_TIMEOUT_SECONDS", "120"},
                          {"NEW_USER_TIMEOUT_SECONDS", "300"},
                          {"FULL_LOGON_TIMEOUT_SECONDS", "30"}}));
    bbs.add_user("Alice", "secret1");
    int alice = bbs.log_on("Alice", "secret1");
    auto fill = [&](int first, int count) {
        std::vector<int> lines;
        for (int i = first; i < first + count; ++i) lines.push_back(bbs.call("127.0.1." + std::to_string(i)));
        return lines;
    };
    std::vector<int> early = fill(1, 5);  // 6 of 8 lines taken
    bbs.advance(40);
    for (int n : early) EXPECT_TRUE(bbs.connected(n)) << n;
    int form = bbs.call("127.0.2.1");  // one line left free: nearly full
    bbs.type(form, "NEW");
    bbs.advance(1);
    for (int n : early) {
        EXPECT_FALSE(bbs.connected(n)) << n;
        EXPECT_TRUE(has(bbs.output(n), "The board is nearly full, so callers have 30 seconds to sign on.")) << n;
    }
    EXPECT_TRUE(bbs.connected(form));  // 1 s in: he has his time
    std::vector<int> late = fill(10, 5);
    bbs.advance(29);                   // 30 s from NEW
    EXPECT_FALSE(bbs.connected(form));
    EXPECT_TRUE(has(bbs.output(form), "so callers have 30 seconds to fill in the new-user"));
    for (int n : late) EXPECT_TRUE(bbs.connected(n)) << n;
    EXPECT_TRUE(bbs.connected(alice));
    // Two lines free again: the late callers, 29 s in, keep the usual deadline.
    bbs.advance(30);
    for (int n : late) EXPECT_TRUE(bbs.connected(n)) << n;
    std::vector<std::string> timeouts = details(bbs, "LOG-ON TIMEOUT");
    ASSERT_FALSE(timeouts.empty());
    EXPECT_EQ(timeouts.front(), "A caller from 127.0.1.1 did not sign on within 30 s (the board nearly full)");
}

TEST(Gate, CallsAreTakenWithinTheLimitsOfTheirAddress) {
    Bbs bbs(gate_options({{"MAX_LINES_PER_ADDRESS", "2"},
                          {"CALLS_PER_MINUTE", "6"},  // a call back each 10 s
                          {"CALL_BURST", "3"},
                          {"EXEMPT_ADDRESSES", "127.0.0.9"}}));
    std::string told;
    int a1 = bbs.call("127.0.0.1"), a2 = bbs.call("127.0.0.1");
    EXPECT_GE(a1, 0);
    EXPECT_GE(a2, 0);
    EXPECT_EQ(bbs.call("127.0.0.1", &told), -1);
    EXPECT_TRUE(has(told, "Your address holds 2 lines of this board already.")) << told;
    EXPECT_GE(bbs.call("::ffff:127.0.0.2"), 0);  // another address, however written
    bbs.hang_up(a1);
    EXPECT_GE(bbs.call("127.0.0.1"), 0);          // its third call of the burst
    bbs.hang_up(a2);
    EXPECT_EQ(bbs.call("127.0.0.1", &told), -1);  // a line is free, but the bucket is empty
    EXPECT_TRUE(has(told, "Too many calls from your address.")) << told;
    bbs.advance(10);
    EXPECT_GE(bbs.call("127.0.0.1"), 0);
    for (int i = 0; i < 5; ++i) EXPECT_GE(bbs.call("127.0.0.9"), 0);  // exempt, up to every line
    // Every line taken: 127.0.0.1, with two callers at the prompts, gives
    // one up; an exempt address is a gateway, not one caller, and keeps its.
    EXPECT_GE(bbs.call("127.0.0.3"), 0);
    EXPECT_EQ(bbs.call("127.0.0.4", &told), -1);
    EXPECT_EQ(told, "all lines busy");
    EXPECT_EQ(details(bbs, "CALL REFUSED"),
              (std::vector<std::string>{"Call from 127.0.0.1 refused: holds 2 lines already",
                                        "Call from 127.0.0.4 refused: all lines busy"}));
}

// Tries slow down past LOGON_FAILURES_BEFORE_DELAY, and the address is
// locked out at LOGON_FAILURES_BEFORE_LOCKOUT: then the right password is
// answered as a wrong one, unchecked, and the plug-ins' chain does not run.
TEST(Gate, PasswordGuessingIsSlowedThenTheAddressIsLockedOut) {
    Bbs bbs(gate_options({{"LOGON_FAILURES_BEFORE_DELAY", "2"},
                          {"LOGON_FAILURE_DELAY_SECONDS", "5"},
                          {"LOGON_FAILURES_BEFORE_LOCKOUT", "4"},
                          {"LOCKOUT_MINUTES", "2"}}));
    bbs.add_user("Target", "rightpw");
    int n = bbs.call("127.0.0.1");
    auto guess = [&](const std::string &password) {
        bbs.type(n, "Target");
        bbs.type(n, password);
    };
    guess("wrong1");
    guess("wrong2");
    EXPECT_EQ(bbs.line(n).road, Road::AskUserId);  // answered at once
    bbs.hang_up(n);
    n = bbs.call("127.0.0.1");
    guess("wrong3");
    EXPECT_EQ(bbs.line(n).road, Road::Checking);   // waits its slot
    bbs.advance(4);
    EXPECT_EQ(bbs.line(n).road, Road::Checking);
    bbs.advance(1);
    EXPECT_EQ(bbs.line(n).road, Road::AskUserId);
    EXPECT_EQ(details(bbs, "TEST CHKPSW").size(), 3u);
    guess("wrong4");
    bbs.advance(5);
    EXPECT_EQ(details(bbs, "ADDRESS LOCKED OUT"),
              (std::vector<std::string>{"127.0.0.1 is refused for 2 minutes after 4 failed log-ons"}));
    bbs.take_output(n);
    guess("rightpw");                              // the third try of this call
    bbs.advance(5);
    std::string out = bbs.take_output(n);
    EXPECT_TRUE(has(out, "Wrong password.")) << out;
    EXPECT_FALSE(has(out, "Welcome")) << out;
    EXPECT_EQ(details(bbs, "TEST CHKPSW").size(), 4u);  // the locked-out try never reached the chain
    EXPECT_FALSE(bbs.connected(n));
    std::string told;
    EXPECT_EQ(bbs.call("127.0.0.1", &told), -1);
    EXPECT_TRUE(has(told, "Too many failed log-ons from your address.")) << told;
    // Another address is not locked out, but the user-ID's tries are slowed.
    int other = bbs.call("127.0.0.2");
    bbs.type(other, "Target");
    bbs.type(other, "rightpw");
    EXPECT_EQ(bbs.line(other).road, Road::Checking);
    bbs.advance(5);
    EXPECT_TRUE(has(bbs.take_output(other), "Welcome, Target!"));
    bbs.advance(120);
    EXPECT_GE(bbs.call("127.0.0.1"), 0);           // the lock-out is over
}

TEST(Gate, AHashThatComesBackAfterItsCallEndedIsDropped) {
    Bbs bbs(gate_options({}));
    bbs.add_user("Alice", "secret1");
    int n = bbs.connect();
    bbs.type(n, "Alice");
    line_input(n, "secret1");                      // its hash runs...
    EXPECT_EQ(bbs.line(n).road, Road::Checking);
    line_input(n, "W");                            // ...while the caller types on
    bbs.hang_up(n);                                // ...and he is gone
    EXPECT_EQ(bbs.connect(n), n);                  // someone else on the same line
    bbs.take_output(n);
    wait_for_hashes();
    EXPECT_EQ(bbs.line(n).road, Road::AskUserId);
    EXPECT_FALSE(has(bbs.output(n), "Welcome"));
    EXPECT_TRUE(details(bbs, "TEST CHKPSW").empty());

    // What is typed while the hash runs is taken once the caller is in.
    bbs.type(n, "Alice");
    line_input(n, "secret1");
    line_input(n, "X");                            // not a menu choice
    wait_for_hashes();
    std::string out = bbs.take_output(n);
    EXPECT_LT(out.find("Welcome, Alice!"), out.rfind("Your choice: ")) << out;
    EXPECT_EQ(bbs.line(n).road, Road::Menu);
}

TEST(Gate, SignUpsAreLimitedPerAddressAndHour) {
    Bbs bbs(gate_options({{"SIGN_UPS_PER_HOUR", "2"}}));
    auto sign_up = [&](const std::string &address, const std::string &user_id) {
        int n = bbs.call(address);
        for (const std::string &t : {std::string("NEW"), user_id, std::string("pass1"), std::string("pass1")})
            bbs.type(n, t);
        std::string out = bbs.take_output(n);
        bbs.hang_up(n);
        return out;
    };
    EXPECT_TRUE(has(sign_up("127.0.0.1", "First"), "Welcome, First!"));
    EXPECT_TRUE(has(sign_up("127.0.0.1", "Second"), "Welcome, Second!"));
    std::string out = sign_up("127.0.0.1", "Third");
    EXPECT_TRUE(has(out, "No more new accounts can be made from your address")) << out;
    account_record a;
    EXPECT_FALSE(bbs.read_account("Third", a));
    EXPECT_TRUE(has(sign_up("127.0.0.2", "Fourth"), "Welcome, Fourth!"));
    bbs.advance(3600);
    EXPECT_TRUE(has(sign_up("127.0.0.1", "Fifth"), "Welcome, Fifth!"));
    EXPECT_EQ(details(bbs, "NEW USER").front(), "User-ID: First from 127.0.0.1");
}

// A flood from callers who never sign on writes a few entries a minute,
// however many callers and addresses: the first few as they happen, then
// one count per kind and address.
TEST(Gate, AFloodOfFailuresIsAuditedAsCountsPerAddressAndMinute) {
    Bbs bbs(gate_options({}));
    bbs.add_user("Target", "rightpw");
    int n = bbs.call("127.0.0.1");
    for (int i = 0; i < 12; ++i) {
        if (!bbs.connected(n)) n = bbs.call("127.0.0.1");
        bbs.type(n, "Target");
        bbs.type(n, "guess" + std::to_string(i));
    }
    EXPECT_EQ(details(bbs, "LOG-ON FAILED"), (std::vector<std::string>{"Wrong password for Target from 127.0.0.1 on channel 00"}));
    for (int a = 0; a < 40; ++a) {
        std::string address = "127.0.1." + std::to_string(a);
        int m = bbs.call(address);
        for (int i = 0; i < 3; ++i) bbs.type(m, "Nobody" + std::to_string(i));
    }
    size_t at_once = bbs.audit.size();
    EXPECT_EQ(details(bbs, "UNKNOWN USER-ID").size(), 4u);  // 5 at once a minute, the first taken above
    bbs.advance(60);
    std::vector<std::string> counted;
    for (size_t i = at_once; i < bbs.audit.size(); ++i)
        if (bbs.audit[i].summary.rfind("TEST ", 0) != 0)  // the test plug-in's timer
            counted.push_back(bbs.audit[i].summary + ": " + bbs.audit[i].detail);
    ASSERT_EQ(counted.size(), 11u);
    EXPECT_EQ(counted[0], "LOG-ON FAILED: 12 failed log-ons for Target from 127.0.0.1 in the last minute");
    EXPECT_EQ(counted[1], "UNKNOWN USER-ID: 3 unknown user-IDs from 127.0.1.0 in the last minute (Nobody0, Nobody1, Nobody2)");
    EXPECT_EQ(counted[10], "CALLERS NOT SIGNED ON: 91 more events from 31 addresses in the last minute");
    // The next minute starts afresh.
    int m = bbs.call("127.0.0.5");
    bbs.type(m, "Nobody");
    EXPECT_EQ(bbs.audit.back().detail, "Unknown user-ID Nobody from 127.0.0.5 on channel 0" + std::to_string(m));
}

}  // namespace

namespace {

// A caller who waits at the password prompt for a user-ID (or whose slowed
// try waits) does not keep the account's owner out.
TEST(Gate, ACallerAtThePasswordPromptDoesNotHoldTheUserIdOnLine) {
    Bbs bbs(gate_options({}));
    bbs.add_user("Sysop", "sysoppw");
    int squatter = bbs.connect(-1, 0, "127.0.0.2");
    bbs.type(squatter, "Sysop");
    int owner = bbs.log_on("Sysop", "sysoppw");
    EXPECT_TRUE(has(bbs.take_output(owner), "Welcome, Sysop!"));
    bbs.type(squatter, "sysoppw");  // signed on elsewhere meanwhile: one account, one line
    EXPECT_TRUE(has(bbs.take_output(squatter), "That user-ID is already on-line."));
}

}  // namespace

namespace {

// The gate keeps at most 65536 records of each kind and drops one when a
// new one comes past that: never the new one, which it still uses. Here the
// new address sorts before every other, where the bound drops first.
TEST(Gate, TheRecordsBoundKeepsTheRecordJustMade) {
    Bbs bbs(gate_options({{"CALLS_PER_MINUTE", "1"}, {"CALL_BURST", "1"}, {"LOGON_FAILURES_BEFORE_DELAY", "1"},
                          {"LOGON_FAILURES_BEFORE_LOCKOUT", "2"}}));
    for (int i = 0; i < 65536; ++i) {
        std::string address = "10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1";
        ASSERT_EQ(gate_admit(address), "");
        gate_failed(address, "Someone");
    }
    EXPECT_EQ(gate_admit("1.0.0.1"), "");
    EXPECT_TRUE(has(gate_admit("1.0.0.1"), "Too many calls from your address."));
    gate_failed("1.0.0.1", "Someone");
    gate_failed("1.0.0.1", "Someone");
    EXPECT_TRUE(gate_locked("1.0.0.1"));
}

}  // namespace

namespace {

// The owner signs on at once from an address he signed on from before,
// however many fresh addresses guess his password meanwhile: theirs are
// slowed together, and past the day's ceiling refused unchecked.
TEST(Gate, TheOwnerIsNotQueuedBehindTheGuessersOfHisUserId) {
    BbsOptions o = gate_options({{"LOGON_FAILURES_BEFORE_DELAY", "3"},
                                 {"LOGON_FAILURE_DELAY_SECONDS", "5"},
                                 {"LOGON_TRIES_PER_USER_ID_DAY", "20"}});
    o.lines = 40;
    Bbs bbs(o);
    bbs.add_user("Sysop", "sysoppw");
    int owner = bbs.call("127.0.0.200");
    bbs.type(owner, "Sysop");
    bbs.type(owner, "sysoppw");
    ASSERT_TRUE(has(bbs.take_output(owner), "Welcome, Sysop!"));
    bbs.hang_up(owner);

    std::vector<int> guessers;
    for (int a = 0; a < 30; ++a) {
        int g = bbs.call("127.0.1." + std::to_string(a));
        ASSERT_GE(g, 0);
        bbs.type(g, "Sysop");
        bbs.type(g, "guess" + std::to_string(a));
        guessers.push_back(g);
    }
    int refused = 0, waiting = 0;
    for (int g : guessers) {
        refused += has(bbs.output(g), "This user-ID takes no more password tries from a new address today.");
        waiting += bbs.line(g).road == Road::Checking;
    }
    EXPECT_EQ(refused, 11);  // the owner's own first try counted: his address was new then
    EXPECT_EQ(waiting, 16);  // the first three were checked at once
    EXPECT_EQ(details(bbs, "USER-ID GUARDED").size(), 1u);

    owner = bbs.call("127.0.0.200");
    bbs.type(owner, "Sysop");
    bbs.type(owner, "sysoppw");
    EXPECT_TRUE(has(bbs.take_output(owner), "Welcome, Sysop!"));
    EXPECT_EQ(bbs.line(owner).road, Road::Menu);

    // The queued guesses are checked one each 5 s, board-wide.
    size_t checked = details(bbs, "TEST CHKPSW").size();
    bbs.advance(30);
    EXPECT_EQ(details(bbs, "TEST CHKPSW").size() - checked, 6u);
}

// The owner's sign-on clears nothing that slows those guessing his
// password: else each sign-on would give them a fresh run of tries.
TEST(Gate, TheOwnersSignOnLeavesTheGuessersSlowed) {
    Bbs bbs(gate_options({{"LOGON_FAILURES_BEFORE_DELAY", "3"}, {"LOGON_FAILURE_DELAY_SECONDS", "5"}}));
    bbs.add_user("Sysop", "sysoppw");
    for (int a = 1; a <= 3; ++a) {
        int g = bbs.call("127.0.1." + std::to_string(a));
        bbs.type(g, "Sysop");
        bbs.type(g, "guess");
        ASSERT_EQ(bbs.line(g).road, Road::AskUserId);
    }
    int owner = bbs.call("127.0.0.200");
    bbs.type(owner, "Sysop");
    bbs.type(owner, "sysoppw");
    bbs.advance(5);
    ASSERT_TRUE(has(bbs.take_output(owner), "Welcome, Sysop!"));
    bbs.hang_up(owner);
    int next = bbs.call("127.0.1.9");
    bbs.type(next, "Sysop");
    bbs.type(next, "guess");
    EXPECT_EQ(bbs.line(next).road, Road::Checking);
}

// A running lock-out outlasts a flood of new addresses: when the records
// are full, those worth least go first, never a lock still running.
TEST(Gate, ALockOutIsNotDroppedToMakeRoomForOtherAddresses) {
    Bbs bbs(gate_options({{"LOGON_FAILURES_BEFORE_DELAY", "1"}, {"LOGON_FAILURES_BEFORE_LOCKOUT", "2"}}));
    gate_failed("1.0.0.1", "Someone");
    gate_failed("1.0.0.1", "Someone");
    ASSERT_TRUE(gate_locked("1.0.0.1"));
    for (int i = 0; i < 70000; ++i)
        gate_failed("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
                    "Someone");
    EXPECT_TRUE(gate_locked("1.0.0.1"));
    EXPECT_TRUE(has(gate_admit("1.0.0.1"), "Too many failed log-ons from your address."));
}

// One subscriber holds a whole IPv6 /64: its addresses share their limits.
TEST(Gate, AnIpv6AddressIsCountedByItsSlash64) {
    Bbs bbs(gate_options({{"MAX_LINES_PER_ADDRESS", "2"}, {"LOGON_FAILURES_BEFORE_DELAY", "1"},
                          {"LOGON_FAILURES_BEFORE_LOCKOUT", "2"}}));
    std::string told;
    EXPECT_GE(bbs.call("2001:db8:1:2::1"), 0);
    EXPECT_GE(bbs.call("2001:db8:1:2:ffff::9"), 0);
    EXPECT_EQ(bbs.call("2001:db8:1:2::3", &told), -1);
    EXPECT_TRUE(has(told, "Your address holds 2 lines of this board already.")) << told;
    EXPECT_GE(bbs.call("2001:db8:1:3::1"), 0);  // the next /64
    gate_failed("2001:db8:5:6::1", "Someone");
    gate_failed("2001:db8:5:6::2", "Someone");
    EXPECT_TRUE(gate_locked("2001:db8:5:6:abcd::1"));
    EXPECT_FALSE(gate_locked("2001:db8:5:7::1"));
    EXPECT_EQ(details(bbs, "ADDRESS LOCKED OUT"),
              (std::vector<std::string>{"2001:db8:5:6::/64 is refused for 15 minutes after 2 failed log-ons"}));
}

std::string sign_up(Bbs &bbs, const std::string &address, const std::string &user_id) {
    int n = bbs.call(address);
    for (const std::string &t : {std::string("NEW"), user_id, std::string("pass1"), std::string("pass1")})
        bbs.type(n, t);
    std::string out = bbs.take_output(n);
    if (bbs.connected(n)) bbs.hang_up(n);
    return out;
}

TEST(Gate, TheBoardTakesAtMostItsLimitOfSignUpsAnHourFromEveryAddress) {
    Bbs bbs(gate_options({{"BOARD_SIGN_UPS_PER_HOUR", "2"}}));
    EXPECT_TRUE(has(sign_up(bbs, "127.0.0.1", "First"), "Welcome, First!"));
    EXPECT_TRUE(has(sign_up(bbs, "127.0.0.2", "Second"), "Welcome, Second!"));
    for (const char *address : {"127.0.0.3", "127.0.0.4"}) {
        std::string out = sign_up(bbs, address, "Third");
        EXPECT_TRUE(has(out, "The board takes no more new accounts for now.")) << out;
    }
    account_record a;
    EXPECT_FALSE(bbs.read_account("Third", a));
    EXPECT_EQ(details(bbs, "SIGN-UPS STOPPED"),
              (std::vector<std::string>{"2 new accounts were made in the last hour, the board's limit: NEW is "
                                        "refused until the hour has room"}));
    bbs.advance(3600);
    EXPECT_TRUE(has(sign_up(bbs, "127.0.0.3", "Third"), "Welcome, Third!"));
}

TEST(Gate, ANewAccountWaitsForTheOperatorWhenTheBoardSaysSo) {
    Bbs bbs(gate_options({{"NEW_USERS_WAIT", "1"}}));
    std::string out = sign_up(bbs, "127.0.0.1", "Newbie");
    EXPECT_TRUE(has(out, "Your account is made and waits for the Sysop's approval.")) << out;
    EXPECT_FALSE(has(out, "Welcome, Newbie!")) << out;
    account_record a;
    ASSERT_TRUE(bbs.read_account("Newbie", a));
    EXPECT_NE(a.account_flags & ACCOUNT_WAITING, 0);
    EXPECT_EQ(details(bbs, "NEW USER"), (std::vector<std::string>{"User-ID: Newbie from 127.0.0.1 (waits for the operator)"}));
    int n = bbs.call("127.0.0.1");
    bbs.type(n, "Newbie");
    out = bbs.take_output(n);
    EXPECT_TRUE(has(out, "This account waits for the Sysop's approval.")) << out;
    EXPECT_EQ(bbs.line(n).road, Road::AskUserId);
    bbs.hang_up(n);
    a.account_flags &= static_cast<uint16_t>(~ACCOUNT_WAITING);  // the operator accepts it
    bbs.write_account(a);
    n = bbs.call("127.0.0.1");
    bbs.type(n, "Newbie");
    bbs.type(n, "pass1");
    EXPECT_TRUE(has(bbs.take_output(n), "Welcome, Newbie!"));
}

}  // namespace
