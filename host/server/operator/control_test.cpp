#include "operator/control.h"

#include <gtest/gtest.h>

namespace bbs {
namespace {

// Words travel whole, whatever they hold: blanks, '%', the controls an old
// account's user-ID may carry, a tab.
TEST(ControlRequest, WordsComeBackAsTheyWereSent) {
    const std::vector<std::vector<std::string>> cases = {
        {"who"},
        {"say", "all", "100% sure, \"quoted\""},
        {"user", "set", "Ev\x1b[2Jil\x7f", "credits", "5"},
        {"say", "3", "a\ttab and a\nline end"},
        {"say", "3", ""},
    };
    for (const auto &words : cases) {
        std::string line = control_request(words);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        std::vector<std::string> back;
        ASSERT_TRUE(parse_control_request(line, back)) << line;
        EXPECT_EQ(back, words);
    }
}

TEST(ControlRequest, ALineThatIsNoRequestIsRefused) {
    for (const char *line : {"", "\tkick", "who%", "who%4", "who%zz", "say\t1\thi\x01", "say%0"}) {
        std::vector<std::string> words;
        EXPECT_FALSE(parse_control_request(line, words)) << line;
    }
}

}  // namespace
}  // namespace bbs
