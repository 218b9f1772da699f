/*
 * Tests of the plug-ins' message files and descriptor files, driven through the C calls a plug-in
 * makes (opnmsg, setmbk, rstmbk, clsmsg, the option readers, gmdnam) and checked through the
 * core's own queries. The fixture gives each test a fresh temporary BBS directory and resets the
 * selection, the parse cache, test mode and the start-up error list before and after it, since all
 * of these are process-wide and would otherwise carry from one test to the next. Faults are
 * compared as the whole list of start-up errors in the order they were reported, so the exact
 * wording and FILE:LINE prefix of each is tested.
 */
#include "config/message_blocks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core.h"
#include "config/descriptor.h"

namespace {

// A BBS directory of its own for each test, with the message selection and
// the start-up faults cleared.
class MessageBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place; a null result ends the test through the ASSERT
        // before any file is written.
        char pattern[] = "/tmp/msgfile_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        bbs::set_bbs_directory(dir_);
        // Blocks of an earlier test are closed, not freed, and the parse cache is emptied, so
        // nothing from it stays selected or shared.
        bbs::reset_message_blocks();
        bbs::clear_startup_errors();
        bbs::set_message_test_mode(false);
    }
    void TearDown() override {
        bbs::reset_message_blocks();
        bbs::clear_startup_errors();
        bbs::set_message_test_mode(false);
        // The directory is set back to "." before the temporary one is removed, so nothing looks
        // up files in a directory that no longer exists.
        bbs::set_bbs_directory(".");
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string &name, const std::string &text) {
        // Binary mode writes the text byte for byte, so the CR LF line ends some tests write reach
        // the parser unchanged.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::vector<std::string> errors() const { return bbs::startup_errors(); }

    std::string dir_;
};

const char kCallBack[] =
    "2 CB_KEY text \"Key whose holders need not wait\" = \"SYSOP\"\n"
    "4 CB_DELAY_SECONDS number 0..99999 \"Seconds a caller waits\" = 9000\n"
    "5 CB_USE_WINDOW yesno \"Delay only in the window\" = yes\n"
    "6 CB_MIN_USERS number -10..255 \"Users for option 6\" = -3\n"
    "8 CB_FIRST_CHANNEL hex 0..FFF \"First channel\" = 1A\n"
    "9 CB_LAST_CHANNEL hex 0..FFF \"Last channel\" = 1FF\n"
    "12 CB_AUDIT yesno \"Audit\" = No\n"
    "13 CR_BIG long 0..5000000 \"Allotment\" = 4000000\n"
    "14 CB_WAIT_NOT_OVER message = \"You may call again on %s at %s.\\n\"\n"
    "15 CB_BYE message = \"Bye.\\n\"\n";

