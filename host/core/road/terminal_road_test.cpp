// What a caller's terminal makes of the road: notices that leave his
// prompt and his typing where they were, the prompt back after a global
// command, ANSI found out at log-on, and a caller without ANSI who never
// receives an escape sequence. The real host and plug-ins on the test driver.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

const std::string kMenuPromptAnsi = "\x1b[1;33mYour choice: \x1b[0m";

BbsOptions busy_bbs() {
    BbsOptions o;
    o.plugins = {"KRVBSYNT"};
    o.options["krvbsynt.mcv"] = {{6, "no"}, {7, "1"}};  // no bell; a look every second
    return o;
}

}  // namespace

TEST(Notices, ThePromptAndTheHalfTypedLineComeBackAfterANotice) {
    Bbs bbs(busy_bbs());
    bbs.add_user("Alice", "alicepw");
    int a = bbs.log_on("Alice", "alicepw");
    struct Case {
        const char *what;
        bool ansi;
        std::string typed;
        std::string expected;
    } cases[] = {
        {"no ANSI, nothing typed: a line end ends the prompt first", false, "",
         "\n*** Message from the Sysop: hello\n" + kMenuPrompt},
        {"no ANSI, half a line typed", false, "who is",
         "\n*** Message from the Sysop: hello\n" + kMenuPrompt + "who is"},
        {"ANSI: the notice takes the place of the prompt's line", true, "who is",
         "\r\x1b[K*** Message from the Sysop: hello\n" + kMenuPromptAnsi + "who is"},
    };
    for (const Case &c : cases) {
        bbs.line(a).call.terminal.profile.ansi = c.ansi;
        bbs.type(a, "?");  // the menu again, for this terminal
        bbs.take_output(a);
        bbs.set_typed(a, c.typed);
        ASSERT_TRUE(say_to_line(a, "hello"));
        EXPECT_EQ(bbs.take_output(a), c.expected) << c.what;
    }
    // Output that ended its line: no line end is added, and no prompt shown.
    bbs.set_typed(a, "");
    bbs.line(a).call.terminal.profile.ansi = false;
    deliver(a, "A list.\n");
    bbs.take_output(a);
    deliver_notice(a, "\nNotice\n");
    EXPECT_EQ(bbs.take_output(a), "Notice\n");
}

TEST(Notices, ABusyNoticeComesBetweenThePromptAndGoesOnWhereTheCallerWas) {
    Bbs bbs(busy_bbs());
    bbs.add_user("Alice", "alicepw");
    bbs.add_user("Bob", "bobpw");
    int a = bbs.log_on("Alice", "alicepw");
    int b = bbs.log_on("Bob", "bobpw");
    bbs.line(b).session.session_flags |= 1;  // busy
    bbs.take_output(a);
    bbs.take_output(b);
    // A global command at the menu: its answer, then the menu's prompt again.
    bbs.type(a, "BUSY Bob");
    EXPECT_EQ(bbs.take_output(a), "<16|Bob>\n" + kMenuPrompt);
    // Alice starts typing; Bob comes free; the timer's notice reaches her.
    bbs.set_typed(a, "W");
    bbs.line(b).session.session_flags &= ~1u;
    bbs.advance(2);
    EXPECT_EQ(bbs.take_output(a), "\n<14|Bob>\n" + kMenuPrompt + "W");
    EXPECT_EQ(bbs.take_output(b), "");
}

TEST(Notices, AGlobalCommandInAModuleShowsTheModulesPromptAgain) {
    BbsOptions o = busy_bbs();
    o.plugins.push_back("KRVTSTA");
    Bbs bbs(o);
    bbs.add_user("Alice", "alicepw");
    int a = bbs.log_on("Alice", "alicepw");
    bbs.take_output(a);
    bbs.type(a, "Test plug-in A");
    EXPECT_EQ(bbs.take_output(a), "<11>");  // the module's greeting, its prompt
    bbs.type(a, "BUSY");
    EXPECT_EQ(bbs.take_output(a), "<18>\n<11>");
}

