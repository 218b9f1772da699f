// The line editor every way in shares: what a caller's keys make of his
// line and of his screen.
#include "net/transport.h"

#include <gtest/gtest.h>

namespace bbs {
namespace {

using namespace std::string_literals;

// What wiping n characters off the caller's screen shows.
std::string wipe(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\b \b";
    return out;
}

struct Fed {
    std::string echo;
    std::vector<std::string> lines;
    std::string typed;
    bool cursor_report = false;
};

// Feeds each piece as one read, `gap_ms` apart.
Fed feed(const std::vector<std::string> &pieces, bool hidden = false, int64_t gap_ms = 0, int limit = 255) {
    LineEditor editor(limit);
    Fed f;
    int64_t now = 1000;
    for (const std::string &piece : pieces) {
        editor.feed(
            piece, hidden, [&](std::string_view e) { f.echo += e; },
            [&](const std::string &line) { f.lines.push_back(line); }, [] { return false; }, now);
        now += gap_ms;
        f.cursor_report = editor.take_cursor_report() || f.cursor_report;
    }
    f.typed = editor.typed();
    return f;
}

TEST(LineEditor, KeysMakeTheLineAndTheScreen) {
    struct Case {
        const char *what;
        std::vector<std::string> in;
        std::string echo;
        std::vector<std::string> lines;
        std::string typed;
    };
    const Case cases[] = {
        {"plain line, CR LF one end", {"abc\r\n", "d\r\0e\n"s}, "abc\r\nd\r\ne\r\n", {"abc", "d", "e"}, ""},
        {"backspace and DEL", {"abx\by\x7f" "c"}, "abx" + wipe(1) + "y" + wipe(1) + "c", {}, "abc"},
        {"backspace takes a whole UTF-8 character", {"a\xc3\xa9\b"}, "a\xc3\xa9" + wipe(1), {}, "a"},
        {"Ctrl-U wipes the line", {"hello w\x15ok\r"}, "hello w" + wipe(7) + "ok\r\n", {"ok"}, ""},
        {"Ctrl-U on an empty line does nothing", {"\x15x"}, "x", {}, "x"},
        {"Ctrl-W takes the word before the cursor", {"send to bob\x17" "al"}, "send to bob" + wipe(3) + "al", {}, "send to al"},
        {"Ctrl-W takes blanks before the word too", {"one two  \x17"}, "one two  " + wipe(5), {}, "one "},
        {"Ctrl-W counts characters, not bytes", {"x \xc3\xa9t\xc3\xa9\x17"}, "x \xc3\xa9t\xc3\xa9" + wipe(3), {}, "x "},
        {"arrows dropped whole", {"a\x1b[A\x1b[Db\x1bOPc"}, "abc", {}, "abc"},
        {"keys with parameters dropped whole", {"a\x1b[1;5C\x1b[15~\x1b[3;2~b"}, "ab", {}, "ab"},
        {"a sequence split over reads", {"a\x1b", "[", "1;5", "Cb"}, "ab", {}, "ab"},
        {"a line end breaks a sequence off", {"ab\x1b[1\r"}, "ab\r\n", {"ab"}, ""},
        {"an Alt key sends ESC and a letter", {"a\x1bxb"}, "ab", {}, "ab"},
        {"controls are dropped", {"a\x01\x02\tb"}, "ab", {}, "ab"},
    };
    for (const Case &c : cases) {
        Fed f = feed(c.in);
        EXPECT_EQ(f.echo, c.echo) << c.what;
        EXPECT_EQ(f.lines, c.lines) << c.what;
        EXPECT_EQ(f.typed, c.typed) << c.what;
        EXPECT_FALSE(f.cursor_report) << c.what;
    }
}

TEST(LineEditor, PasswordKeysEchoNothing) {
    Fed f = feed({"secret\x15" "pass\x17wo\x7frd\r"}, true);
    EXPECT_EQ(f.echo, "\r\n");
    EXPECT_EQ(f.lines, std::vector<std::string>{"wrd"});
}

TEST(LineEditor, ALoneEscapeDoesNotEatTheNextKey) {
    // The ESC key alone, then (a moment later) a key that could go on a
    // sequence: it is typed.
    Fed later = feed({"a\x1b", "Ok"}, false, 1000);
    EXPECT_EQ(later.typed, "aOk");
    // In one read, the same bytes are a function key (SS3 k).
    Fed at_once = feed({"a\x1bOk"});
    EXPECT_EQ(at_once.typed, "a");
    // A lone ESC before a line end leaves the line whole.
    Fed line = feed({"ab\x1b\r"});
    EXPECT_EQ(line.lines, std::vector<std::string>{"ab"});
}

TEST(LineEditor, CursorPositionReportIsSwallowedAndNoted) {
    Fed f = feed({"us\x1b[24;80Rer\r"});
    EXPECT_TRUE(f.cursor_report);
    EXPECT_EQ(f.lines, std::vector<std::string>{"user"});
    EXPECT_EQ(f.echo, "user\r\n");
    // Other keys ending in R are no answer to the query.
    for (const char *keys : {"\x1b[R", "\x1b[1;2;3R", "\x1b[?1;2R", "\x1bOR"}) EXPECT_FALSE(feed({keys}).cursor_report) << keys;
}

TEST(LineEditor, OverlongLinesAreCut) {
    Fed f = feed({"abcdef\r"}, false, 0, 4);
    EXPECT_EQ(f.lines, std::vector<std::string>{"abcd"});
    EXPECT_EQ(f.echo, "abcd\r\n");
}

// Types `text` a byte at a time into a row `width` columns wide, as a line
// editor does; gives the rows handed in and what the caller was shown.
std::vector<std::string> typed_rows(const std::string &text, int width, std::string &input, std::string &shown) {
    std::vector<std::string> rows;
    for (char ch : text) {
        std::string done, echo;
        if (wrap_typed(input, ch, width, done, echo)) {
            rows.push_back(done);
            shown += echo;
        } else {
            input.push_back(ch);
            shown.push_back(ch);
        }
    }
    return rows;
}

TEST(WrapTyped, TheWordBegunMovesToTheNextRow) {
    std::string input, shown;
    EXPECT_EQ(typed_rows("the quick brown fox", 12, input, shown), std::vector<std::string>{"the quick"});
    EXPECT_EQ(input, "brown fox");
    // "br" filled the row when the 'o' came: erased there, shown on the next.
    EXPECT_EQ(shown, "the quick br\b \b\b \b\r\nbrown fox");

    input.clear(), shown.clear();
    EXPECT_EQ(typed_rows("abcdefghijk lm", 12, input, shown), std::vector<std::string>{"abcdefghijk"});
    EXPECT_EQ(input, "lm") << "a blank at the edge ends the row";

    // UTF-8: columns are characters, and a character's bytes stay together.
    input.clear(), shown.clear();
    EXPECT_EQ(typed_rows("\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9", 6, input, shown), std::vector<std::string>{"\xc3\xa9t\xc3\xa9"});
    EXPECT_EQ(input, "\xc3\xa9t\xc3\xa9");

    // A row without a blank is left to the terminal; no wrapping at all at width 0.
    input.clear(), shown.clear();
    EXPECT_TRUE(typed_rows("abcdefghijklmnop", 12, input, shown).empty());
    input.clear(), shown.clear();
    EXPECT_TRUE(typed_rows("a b c d e f g h i j k l m n", 0, input, shown).empty());
}

TEST(TerminalText, LineEndsBecomeCrLf) {
    const std::string telnet_cr("\r\0", 2);
    struct Case {
        const char *in;
        std::string plain, telnet;
    };
    const Case cases[] = {
        {"a\nb", "a\r\nb", "a\r\nb"},
        {"a\r\nb\n", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"50%\rdone", "50%\rdone", "50%" + telnet_cr + "done"},
        {"\r\r\n", "\r\r\n", telnet_cr + "\r\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(terminal_text(c.in), c.plain) << c.in;
        EXPECT_EQ(terminal_text(c.in, telnet_cr), c.telnet) << c.in;
    }
}

}  // namespace
}  // namespace bbs