TEST_F(MessageBlocks, OptionsOfEveryKindFromAFileFoundWithCaseIgnored) {
    write("KRVCALBK.MCV", kCallBack);
    // The name is given in lower case; the block is found and named by the file as it lies on
    // disk.
    message_block *block = opnmsg("krvcalbk.mcv");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(bbs::current_block_name(), "KRVCALBK.MCV");

    char *key = stgopt(2);
    EXPECT_STREQ(key, "SYSOP");
    // stgopt keeps the first text it gave for each option number of the block, so a second call
    // returns the same pointer.
    EXPECT_EQ(stgopt(2), key) << "the same option gives the same host-owned text";
    EXPECT_EQ(numopt(4, 0, 10000), 9000);
    EXPECT_EQ(numopt(6, -5, 5), -3);
    // The hex value 1A is 26, inside 0..255.
    EXPECT_EQ(hexopt(8, 0, 255), 0x1Au);
    EXPECT_EQ(lngopt(13, 0, 4000000), 4000000L);
    EXPECT_EQ(ynopt(5), 1);
    EXPECT_EQ(ynopt(12), 0);
    EXPECT_STREQ(bbs::current_message_text(14), "You may call again on %s at %s.\n");
    EXPECT_EQ(bbs::current_message_text(2), nullptr) << "an option is not a message";
    EXPECT_EQ(bbs::current_message_text(77), nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(MessageBlocks, ValueOutsideTheModulesRangeIsReportedAndClamped) {
    write("KRVCALBK.MCV", kCallBack);
    opnmsg("krvcalbk.mcv");
    // Each value outside the module's range comes back clamped to the nearer end: 9000 to 7200, -3
    // to 0, 0x1FF (511) to 255, 4000000 to 1000000. The hex range is written in hex, 0..FF.
    EXPECT_EQ(numopt(4, 0, 7200), 7200);
    EXPECT_EQ(numopt(6, 0, 255), 0);
    EXPECT_EQ(hexopt(9, 0, 255), 255u);
    EXPECT_EQ(lngopt(13, 0, 1000000), 1000000L);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "KRVCALBK.MCV:2: option 4 (CB_DELAY_SECONDS) is 9000, outside 0..7200",
                            "KRVCALBK.MCV:4: option 6 (CB_MIN_USERS) is -3, outside 0..255",
                            "KRVCALBK.MCV:6: option 9 (CB_LAST_CHANNEL) is 1FF, outside 0..FF",
                            "KRVCALBK.MCV:8: option 13 (CR_BIG) is 4000000, outside 0..1000000",
                        }));
}

TEST_F(MessageBlocks, MissingOptionOrOtherKindIsAStartupError) {
    write("KRVCALBK.MCV", kCallBack);
    opnmsg("KRVCALBK.MCV");
    // A missing option or one of another kind gives the minimum the module passed (1 here, 3 for
    // the hexopt below), an empty string from stgopt and 0 from ynopt; option 3 is absent and not
    // commented out, so the plain "no option" text is reported.
    EXPECT_EQ(numopt(3, 1, 10), 1);
    EXPECT_STREQ(stgopt(4), "");
    EXPECT_EQ(numopt(2, 0, 10), 0);
    EXPECT_EQ(lngopt(4, 0, 10), 0L);
    EXPECT_EQ(ynopt(14), 0);
    EXPECT_EQ(hexopt(5, 3, 9), 3u);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "KRVCALBK.MCV: no option 3 (the module reads it with numopt, a number option)",
                            "KRVCALBK.MCV:2: entry 4 (CB_DELAY_SECONDS) is a number, but the module reads it with "
                            "stgopt, a text option",
                            "KRVCALBK.MCV:1: entry 2 (CB_KEY) is a text, but the module reads it with numopt, a "
                            "number option",
                            "KRVCALBK.MCV:2: entry 4 (CB_DELAY_SECONDS) is a number, but the module reads it with "
                            "lngopt, a long option",
                            "KRVCALBK.MCV:9: entry 14 (CB_WAIT_NOT_OVER) is a message, but the module reads it with "
                            "ynopt, a yesno option",
                            "KRVCALBK.MCV:3: entry 5 (CB_USE_WINDOW) is a yesno, but the module reads it with hexopt, "
                            "a hex option",
                        }));
}

