// Accounts held by lines while others change them: the write-back's rule,
// and changes to the file that reach a caller on-line. The real host and
// plug-ins on the test driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "data/datafile.h"
#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

BbsOptions class_change_bbs() {
    BbsOptions o;
    o.plugins = {"KRVCLSCG"};
    o.options["krvclscg.mcv"] = {{2, "\"SYSOP\""}, {3, "\"FIXED\""}, {5, "\"Upgrade\""}, {6, "\"PREMIUM\""}, {7, "250"}};
    o.classes = {
        {"DEMO", "Visitors", {}, "", 0, 0, 0},
        {"USER", "Members", {"USER"}, "", 0, 0, 0},
        {"PREMIUM", "Paying members", {"USER", "PREMIUM"}, "", 0, 0, 0},
        {"SYSOP", "Operators", {"SYSOP"}, "", 0, 0, 0},
    };
    return o;
}

account_record stored(Bbs &bbs, const std::string &id) {
    account_record a{};
    EXPECT_TRUE(bbs.read_account(id, a)) << id;
    return a;
}

// A write to the account file as a plug-in makes it, in a unit of work of
// its own; `fail` makes that unit fail after the write.
void plugin_writes(const std::string &id, const std::function<void(account_record &)> &change, bool fail = false) {
    plugin_call(-1, [&] {
        account_record a;
        dfaSetBlk(accbb);
        if (dfaAcqLock(&a, id.c_str(), 0, DFA_GET_EQUAL, 0)) {
            change(a);
            dfaUpdate(&a);
        }
        dfaRstBlk();
        if (fail) report_data_error("a failure the test makes");
    });
}

}  // namespace

