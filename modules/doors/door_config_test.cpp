/*
 * Checks door_config with no host. One test reads a full DOORS.CFG field by field and fills in a
 * command's placeholders. Another gives one faulty text per case and checks the line its first
 * fault names and that the door is dropped. A third finds the caller's details at their places in
 * both drop files.
 */
#include "door_config.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace doors;

TEST(DoorConfig, ReadsEveryField) {
    std::vector<DoorFault> faults;
    auto list = parse_doors(
        "# doors\n[worm]\nDESCRIPTION=A worm\nCOMMAND=/usr/games/worm -l %LINE%\n"
        "[Probe]\nCOMMAND=/door/probe.sh %DOOR32% %COLS%x%ROWS% %USER%\nFOLDER=doors/probe\nWRITABLE=save, scores\n"
        "KEY=gamer\nCREDITS=5\nTIME_LIMIT=10\nCALLERS=one\nCHARSET=cp437\nDROP_FILES=DOOR.SYS\n",
        faults);
    ASSERT_TRUE(faults.empty()) << faults[0].text;
    ASSERT_EQ(list.size(), 2u);
    // [worm] sets only DESCRIPTION and COMMAND, so list[0] shows the defaults: no time limit of
    // its own, many callers, UTF-8 and both drop files.
    EXPECT_EQ(list[0].name, "WORM");
    EXPECT_EQ(list[0].time_limit_seconds, 0);
    EXPECT_FALSE(list[0].single);
    EXPECT_FALSE(list[0].cp437);
    EXPECT_TRUE(list[0].door32 && list[0].doorsys);
    const Door &p = list[1];
    EXPECT_EQ(p.folder, "doors/probe");
    EXPECT_EQ(p.writable, (std::vector<std::string>{"save", "scores"}));
    EXPECT_EQ(p.key, "GAMER");
    EXPECT_EQ(p.credits, 5);
    // TIME_LIMIT=10 has no s, so it is minutes: 10 × 60 = 600 seconds.
    EXPECT_EQ(p.time_limit_seconds, 600);
    EXPECT_TRUE(p.single && p.cp437 && !p.door32 && p.doorsys);
    Caller c;
    c.user_id = "Sysop";
    c.line = 3;
    c.width = 100;
    c.height = 30;
    // %DOOR32% becomes the drop folder plus /DOOR32.SYS, and the word %COLS%x%ROWS% becomes 100x30
    // as a single argument.
    EXPECT_EQ(door_command(p, c, "/drop"),
              (std::vector<std::string>{"/door/probe.sh", "/drop/DOOR32.SYS", "100x30", "Sysop"}));
}

TEST(DoorConfig, FaultsNameTheirLineAndDropTheDoor) {
    struct Case {
        const char *text;
        int line;
        const char *words;
    } cases[] = {
        {"[A]\nCOMMAND=worm\n", 2, "full path"},
        {"[A]\nCOMMAND=/bin/true\nFOLDER=../etc\n", 3, "inside the BBS directory"},
        {"[A]\nCOMMAND=/bin/true\nFOLDER=/etc\n", 3, "inside the BBS directory"},
        {"[A]\nCOMMAND=/bin/true\nFOLDER=d\nWRITABLE=a/../..\n", 4, "WRITABLE"},
        {"[A]\nCOMMAND=/bin/true\nDESCRIPTION=x\nWRITABLE=save\n", 1, "WRITABLE needs a FOLDER"},
        {"[A]\nCOMMAND=/bin/true\nCHARSET=latin1\n", 3, "CP437 or UTF-8"},
        {"[A]\nCOMMAND=/bin/true\nCALLERS=2\n", 3, "ONE or MANY"},
        {"[A]\nCOMMAND=/bin/true\nCREDITS=-1\n", 3, "CREDITS"},
        {"[A]\nCOMMAND=/bin/true\nTIME_LIMIT=x\n", 3, "TIME_LIMIT"},
        {"[A]\nCOMMAND=/bin/true\nTIME_LIMIT=1441\n", 3, "TIME_LIMIT"},
        {"[A]\nCOMMAND=/bin/true\nDROP_FILES=CHAIN.TXT\n", 3, "DROP_FILES"},
        {"[A]\nCOMMAND=/bin/true\nCOLOUR=red\n", 3, "unknown setting"},
        {"[A]\nDESCRIPTION=x\n", 1, "no COMMAND"},
        {"COMMAND=/bin/true\n", 1, "before the first"},
        {"[A B]\nCOMMAND=/bin/true\n", 1, "[NAME]"},
        {"[A]\nCOMMAND=/bin/true\n[a]\nCOMMAND=/bin/true\n", 3, "twice"},
    };
    for (const Case &c : cases) {
        std::vector<DoorFault> faults;
        auto list = parse_doors(c.text, faults);
        ASSERT_FALSE(faults.empty()) << c.text;
        EXPECT_EQ(faults[0].line, c.line) << c.text;
        EXPECT_NE(faults[0].text.find(c.words), std::string::npos) << c.text << " -> " << faults[0].text;
        // Where a faulty door set DESCRIPTION=x, no door in the list may carry it, which shows the
        // faulty door was left out.
        for (const Door &d : list) EXPECT_NE(d.description, "x");
    }
}

TEST(DoorConfig, DropFilesCarryTheCaller) {
    Caller c;
    c.user_id = "Alice";
    c.real_name = "Alice Liddell";
    c.line = 7;
    c.minutes_left = 25;
    c.security = 10;
    c.height = 40;
    c.credits = 123;
    std::vector<std::string> lines;
    std::stringstream in(door32_sys(c));
    // getline removes the \n and substr removes the \r, so each entry is a bare field; the indices
    // count from zero.
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.size() - 1));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "2");
    EXPECT_EQ(lines[5], "Alice Liddell");
    EXPECT_EQ(lines[6], "Alice");
    EXPECT_EQ(lines[8], "25");
    EXPECT_EQ(lines[10], "7");
    lines.clear();
    std::stringstream old(door_sys(c));
    for (std::string l; std::getline(old, l);) lines.push_back(l.substr(0, l.size() - 1));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[3], "7");
    EXPECT_EQ(lines[9], "Alice Liddell");
    EXPECT_EQ(lines[18], "25");
    EXPECT_EQ(lines[20], "40");
    EXPECT_EQ(lines[35], "Alice");
    // Index 35 holds the user ID, and the last of the 52 entries, index 51, holds the credits.
    EXPECT_EQ(lines[51], "123");
}
