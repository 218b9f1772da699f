#include "terminal/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "terminal/profile.h"

namespace bbs {
namespace {

std::vector<std::string> words_of(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(WrapText, Cases) {
    struct Case {
        const char *text;
        int width;
        int hang;
        const char *wrapped;
    } cases[] = {
        {"short enough", 40, -1, "short enough"},
        {"one two three four", 9, -1, "one two\nthree\nfour"},
        // A word longer than the line is broken at the edge.
        {"ab abcdefghij", 4, -1, "ab\nabcd\nefgh\nij"},
        // Continuations keep the line's indentation, or the hang asked for.
        {"  M  Mail to read and write", 12, -1, "  M  Mail to\n  read and\n  write"},
        {"W  Who is on-line now", 10, 3, "W  Who is\n   on-line\n   now"},
        // A prompt's blank stays, as far as it fits.
        {"Your choice of word: ", 12, -1, "Your choice\nof word: "},
        {"abcdef ghijk: ", 12, -1, "abcdef\nghijk: "},
        // Each line on its own; empty lines stay.
        {"\nalpha beta\n\ngamma\n", 6, -1, "\nalpha\nbeta\n\ngamma\n"},
        // Escape sequences take no column; UTF-8 characters take one each.
        {"\x1b[1;31mred\x1b[0m word", 8, -1, "\x1b[1;31mred\x1b[0m word"},
        {"\xc3\xa9t\xc3\xa9 \xc3\xa0 la plage", 6, -1, "\xc3\xa9t\xc3\xa9 \xc3\xa0\nla\nplage"},
        {"text", 1, -1, "text"},
        // A wide character takes two columns: a hang that leaves it one
        // gives way, so the row stays within the width.
        {"ab \xe6\xaf\xaf\xe6\xaf\xaf", 2, 5, "ab\n\xe6\xaf\xaf\n\xe6\xaf\xaf"},
        {"ab \xe6\xaf\xafx", 3, 1, "ab\n \xe6\xaf\xaf\n x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wrap_text(c.text, c.width, c.hang), c.wrapped) << c.text << " at " << c.width;
}

// A caller's text keeps its words whole; a word that fits a line but not
// after the indentation starts its row at the edge, so no row passes the width.
TEST(WrapText, WholeWordsStayWithinTheWidth) {
    EXPECT_EQ(wrap_text("No advertising here", 11, 2, false), "No\nadvertising\n  here");
    EXPECT_EQ(wrap_text("    abcdefghij", 10, -1, false), "abcdefghij");
    // Longer than a line: whole, on a row of its own.
    EXPECT_EQ(wrap_text("a abcdefghijkl b", 10, 2, false), "a\nabcdefghijkl\n  b");
}

// A CSI broken off by a byte that cannot belong to it ends before that
// byte, for the measure and the wrap alike: no row passes the width.
TEST(WrapText, ABrokenSequenceIsMeasuredAsTheRowShowsIt) {
    EXPECT_EQ(text_columns("\x1b[1;3\x01" "ab"), 3u);
    EXPECT_EQ(text_columns("\x1b[1;31mab\x1b[0m"), 2u);
    const std::string text = "\x1b[1;3\x01 \xba\x9e\x96\x1b[0m" " that wraps at ten columns";
    for (const std::string &row : text_lines(wrap_text(text, 10))) EXPECT_LE(text_columns(row), 10u) << row;
}

// Whatever the width: no line past it in characters, no character split,
// and every word kept whole (unless longer than a line), in order.
TEST(WrapText, FitsAndKeepsEveryWord) {
    std::string box;
    for (int i = 0; i < 60; ++i) box += "\xe2\x95\x90";  // a box line, 3 bytes a character
    std::string texts[] = {
        "Read which (number), D number to delete, W to write a mail, Enter for more, Q to go back: ",
        "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e \xe2\x80\x94 na\xc3\xafve fa\xc3\xa7" "ade " + box + " end",
        "  " + std::string(150, 'x') + " tail",
    };
    for (const std::string &text : texts) {
        for (int width : {40, 80, 132}) {
            std::string out = wrap_text(text, width);
            EXPECT_TRUE(valid_utf8(out)) << width;
            for (const std::string &line : text_lines(out))
                EXPECT_LE(text_columns(line), static_cast<size_t>(width)) << line;
            std::vector<std::string> in = words_of(text), got = words_of(out);
            std::string joined_in, joined_got;
            for (auto &w : in) joined_in += w;
            for (auto &w : got) joined_got += w;
            EXPECT_EQ(joined_got, joined_in) << width;
            for (const std::string &w : in) {
                if (text_columns(w) <= static_cast<size_t>(width) - 2) {
                    EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w << " broken at " << width;
                }
            }
        }
    }
}

TEST(CutToColumns, NeverSplitsACharacter) {
    EXPECT_EQ(cut_to_columns("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(cut_to_columns("ab\x1b[0mcd", 2), "ab\x1b[0m");
    EXPECT_EQ(cut_to_columns("abc", 5), "abc");
}

}  // namespace
}  // namespace bbs
