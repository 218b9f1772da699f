// Paging and the chat room on the test driver: how a page names its
// caller, whom it never reaches, the editor shown busy, and the room's
// commands and clean-up.
#include <gtest/gtest.h>

#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

class Meeting : public ::testing::Test {
protected:
    Meeting() : bbs(options()) {
        for (const char *user : {"Bobby", "Bobcat", "Bob", "Ann Lee", "Pager"}) bbs.add_user(user, "secret", "USER");
    }
    static BbsOptions options() {
        BbsOptions o;
        o.plugins = {"KRVTSTA"};
        o.lines = 8;
        return o;
    }
    // Pager on his line, and each user on the line of its place in `users`.
    int sign_on_all(const std::vector<std::string> &users) {
        for (size_t i = 0; i < users.size(); ++i) bbs.log_on(users[i], "secret", static_cast<int>(i));
        int pager = bbs.log_on("Pager", "secret", static_cast<int>(users.size()));
        bbs.clear_output();
        return pager;
    }
    Bbs bbs;
};

// The name is matched as the plug-ins match a user on-line: in channel
// order, whole or leading part, and a second leading match before an exact
// one is ambiguous.
TEST_F(Meeting, APageNamesItsCallerAsThePlugInsDo) {
    const struct {
        std::vector<std::string> on;  // by line
        std::string typed;
        std::string answer;           // to the pager
        int reached;                  // line paged, -1 none
    } cases[] = {
        {{"Bobby", "Bobcat", "Bob"}, "PAGE bob hi", "More than one caller on-line has a user-ID beginning with 'bob'", -1},
        {{"Bob", "Bobby", "Bobcat"}, "PAGE bob hi", "Page sent to Bob.", 0},
        {{"Bobby", "Bob"}, "PAGE BOB hi", "Page sent to Bob.", 1},
        {{"Bobby", "Bobcat"}, "PAGE bobc hi", "Page sent to Bobcat.", 1},
        {{"Ann Lee"}, "PAGE \"ann lee\" hi", "Page sent to Ann Lee.", 0},
        {{"Ann Lee"}, "PAGE ann hi", "Page sent to Ann Lee.", 0},
        {{"Bob"}, "PAGE carl hi", "Nobody on-line has a user-ID beginning with 'carl'.", -1},
        {{"Bob"}, "PAGE bob", "Type PAGE, the user-ID and your message", -1},
        {{"Bob"}, "PAGE \"bob\"   ", "Type PAGE, the user-ID and your message", -1},
    };
    for (const auto &c : cases) {
        int pager = sign_on_all(c.on);
        bbs.type(pager, c.typed);
        EXPECT_NE(bbs.take_output(pager).find(c.answer), std::string::npos) << c.typed;
        for (size_t i = 0; i < c.on.size(); ++i) {
            bool paged = bbs.take_output(static_cast<int>(i)).find("*** Page from Pager: hi") != std::string::npos;
            EXPECT_EQ(paged, static_cast<int>(i) == c.reached) << c.typed << " line " << i;
        }
        for (size_t i = 0; i <= c.on.size(); ++i) bbs.hang_up(static_cast<int>(i));
    }
}

// A caller on his way in is never found, not even by his whole user-ID:
// at the password prompt, or in the new-user form.
TEST_F(Meeting, NoPageReachesACallerWhoIsNotSignedOn) {
    int pager = sign_on_all({});
    int at_password = bbs.connect();
    bbs.type(at_password, "Bob");
    int signing_up = bbs.connect();
    bbs.type(signing_up, "NEW");
    bbs.type(signing_up, "Newbie");
    bbs.clear_output();
    for (const char *typed : {"PAGE Bob hi", "PAGE Newbie hi", "PAGE (Logging hi"}) {
        bbs.type(pager, typed);
        EXPECT_NE(bbs.take_output(pager).find("Nobody on-line"), std::string::npos) << typed;
    }
    EXPECT_EQ(bbs.take_output(at_password), "");
    EXPECT_EQ(bbs.take_output(signing_up), "");
}

// A caller writing a mail is busy for the Busy Notifier and for pages while
// he is in the editor, and not once he leaves it; a busy bit the host did
// not set is left alone.
TEST_F(Meeting, TheEditorShowsItsWriterBusy) {
    int pager = sign_on_all({"Bob"});
    bbs.type(0, "M");
    bbs.type(0, "W");
    bbs.type(0, "Pager");
    bbs.type(0, "A subject");
    EXPECT_NE(bbs.line(0).session.session_flags & SESSION_BUSY, 0u);
    bbs.type(pager, "PAGE bob hi");
    EXPECT_NE(bbs.take_output(pager).find("Bob is busy writing a text; your page was not sent."), std::string::npos);
    bbs.type(0, "/A");
    EXPECT_EQ(bbs.line(0).session.session_flags & SESSION_BUSY, 0u);

    bbs.line(0).session.session_flags |= SESSION_BUSY;  // as a plug-in sets it
    bbs.type(0, "W");
    bbs.type(0, "Pager");
    bbs.type(0, "Another");
    bbs.type(0, "/A");
    EXPECT_NE(bbs.line(0).session.session_flags & SESSION_BUSY, 0u);
}