TEST(AnsiDetection, ACursorReportAtLogOnTurnsAnsiOnWhenTheTypeToldNothing) {
    BbsOptions o;
    o.terminal_type = "";
    Bbs bbs(o);
    // No terminal type: the query goes once, a second into the call.
    int n = bbs.connect();
    EXPECT_EQ(bbs.take_output(n).find('\x1b'), std::string::npos);
    bbs.advance(2);
    bbs.advance(2);
    std::string asked = bbs.take_output(n);
    EXPECT_EQ(asked, "\x1b[6n");
    line_cursor_reported(n);
    EXPECT_TRUE(bbs.line(n).call.terminal.profile.ansi);
    bbs.type(n, "");
    EXPECT_NE(bbs.take_output(n).find("\x1b[1;33mUser-ID"), std::string::npos);

    // A terminal that says what it is is not asked; a report nobody asked
    // for changes nothing.
    for (const char *type : {"dumb", "xterm"}) {
        int m = bbs.connect();
        line_set_terminal_type(m, type);
        bbs.advance(3);
        line_cursor_reported(m);
        EXPECT_EQ(bbs.line(m).call.terminal.profile.ansi, std::string(type) == "xterm") << type;
        std::string out = bbs.take_output(m);
        EXPECT_EQ(out.find("\x1b[6n"), std::string::npos) << type;
        bbs.hang_up(m);
    }
}

TEST(AnsiDetection, ACallerWithoutAnsiGetsNoEscapeOverACall) {
    BbsOptions o = busy_bbs();
    o.plugins.push_back("KRVFV");
    o.test_messages = false;  // the real message files, colour markup and all
    Bbs bbs(o);
    std::filesystem::create_directories(bbs.directory() + "/files");
    write_file(bbs.directory() + "/files/NOTE.TXT", "A \x1b[1;31mred\x1b[0m word and a \x9b" "5m blink.\n");
    bbs.add_user("Alice", "alicepw");
    bbs.add_user("Bob", "bobpw");
    int b = bbs.log_on("Bob", "bobpw");
    int a = bbs.connect();
    line_set_terminal_type(a, "dumb");
    bbs.type(a, "Alice");
    bbs.type(a, "alicepw");
    bbs.line(b).session.session_flags |= 1;
    for (const char *typed : {"", "W", "BUSY Bob", "File Viewer", "files/NOTE.TXT", "X"}) bbs.type(a, typed);
    bbs.line(b).session.session_flags &= ~1u;
    bbs.advance(3);
    say_to_line(a, "\x1b[31mred from the console");
    std::string all = bbs.take_output(a);
    EXPECT_NE(all.find("is free now"), std::string::npos) << all;
    EXPECT_NE(all.find("Main menu"), std::string::npos) << all;
    // A text file that is not UTF-8 is read as CP437, where 0x9B is a
    // letter (the cent sign), not an 8-bit CSI: it stays, as a letter.
    EXPECT_NE(all.find("A red word and a \xC2\xA2" "5m blink."), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
}

TEST(HostCalls, RstrinAndRstrxfPutBackWhatARoutineChanged) {
    Bbs bbs(BbsOptions{});
    bbs.add_user("Alice", "alicepw");
    int a = bbs.log_on("Alice", "alicepw");
    select_line(a);
    std::strcpy(input, "two words");
    parsin();
    input[3] = '\0';  // a routine cut the line where it split it
    rstrin();
    EXPECT_STREQ(input, "two words");
    EXPECT_EQ(margc, 2);
    btutsw(a, 0);
    rstrxf();
    EXPECT_EQ(bbs.line(a).call.terminal.wrap_width, bbs.line(a).account.screen_width);
    bbs.line(a).call.terminal.profile.ansi = true;
    EXPECT_EQ(stansi(), 1);
}

// The operator's text to a line is cleaned as a caller's is: no string
// command (OSC ... ST as C1 code points) reaches a screen, and bytes that
// are not UTF-8 arrive as U+FFFD.
TEST(HostCalls, TheOperatorsSayIsCleanedAsACallersText) {
    Bbs bbs(BbsOptions{});
    bbs.add_user("Alice", "alicepw");
    int a = bbs.log_on("Alice", "alicepw");
    bbs.take_output(a);
    ASSERT_TRUE(say_to_line(a, "\xC2\x9D" "0;owned\xC2\x9C hi\xFF"));
    std::string out = bbs.take_output(a);
    EXPECT_NE(out.find("Message from the Sysop: 0;owned hi\xEF\xBF\xBD"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xC2\x9D"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xC2\x9C"), std::string::npos) << out;
}
