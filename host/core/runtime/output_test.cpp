// Pending output, the audit trail and the ends of a call that a routine
// asks for (bbsdsc, byenow), on the test driver.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "callers.h"
#include "runtime/state.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST(Output, PendingOutputNeverOverrunsTheBuffer) {
    BbsOptions o = with_plugins({});
    o.output_buffer = 1024;
    Bbs bbs(o);
    bbs.add_user("Alice", "secret1");
    int n = bbs.log_on("Alice", "secret1");
    bbs.take_output(n);
    std::string big(3000, 'y');
    prf("%s", big.c_str());
    prf("more");
    btutsw(n, 0);  // sent as written, not wrapped at the screen's width
    outprf(n);
    EXPECT_EQ(bbs.take_output(n), std::string(1023, 'y'));
    char field[25];
    std::memset(field, 'x', sizeof field);
    stzcpy(field, "A name of more than twenty-five characters", sizeof field);
    EXPECT_EQ(std::string(field), std::string("A name of more than twen"));
}

TEST_F(Callers, DisconnectionAskedForInsideARoutineWaitsForItsEnd) {
    int a = bbs.log_on("Alice", "secret1");
    int r = bbs.log_on("Root", "secret2");
    begin_plugin_call(r);
    EXPECT_EQ(bbsdsc(a), 1);
    EXPECT_TRUE(bbs.connected(a));  // still there while the routine runs
    end_plugin_call();
    EXPECT_FALSE(bbs.connected(a));
    EXPECT_EQ(usrnum, r);  // the line that was current before the call is current again
}

TEST_F(Callers, ByenowShowsTheMessageAndEndsTheCall) {
    int n = bbs.log_on("Alice", "secret1");
    bbs.take_output(n);
    bbs.type(n, "testa bye");
    EXPECT_EQ(bbs.take_output(n), "<10|2>");
    EXPECT_FALSE(bbs.connected(n));
    EXPECT_EQ(details(bbs, "TEST HANGUP").size(), 2u);  // a signed-on caller: hang-up routines ran
}

// A plug-in's text goes out wrapped at each caller's width, to the caller
// whose routine runs and as a notice to another; a text the plug-in lays
// out itself (width 0 to btutsw) goes out as written until rstrxf.
TEST_F(Callers, APlugInsTextIsWrappedAtEachCallersWidth) {
    const char *const text =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen";
    struct Case {
        int width;
        std::string shown;
    } cases[] = {
        {40, "one two three four five six seven eight\nnine ten eleven twelve thirteen fourteen\nfifteen sixteen"},
        {80, "one two three four five six seven eight nine ten eleven twelve thirteen fourteen\nfifteen sixteen"},
        {132, text},
    };
    int other = bbs.log_on("Root", "secret2");
    for (const Case &c : cases) {
        int n = bbs.log_on("Alice", "secret1");
        bbs.line(n).account.screen_width = static_cast<uint8_t>(c.width);
        bbs.line(other).account.screen_width = static_cast<uint8_t>(c.width);
        bbs.take_output(n);
        bbs.take_output(other);
        begin_plugin_call(n);
        prf("\n%s\n", text);  // on a row of its own, below her prompt
        outprf(n);
        EXPECT_EQ(bbs.take_output(n), "\n" + c.shown + "\n") << c.width;
        prf("%s\n", text);
        outprf(other);
        EXPECT_NE(bbs.take_output(other).find(c.shown + "\n"), std::string::npos) << c.width;
        btutsw(n, 0);
        prf("%s\n", text);
        outprf(n);
        EXPECT_EQ(bbs.take_output(n), std::string(text) + "\n") << c.width;
        rstrxf();
        prf("\n%s\n", text);
        outprf(n);
        EXPECT_EQ(bbs.take_output(n), "\n" + c.shown + "\n") << c.width;
        end_plugin_call();
        bbs.hang_up(n);
    }
}

TEST(Audit, EntriesGoToTheAuditFile) {
    Bbs bbs(with_plugins({"KRVTSTA"}));
    std::ifstream in(bbs.directory() + "/AUDIT.TXT");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("12/11/26 12:00:00  TEST INIT\n                   KRVTSTA\n"), std::string::npos)
        << text.str();
}

// An entry stays two lines and shows a caller's controls as text, in the
// file and to the listener (the operator's console).
TEST(Audit, ControlsInAnEntryAreShownAsText) {
    Bbs bbs(with_plugins({}));
    std::vector<AuditEntry> heard;
    set_audit_listener([&](const AuditEntry &e) { heard.push_back(e); });
    write_audit("NEW\x1b[2J USER", "User-ID: Ev\xc2\x9bil\n12/11/26 12:00:00  FORGED\x9b");
    set_audit_listener(nullptr);
    const std::string detail = "User-ID: Ev\\u009bil\\x0a12/11/26 12:00:00  FORGED\\x9b";
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].summary, "NEW\\x1b[2J USER");
    EXPECT_EQ(heard[0].detail, detail);
    std::ifstream in(bbs.directory() + "/AUDIT.TXT");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("12/11/26 12:00:00  NEW\\x1b[2J USER\n                   " + detail + "\n"),
              std::string::npos)
        << text.str();
}

}  // namespace
