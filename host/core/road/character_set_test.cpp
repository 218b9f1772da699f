// A caller's character set on his road: asked in the new-user form, kept
// with his account, changed from the menu, and what he types made UTF-8.
#include <gtest/gtest.h>

#include <cstring>

#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

class CharacterSets : public ::testing::Test {
protected:
    CharacterSets() : bbs(options()) { bbs.add_user("Alice", "secret1", "USER"); }
    static BbsOptions options() {
        BbsOptions o;
        o.plugins = {"KRVTSTA"};
        return o;
    }
    bool has(const std::string &out, const std::string &part) { return out.find(part) != std::string::npos; }
    Bbs bbs;
};

const std::string kDoubleUtf8 = "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90";
const std::string kDoubleCp437 = "\xCD\xCD\xCD";

// The form shows the double line in both sets; "2" makes the caller CP437
// before he types his password, so his é is hashed as UTF-8 and he logs on
// with it from a UTF-8 terminal too. His account keeps the set.
TEST_F(CharacterSets, TheNewUserFormAsksTheSetAndTheAccountKeepsIt) {
    int n = bbs.connect();
    bbs.type(n, "NEW");
    std::string asked = bbs.take_output(n);
    EXPECT_TRUE(has(asked, "1) " + kDoubleUtf8) && has(asked, "2) " + kDoubleCp437)) << asked;
    EXPECT_TRUE(has(asked, "Type 2 if only the second one does.\nChoose a user-ID")) << asked;
    bbs.type(n, "2");
    EXPECT_TRUE(has(bbs.take_output(n), "Your character set: CP437.\nChoose a user-ID"));
    for (const char *text : {"Zoe", "caf\x82" "1234", "caf\x82" "1234"}) bbs.type(n, text);
    EXPECT_TRUE(has(bbs.take_output(n), "Welcome, Zoe!"));
    EXPECT_EQ(bbs.line(n).call.terminal.profile.charset, Charset::cp437);
    TerminalProfile kept;
    ASSERT_TRUE(load_terminal_profile("Zoe", kept));
    EXPECT_EQ(kept.charset, Charset::cp437);
    bbs.hang_up(n);

    int m = bbs.log_on("Zoe", "caf\xC3\xA9" "1234");  // from a UTF-8 terminal
    EXPECT_TRUE(bbs.line(m).call.signed_on);
    EXPECT_EQ(bbs.line(m).call.terminal.profile.charset, Charset::cp437);  // his choice, not this terminal's guess
}

// Going on with the user-ID accepts the guess, which comes from the
// terminal type; a number typed after the question was answered is a
// user-ID again.
TEST_F(CharacterSets, GoingOnWithTheUserIdKeepsTheGuess) {
    struct Case {
        const char *type;
        Charset guessed;
        const char *hint;
    } cases[] = {
        {"xterm-256color", Charset::utf8, "Type 2 if only the second one does."},
        {"syncterm", Charset::cp437, "Type 1 if only the first one does."},
    };
    int made = 0;
    for (const Case &c : cases) {
        int n = bbs.connect();
        line_set_terminal_type(n, c.type);
        bbs.type(n, "NEW");
        EXPECT_TRUE(has(bbs.take_output(n), c.hint)) << c.type;
        std::string id = "Guest" + std::to_string(++made);
        for (const std::string &text : {id, std::string("pass1234"), std::string("pass1234")}) bbs.type(n, text);
        EXPECT_TRUE(has(bbs.take_output(n), "Welcome, " + id + "!")) << c.type;
        TerminalProfile kept;
        ASSERT_TRUE(load_terminal_profile(id.c_str(), kept));
        EXPECT_EQ(kept.charset, c.guessed) << c.type;
        bbs.hang_up(n);
    }
    int n = bbs.connect();
    for (const char *text : {"NEW", "1", "2", "pass1234", "pass1234"}) bbs.type(n, text);
    EXPECT_TRUE(has(bbs.take_output(n), "Welcome, 2!"));
    EXPECT_EQ(bbs.line(n).call.terminal.profile.charset, Charset::utf8);
}

TEST_F(CharacterSets, TheMenusTerminalSettingsChangeTheSetAndAnsiForGood) {
    int n = bbs.log_on("Alice", "secret1");
    EXPECT_TRUE(has(bbs.take_output(n), "   T  Terminal settings\n"));
    line_set_screen(n, 132, 50);  // the window as the caller's terminal tells it
    bbs.type(n, "T");
    std::string asked = bbs.take_output(n);
    EXPECT_TRUE(has(asked, "Character set: UTF-8\n  ANSI: off\n  Screen: 132 columns, 50 rows\n") &&
                has(asked, "2) " + kDoubleCp437))
        << asked;
    bbs.type(n, "3");
    EXPECT_TRUE(has(bbs.take_output(n), "Please answer 1 or 2."));
    bbs.type(n, "2");
    bbs.type(n, "maybe");
    EXPECT_TRUE(has(bbs.take_output(n), "Please answer Y or N."));
    bbs.type(n, "y");
    EXPECT_TRUE(has(bbs.take_output(n), "Your terminal settings are kept: CP437, ANSI on.\n"));
    EXPECT_EQ(bbs.line(n).road, Road::Menu);
    TerminalProfile kept;
    ASSERT_TRUE(load_terminal_profile("Alice", kept));
    EXPECT_TRUE(kept.charset == Charset::cp437 && kept.ansi && kept.chosen);
    // Enter twice keeps both.
    for (const char *text : {"T", "", ""}) bbs.type(n, text);
    EXPECT_TRUE(has(bbs.take_output(n), "kept: CP437, ANSI on."));
    bbs.hang_up(n);
    n = bbs.log_on("Alice", "secret1");
    EXPECT_TRUE(bbs.line(n).call.terminal.profile.charset == Charset::cp437 && bbs.line(n).call.terminal.profile.ansi);
}

// A CP437 caller's letters reach a routine as UTF-8 (as bytes, é and É are
// C1 controls and were dropped), and a long line is cut between characters.
TEST_F(CharacterSets, ACp437CallersTypingReachesRoutinesAsUtf8) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.line(n).call.terminal.profile.charset = Charset::cp437;
    bbs.type(n, "1");
    bbs.take_output(n);
    bbs.type(n, "\x90t\x82 caf\x82");
    EXPECT_STREQ(input, "\xC3\x89t\xC3\xA9 caf\xC3\xA9");
    EXPECT_EQ(bbs.take_output(n), "<12|\x90t\x82 caf\x82>");  // shown back in his set
    bbs.type(n, std::string(300, '\x82'));
    EXPECT_EQ(std::strlen(input), 254u);  // 127 é: the 128th would be cut in two at 255 bytes
}

}  // namespace
