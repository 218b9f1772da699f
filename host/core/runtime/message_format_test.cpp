/*
 * Checks format_message, conversion_misfit and kinds_in_words against tables of texts and
 * arguments, then follows a misfit through the real path. That last test writes a message file
 * into a temporary BBS directory, opens it with opnmsg and shows it several times through
 * prfmsg_args and prfmsg, while an audit listener collects the entries. It changes the BBS
 * directory, the message blocks and the audit listener, all shared, and puts each back before it
 * ends.
 */
#include "runtime/message_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core.h"
#include "config/message_blocks.h"
#include "config/message_conversions.h"

namespace {

// Each builder sets only what its kind uses: 's' only the pointer, 'd' and 'l' only the number.
message_argument text(const char *s) { return {'s', 0, s}; }
message_argument integer(int n) { return {'d', n, nullptr}; }
message_argument long_integer(long n) { return {'l', n, nullptr}; }

// Every conversion is filled only from an argument of its kind; the rest of
// the text is kept, "%%" as one percent sign.
TEST(FormatMessage, AConversionIsFilledOnlyByAnArgumentOfItsKind) {
    // 5000000000 does not fit a 32-bit int, so the "%d for a long" case shows that an 'l' argument
    // is refused by %d rather than cut short.
    const message_argument name = text("Bob"), days = integer(7), big = long_integer(5000000000L);
    struct Case {
        const char *what, *text;
        std::vector<message_argument> args;
        const char *shown;
        bool fits;
    } cases[] = {
        {"fits", "%s for %d days, %ld credits, 100%%\n", {name, days, big}, "Bob for 7 days, 5000000000 credits, 100%\n",
         true},
        {"flags, width and precision", "[%-5s|%5.2s|%03d|%#x|%c]", {name, name, days, integer(255), integer('A')},
         "[Bob  |   Bo|007|0xff|A]", true},
        {"a wrong %s", "%s for %s days", {name, days}, "Bob for ? days", false},
        {"a %d where a text goes", "%d for %d days", {name, days}, "? for 7 days", false},
        {"a missing %s", "for %d days", {name, days}, "for ? days", false},
        {"an extra %d", "%s for %d days %d", {name, days}, "Bob for 7 days ?", false},
        {"four %s for one", "%s %s %s %s", {name}, "Bob ? ? ?", false},
        {"%d for a long", "%d", {big}, "?", false},
        {"no arguments at all", "%s and %ld", {}, "? and ?", false},
        {"a conversion the parser refuses", "%n%s %p", {name}, "?n?s ?p", false},
    };
    for (const Case &c : cases) {
        // Starts true, so each false in the table must come from format_message itself.
        bool fits = true;
        std::string shown = bbs::format_message(c.text, c.args.data(), static_cast<int>(c.args.size()), fits);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(fits, c.fits) << c.what;
    }
}

TEST(FormatMessage, AMisfitIsDescribedConversionByConversion) {
    EXPECT_EQ(bbs::conversion_misfit("%s for %d days", "sd"), "");
    // Conversions and arguments are both counted from 1 in text order; the next check shows two
    // misfits joined by "; ".
    EXPECT_EQ(bbs::conversion_misfit("%s for %s days", "sd"),
              "'%s' (conversion 2) takes a text, the plug-in passes an int there");
    EXPECT_EQ(bbs::conversion_misfit("for %d days", "sd"),
              "'%d' (conversion 1) takes an int, the plug-in passes a text there; argument 2 (an int) has no "
              "conversion");
    EXPECT_EQ(bbs::conversion_misfit("%s %d", "s"), "'%d' (conversion 2) has no argument");
    EXPECT_EQ(bbs::conversion_misfit("%lx %c", "ld"), "");
    EXPECT_EQ(bbs::kinds_in_words("sld"), "a text, a long, an int");
    EXPECT_EQ(bbs::kinds_in_words(""), "no argument");
}

// A message shown with arguments it does not take goes to the audit trail
// the first time only, however often it is shown.
TEST(FormatMessage, AMisfitShownAgainAndAgainIsAuditedOnce) {
    // mkdtemp writes the new folder's name over the XXXXXX in pattern itself.
    char pattern[] = "/tmp/message_format_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    bbs::set_bbs_directory(dir);
    // Cleared so no block opened by an earlier test answers for message 3.
    bbs::reset_message_blocks();
    // Message 3 takes a %s then a %d; the one 'd' argument below misfits the first and leaves the
    // second without one, which gives both parts of the expected detail.
    std::ofstream(dir + "/KRVX.MCV") << "3 X_HELLO message = \"Hello %s, %d\"\n";
    std::vector<bbs::AuditEntry> audit;
    bbs::set_audit_listener([&](const bbs::AuditEntry &e) { audit.push_back(e); });
    opnmsg("krvx.mcv");
    const message_argument args[] = {{'d', 4, nullptr}};
    // Three showings with the same wrong arguments, and the ASSERT below still expects a single
    // entry.
    for (int i = 0; i < 3; ++i) prfmsg_args(3, args, 1);
    prfmsg(3);  // undeclared: taken to have no argument, never read off the stack
    outprf(-1);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].summary, "MESSAGE DOES NOT FIT");
    EXPECT_EQ(audit[0].detail,
              "KRVX.MCV:1: message 3 (X_HELLO): '%s' (conversion 1) takes a text, the plug-in passes an int there; "
              "'%d' (conversion 2) has no argument; shown with '?'");
    bbs::set_audit_listener(nullptr);
    bbs::reset_message_blocks();
    bbs::set_bbs_directory(".");
    std::filesystem::remove_all(dir);
}

}  // namespace