// PAGE OFF stays with the account for the next call; text others see has
// no controls, whatever was typed.
TEST_F(Meeting, RefusingPagesIsKeptWithTheAccount) {
    int pager = sign_on_all({"Bob"});
    bbs.type(0, "PAGE OFF");
    bbs.hang_up(0);
    bbs.log_on("Bob", "secret", 0);
    bbs.clear_output();
    bbs.type(pager, "PAGE bob hi");
    EXPECT_NE(bbs.take_output(pager).find("Bob does not take pages now."), std::string::npos);
    bbs.type(0, "page on");
    bbs.type(pager, "PAGE bob \x1b[2Jhi\x07 there");
    std::string got = bbs.take_output(0);
    EXPECT_NE(got.find("*** Page from Pager: [2Jhi there"), std::string::npos) << got;
    EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

// The room: a whisper only to a caller in it, the command character taken
// off for a global command, and a caller logged off by the operator
// announced as leaving.
TEST_F(Meeting, TheRoomsCommandsAndAKick) {
    int pager = sign_on_all({"Bob", "Bobby"});
    bbs.type(0, "C");
    bbs.type(pager, "c");
    EXPECT_NE(bbs.take_output(0).find("*** Pager joins the room."), std::string::npos);
    bbs.type(pager, "/W bobby psst");
    EXPECT_NE(bbs.take_output(pager).find("Bobby is not in the chat room."), std::string::npos);
    EXPECT_EQ(bbs.take_output(1).find("psst"), std::string::npos);
    bbs.type(pager, "/testa x");  // the test plug-in's global command
    EXPECT_NE(bbs.take_output(pager).find("<10|"), std::string::npos);
    bbs.type(pager, "/");
    EXPECT_NE(bbs.take_output(pager).find("There is no command / here."), std::string::npos);
    EXPECT_EQ(bbs.take_output(0), "");  // nothing said to the room

    ASSERT_TRUE(kick_line(0));
    EXPECT_NE(bbs.take_output(pager).find("*** Bob leaves the room (logged off by the operator)."), std::string::npos);
    EXPECT_EQ(details(bbs, "ROOM LEAVE"), (std::vector<std::string>{"User-ID: Bob (logged off by the operator)"}));
    EXPECT_EQ(say_to_room("still here?"), 1);
    EXPECT_NE(bbs.take_output(pager).find("Sysop: still here?"), std::string::npos);
}

}  // namespace

namespace {

// Many senders together page one caller at most PAGES_RECEIVED_PER_MINUTE
// times a minute; a page not sent costs its sender nothing.
TEST(MeetingLimits, OneCallerIsPagedAtMostSoOftenByEveryoneTogether) {
    BbsOptions o;
    o.plugins = {"KRVTSTA"};
    o.lines = 8;
    o.settings["PAGES_RECEIVED_PER_MINUTE"] = "3";
    o.settings["PAGES_PER_MINUTE"] = "2";
    Bbs bbs(o);
    for (const char *user : {"Target", "One", "Two", "Three"}) bbs.add_user(user, "secret", "USER");
    int target = bbs.log_on("Target", "secret");
    std::vector<int> senders;
    for (const char *user : {"One", "Two", "Three"}) senders.push_back(bbs.log_on(user, "secret"));
    bbs.clear_output();
    std::vector<std::string> answers;
    for (int s : senders) {
        bbs.type(s, "PAGE target hi");
        answers.push_back(bbs.take_output(s));
    }
    bbs.type(senders[0], "PAGE target again");
    std::string refused = bbs.take_output(senders[0]);
    EXPECT_NE(refused.find("Target has been paged too often just now; your page was not sent."), std::string::npos)
        << refused;
    for (const std::string &a : answers) EXPECT_NE(a.find("Page sent to Target."), std::string::npos) << a;
    std::string shown = bbs.take_output(target);
    size_t pages = 0;
    for (size_t at = 0; (at = shown.find("*** Page from", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, 3u) << shown;
    bbs.advance(20);  // one page more for Target; One has used 1 of his 2
    bbs.type(senders[0], "PAGE target later");
    EXPECT_NE(bbs.take_output(senders[0]).find("Page sent to Target."), std::string::npos);
}

}  // namespace
