// The host's menu on the test driver: global commands ahead of it,
// entering and leaving a module, and the who list.
#include <gtest/gtest.h>

#include "callers.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST_F(Callers, GlobalCommandTakesItsLineAndPassesOthers) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.take_output(n);
    bbs.type(n, "TESTB one two");
    // Test message files show the message and its arguments; the prompt the
    // command was typed at comes back after it.
    EXPECT_EQ(bbs.take_output(n), "<10|3>\n" + kMenuPrompt);
    bbs.type(n, "hello");
    EXPECT_NE(bbs.take_output(n).find("There is no choice hello"), std::string::npos);
}

TEST_F(Callers, EnteringAndLeavingAModule) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.take_output(n);
    bbs.type(n, "1");
    EXPECT_EQ(bbs.take_output(n), "<11>");
    EXPECT_EQ(bbs.line(n).session.current_module, 1);
    bbs.type(n, "anything at all");
    EXPECT_EQ(bbs.take_output(n), "<12|anything at all>");
    bbs.type(n, "testb x");  // a global command is taken ahead of the module
    EXPECT_EQ(bbs.take_output(n), "<10|2>\n<12|anything at all>");  // and what the module last said comes again
    bbs.type(n, "quit");
    EXPECT_NE(bbs.take_output(n).find("Main menu"), std::string::npos);
    EXPECT_EQ(bbs.line(n).session.current_module, 0);
}

TEST(Lookup, TheWhoListShowsTheWholeStatusOfALineLoggingOn) {
    Bbs bbs(with_plugins({}));
    bbs.add_user("Alice", "secret1");
    int caller = bbs.connect();
    int a = bbs.log_on("Alice", "secret1");
    curusr(caller);
    shochl("Suspended user (hanging up)", 9, baudat(0, 0));
    bbs.take_output(a);
    bbs.type(a, "W");
    std::string out = bbs.take_output(a);
    EXPECT_NE(out.find("(Logging on)  TELNET  -      Suspended user (hanging up)\n"), std::string::npos) << out;
    // A new call starts without it.
    bbs.hang_up(caller);
    EXPECT_EQ(bbs.line(caller).status.text, "Suspended user (hanging up)");
    bbs.connect(caller);
    EXPECT_EQ(bbs.line(caller).status.text, "");
}

}  // namespace
