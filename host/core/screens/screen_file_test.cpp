// Screen files: the SAUCE record, the forms a terminal takes, the text it gets.
#include "screens/screen_file.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace bbs {
namespace {

// A SAUCE record of a character file of `width` columns, with `comments`
// comment lines before it.
std::string sauce(int data_type, int file_type, int width, int comments = 0) {
    std::string block;
    if (comments > 0) block = "COMNT" + std::string(64 * comments, 'c');
    std::string r = "SAUCE00" + std::string(121, ' ');
    r[94] = static_cast<char>(data_type);
    r[95] = static_cast<char>(file_type);
    r[96] = static_cast<char>(width & 0xFF);
    r[97] = static_cast<char>(width >> 8);
    r[104] = static_cast<char>(comments);
    return block + r;
}

TEST(ScreenFile, TheSauceRecordGivesTheWidthAndIsNeverShown) {
    struct Case {
        const char *what;
        std::string bytes, text;
        int width;
    } cases[] = {
        {"no record", "art\r\n", "art\r\n", 0},
        {"an ANSI file 132 wide", "art\r\n\x1A" + sauce(1, 1, 132), "art\r\n", 132},
        {"its comments go with it", "art\x1A" + sauce(1, 1, 100, 2), "art", 100},
        {"a record without the end-of-file byte", "art" + sauce(1, 0, 90), "art", 90},
        {"binary text: twice its file type", "art\x1A" + sauce(5, 80, 0), "art", 160},
        {"a bitmap has no character width", "art\x1A" + sauce(2, 1, 640), "art", 0},
        {"the end-of-file byte alone ends the text", "art\x1Ajunk SAUCE00", "art", 0},
        {"too short to hold a record", "SAUCE00", "SAUCE00", 0},
    };
    for (const Case &c : cases) {
        std::string bytes = c.bytes;
        EXPECT_EQ(strip_sauce(bytes), c.width) << c.what;
        EXPECT_EQ(bytes, c.text) << c.what;
    }
}

TEST(ScreenFile, EachTerminalGetsTheFormsItTakesBestFirst) {
    using F = ScreenForm;
    EXPECT_EQ(forms_for(true, true), (std::vector<F>{F::utf8_ansi, F::cp437_ansi, F::plain}));
    EXPECT_EQ(forms_for(true, false), (std::vector<F>{F::cp437_ansi, F::utf8_ansi, F::plain}));
    EXPECT_EQ(forms_for(false, true), (std::vector<F>{F::plain, F::utf8_ansi, F::cp437_ansi}));
    EXPECT_EQ(forms_for(false, false), (std::vector<F>{F::plain, F::cp437_ansi, F::utf8_ansi}));
}

TEST(ScreenFile, ArtBecomesUtf8WithItsCursorMovesAsBlanksWithoutAnsi) {
    ScreenText art{"\x1B[1;34m\xC9\xCD\xBB\x1B[0m\r\n\xBA\x1B[3C\xBA\r\n\xC8\xCD\xBC", 0, ScreenForm::cp437_ansi};
    EXPECT_EQ(screen_as_text(art, true), "\x1B[1;34m╔═╗\x1B[0m\n║\x1B[3C║\n╚═╝");
    // The escapes stay for the output filter to take out; the blanks are the cursor's move.
    EXPECT_EQ(screen_as_text(art, false), "\x1B[1;34m╔═╗\x1B[0m\n║   \x1B[3C║\n╚═╝");
    EXPECT_EQ(screen_columns_used(art), 5u);
    ScreenText wide{std::string(40, '-') + "\x1B[50C|\r\n", 0, ScreenForm::plain};
    EXPECT_EQ(screen_columns_used(wide), 91u);
    ScreenText utf8{"caf\xC3\xA9\n", 0, ScreenForm::utf8_ansi};
    EXPECT_EQ(screen_as_text(utf8, true), "caf\xC3\xA9\n");
    EXPECT_EQ(screen_columns_used(utf8), 4u);
    // A sequence broken by a line end: the line still ends, as a terminal's.
    for (const char *cut : {"a\x1B\r\nb", "a\x1B[3\r\nb"})
        for (bool ansi : {true, false}) {
            const std::string text = screen_as_text(ScreenText{cut, 0, ScreenForm::plain}, ansi);
            EXPECT_EQ(text.find('\r'), std::string::npos) << cut;
            EXPECT_EQ(text.substr(text.size() - 2), "\nb") << cut;
        }
}

}  // namespace
}  // namespace bbs
