// UTF-8 measures and the guess of a caller's terminal from its type.
#include "runtime/state.h"
#include "terminal/profile.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalText, Utf8IsValidatedAndMeasuredInCharacters) {
    struct Case {
        std::string text;
        bool valid;
        size_t columns;
    } cases[] = {
        {"plain", true, 5},
        {"\xE2\x95\x90\xE2\x95\x90", true, 2},       // two box lines
        {"caf\xC3\xA9", true, 4},
        {"\x1B[1;31mred\x1B[0m", true, 3},            // colour takes no column
        {"\xCD\xCD\xCD", false, 3},                    // CP437 box bytes
        {"\xC3", false, 1},                            // cut short
        {"\xC0\xAF", false, 1},                        // overlong
        {"\xED\xA0\x80", false, 1},                    // a surrogate
        {"\xF4\x90\x80\x80", false, 1},                // past U+10FFFF
        {"\xF0\x9F\x98\x80!", true, 3},            // a pictograph takes two
        {"\xE6\x97\xA5\xE6\x9C\xAC", true, 4},     // two wide CJK characters
        {"e\xCC\x81", true, 1},                       // a combining accent takes none
    };
    for (const Case &c : cases) {
        EXPECT_EQ(bbs::valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(bbs::text_columns(c.text), c.columns) << c.text;
    }
}

TEST(TerminalText, TheTerminalTypeGuessesCharsetAndAnsiUnlessTheCallerChose) {
    struct Case {
        const char *type;
        bbs::Charset charset;
        bool ansi;
    } cases[] = {
        {"syncterm", bbs::Charset::cp437, true},
        {"ANSI", bbs::Charset::cp437, true},
        {"xterm-256color", bbs::Charset::utf8, true},
        {"dumb", bbs::Charset::utf8, false},
        {"", bbs::Charset::utf8, false},
    };
    for (const Case &c : cases) {
        bbs::Line line;
        line.call.terminal.type = c.type;
        bbs::guess_terminal(line);
        EXPECT_EQ(line.call.terminal.profile.charset, c.charset) << c.type;
        EXPECT_EQ(line.call.terminal.profile.ansi, c.ansi) << c.type;
    }
    bbs::Line chosen;
    chosen.call.terminal.profile.chosen = true;
    chosen.call.terminal.type = "syncterm";
    bbs::guess_terminal(chosen);
    EXPECT_EQ(chosen.call.terminal.profile.charset, bbs::Charset::utf8);
}

}  // namespace
