// The board's own log-offs on the test driver: Call Back lets a caller the
// board logged off call again at once, the console names each log-off's
// reason, and callers are warned before the daily clean-up.
#include <gtest/gtest.h>

#include <functional>

#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

BbsOptions call_back_bbs() {
    BbsOptions o;
    o.plugins = {"KRVCALBK"};
    o.options["krvcalbk.mcv"] = {{2, "\"BOARD_LOGOFF\""}, {4, "600"}, {5, "no"}, {6, "no"}, {8, "0"}, {9, "FF"}};
    return o;
}

bool let_in(Bbs &bbs) {
    int line = bbs.log_on("Alice", "secret1");
    bool in = bbs.line(line).call.signed_on;
    if (bbs.connected(line)) bbs.hang_up(line);
    return in;
}

}  // namespace

// Call Back makes a caller who hung up wait; one whom the board logged off
// (the operator's kick, the daily clean-up, a shutdown) may call again at
// once, through the key the host answers. The console names each log-on and
// log-off with its reason.
TEST(BoardLogoff, CallBackDoesNotMakeTheBoardsOwnLogOffWait) {
    std::vector<std::string> console;
    set_console_listener([&](const std::string &text) { console.push_back(text); });
    {
        Bbs bbs(call_back_bbs());
        bbs.add_user("Alice", "secret1");
        bbs.add_user("Root", "secret2", "SYSOP");
        struct Case {
            const char *what;
            std::function<void(int)> end;
            bool let_in_again;
            const char *console;
        };
        const Case cases[] = {
            {"kicked", [](int n) { kick_line(n); }, true, "line 0: Alice logged off (logged off by the operator)"},
            {"clean-up", [](int) { run_daily_cleanup(); }, true, "line 0: Alice logged off (daily clean-up)"},
            {"hung up", [&](int n) { bbs.hang_up(n); }, false, "line 0: Alice logged off (hung up)"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            console.clear();
            int line = bbs.log_on("Alice", "secret1");
            ASSERT_TRUE(bbs.line(line).call.signed_on);
            c.end(line);
            EXPECT_FALSE(bbs.connected(line));
            ASSERT_GE(console.size(), 2u);
            EXPECT_EQ(console[0], "line 0: Alice logged on");
            EXPECT_EQ(console[1], c.console);
            EXPECT_EQ(let_in(bbs), c.let_in_again);
            bbs.clock().step(700);  // past the wait, for the next case
        }
        // A holder of SYSOP holds the key as well.
        int root = bbs.log_on("Root", "secret2");
        bbs.hang_up(root);
        int again = bbs.log_on("Root", "secret2");
        EXPECT_TRUE(bbs.line(again).call.signed_on);
    }
    set_console_listener(nullptr);
}

// Callers are warned at CLEANUP_WARNING_SECONDS and at one minute before the
// clean-up, once each, then logged off by it.
TEST(BoardLogoff, CallersAreWarnedBeforeTheCleanUp) {
    BbsOptions o;
    o.settings["CLEANUP_TIME"] = "03:00";
    o.settings["CLEANUP_WARNING_SECONDS"] = "300";
    o.hour = 2;
    o.minute = 50;
    Bbs bbs(o);
    bbs.add_user("Alice", "secret1");
    int line = bbs.log_on("Alice", "secret1");
    bbs.take_output(line);
    bbs.advance(4 * 60 + 59);  // 02:54:59
    EXPECT_EQ(bbs.take_output(line).find("clean-up"), std::string::npos);
    bbs.advance(2);
    EXPECT_NE(bbs.take_output(line).find("clean-up in 5 minutes"), std::string::npos);
    bbs.advance(3 * 60);  // 02:58:01
    EXPECT_EQ(bbs.take_output(line).find("clean-up"), std::string::npos);
    bbs.advance(60);
    EXPECT_NE(bbs.take_output(line).find("clean-up in 1 minute."), std::string::npos);
    ASSERT_TRUE(bbs.connected(line));
    bbs.advance(60);
    EXPECT_FALSE(bbs.connected(line));
}
