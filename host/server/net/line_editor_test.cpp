// The line editor's backspace: one character of a UTF-8 terminal, one byte
// of a CP437 one (whose letters are single bytes from 0x80 up).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/transport.h"

namespace {

TEST(LineEditor, BackspaceTakesBackOneCharacterOfTheCallersSet) {
    struct Case {
        bool single_byte;
        std::string typed, line;
    } cases[] = {
        {false, "caf\xC3\xA9\b!", "caf!"},            // é is two bytes of UTF-8
        {false, "\xE2\x95\x90\x7F" "a", "a"},         // ═ is three
        {true, "caf\x82\x82\b!", "caf\x82!"},         // a CP437 é is one byte: a byte goes
        {true, "\xC9\xCD\xBB\b\b" "x", "\xC9x"},     // ╔═╗ less two: 0xBB is no continuation of 0xCD
    };
    for (const Case &c : cases) {
        bbs::LineEditor editor(255);
        editor.set_single_byte(c.single_byte);
        std::vector<std::string> lines;
        editor.feed(
            c.typed + "\r", false, [](std::string_view) {}, [&](const std::string &l) { lines.push_back(l); },
            [] { return false; });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line) << c.typed;
    }
}

}  // namespace
