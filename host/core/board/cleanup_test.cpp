// The board's daily clean-up, its shutdown and the operator's purge, with
// the real test plug-ins on the test driver: when each runs, what callers
// are told, and which plug-in routines are called.
#include <gtest/gtest.h>

#include "data/datafile.h"
#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST(DailyCleanUp, RunsAtItsTimeOnceADayAndLogsCallersOff) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    o.hour = 2;
    o.minute = 59;
    o.second = 50;
    Bbs bbs(o);
    bbs.add_user("Alice", "secret1");
    int n = bbs.log_on("Alice", "secret1");
    bbs.advance(5);
    EXPECT_TRUE(details(bbs, "TEST CLEANUP").empty());
    bbs.advance(10);
    // Plug-ins see the date of the clean-up before this one (a new BBS: the
    // day before it was made).
    EXPECT_EQ(details(bbs, "TEST CLEANUP"), std::vector<std::string>{"KRVTSTA 12/10/26"});
    EXPECT_FALSE(bbs.connected(n));
    EXPECT_NE(bbs.output(n).find("daily clean-up"), std::string::npos);
    EXPECT_EQ(sv2.cleanup_date, today());
    bbs.advance(3600);
    EXPECT_EQ(details(bbs, "TEST CLEANUP").size(), 1u);
    // The next one is a day later.
    bbs.clock().step(86400 - 3600);
    bbs.advance(1);
    EXPECT_EQ(details(bbs, "TEST CLEANUP").size(), 2u);
}

TEST(DailyCleanUp, AMissedCleanUpRunsAtStartUpAndNotAgainAfterARestart) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    o.hour = 10;
    Bbs bbs(o);
    EXPECT_TRUE(details(bbs, "TEST CLEANUP").empty());  // a new BBS missed nothing
    bbs.stop();
    bbs.clock().step(86400);  // the host was down over the next clean-up time
    ASSERT_TRUE(bbs.start());
    EXPECT_EQ(details(bbs, "TEST CLEANUP").size(), 1u);
    bbs.stop();
    ASSERT_TRUE(bbs.start());
    EXPECT_EQ(details(bbs, "TEST CLEANUP").size(), 1u);
}

TEST(DailyCleanUp, AStartThatSkipsTheMissedCleanUpLeavesItDue) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    o.hour = 10;
    o.run_missed_cleanup = false;
    Bbs bbs(o);
    uint16_t last = sv2.cleanup_date;
    bbs.stop();
    bbs.clock().step(86400);
    ASSERT_TRUE(bbs.start());
    EXPECT_TRUE(details(bbs, "TEST CLEANUP").empty());
    bbs.stop();
    // Still due for the next start that runs it.
    system_variables saved{};
    ASSERT_TRUE(open_data_store(bbs.directory()));
    EXPECT_TRUE(load_blob("sv2", &saved, sizeof saved));
    close_data_store();
    EXPECT_EQ(saved.cleanup_date, last);
}

TEST(Shutdown, TellsCallersAndRunsHangUpAndShutdownRoutines) {
    Bbs bbs(with_plugins({"KRVTSTA"}));
    bbs.add_user("Alice", "secret1");
    int n = bbs.log_on("Alice", "secret1");
    stop_host("The BBS is going down.\n");
    EXPECT_NE(bbs.output(n).find("going down"), std::string::npos);
    EXPECT_EQ(details(bbs, "TEST HANGUP"), std::vector<std::string>{"KRVTSTA Alice"});
    EXPECT_EQ(details(bbs, "TEST SHUTDOWN"), std::vector<std::string>{"KRVTSTA"});
}

TEST(Purge, RemovesTaggedAccountsAndTellsEveryPlugin) {
    Bbs bbs(with_plugins({"KRVTSTA", "KRVTSTB"}));
    bbs.add_user("Keep", "secret1");
    account_record gone = bbs.add_user("Gone", "secret2");
    gone.account_flags |= ACCOUNT_TAGGED_FOR_DELETION;
    bbs.write_account(gone);
    std::vector<std::string> removed;
    EXPECT_EQ(purge_tagged_accounts(&removed), 1);
    EXPECT_EQ(removed, std::vector<std::string>{"Gone"});
    EXPECT_EQ(details(bbs, "TEST DELETE"), (std::vector<std::string>{"KRVTSTA Gone", "KRVTSTB Gone"}));
    account_record a;
    EXPECT_FALSE(bbs.read_account("Gone", a));
    EXPECT_TRUE(bbs.read_account("Keep", a));
    int n = bbs.connect();
    bbs.type(n, "Gone");
    EXPECT_NE(bbs.take_output(n).find("no user with that ID"), std::string::npos);
}

}  // namespace
