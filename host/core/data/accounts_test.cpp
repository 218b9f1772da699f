// Accounts as the plug-ins see them, on the test driver: timed class
// switches, keys (the class's, the account's own, the pseudo-keys a
// plug-in answers) and the lookup of a user on-line.
#include <gtest/gtest.h>

#include "data/accounts.h"
#include "data/datafile.h"
#include "data/mail_store.h"
#include "data/sql.h"
#include "callers.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST(Classes, TimedSwitchEndsAtTheCleanUpAfterItsDays) {
    std::vector<std::string> none;
    Bbs bbs(with_plugins({}));
    account_record a = bbs.add_user("Alice", "secret1", "DEMO");
    ASSERT_EQ(swtcls(&a, 1, "USER", 2, 2), 1);
    account_record stored;
    ASSERT_TRUE(bbs.read_account("Alice", stored));
    EXPECT_STREQ(stored.class_name, "USER");
    EXPECT_EQ(swtcls(&a, 1, "NO SUCH CLASS", 2, 2), 0);
    bbs.clock().step(86400);
    run_daily_cleanup();
    ASSERT_TRUE(bbs.read_account("Alice", stored));
    EXPECT_STREQ(stored.class_name, "USER");
    bbs.clock().step(86400);
    run_daily_cleanup();
    ASSERT_TRUE(bbs.read_account("Alice", stored));
    EXPECT_STREQ(stored.class_name, "DEMO");
}

TEST(Classes, ATimedSwitchIntoTheSameClassStartsItsDaysAgainAndStillGoesBack) {
    Bbs bbs(with_plugins({}));
    account_record a = bbs.add_user("Alice", "secret1", "DEMO");
    ASSERT_EQ(swtcls(&a, 1, "user", 2, 3), 1);
    EXPECT_STREQ(a.class_name, "USER");  // as CLASSES.CFG names it
    bbs.clock().step(2 * 86400);
    ASSERT_EQ(swtcls(&a, 1, "USER", 2, 3), 1);
    EXPECT_STREQ(a.previous_class_name, "DEMO");
    EXPECT_EQ(a.class_until, packed_date_after(today(), 3));
    account_record stored;
    for (int day = 1; day <= 3; ++day) {
        bbs.clock().step(86400);
        run_daily_cleanup();
        ASSERT_TRUE(bbs.read_account("Alice", stored));
        EXPECT_STREQ(stored.class_name, day < 3 ? "USER" : "DEMO") << day;
    }
    // A class the account holds for good is the one it goes back to.
    ASSERT_EQ(swtcls(&stored, 1, "USER", 2, 0), 1);
    ASSERT_EQ(swtcls(&stored, 1, "USER", 2, 2), 1);
    EXPECT_STREQ(stored.previous_class_name, "USER");
}

TEST(Keys, ClassKeysOwnKeysTheEmptyKeyAndSysop) {
    Bbs bbs(with_plugins({}));
    bbs.add_user("Alice", "secret1", "USER");
    bbs.add_user("Root", "secret2", "SYSOP");
    int a = bbs.log_on("Alice", "secret1");
    int r = bbs.log_on("Root", "secret2");
    curusr(a);
    EXPECT_TRUE(haskey("USER"));
    EXPECT_TRUE(haskey("user"));
    EXPECT_TRUE(haskey(""));
    EXPECT_FALSE(haskey("SYSOP"));
    curusr(r);
    EXPECT_TRUE(haskey("ANYTHING"));
    othusn = a;
    EXPECT_FALSE(othkey("SYSOP"));
    account_record off{};
    stlcpy(off.user_id, "Nobody", sizeof off.user_id);
    stlcpy(off.class_name, "SYSOP", sizeof off.class_name);
    EXPECT_TRUE(uhskey(&off, "WHATEVER"));
    stlcpy(off.class_name, "DEMO", sizeof off.class_name);
    EXPECT_FALSE(uhskey(&off, "USER"));
    {
        CallTransaction t;
        give_key("Nobody", "USER", true);
    }
    EXPECT_TRUE(uhskey(&off, "USER"));
    EXPECT_FALSE(uhskey(&off, "PREMIUM"));
    EXPECT_TRUE(uhskey(&off, ""));  // the empty key: everyone
    stlcpy(off.class_name, "user", sizeof off.class_name);
    EXPECT_TRUE(uhskey(&off, "user")) << "the class gives it, case ignored";
    stlcpy(off.user_id, "Other", sizeof off.user_id);
    stlcpy(off.class_name, "DEMO", sizeof off.class_name);
    {
        CallTransaction t;
        give_key("Other", "sysop", true);
    }
    EXPECT_TRUE(uhskey(&off, "PREMIUM")) << "an own SYSOP key holds every key";
}