// The write-back's rule, field by field: the file's record with what the
// call changed since it was loaded. Counters add the call's difference,
// flags change only the bits the call changed, any other field the call
// changed is the call's.
TEST(AccountMerge, AWriteBackCarriesOnlyWhatTheCallChanged) {
    account_record loaded{};
    std::strcpy(loaded.user_id, "Alice");
    std::strcpy(loaded.class_name, "USER");
    loaded.credit_balance = 100;
    loaded.total_calls = 4;
    loaded.account_flags = ACCOUNT_PROTECTED;
    loaded.screen_width = 80;
    struct Case {
        const char *what;
        std::function<void(account_record &)> mine, file;
        std::function<void(const account_record &)> check;
    };
    const Case cases[] = {
        {"counters add both sides' differences",
         [](account_record &a) {
             a.credit_balance -= 10;
             a.total_calls += 1;
         },
         [](account_record &a) {
             a.credit_balance += 250;
             a.total_calls += 1;
         },
         [](const account_record &m) {
             EXPECT_EQ(m.credit_balance, 340);
             EXPECT_EQ(m.total_calls, 6u);
         }},
        {"a field only the file changed stays the file's",
         [](account_record &a) { a.screen_width = 100; },
         [](account_record &a) { std::strcpy(a.class_name, "SYSOP"); },
         [](const account_record &m) {
             EXPECT_STREQ(m.class_name, "SYSOP");
             EXPECT_EQ(m.screen_width, 100);
         }},
        {"flags merge bit by bit",
         [](account_record &a) { a.account_flags = 0; },
         [](account_record &a) { a.account_flags |= ACCOUNT_SUSPENDED; },
         [](const account_record &m) { EXPECT_EQ(m.account_flags, ACCOUNT_SUSPENDED); }},
        {"nothing changed in the call: the file as it is",
         [](account_record &) {},
         [](account_record &a) {
             a.credit_balance = 7;
             a.account_flags = 0;
         },
         [](const account_record &m) {
             EXPECT_EQ(m.credit_balance, 7);
             EXPECT_EQ(m.account_flags, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        account_record mine = loaded, file = loaded;
        c.mine(mine);
        c.file(file);
        c.check(merged_account(file, mine, loaded));
        // The same change reaching the line in memory gives the same record.
        account_record in_memory = mine, moved = loaded;
        follow_file_change(in_memory, moved, mine, loaded, file);
        c.check(in_memory);
        EXPECT_EQ(std::memcmp(&moved, &file, sizeof file), 0);
    }
}

// Credits that Class Change posts to a caller are his, whether he is at the
// password prompt (his account loaded, he not yet on-line) or signed on
// (the plug-in posts them to the file and to his record in memory: counted
// once), and whatever he spends meanwhile.
TEST(AccountMerge, CreditsPostedToACallerSurviveHisHangUp) {
    for (bool signed_on : {false, true}) {
        SCOPED_TRACE(signed_on ? "signed on" : "at the password prompt");
        Bbs bbs(class_change_bbs());
        bbs.add_user("Root", "secret1", "SYSOP");
        account_record bob = bbs.add_user("Bob", "secret3", "USER");
        bob.credit_balance = 100;
        bob.credits_posted = 100;
        bbs.write_account(bob);
        int root = bbs.log_on("Root", "secret1");
        int line = bbs.connect();
        bbs.type(line, "Bob");
        if (signed_on) bbs.type(line, "secret3");
        bbs.type(root, "Upgrade Bob 30");
        EXPECT_EQ(stored(bbs, "Bob").credit_balance, 350);
        if (!signed_on) bbs.type(line, "secret3");
        ASSERT_TRUE(bbs.line(line).call.signed_on);
        EXPECT_EQ(bbs.line(line).account.credit_balance, 350);
        EXPECT_STREQ(bbs.line(line).account.class_name, "PREMIUM");
        bbs.line(line).account.credit_balance -= 20;  // he spends some
        bbs.hang_up(line);
        account_record after = stored(bbs, "Bob");
        EXPECT_EQ(after.credit_balance, 330);
        EXPECT_EQ(after.credits_posted, 350);
        EXPECT_STREQ(after.class_name, "PREMIUM");
        EXPECT_EQ(after.total_calls, 1u);
    }
}

// Two lines holding one account: the one at the password prompt when the
// other hangs up takes the other's changes, and both calls count.
TEST(AccountMerge, AGhostPairLosesNeitherCallsChanges) {
    Bbs bbs;
    account_record alice = bbs.add_user("Alice", "secret1");
    alice.credit_balance = 100;
    bbs.write_account(alice);
    int second = bbs.connect();
    bbs.type(second, "Alice");  // his account loaded, waiting for the password
    int first = bbs.log_on("Alice", "secret1");
    ASSERT_TRUE(bbs.line(first).call.signed_on);
    bbs.line(first).account.credit_balance -= 10;
    bbs.line(first).account.screen_width = 100;
    bbs.hang_up(first);
    EXPECT_EQ(bbs.line(second).account.credit_balance, 90);
    EXPECT_EQ(bbs.line(second).account.screen_width, 100);
    bbs.type(second, "secret1");
    ASSERT_TRUE(bbs.line(second).call.signed_on);
    bbs.line(second).account.credit_balance -= 5;
    bbs.hang_up(second);
    account_record after = stored(bbs, "Alice");
    EXPECT_EQ(after.credit_balance, 85);
    EXPECT_EQ(after.screen_width, 100);
    EXPECT_EQ(after.total_calls, 2u);
}

// A change to the file while the caller is on: it reaches his record in
// memory at once, his own changes of other fields stay, a counter changed on
// both sides keeps both, and a unit of work that failed changes nothing.
TEST(AccountMerge, AChangeToTheFileReachesTheCallerOnLine) {
    struct Case {
        const char *what;
        std::function<void(account_record &)> file_change;
        bool fail;
        int32_t credits_in_memory, credits_after;
        const char *class_after;
        uint16_t flags_after;
    };
    const Case cases[] = {
        {"credits set", [](account_record &a) { a.credit_balance = 500; }, false, 490, 490, "USER", ACCOUNT_PROTECTED},
        {"class and a flag", [](account_record &a) {
             std::strcpy(a.class_name, "SYSOP");
             a.account_flags |= ACCOUNT_NO_DEADBEAT;
         }, false, 90, 90, "SYSOP", ACCOUNT_NO_DEADBEAT | ACCOUNT_PROTECTED},
        {"rolled back", [](account_record &a) { a.credit_balance = 500; }, true, 90, 90, "USER", ACCOUNT_PROTECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bbs bbs;
        account_record alice = bbs.add_user("Alice", "secret1");
        alice.credit_balance = 100;
        bbs.write_account(alice);
        int line = bbs.log_on("Alice", "secret1");
        Line &l = bbs.line(line);
        l.account.credit_balance -= 10;                    // spent in this call
        l.account.account_flags |= ACCOUNT_PROTECTED;      // set in this call
        plugin_writes("Alice", c.file_change, c.fail);
        clear_data_error();
        EXPECT_EQ(l.account.credit_balance, c.credits_in_memory);
        EXPECT_STREQ(l.account.class_name, c.class_after);
        bbs.hang_up(line);
        account_record after = stored(bbs, "Alice");
        EXPECT_EQ(after.credit_balance, c.credits_after);
        EXPECT_STREQ(after.class_name, c.class_after);
        EXPECT_EQ(after.account_flags, c.flags_after);
    }
}

// An account removed while its caller is on stays removed when he hangs up.
TEST(AccountMerge, ARemovedAccountIsNotMadeAgainAtHangUp) {
    Bbs bbs;
    bbs.add_user("Alice", "secret1");
    int line = bbs.log_on("Alice", "secret1");
    {
        CallTransaction t;
        account_record a = stored(bbs, "Alice");
        remove_account(a, "test");
    }
    bbs.hang_up(line);
    account_record a;
    EXPECT_FALSE(bbs.read_account("Alice", a));
}