TEST_F(MessageBlocks, MissingOrBrokenFileGivesAnEmptyBlockAndOneReportPerFault) {
    // The file holds two faults the parser finds itself: option 2's value 6 lies outside its own
    // range 0..5, and message 3 uses %n.
    write("KRVFV.MCV", "1 A message = \"x\"\n2 B number 0..5 \"h\" = 6\n3 C message = \"%n\"\n");
    message_block *broken = opnmsg("krvfv.mcv");
    ASSERT_NE(broken, nullptr);
    // With the parse refused the block has no file, so numopt below gives its minimum 0 with no
    // further report.
    EXPECT_EQ(bbs::current_message_text(1), nullptr) << "a file that does not parse is refused whole";
    EXPECT_EQ(numopt(2, 0, 5), 0);

    message_block *missing = opnmsg("krvnone.mcv");
    ASSERT_NE(missing, nullptr);
    EXPECT_NE(missing, broken);
    EXPECT_STREQ(stgopt(1), "");
    EXPECT_EQ(ynopt(2), 0);

    // The missing file is named as requested, in lower case, since no file on disk gave it another
    // case.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "KRVFV.MCV:2: option 2 (B) is 6, outside its range 0..5",
                            "KRVFV.MCV:3: message 3 (C): '%n' is not an allowed conversion; allowed are %d %i %u %x "
                            "%X %c %s, l before d i u x X, and %% for a percent sign",
                            "krvnone.mcv: cannot read " + dir_ + "/krvnone.mcv: No such file or directory",
                        }));
}

