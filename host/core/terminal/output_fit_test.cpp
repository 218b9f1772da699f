/*
 * Checks fit_piece by feeding it text the way a plug-in does, in pieces, through one OutputCursor,
 * so each piece's wrap goes on from where the last one left the cursor. A table of cases compares
 * the exact bytes sent at a given width. Further tests cover single-byte callers and output sent
 * unwrapped, which must still move the cursor. A last test checks, over several widths, that no
 * row passes the width and that only line ends and blanks differ from the input.
 */
#include "terminal/output_fit.h"

#include <gtest/gtest.h>

#include <vector>

#include "terminal/layout.h"
#include "terminal/profile.h"

namespace bbs {
namespace {

// One sentence of a plug-in, 99 columns: within 132, past 80, twice past 40.
const char *const kSentence =
    "The board keeps your messages for thirty days; after that the oldest ones are removed to make room.";

// Starts from a fresh cursor at column 0 on an empty row, as a new call does, and always wraps;
// only the character set can be chosen.
std::string fit_pieces(const std::vector<std::string> &pieces, size_t width, bool single_byte = false) {
    OutputCursor cursor;
    std::string out;
    // The cursor is all that passes between pieces; each piece's output is appended as is, so the
    // result is what the caller receives in order.
    for (const std::string &p : pieces) out += fit_piece(p, width, true, single_byte, cursor);
    return out;
}

TEST(OutputFit, PiecesAreWrappedAtTheCallersWidth) {
    struct Case {
        const char *what;
        std::vector<std::string> pieces;
        size_t width;
        // The exact bytes expected, line ends included. A blank where a row breaks is dropped: at
        // 80, "are" ends at column 77 and " removed" would reach 85. At 40 the first row fills all
        // 40 columns exactly.
        std::string fitted;
    } cases[] = {
        {"a sentence within 132", {kSentence}, 132, kSentence},
        {"the same at 80",
         {kSentence},
         80,
         "The board keeps your messages for thirty days; after that the oldest ones are\n"
         "removed to make room."},
        {"the same at 40",
         {kSentence},
         40,
         "The board keeps your messages for thirty\n"
         "days; after that the oldest ones are\n"
         "removed to make room."},
        {"lines that fit stay byte for byte, colours and blank lines too",
         {"\x1b[1;33mMenu\x1b[0m\n\n  A) Alpha   B) Beta\r\nChoice: "},
         40,
         "\x1b[1;33mMenu\x1b[0m\n\n  A) Alpha   B) Beta\r\nChoice: "},
        {"colours take no column and go with their word",
         {"\x1b[1;31mred\x1b[0m \x1b[32mgreen\x1b[0m \x1b[34mblue\x1b[0m"},
         10,
         "\x1b[1;31mred\x1b[0m \x1b[32mgreen\x1b[0m\n\x1b[34mblue\x1b[0m"},
        {"a wide character takes two columns",
         {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ab \xe6\x97\xa5\xe6\x9c\xac"},
         10,
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ab\n\xe6\x97\xa5\xe6\x9c\xac"},
        {"a word longer than a row breaks between characters, never inside one",
         {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
         3,
         "\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9"},
        {"and never inside an escape sequence",
         {"abc\x1b[1;31mdefg"},
         3,
         "abc\x1b[1;31m\ndef\ng"},
        {"a list entry's continuations keep its indentation",
         {"  K  Kill a message you wrote"},
         14,
         "  K  Kill a\n  message you\n  wrote"},
        {"a prompt's blanks stay as far as they fit", {"Pick one of these: "}, 12, "Pick one of\nthese: "},
        {"the wrap goes on from where the last piece left the cursor",
         {"Your balance: ", "1234 credits", " and 5 days left"},
         20,
         "Your balance: 1234\ncredits and 5 days\nleft"},
        {"a word a piece began is broken at the edge, not moved",
         {"abcdefgh", "ijklmn"},
         10,
         "abcdefghij\nklmn"},
        {"a sequence cut by a piece's end is held for its rest",
         {"ab \x1b[1;3", "1mcdef gh"},
         8,
         "ab \x1b[1;31mcdef\ngh"},
        {"cursor forward takes its columns", {"ab\x1b[5Ccd ef"}, 10, "ab\x1b[5Ccd\nef"},
        {"after cursor addressing the row is left as it is",
         {"\x1b[5;30Hone two three four five six\nseven eight nine ten"},
         12,
         "\x1b[5;30Hone two three four five six\nseven eight\nnine ten"},
        {"the move home of a cleared screen starts a row",
         {"\x1b[2J\x1b[Hone two three"},
         8,
         "\x1b[2J\x1b[Hone two\nthree"},
        {"a line end resets the column",
         {"12345678\n", "abcd efgh"},
         9,
         "12345678\nabcd efgh"},
    };
    // Each case gets its own cursor through fit_pieces, so nothing carries from one case to the
    // next; the description names a failing case.
    for (const Case &c : cases) EXPECT_EQ(fit_pieces(c.pieces, c.width), c.fitted) << c.what;
}

// A CP437 caller's bytes are a column each, the box bytes that are not
// UTF-8 included.
TEST(OutputFit, SingleByteCharactersTakeAColumnEach) {
    // Each word is four bytes and four columns, 9 with the blank between: at 6 they cannot share a
    // row, at 9 they fit exactly.
    EXPECT_EQ(fit_pieces({"\xc9\xcd\xcd\xbb \xc8\xcd\xcd\xbc"}, 6, true), "\xc9\xcd\xcd\xbb\n\xc8\xcd\xcd\xbc");
    EXPECT_EQ(fit_pieces({"\xc9\xcd\xcd\xbb \xc8\xcd\xcd\xbc"}, 9, true), "\xc9\xcd\xcd\xbb \xc8\xcd\xcd\xbc");
}

// Output the host does not wrap still moves the cursor, so the wrap of the
// next piece starts from the right column; a terminal's own wrap included.
TEST(OutputFit, UnwrappedOutputIsFollowed) {
    // With wrap off the 13 columns go out unbroken, and the cursor follows the terminal's own wrap
    // past 10 to column 3.
    OutputCursor cursor;
    EXPECT_EQ(fit_piece("0123456789abc", 10, false, false, cursor), "0123456789abc");
    EXPECT_EQ(cursor.column, 3u);
    // From column 3, " one" ends at 7 and fits.
    EXPECT_EQ(fit_piece(" one", 10, true, false, cursor), " one");
    // " two" would end at 11, so its blank becomes the line end and "two" starts the next row.
    EXPECT_EQ(fit_piece(" two", 10, true, false, cursor), "\ntwo");
}

// Whatever the text, no row the host wraps passes the width, and nothing
// but line ends and the blanks where rows were broken differs.
TEST(OutputFit, NoRowPassesTheWidth) {
    // An escape sequence, multibyte and wide characters, and a 36-character word longer than the
    // narrow widths.
    const std::string text = std::string(kSentence) + " \x1b[1mbold\x1b[0m \xe2\x95\x90\xe2\x95\x90 " +
                             "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e x abcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t width : {5u, 13u, 40u, 80u, 132u}) {
        // Byte 37 falls inside "thirty", so the second piece goes on with a word the first one
        // began.
        std::string fitted = fit_pieces({text.substr(0, 37), text.substr(37)}, width);
        // Each row is measured by text_columns, so escape sequences take no column and wide
        // characters take two.
        for (const std::string &row : text_lines(fitted)) EXPECT_LE(text_columns(row), width) << row;
        std::string squeezed, original;
        // Line ends and blanks are removed from the output and blanks from the input; the rest
        // must match, so fitting never drops, adds or reorders other bytes.
        for (char ch : fitted)
            if (ch != '\n' && ch != ' ') squeezed += ch;
        for (char ch : text)
            if (ch != ' ') original += ch;
        EXPECT_EQ(squeezed, original) << width;
    }
}

}  // namespace
}  // namespace bbs