TEST_F(Callers, AKeyGivenOrTakenReachesTheCallerOnLineAtOnce) {
    int n = bbs.log_on("Alice", "secret1");
    for (bool give : {true, false}) {
        {
            CallTransaction t;
            ASSERT_TRUE(give_key("alice", "AFK", give));
        }
        curusr(n);
        EXPECT_EQ(haskey("AFK"), give ? 1 : 0) << give;
    }
}

TEST_F(Callers, APseudoKeyIsAnsweredByThePluginThatRegisteredIt) {
    int n = bbs.log_on("Alice", "secret1");
    curusr(n);
    EXPECT_FALSE(haskey("TESTCREDIT"));
    bbs.line(n).account.credit_balance = 1;
    EXPECT_TRUE(haskey("testcredit"));
    EXPECT_EQ(usrnum, n);  // the plug-in put the current line back
    othusn = n;
    EXPECT_TRUE(othkey("TESTCREDIT"));
}

TEST(Lookup, OnsysFindsSignedOnUsersOnly) {
    Bbs bbs(with_plugins({}));
    bbs.add_user("Alice", "secret1");
    int a = bbs.log_on("Alice", "secret1");
    int b = bbs.connect();
    bbs.type(b, "Alice");  // a second caller at the password prompt as Alice? refused: on-line
    EXPECT_EQ(onsys("ALICE"), 1);
    EXPECT_EQ(othusn, a);
    EXPECT_EQ(othuap, uacoff(a));
    EXPECT_EQ(onsys("Al"), 0);
    EXPECT_EQ(onbbs("alice", 1), 1);
    EXPECT_EQ(uisusn, a);
}

// An account lost from the account file (emptied, an old backup, a record
// a plug-in removed) leaves its mail and password behind; a newcomer who
// signs up with its user-ID gets none of it, and the operator still finds
// it set aside.
TEST(Accounts, ANewAccountNeverInheritsWhatALostOneOfItsUserIdLeft) {
    Bbs bbs(with_plugins({}));
    bbs.add_user("Sysop", "oldpass");
    {
        CallTransaction t;
        ASSERT_TRUE(store_mail("Bob", "Sysop", "keys", "the safe's code", 0));
        dfaSetBlk(accbb);
        account_record a;
        ASSERT_TRUE(dfaAcqLock(&a, "Sysop", 0, DFA_GET_EQUAL, 0));
        ASSERT_TRUE(dfaDelete());
        dfaRstBlk();
    }
    int n = bbs.connect(-1, 0, "127.0.0.2");
    for (const char *t : {"NEW", "Sysop", "newpass", "newpass"}) bbs.type(n, t);
    ASSERT_NE(bbs.take_output(n).find("Welcome, Sysop!"), std::string::npos);
    CallTransaction t;
    EXPECT_EQ(mail_count("Sysop"), 0);
    Statement aside("SELECT count(*) FROM set_aside_mail WHERE to_name = 'Sysop'");
    ASSERT_TRUE(aside.row());
    EXPECT_EQ(aside.integer(0), 1);
    EXPECT_EQ(details(bbs, "LEFTOVERS SET ASIDE"),
              (std::vector<std::string>{"User-ID Sysop has no account: password, 1 mail set aside, for no new "
                                        "account of that user-ID to inherit"}));
    EXPECT_FALSE(check_password("Sysop", "oldpass"));
    EXPECT_TRUE(check_password("Sysop", "newpass"));
}

}  // namespace
