// Colour markup and escape sequences: what a caller without ANSI receives.
#include "terminal/ansi.h"
#include "runtime/state.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Each input is whole and starts with an empty carry, so every sequence must go in one call and
// nothing may be held back. Note the lead-byte case: 0xD1 starts a character, but 0xC2 0x9B after
// it is still taken as a CSI, whereas after 0xD0 the 0x9B is a continuation byte and stays as
// text.
TEST(AnsiStrip, EverySequenceGoesAndTextStays) {
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"colour", "\x1b[1;31mred\x1b[0m text", "red text"},
        {"cursor and erase", "a\x1b[2J\x1b[H\x1b[10;20Hb\x1b[K", "ab"},
        {"private parameters", "\x1b[?25lx\x1b[?1049h", "x"},
        {"window title up to BEL", "\x1b]0;title\x07ok", "ok"},
        {"string up to ESC \\", "\x1bP1$r\x1b\\ok", "ok"},
        {"charset and single shifts", "\x1b(B\x1b#8\x1bOA\x1b" "7\x1b" "cok", "ok"},
        {"8-bit CSI", "a\x9b" "31mb", "ab"},
        {"8-bit CSI written in UTF-8", "a\xc2\x9b" "31mb", "ab"},
        {"CSI in UTF-8 after a lead byte left unfinished", "\xd1\xc2\x9b" "0mok", "\xd1ok"},
        {"0x9B inside a UTF-8 character is text", "\xd0\x9b\xe2\x80\xba", "\xd0\x9b\xe2\x80\xba"},
        {"other 2-byte UTF-8 stays", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
        {"ESC before a line end goes alone", "a\x1b\nb", "a\nb"},
        {"a sequence broken off shows the byte that broke it", "a\x1b[12\nb", "a\nb"},
        {"no ESC, no change", "plain {@red} text\n", "plain {@red} text\n"},
    };
    // A fresh carry per case, so nothing held from one case reaches the next.
    for (const Case &c : cases) {
        std::string carry;
        std::string got = bbs::strip_escapes(c.in, carry);
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(got.find('\x1b'), std::string::npos) << c.what;
        EXPECT_TRUE(carry.empty()) << c.what;
    }
}

TEST(AnsiStrip, ASequenceCutBetweenPiecesLeaksNothing) {
    const std::string whole = "one \x1b[1;33mtwo\x1b]0;t\x07 \xc2\x9b" "0m\xd0\x9b three\x1b(B\x1b[0m";
    std::string carry;
    const std::string expected = bbs::strip_escapes(whole, carry);
    ASSERT_EQ(expected, "one two \xd0\x9b three");
    // Every cut, including 0 and whole.size() where one piece is empty, must join to the whole
    // string's output with `held` empty at the end. A sequence or UTF-8 character split at the cut
    // is held and finished by the second call.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        std::string held;
        std::string got = bbs::strip_escapes(whole.substr(0, cut), held);
        got += bbs::strip_escapes(whole.substr(cut), held);
        EXPECT_EQ(got, expected) << "cut at " << cut;
        EXPECT_TRUE(held.empty()) << "cut at " << cut;
    }
    // Three pieces: the sequence spread over all of them.
    std::string held;
    // "a\x1b" gives "a" and holds the ESC; "[3" is still unfinished and joins it; "1mb" completes
    // "\x1b[31m", so only "b" comes out.
    std::string got = bbs::strip_escapes("a\x1b", held);
    got += bbs::strip_escapes("[3", held);
    got += bbs::strip_escapes("1mb", held);
    EXPECT_EQ(got, "ab");
}

TEST(AnsiStrip, AnEndlessSequenceIsDroppedNotHeldForever) {
    std::string carry;
    // The string sequence never ends, and the 2002 bytes from the ESC exceed kCarryLimit (512). So
    // nothing is carried, and the whole sequence is dropped after "a".
    std::string got = bbs::strip_escapes("a\x1b]" + std::string(2000, 'x'), carry);
    EXPECT_EQ(got, "a");
    EXPECT_TRUE(carry.empty());
}

TEST(AnsiMarkup, NamesBecomeSgrAndOtherBracesStay) {
    EXPECT_EQ(bbs::ansi_markup("{@red}R{@0} {@RED}B{@reset}"), "\x1b[0;31mR\x1b[0m \x1b[1;31mB\x1b[0m");
    EXPECT_EQ(bbs::ansi_markup("{@on-blue}{@bold}{@cls}"), "\x1b[44m\x1b[1m\x1b[2J\x1b[H");
    // {@@} writes a literal "{@", so the "red}" after it is plain text. An unknown name, a name
    // with a space that runs to a later brace, and a "{@" with no close all stay as written.
    EXPECT_EQ(bbs::ansi_markup("{@@}red} {@pink} {@red {x} {@"), "{@red} {@pink} {@red {x} {@");
    // Text outside the markup, such as '%' and printf formats, passes unchanged.
    EXPECT_EQ(bbs::ansi_markup("100% {@green}%s{@0}"), "100% \x1b[0;32m%s\x1b[0m");
}

TEST(AnsiFilter, OnlyACallerWithAnsiGetsEscapes) {
    bbs::Line plain, ansi;
    ansi.call.terminal.profile.ansi = true;
    const std::string text = bbs::ansi_markup("{@cls}{@YELLOW}Menu{@0}\n") + "raw \x1b[5mblink\x1b[0m";
    EXPECT_EQ(bbs::ansi_filter(plain, text), "Menu\nraw blink");
    EXPECT_EQ(bbs::ansi_filter(ansi, text), text);
    // What was held back while the terminal was not known goes out first
    // once it is known to take ANSI.
    bbs::Line later;
    // With ANSI off, "\x1b[" is unfinished and held in the line's ansi_carry.
    EXPECT_EQ(bbs::ansi_filter(later, "a\x1b["), "a");
    later.call.terminal.profile.ansi = true;
    // Once ANSI is on, the held bytes go out unchanged before the new piece, completing "\x1b[0m".
    EXPECT_EQ(bbs::ansi_filter(later, "0mb"), "\x1b[0mb");
}

// Types are lower-cased before comparison, so "DUMB" and "UNKNOWN" act like their lower-case
// forms. "foo" tells nothing, which leaves such a caller to the cursor-position query.
TEST(AnsiDetection, TheTerminalTypeTellsOrNot) {
    for (const char *type : {"xterm-256color", "ANSI", "syncterm", "dumb", "DUMB", "tty"})
        EXPECT_TRUE(bbs::terminal_type_tells(type)) << type;
    for (const char *type : {"", "UNKNOWN", "network", "foo"}) EXPECT_FALSE(bbs::terminal_type_tells(type)) << type;
}

}  // namespace
