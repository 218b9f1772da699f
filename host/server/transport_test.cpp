#include "transport.h"

#include <gtest/gtest.h>

namespace bbs {
namespace {

// Types `text` a byte at a time into a row `width` columns wide, as a line
// editor does; gives the rows handed in and what the caller was shown.
std::vector<std::string> typed(const std::string &text, int width, std::string &input, std::string &shown) {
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
    EXPECT_EQ(typed("the quick brown fox", 12, input, shown), std::vector<std::string>{"the quick"});
    EXPECT_EQ(input, "brown fox");
    // "br" filled the row when the 'o' came: erased there, shown on the next.
    EXPECT_EQ(shown, "the quick br\b \b\b \b\r\nbrown fox");

    input.clear(), shown.clear();
    EXPECT_EQ(typed("abcdefghijk lm", 12, input, shown), std::vector<std::string>{"abcdefghijk"});
    EXPECT_EQ(input, "lm") << "a blank at the edge ends the row";

    // UTF-8: columns are characters, and a character's bytes stay together.
    input.clear(), shown.clear();
    EXPECT_EQ(typed("\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9", 6, input, shown), std::vector<std::string>{"\xc3\xa9t\xc3\xa9"});
    EXPECT_EQ(input, "\xc3\xa9t\xc3\xa9");

    // A row without a blank is left to the terminal; no wrapping at all at width 0.
    input.clear(), shown.clear();
    EXPECT_TRUE(typed("abcdefghijklmnop", 12, input, shown).empty());
    input.clear(), shown.clear();
    EXPECT_TRUE(typed("a b c d e f g h i j k l m n", 0, input, shown).empty());
}

}  // namespace
}  // namespace bbs