TEST_F(MessageBlocks, SetmbkAndRstmbkFormAStack) {
    write("A.MCV", "1 WHO message = \"a\"\n");
    write("B.MCV", "1 WHO message = \"b\"\n");
    message_block *a = opnmsg("A.MCV");
    message_block *b = opnmsg("B.MCV");
    // opnmsg selects the new block without saving the old selection, so the depth stays 0.
    EXPECT_STREQ(bbs::current_message_text(1), "b") << "the block just opened is selected";
    EXPECT_EQ(bbs::message_selection_depth(), 0u);

    setmbk(a);
    EXPECT_STREQ(bbs::current_message_text(1), "a");
    setmbk(b);
    EXPECT_STREQ(bbs::current_message_text(1), "b");
    setmbk(a);
    // Three setmbk calls have saved b, a and b in turn; each rstmbk pops the latest.
    EXPECT_EQ(bbs::message_selection_depth(), 3u);
    rstmbk();
    EXPECT_STREQ(bbs::current_message_text(1), "b");
    rstmbk();
    EXPECT_STREQ(bbs::current_message_text(1), "a");
    rstmbk();
    EXPECT_STREQ(bbs::current_message_text(1), "b");
    EXPECT_EQ(bbs::message_selection_depth(), 0u);
    rstmbk();  // nothing to restore: harmless
    EXPECT_STREQ(bbs::current_message_text(1), "b");
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(MessageBlocks, ClosedBlockGivesNothingButItsTextsStay) {
    write("KRVGHOST.MCV",
          "6 NG_MAIL_FROM text \"Sender\" = \"Sysop\"\n"
          "7 NG_MAIL_SUBJECT text \"Subject\" = \"Ghost cleared\"\n"
          "1 HELLO message = \"hi\"\n");
    message_block *ghost = opnmsg("krvghost.mcv");
    char *from = stgopt(6);
    char *subject = stgopt(7);
    clsmsg(ghost);
    // Reading a message of a closed block gives null without a report; only the option readers
    // report such a call.
    EXPECT_EQ(bbs::current_message_text(1), nullptr);

    write("OTHER.MCV", "1 HELLO message = \"other\"\n");
    message_block *other = opnmsg("OTHER.MCV");
    // Selecting a closed block is allowed and saves the selection of OTHER.MCV, which rstmbk
    // brings back.
    setmbk(ghost);
    EXPECT_EQ(bbs::current_message_text(1), nullptr);
    rstmbk();
    EXPECT_STREQ(bbs::current_message_text(1), "other");
    clsmsg(other);
    clsmsg(nullptr);
    // The plug-in keeps what stgopt gave it after closing its block.
    EXPECT_STREQ(from, "Sysop");
    EXPECT_STREQ(subject, "Ghost cleared");
    EXPECT_EQ(errors(), std::vector<std::string>{});

    setmbk(ghost);
    EXPECT_STREQ(stgopt(6), "");
    // Only the stgopt call after closing is reported; the message lookups above stayed quiet.
    EXPECT_EQ(errors(), std::vector<std::string>{"KRVGHOST.MCV: stgopt(6) called after the file was closed"});
}

TEST_F(MessageBlocks, RunawaySetmbkIsBounded) {
    write("A.MCV", "1 WHO message = \"a\"\n");
    message_block *a = opnmsg("A.MCV");
    // Past 256 saved selections the oldest is dropped on each call; every saved entry is the same
    // block here, so unwinding still ends on it.
    for (int i = 0; i < 10000; ++i) setmbk(a);
    EXPECT_LE(bbs::message_selection_depth(), 256u);
    while (bbs::message_selection_depth() > 0) rstmbk();
    EXPECT_STREQ(bbs::current_message_text(1), "a");
}

TEST_F(MessageBlocks, TestModeShowsNumbersAndConversions) {
    write("KRVCALBK.MCV", kCallBack);
    bbs::set_message_test_mode(true);
    opnmsg("KRVCALBK.MCV");
    // In test mode a message becomes its number and its conversions in angle brackets, as
    // "<14|%s|%s>".
    EXPECT_STREQ(bbs::current_message_text(14), "<14|%s|%s>");
    EXPECT_STREQ(bbs::current_message_text(15), "<15>");
    EXPECT_STREQ(stgopt(2), "SYSOP") << "options keep their values";

    bbs::set_message_test_mode(false);
    // The cache is keyed by path and mode, so opening the same unchanged file in normal mode
    // parses it again.
    opnmsg("KRVCALBK.MCV");
    EXPECT_STREQ(bbs::current_message_text(14), "You may call again on %s at %s.\n")
        << "a parse made in test mode is not shared with normal mode";
}

TEST_F(MessageBlocks, SameFileSharesItsParseUntilItChanges) {
    write("A.MCV", "1 WHO message = \"a\"\n");
    opnmsg("A.MCV");
    const char *first = bbs::current_message_text(1);
    opnmsg("a.mcv");
    // The other case resolves to the same path and the text is unchanged, so the cached parse is
    // shared and the pointers are equal.
    EXPECT_EQ(bbs::current_message_text(1), first);

    write("A.MCV", "1 WHO message = \"changed\"\n");
    // The text differs from the cached one, so the file is parsed again; the first block still
    // holds the old parse through its own shared pointer.
    opnmsg("A.MCV");
    EXPECT_STREQ(bbs::current_message_text(1), "changed");
    EXPECT_STREQ(first, "a") << "the block opened first keeps its texts";
}

TEST_F(MessageBlocks, OptionWithNoBlockSelectedIsAStartupError) {
    // With no block selected numopt reports the call and returns the minimum, 5.
    EXPECT_EQ(numopt(1, 5, 9), 5);
    EXPECT_EQ(errors(), std::vector<std::string>{"numopt(1) called while no message file is selected"});
}

TEST_F(MessageBlocks, CheckListsTheFaultsOfAFile) {
    write("KRVFV.MCV", "1 A message = \"x\"\n2 B yesno = yes\n");
    write("KRVFBK.MCV", "1 A message = \"x\"\n");
    // check_message_file returns a file's faults rather than reporting them, which the last
    // expectation confirms.
    EXPECT_EQ(bbs::check_message_file(dir_ + "/KRVFV.MCV"),
              std::vector<std::string>{
                  "KRVFV.MCV:2: missing help for option 2 (B): one quoted line saying what it does, before '='"});
    EXPECT_EQ(bbs::check_message_file(dir_ + "/KRVFBK.MCV"), std::vector<std::string>{});
    EXPECT_EQ(bbs::check_message_file(dir_ + "/NONE.MCV"),
              std::vector<std::string>{"NONE.MCV: cannot read " + dir_ + "/NONE.MCV: No such file or directory"});
    EXPECT_EQ(errors(), std::vector<std::string>{}) << "checking reports nothing at start-up";
}

TEST_F(MessageBlocks, GmdnamGivesTheNameOfTheDescriptorFile) {
    // A comment line, CR LF line ends, blanks around key and value and a lower-case key are all
    // accepted; the file's name on disk differs in case from the one gmdnam is given.
    write("krvdmpst.MDF", "# Announcer\r\nNAME = KRV Announcer Module  \r\ndescription=Sends a notice now and then\r\n");
    const char *name = gmdnam("KRVDMPST.mdf");
    EXPECT_STREQ(name, "KRV Announcer Module");
    EXPECT_EQ(errors(), std::vector<std::string>{});

    std::vector<std::string> errs;
    auto d = bbs::parse_descriptor_file(dir_ + "/krvdmpst.MDF", errs);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->description, "Sends a notice now and then");
    // The pointer gmdnam gave still holds its text after the descriptor was parsed again.
    EXPECT_STREQ(name, "KRV Announcer Module") << "the text stays after further calls";
}

