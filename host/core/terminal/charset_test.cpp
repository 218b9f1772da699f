// The caller's character set: output put into it piece by piece, typed
// text taken out of it, UTF-8 cut to a byte limit.
#include "terminal/charset.h"
#include "cp437.h"
#include "runtime/state.h"

#include <gtest/gtest.h>

namespace {

using bbs::Charset;

bbs::Line caller(Charset charset) {
    bbs::Line line;
    line.call.terminal.profile.charset = charset;
    return line;
}

TEST(Charset, EveryCp437ByteGoesToUnicodeAndBack) {
    for (int b = 0; b < 256; ++b) {
        uint32_t cp = bbs_cp437::to_unicode(static_cast<unsigned char>(b));
        EXPECT_EQ(bbs_cp437::from_unicode(cp), b) << b;
        std::string utf8;
        bbs_cp437::append_utf8(utf8, cp);
        EXPECT_TRUE(bbs::valid_utf8(utf8)) << b;
    }
    EXPECT_EQ(bbs_cp437::to_unicode(0xCD), 0x2550u);  // the double line
    EXPECT_EQ(bbs_cp437::to_unicode(0x82), 0xE9u);    // é
    EXPECT_EQ(bbs_cp437::from_unicode(0x20AC), -1);   // € is not in the set
}

TEST(Charset, EachPieceIsUtf8WhenWellFormedAndCp437Otherwise) {
    struct Case {
        Charset to;
        std::string piece, shown;
    } cases[] = {
        // A UTF-8 caller.
        {Charset::utf8, "plain\r\n\x1b[1mbold", "plain\r\n\x1b[1mbold"},
        {Charset::utf8, "\xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9", "\xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9"},
        {Charset::utf8, "\xC9\xCD\xCD\xBB\n\xBA\x82t\xE9\xBA",  // an art file: ╔══╗ ║étΘ║
         "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\n\xE2\x95\x91\xC3\xA9t\xCE\x98\xE2\x95\x91"},
        {Charset::utf8, "\xFF\x7F\x01", "\xC2\xA0\x7F\x01"},  // controls stay controls
        // A CP437 caller.
        {Charset::cp437, "\xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9", "\xC9\xCD caf\x82"},
        {Charset::cp437, "\xE2\x82\xAC 5 \xF0\x9F\x98\x80!", "? 5 ?!"},  // what the set lacks
        {Charset::cp437, "\xC9\xCD\xBB", "\xC9\xCD\xBB"},                 // CP437 stays as it is
        {Charset::cp437, "\x1b[0m\t\a\b\f", "\x1b[0m\t\a\b\f"},
    };
    for (const Case &c : cases) {
        bbs::Line line = caller(c.to);
        EXPECT_EQ(bbs::charset_filter(line, c.piece), c.shown) << c.piece;
        EXPECT_TRUE(line.call.terminal.charset_carry.empty());
    }
}

TEST(Charset, ACharacterCutBetweenPiecesIsHeldForTheNext) {
    for (Charset to : {Charset::utf8, Charset::cp437}) {
        bbs::Line line = caller(to);
        const bool u = to == Charset::utf8;
        // ═ (E2 95 90) cut after its first and after its second byte.
        EXPECT_EQ(bbs::charset_filter(line, "ab\xE2"), "ab");
        EXPECT_EQ(bbs::charset_filter(line, "\x95"), "");
        EXPECT_EQ(bbs::charset_filter(line, "\x90" "c"), u ? "\xE2\x95\x90" "c" : "\xCD" "c");
        // A CP437 byte at the end of a piece that nothing goes on with.
        EXPECT_EQ(bbs::charset_filter(line, "x \xC9"), "x ");
        EXPECT_EQ(bbs::charset_filter(line, "Hi"), u ? "\xE2\x95\x94Hi" : "\xC9Hi");
        // Held when the caller types: shown then, as CP437.
        EXPECT_EQ(bbs::charset_filter(line, "\xC9"), "");
        EXPECT_EQ(bbs::charset_flush(line), u ? "\xE2\x95\x94" : "\xC9");
        EXPECT_EQ(bbs::charset_flush(line), "");
        // A start that cannot become a character is not held.
        EXPECT_EQ(bbs::charset_filter(line, "\xE0\x80"), u ? "\xCE\xB1\xC3\x87" : "\xE0\x80");
    }
}

TEST(Charset, ACp437CallersTypingBecomesUtf8) {
    bbs::Line cp = caller(Charset::cp437), utf = caller(Charset::utf8);
    EXPECT_EQ(bbs::charset_input(cp, "caf\x82 \x90t\x82"), "caf\xC3\xA9 \xC3\x89t\xC3\xA9");
    EXPECT_EQ(bbs::charset_input(cp, "plain"), "plain");
    EXPECT_EQ(bbs::charset_input(utf, "caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Charset, Utf8IsCutToALimitBetweenCharacters) {
    struct Case {
        std::string text;
        size_t limit, cut;
    } cases[] = {
        {"abc", 5, 3},
        {"abc", 2, 2},
        {"ab\xC3\xA9", 3, 2},             // é would be split
        {"ab\xC3\xA9", 4, 4},
        {"a\xE2\x95\x90", 2, 1},
        {"a\xE2\x95\x90", 3, 1},
        {"a\xF0\x9F\x98\x80z", 4, 1},
        {"a\xF0\x9F\x98\x80z", 5, 5},
        {"\x80\x80\x80\x80\x80", 4, 4},  // no character to keep whole: cut at the limit
    };
    for (const Case &c : cases) EXPECT_EQ(bbs::utf8_cut(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

}  // namespace
