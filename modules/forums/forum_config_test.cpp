// FORUMS.CFG: the faults an operator makes, each named by its line.
#include <gtest/gtest.h>

#include "forum_config.h"

namespace {

// Two areas, split by a blank line after a # line; every key after an AREA= line belongs to that
// area. General sets neither READ_KEY nor MODERATOR_KEY, and the test expects an empty read key
// and SYSOP as its moderator key. Staff's own MODERATOR_KEY replaces that.
TEST(ForumConfig, ReadsAreasWithTheirKeysAndLimits) {
    std::vector<std::string> faults;
    auto areas = parse_forum_config("FORUMS.CFG",
                                    "# areas\nAREA=General\nDESCRIPTION=Talk\nWRITE_KEY=USER\n\nAREA=Staff\nREAD_KEY=SYSOP\n"
                                    "MODERATOR_KEY=STAFF\nMIN_LENGTH=10\nMAX_LENGTH=500\n",
                                    faults);
    // The streamed faults[0] is evaluated only when the expectation fails, so only when there is a
    // fault to show.
    EXPECT_TRUE(faults.empty()) << faults[0];
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].name, "General");
    EXPECT_EQ(areas[0].read_key, "");
    EXPECT_EQ(areas[0].write_key, "USER");
    EXPECT_EQ(areas[0].moderator_key, "SYSOP");
    EXPECT_EQ(areas[1].min_length, 10);
    EXPECT_EQ(areas[1].max_length, 500);
    EXPECT_EQ(areas[1].moderator_key, "STAFF");
}

// Each text holds one mistake and must give exactly one fault, counted from its own line. A fault
// only has to begin with the expected text, so "area name '' must be" covers whatever rule follows
// it.
TEST(ForumConfig, EachFaultIsReportedWithItsLine) {
    struct Case {
        const char *text, *fault;
    } cases[] = {
        {"AREA=A\nCOLOUR=red\n", "FORUMS.CFG:2: unknown key 'COLOUR'"},
        {"AREA=A\nAREA=a\n", "FORUMS.CFG:2: area a is named twice (first on line 1)"},
        {"AREA=A\nMIN_LENGTH=50\nMAX_LENGTH=10\n", "FORUMS.CFG:2: MIN_LENGTH of area A (50) is above its MAX_LENGTH (10)"},
        {"AREA=A\nMAX_LENGTH=lots\n", "FORUMS.CFG:2: MAX_LENGTH 'lots' is not a number"},
        {"AREA=A\nMAX_LENGTH=99999999\n", "FORUMS.CFG:2: MAX_LENGTH '99999999' is not a number"},
        {"AREA=A\nMAX_LENGTH=0\n", "FORUMS.CFG:2: MAX_LENGTH of area A must be at least 1"},
        {"WRITE_KEY=USER\nAREA=A\n", "FORUMS.CFG:1: WRITE_KEY= comes before the first AREA= line"},
        {"AREA=\n", "FORUMS.CFG:1: area name '' must be"},
        {"AREA=A;DROP\n", "FORUMS.CFG:1: area name 'A;DROP' must be"},
        {"AREA=A\nMODERATOR_KEY=\n", "FORUMS.CFG:2: MODERATOR_KEY may not be empty"},
        {"AREA=A\njust words\n", "FORUMS.CFG:2: expected KEY=VALUE"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> faults;
        parse_forum_config("FORUMS.CFG", c.text, faults);
        // ASSERT ends the test at the first case that gives no fault or several, so faults[0]
        // below is always there.
        ASSERT_EQ(faults.size(), 1u) << c.text;
        // rfind from position 0 can only find c.fault at the very start, so this is a prefix test:
        // it yields 0 when faults[0] begins with it.
        EXPECT_EQ(faults[0].rfind(c.fault, 0), 0u) << faults[0];
    }
}

}  // namespace