TEST_F(MessageBlocks, MenuNoKeepsAModuleOffTheHostsMenu) {
    write("KRVCLOCK.MDF", "NAME=Clock\nMENU=No\n");
    write("KRVFBK.MDF", "NAME=Feedback\n");
    write("KRVFV.MDF", "NAME=File Viewer\nMENU=maybe\n");
    gmdnam("KRVCLOCK.MDF");
    gmdnam("KRVFBK.MDF");
    EXPECT_FALSE(bbs::offered_on_menu("Clock"));
    EXPECT_TRUE(bbs::offered_on_menu("Feedback"));
    std::vector<std::string> errs;
    // KRVFV.MDF is only parsed, not passed to gmdnam, since its MENU line is refused.
    EXPECT_FALSE(bbs::parse_descriptor_file(dir_ + "/KRVFV.MDF", errs).has_value());
    EXPECT_EQ(errs, std::vector<std::string>{
                        "KRVFV.MDF:2: MENU is 'maybe', not yes, no or a letter the host's menu does not use (M C P T W G)"});
    bbs::forget_descriptors();
}

TEST_F(MessageBlocks, MenuLetterOffersAModuleUnderItsLetterButNotOneOfTheHosts) {
    write("KRVFBK.MDF", "NAME=Feedback\nMENU=f\n");
    write("KRVFV.MDF", "NAME=File Viewer\nMENU=M\n");
    gmdnam("KRVFBK.MDF");
    // The letter is written in lower case and stored in upper case.
    EXPECT_EQ(bbs::menu_letter("Feedback"), 'F');
    EXPECT_TRUE(bbs::offered_on_menu("Feedback"));
    std::vector<std::string> errs;
    // M is one of the host's own menu letters and is refused.
    EXPECT_FALSE(bbs::parse_descriptor_file(dir_ + "/KRVFV.MDF", errs).has_value());
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_NE(errs[0].find("MENU is 'M'"), std::string::npos) << errs[0];
    bbs::forget_descriptors();
    // After forget_descriptors the module is no longer known, so its letter reads 0.
    EXPECT_EQ(bbs::menu_letter("Feedback"), 0);
}

