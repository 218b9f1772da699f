// The Announcer on the test driver: its start-up entry, the timer that
// re-arms itself, and who gets the notice.
#include <gtest/gtest.h>

#include "driver.h"
#include "config/message_blocks.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

// Message 8 with no arguments, as the driver renders a shown message: its number in angle
// brackets.
const std::string kNotice = "<8>";

// Defaults are a 30-second interval, USER as exempt key, no bell, not everywhere, and a
// spared-module name; entries in `options` then overwrite them by option number.
BbsOptions announcer(std::map<int, std::string> options = {}) {
    BbsOptions o;
    o.plugins = {"KRVTSTA", "KRVDMPST"};
    o.lines = 8;  // room to spare: a caller at the prompts keeps the usual deadline
    o.options["krvtsta.mcv"][3] = "0";  // the test plug-in's own timer stays off
    // Numbers follow announcer.h: 3 interval, 1 exempt key, 4 bell, 5 everywhere, 6 spared module;
    // text values carry their own quotes.
    o.options["krvdmpst.mcv"] = {{3, "30"}, {1, "\"USER\""}, {4, "no"}, {5, "no"}, {6, "\"Nothing Here\""}};
    for (const auto &[number, value] : options) o.options["krvdmpst.mcv"][number] = value;
    return o;
}

class Announcer : public ::testing::Test {
protected:
    // Two DEMO callers lack the exempt key and are the ones expected to get the notice; the USER
    // and SYSOP accounts hold it.
    explicit Announcer(std::map<int, std::string> options = {}) : bbs(announcer(std::move(options))) {
        bbs.add_user("Guest", "secret1", "DEMO");
        bbs.add_user("Visitor", "secret2", "DEMO");
        bbs.add_user("Member", "secret3", "USER");
        bbs.add_user("Root", "secret4", "SYSOP");
    }
    // Drains the log-on output so that a later take_output holds only what a pass sent.
    int signed_on(const std::string &user_id, const std::string &password) {
        int n = bbs.log_on(user_id, password);
        bbs.take_output(n);
        return n;
    }
    Bbs bbs;
};

// The first audit entry whose summary begins with "KRV" must be the Announcer's, and the module
// must have no log-on or hang-up routine but a shutdown routine.
TEST_F(Announcer, WritesItsStartUpEntryFirstAndRegistersItsName) {
    ASSERT_FALSE(bbs.audit.empty());
    auto first = std::find_if(bbs.audit.begin(), bbs.audit.end(),
                              [](const AuditEntry &e) { return e.summary.rfind("KRV", 0) == 0; });
    ASSERT_NE(first, bbs.audit.end());
    EXPECT_EQ(first->summary, "KRV Announcer 1.5");
    EXPECT_FALSE(first->detail.empty());
    int m = findmod("Announcer");
    ASSERT_GT(m, 0);
    EXPECT_EQ(module[m]->status_routine, dfsthn);
    EXPECT_EQ(module[m]->logon_routine, nullptr);
    EXPECT_EQ(module[m]->hangup_routine, nullptr);
    EXPECT_NE(module[m]->shutdown_routine, nullptr);
}

// Passes fall at multiples of 30 seconds from start-up: 30 + 29 = 59 sends nothing, and one more
// second reaches the pass at 60.
TEST_F(Announcer, APassEveryIntervalReachesEachEligibleCallerOnce) {
    bbs.advance(30);  // the first pass, with nobody on-line, sends nothing and re-arms
    int a = signed_on("Guest", "secret1");
    int b = signed_on("Visitor", "secret2");
    bbs.advance(29);
    EXPECT_EQ(bbs.take_output(a), "");
    bbs.advance(1);
    EXPECT_EQ(bbs.take_output(a), as_notice(kNotice));
    EXPECT_EQ(bbs.take_output(b), as_notice(kNotice));
    bbs.advance(30);
    EXPECT_EQ(bbs.take_output(a), as_notice(kNotice));
    EXPECT_EQ(bbs.take_output(b), as_notice(kNotice));
    // After a pass, othusn is left at nterms, one past the last line.
    EXPECT_EQ(othusn, nterms);  // the pass counts with the host's own othusn
    // A depth of zero means every message block selected during the passes was released again.
    EXPECT_EQ(message_selection_depth(), 0u);
}

