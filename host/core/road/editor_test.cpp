// The host's line editor as a plug-in starts it, on the test driver.
#include <gtest/gtest.h>

#include "callers.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST_F(Callers, TheEditorFillsThePluginsBuffersAndCallsItsDoneRoutine) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.type(n, "1");
    bbs.type(n, "edit");
    bbs.take_output(n);
    bbs.type(n, "A topic");
    bbs.type(n, "first line");
    bbs.type(n, "testb x");  // inside the editor a line is text, not a command
    bbs.type(n, "/s");
    EXPECT_NE(bbs.take_output(n).find("[edited 0: A topic / first line\ntestb x\n]"), std::string::npos);
    EXPECT_EQ(bbs.line(n).session.current_module, 1);
    bbs.type(n, "edit");
    bbs.type(n, "Another");
    bbs.type(n, "words");
    bbs.type(n, "/A");
    EXPECT_NE(bbs.take_output(n).find("[edited 1: Another / ]"), std::string::npos);
}

}  // namespace
