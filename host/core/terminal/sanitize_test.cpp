// Controls in caller text: every kind shown as text, kept as a line end, or
// dropped, and printable text (UTF-8 or not) left alone.
#include "terminal/sanitize.h"

#include <gtest/gtest.h>

using bbs::Sanitize;
using bbs::sanitized;
using bbs::utf8_repaired;

namespace {

TEST(Sanitize, ControlsAreShownAsTextOrDroppedAndPrintableTextStays) {
    struct Case {
        std::string text, escaped, dropped;
    } cases[] = {
        {"Bob Smith", "Bob Smith", "Bob Smith"},
        {"a\x1b[2Jb", "a\\x1b[2Jb", "a[2Jb"},
        {std::string("nul\0tab\tcr\r", 11), "nul\\x00tab\\x09cr\\x0d", "nultabcr"},
        {"del\x7f", "del\\x7f", "del"},
        {"csi\x9b" "31m", "csi\\x9b31m", "csi31m"},                // 8-bit C1
        {"csi\xc2\x9b" "31m", "csi\\u009b31m", "csi31m"},          // C1 in UTF-8
        {"nel\xc2\x85 apc\xc2\x9f", "nel\\u0085 apc\\u009f", "nel apc"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},     // letters, euro, emoji, no-break space
        {"latin1 \xe9\xff", "latin1 \xe9\xff", "latin1 \xe9\xff"},  // not UTF-8, but prints
        // A lead byte cut short leaves the C1 byte after it a control.
        {"\xe2\x9b" "A", "\xe2\\x9b" "A", "\xe2" "A"},
        {"\xc2", "\xc2", "\xc2"},
        // Overlong forms of C1 and ESC are not well-formed: their bytes stand alone.
        {"\xc1\x9b", "\xc1\\x9b", "\xc1"},
        {"\xe0\x82\x9b", "\xe0\\x82\\x9b", "\xe0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sanitized(c.text), c.escaped) << c.text;
        EXPECT_EQ(sanitized(c.text, Sanitize::drop), c.dropped) << c.text;
    }
}

TEST(Sanitize, OnlyTheLineKeepingFormKeepsLineEnds) {
    const std::string body = "line one\nline\x1b two\r\n";
    EXPECT_EQ(sanitized(body), "line one\\x0aline\\x1b two\\x0d\\x0a");
    EXPECT_EQ(sanitized(body, Sanitize::escape_but_lines), "line one\nline\\x1b two\\x0d\n");
}

// Each byte that begins no well-formed sequence is one U+FFFD; well-formed
// text, controls included, is left for sanitized() to judge.
TEST(Sanitize, MalformedUtf8BecomesReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string text, valid;
    } cases[] = {
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"latin1 \xE9t\xE9", "latin1 " + r + "t" + r},
        {"\xFF\xFE", r + r},
        {"cut \xE2\x82", "cut " + r + r},          // a lead and its continuation, each alone
        {"\xC0\xAF", r + r},                       // overlong
        {"\xED\xA0\x80", r + r + r},              // a surrogate
        {"\x80tail", r + "tail"},
        {"esc\x1b \xC2\x9B", "esc\x1b \xC2\x9B"},  // controls stay for the sanitiser
    };
    for (const Case &c : cases) EXPECT_EQ(utf8_repaired(c.text), c.valid) << c.text;
}

}  // namespace