TEST_F(Announcer, PassesOverKeyHoldersLinesNotSignedOnAndOtherStates) {
    int guest = signed_on("Guest", "secret1");
    int member = signed_on("Member", "secret3");
    int root = signed_on("Root", "secret4");  // SYSOP holds the exempt key too
    int prompt = bbs.connect();               // at the user-ID prompt, "(Logging on)"
    bbs.take_output(prompt);
    bbs.advance(30);
    EXPECT_EQ(bbs.take_output(guest), as_notice(kNotice));
    EXPECT_EQ(bbs.take_output(member), "");
    EXPECT_EQ(bbs.take_output(root), "");
    EXPECT_EQ(bbs.take_output(prompt), "");

    // Only states 6 and 2 count, and only with a real user-ID.
    struct Case {
        int32_t session_class;
        const char *user_id;
        bool told;
    } cases[] = {{2, "Guest", true}, {4, "Guest", false}, {5, "Guest", false}, {1, "Guest", false},
                 {6, "(Logging on)", false}, {6, "Guest", true}};
    // Each case writes the state and user-ID straight into the guest's line, so one 30-second pass
    // shows which combinations are told.
    for (const Case &c : cases) {
        bbs.line(guest).session.session_class = c.session_class;
        stlcpy(bbs.line(guest).account.user_id, c.user_id, UIDSIZ);
        bbs.advance(30);
        EXPECT_EQ(bbs.take_output(guest), c.told ? as_notice(kNotice) : "") << c.session_class << " " << c.user_id;
    }
}

TEST_F(Announcer, ANameNoModuleBearsSparesNobody) {
    int n = signed_on("Guest", "secret1");
    bbs.type(n, "1");  // into the test plug-in
    bbs.take_output(n);
    bbs.advance(30);
    EXPECT_EQ(bbs.take_output(n), as_notice(kNotice, "<11>"));
}

class Spared : public Announcer {
protected:
    // Option 6 names the test plug-in; the inside caller enters it by typing 1, while the outside
    // caller stays at the menu.
    explicit Spared(const char *everywhere = "no") : Announcer({{5, everywhere}, {6, "\"test plug-in a\""}}) {
        inside = signed_on("Guest", "secret1");
        bbs.type(inside, "1");
        bbs.take_output(inside);
        outside = signed_on("Visitor", "secret2");
    }
    int inside = -1, outside = -1;
};

TEST_F(Spared, ACallerInsideTheSparedModuleIsLeftInPeace) {
    bbs.advance(30);
    EXPECT_EQ(bbs.take_output(inside), "");
    EXPECT_EQ(bbs.take_output(outside), as_notice(kNotice));
    // Leaving the module ends the sparing at the very next pass.
    bbs.type(inside, "quit");  // back at the menu: no longer spared
    bbs.take_output(inside);
    bbs.advance(30);
    EXPECT_EQ(bbs.take_output(inside), as_notice(kNotice));
}

class SparedButEverywhere : public Spared {
protected:
    // Option 5 set to yes overrides the spared module.
    SparedButEverywhere() : Spared("yes") {}
};

TEST_F(SparedButEverywhere, ReachesCallersInsideTheModuleToo) {
    bbs.advance(30);
    EXPECT_EQ(bbs.take_output(inside), as_notice(kNotice, "<11>"));
    EXPECT_EQ(bbs.take_output(outside), as_notice(kNotice));
}

class Bell : public Announcer {
protected:
    Bell() : Announcer({{4, "yes"}}) {}
};

TEST_F(Bell, RingsOnceBeforeEachNotice) {
    int n = signed_on("Guest", "secret1");
    bbs.advance(60);
    // Sixty seconds hold two passes, at 30 and 60, and each notice carries its own BEL.
    EXPECT_EQ(bbs.take_output(n), as_notice("\a" + kNotice) + as_notice("\a" + kNotice));
}

}  // namespace