TEST_F(MessageBlocks, HelpLinesTakeTheirOptionsFromThePluginsMessageFile) {
    write("krvclock.mcv", "2 CLOCK_KEY text \"Key\" = \"TIMEKEEPER\"\n4 CLOCK_COMMAND text \"Command\" = \"SETTIME\"\n"
                          "5 CLOCK_LIMIT number 1..99 \"Limit\" = 42\n");
    write("KRVCLOCK.MDF", "NAME=Clock\nMENU=no\nMESSAGES=krvclock.mcv\nHELP={CLOCK_COMMAND} HH:MM (up to {5})\n"
                          "HELP_KEY=CLOCK_KEY\n");
    write("KRVFV.MDF", "NAME=File Viewer\nHELP=read a file\n");
    write("KRVFBK.MDF", "NAME=Feedback\n");  // older files without help stay valid
    gmdnam("KRVCLOCK.MDF");
    gmdnam("KRVFV.MDF");
    gmdnam("KRVFBK.MDF");
    EXPECT_EQ(errors(), std::vector<std::string>{});
    // KRVFBK.MDF has no HELP, so only two of the three modules have a help line.
    ASSERT_EQ(bbs::module_helps().size(), 2u);
    const bbs::ModuleHelp *clock = bbs::module_help("Clock");
    ASSERT_NE(clock, nullptr);
    // {CLOCK_COMMAND} names an option by its name and {5} by its number; both take their values
    // from krvclock.mcv.
    EXPECT_EQ(clock->help, "SETTIME HH:MM (up to 42)");
    EXPECT_EQ(clock->key, "TIMEKEEPER");
    EXPECT_FALSE(clock->on_menu);
    EXPECT_EQ(bbs::module_help("File Viewer")->help, "read a file");
    EXPECT_EQ(bbs::module_help("Feedback"), nullptr);

    // Faults: named with the descriptor's file and line.
    const struct {
        const char *text;
        std::string error;
    } cases[] = {
        {"NAME=Clock\nHELP={CLOCK_COMMAND} HH:MM\n",
         "KRVCLOCK.MDF:2: HELP and HELP_KEY name options of the plug-in's message file: MESSAGES= must name it"},
        {"NAME=Clock\nMESSAGES=krvclock.mcv\nHELP={CLOCK_WORD} HH:MM\n", "KRVCLOCK.MDF:3: krvclock.mcv has no option CLOCK_WORD"},
        {"NAME=Clock\nMESSAGES=krvclock.mcv\nHELP=set the time\nHELP_KEY=CLOCK_LIMIT\n",
         "KRVCLOCK.MDF:4: krvclock.mcv has no text option CLOCK_LIMIT to hold a key"},
        {"NAME=Clock\nHELP=a\nHELP=b\n", "KRVCLOCK.MDF:3: HELP is set twice (first on line 2)"},
    };
    // Each case starts from forgotten descriptors and no errors and rewrites the same file, so
    // exactly one error and no help line is expected from each.
    for (const auto &c : cases) {
        bbs::forget_descriptors();
        bbs::clear_startup_errors();
        write("KRVCLOCK.MDF", c.text);
        gmdnam("KRVCLOCK.MDF");
        EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.text;
        EXPECT_TRUE(bbs::module_helps().empty()) << c.text;
    }
    bbs::forget_descriptors();
}

TEST_F(MessageBlocks, GmdnamFallsBackToTheStemAndReportsTheFault) {
    write("KRVFV.MDF", "DESCRIPTION=File viewer\nNAM=File Viewer\n");
    write("KRVCLOCK.MDF", "NAME=\nNAME=Clock\n");
    // Without a usable NAME gmdnam returns the stem of the name it was given, in that case:
    // krvclock, not KRVCLOCK.
    EXPECT_STREQ(gmdnam("KRVFV.MDF"), "KRVFV");
    EXPECT_STREQ(gmdnam("krvclock.mdf"), "krvclock");
    // A descriptor that cannot be read falls back to the stem as well.
    EXPECT_STREQ(gmdnam("KRVGHOST.MDF"), "KRVGHOST");
    // For KRVFV.MDF the unknown key is reported on its line before the fault of the whole file;
    // KRVCLOCK.MDF reports both the empty NAME and its second setting.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "KRVFV.MDF:2: unknown key 'NAM' (known: NAME, DESCRIPTION, MENU, MESSAGES, HELP, HELP_KEY)",
                            "KRVFV.MDF: no NAME= line",
                            "KRVCLOCK.MDF:1: NAME is empty",
                            "KRVCLOCK.MDF:2: NAME is set twice (first on line 1)",
                            "KRVGHOST.MDF: cannot read " + dir_ + "/KRVGHOST.MDF: No such file or directory",
                        }));
}

}  // namespace
