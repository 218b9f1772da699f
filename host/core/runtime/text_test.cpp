// The host's words, command reader, dates and clock, as the plug-ins call
// them, on the test driver's virtual clock.
#include <gtest/gtest.h>

#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST(Text, WordsAndTheCommandReader) {
    Bbs bbs(with_plugins({}));
    EXPECT_TRUE(sameas("Bob", "bOB"));
    EXPECT_FALSE(sameas("Bob", "Bobby"));
    EXPECT_TRUE(sameto("bob", "Bobby"));
    EXPECT_FALSE(sameto("Bobby", "Bob"));
    EXPECT_TRUE(isuidc('a') && isuidc('Z') && isuidc('7'));
    EXPECT_FALSE(isuidc('(') || isuidc(' ') || isuidc(0xE9));
    stlcpy(input, "  f  yes  rest of it ", INPUT_SIZE);
    parsin();
    ASSERT_EQ(margc, 5);
    EXPECT_STREQ(margv[0], "f");
    EXPECT_STREQ(input, "  f  yes  rest of it ");  // parsin leaves the line as typed
    bgncnc();
    EXPECT_EQ(cncchr(), 'F');
    EXPECT_EQ(cncyesno(), 'Y');
    EXPECT_FALSE(endcnc());
    EXPECT_STREQ(cncall(), "rest of it ");
    EXPECT_TRUE(endcnc());
    EXPECT_EQ(cncchr(), 0);
}

// A yes or no word counts whole, or as its first letter alone; any other
// word is neither, even one that starts with y or n.
TEST(Text, CncyesnoTakesOnlyAYesOrNoWord) {
    Bbs bbs(with_plugins({}));
    struct Case {
        const char *typed;
        int answer;
    } cases[] = {{"yes", 'Y'}, {"Y", 'Y'}, {"yEs", 'Y'}, {"no", 'N'}, {"n", 'N'},  {"NO", 'N'},
                 {"nothing", '?'}, {"yesterday", '?'}, {"ye", '?'}, {"nope", '?'}, {"x", 'X'}, {"", 0}};
    for (const Case &c : cases) {
        stlcpy(input, c.typed, INPUT_SIZE);
        parsin();
        bgncnc();
        EXPECT_EQ(cncyesno(), c.answer) << c.typed;
    }
}

TEST(Text, DatesAndTimes) {
    BbsOptions o = with_plugins({});
    o.year = 2027;
    o.month = 3;
    o.day = 5;
    o.hour = 23;
    o.minute = 59;
    o.second = 58;
    Bbs bbs(o);
    EXPECT_STREQ(ncdate(today()), "03/05/27");
    EXPECT_STREQ(nctime(now()), "23:59:58");
    bbs.clock().step(2);
    EXPECT_STREQ(ncdate(today()), "03/06/27");
    struct Case {
        const char *text;
        uint16_t packed;
    } cases[] = {{"0:00", 0}, {"23:59", (23 << 11) | (59 << 5)}, {"12:30:40", (12 << 11) | (30 << 5) | 20},
                 {"24:00", 0xFFFF}, {"12:60", 0xFFFF}, {"12", 0xFFFF}, {"1:2:3:4", 0xFFFF}, {"ab:cd", 0xFFFF},
                 {"", 0xFFFF}, {"123:00", 0xFFFF}};
    for (const Case &c : cases) EXPECT_EQ(dctime(c.text), c.packed) << c.text;
    char buffer[64];
    EXPECT_STREQ(fileparts(1, "/bbs/reports/EZECID.TXT", buffer, sizeof buffer), "EZECID.TXT");
}

TEST(Text, SettingTheTimeOfDayMovesTheBbsClockNotTheMachines) {
    Bbs bbs(with_plugins({}));
    bbs.clock().privileged = true;  // the default mode never uses the privilege
    ASSERT_EQ(set_time_of_day(8, 15, 0, 0), 1);
    EXPECT_EQ(bbs.clock().system_sets, 0);
    EXPECT_STREQ(nctime(now()), "08:15:00");
    EXPECT_STREQ(ncdate(today()), "12/11/26");  // the date stays
    bbs.advance(60);
    EXPECT_STREQ(nctime(now()), "08:16:00");
    bbs.stop();
    ASSERT_TRUE(bbs.start());  // the BBS keeps its clock across a restart
    EXPECT_STREQ(nctime(now()), "08:16:00");
    EXPECT_EQ(set_time_of_day(24, 0, 0, 0), 0);
}

TEST(Text, InSystemModeTheMachinesClockIsSetOnlyWithThePrivilege) {
    BbsOptions o = with_plugins({});
    o.clock_mode = "system";
    Bbs bbs(o);
    // Without the privilege: nothing moves, and the audit trail says why.
    EXPECT_EQ(set_time_of_day(8, 15, 0, 0), 0);
    EXPECT_STREQ(nctime(now()), "12:00:00");
    EXPECT_EQ(details(bbs, "CLOCK NOT SET"),
              std::vector<std::string>{"The machine's clock could not be set: Operation not permitted"});
    // With it: the (virtual) machine's clock itself is set; the BBS keeps no offset.
    bbs.clock().privileged = true;
    EXPECT_EQ(set_time_of_day(8, 15, 30, 0), 1);
    EXPECT_EQ(bbs.clock().system_sets, 1);
    EXPECT_STREQ(nctime(now()), "08:15:30");
    EXPECT_EQ(bbs.clock().local_seconds() % 86400, 8 * 3600 + 15 * 60 + 30);
    EXPECT_STREQ(ncdate(today()), "12/11/26");
}

}  // namespace
