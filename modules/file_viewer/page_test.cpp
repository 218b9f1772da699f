// The page formatter on texts of several bytes a character: UTF-8 texts and
// CP437 art, cut into pages at screens 40, 80 and 132 wide as the viewer
// cuts them; and the scan comparing whole characters.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cp437.h"
#include "page.h"

namespace {

struct Paged {
    std::vector<std::string> pages;
    bool split = false;  // a character of the text was cut by a page
    size_t widest = 0;   // the longest line, in characters
    size_t longest = 0;  // the most line ends on a page
};

// The characters of `text` as the formatter counts them: a well-formed UTF-8
// sequence is one, any other byte is one.
std::vector<std::pair<size_t, size_t>> characters(const std::string &text) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        int n = bbs_cp437::utf8_sequence(text, i, cp);
        size_t bytes = n > 0 ? static_cast<size_t>(n) : 1;
        out.emplace_back(i, bytes);
        i += bytes;
    }
    return out;
}

// Every page of `text`, read 2047 bytes at a time from where the last page
// stopped, as the viewer reads the file.
Paged paginate(const std::string &text, uint8_t screen_width, bool utf8) {
    auto view = std::make_unique<view_state>();
    set_page_geometry(*view, screen_width, 24);
    view->utf8_text = utf8 ? 1 : 0;
    Paged out;
    // Where characters begin in the text, to tell a cut.
    std::vector<bool> starts(text.size() + 1, false);
    starts[text.size()] = true;
    for (auto [at, bytes] : characters(text)) starts[at] = true;
    for (size_t offset = 0; offset < text.size();) {
        size_t chunk = std::min<size_t>(text.size() - offset, FV_READ_SIZE);
        std::memcpy(view->page_text, text.data() + offset, chunk);
        view->bytes_read = static_cast<uint32_t>(chunk);
        uint32_t stop = format_page(*view);
        EXPECT_GT(stop, 0u);
        if (stop == 0) break;
        std::string page(view->page_text);
        if (utf8 && !starts[offset + stop]) out.split = true;
        size_t lines = 0;
        size_t column = 0;
        for (auto [at, bytes] : characters(page)) {
            if (page[at] == '\n') {
                ++lines;
                column = 0;
            } else {
                column += utf8 ? 1 : bytes;
                out.widest = std::max(out.widest, column);
            }
        }
        out.longest = std::max(out.longest, lines);
        out.pages.push_back(page);
        offset += stop;
    }
    return out;
}

bool well_formed(const std::string &text) {
    for (auto [at, bytes] : characters(text)) {
        uint32_t cp;
        if (bbs_cp437::utf8_sequence(text, at, cp) <= 0) return false;
    }
    return true;
}

std::string repeated(const std::string &piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

const std::string kDouble = "\xE2\x95\x90";  // ═

TEST(PageFormatter, TextsOfSeveralBytesACharacterAreCountedInCharactersAndNeverSplit) {
    std::string art;  // a CP437 box, as an operator's art file holds it
    art += "\xC9" + std::string(70, '\xCD') + "\xBB\r\n";
    for (int i = 0; i < 20; ++i) art += "\xBA" + std::string(30, ' ') + "\x82t\x82 \xB0\xB1\xB2" + std::string(33, ' ') + "\xBA\r\n";
    art += "\xC8" + std::string(70, '\xCD') + "\xBC\r\n";
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += kDouble;
    struct Case {
        const char *what;
        std::string text;
        bool utf8;
    } cases[] = {
        {"lines of 60 double lines", repeated(sixty + "\n", 5000), true},
        {"accented words", repeated("\xC3\x87" "a a \xC3\xA9t\xC3\xA9 tr\xC3\xA8s \xC3\xA9l\xC3\xA9gant, na\xC3\xAFve ", 6000), true},
        {"a run of 3- and 4-byte characters without a blank",
         repeated("\xE2\x95\x94\xF0\x9F\x98\x80\xE2\x95\x97", 5000), true},
        {"UTF-8 with stray bytes", repeated("ab\xC3\xA9 \xFF\x80 \xE2\x95", 3000), true},
        {"CP437 bytes taken as UTF-8: stray bytes after a break",
         repeated("and \xAB price \x9C" + std::string(27, '\xB2') + " signs ", 3000), true},
        {"CP437 art", art, false},
    };
    for (const Case &c : cases) {
        for (uint8_t screen : {40, 80, 132}) {
            Paged p = paginate(c.text, screen, c.utf8);
            const size_t width = screen < 80 ? screen - 1 : 78;  // the page width the screen gives
            EXPECT_FALSE(p.split) << c.what << " at " << int(screen);
            EXPECT_LT(p.widest, width) << c.what << " at " << int(screen);
            EXPECT_LE(p.longest, 21u) << c.what << " at " << int(screen);
            if (c.utf8 && well_formed(c.text)) {
                for (const std::string &page : p.pages) EXPECT_TRUE(well_formed(page)) << c.what;
            }
        }
    }
}

TEST(PageFormatter, Utf8PagesAreTheseExactly) {
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += kDouble;
    auto times = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char *rule;
        uint8_t screen;
        std::string text;
        std::string first_page;
    } cases[] = {
        {"60 double lines fit a line of 78", 80, sixty + "\n", sixty + "\n"},
        {"at 39 a run without a blank loses the character at the break to the line end, all of its bytes", 40,
         sixty, times(kDouble, 38) + "\n" + times(kDouble, 21)},
        {"each line of a long run holds 38 characters", 40, times(kDouble, 120),
         times(kDouble, 38) + "\n" + times(kDouble, 38) + "\n" + times(kDouble, 38) + "\n" + times(kDouble, 3)},
        {"a line breaks at its last blank, counted in characters", 40,
         times("\xC3\xA9", 30) + " " + times("\xC3\xA9", 20), times("\xC3\xA9", 30) + "\n" + times("\xC3\xA9", 20)},
    };
    for (const Case &c : cases) {
        Paged p = paginate(c.text, c.screen, true);
        ASSERT_FALSE(p.pages.empty()) << c.rule;
        EXPECT_EQ(p.pages[0], c.first_page) << c.rule;
    }
    // A character the read cut short begins the next page.
    std::string cut = std::string(FV_READ_SIZE - 1, 'a');
    for (size_t i = 77; i < cut.size(); i += 78) cut[i] = '\n';
    cut += kDouble + "z";
    auto view = std::make_unique<view_state>();
    set_page_geometry(*view, 80, 40);
    view->utf8_text = 1;
    view->page_length = 200;
    std::memcpy(view->page_text, cut.data(), FV_READ_SIZE);
    view->bytes_read = FV_READ_SIZE;
    EXPECT_EQ(format_page(*view), static_cast<uint32_t>(FV_READ_SIZE - 1));
    EXPECT_EQ(view->more_text, 1);
    // A short read is the end of the text, however many bytes the page holds
    // (a page of 78 x 21 double lines is 4914 bytes).
    std::string last = times(sixty + "\n", 11);
    std::memcpy(view->page_text, last.data(), last.size());
    view->bytes_read = static_cast<uint32_t>(last.size());
    EXPECT_EQ(format_page(*view), view->bytes_read);
    EXPECT_EQ(view->more_text, 0);
}

int same_word(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

TEST(PageFormatter, TheScanComparesWholeCharactersCaseIgnoredForLatinLetters) {
    struct Case {
        std::string page, word;
        bool utf8, found;
    } cases[] = {
        {"Il a \xC3\xA9t\xC3\xA9 l\xC3\xA0.", "\xC3\x89T\xC3\x89", true, true},    // ÉTÉ finds été
        {"\xC3\x98re", "\xC3\xB8RE", true, true},                                  // Ø against ø
        {"\xC3\x97x", "\xC3\xB7x", true, false},                                   // × is no letter
        {"na\xC3\xAFve", "naive", true, false},
        {"caf\xC3\xA9s caf\xC3\xA9", "CAF\xC3\x89", true, true},
        {"end. weekend", "END", true, true},
        {"caf\x82 au lait", "CAF\x82", false, true},   // a CP437 page: the host's compare, as before
        {"caf\x82", "caf\x90", false, false},
    };
    for (const Case &c : cases) {
        auto view = std::make_unique<view_state>();
        view->utf8_text = c.utf8 ? 1 : 0;
        std::snprintf(view->page_text, sizeof view->page_text, "%s", c.page.c_str());
        std::snprintf(view->search_words[0], FV_WORD_SIZE, "%s", c.word.c_str());
        view->word_count = 1;
        view->scan_position = 0;
        EXPECT_EQ(scan_page(*view, same_word), c.found) << c.page << " / " << c.word;
    }
}

TEST(PageFormatter, SearchWordsAreTypedInUtf8AndLookedForInTheTextsSet) {
    struct Case {
        bool utf8;
        std::string typed, kept;
    } cases[] = {
        {true, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {false, "\xC3\xA9t\xC3\xA9", "\x82t\x82"},
        {false, "\xE2\x82\xAC", ""},  // € is no CP437 character: never found
        {true, std::string(38, 'a') + "\xC3\xA9", std::string(38, 'a')},  // 39 bytes would split é
        {false, std::string(38, 'a') + "\xC3\xA9", std::string(38, 'a') + "\x82"},
    };
    for (const Case &c : cases) {
        auto view = std::make_unique<view_state>();
        view->utf8_text = c.utf8 ? 1 : 0;
        char out[FV_WORD_SIZE];
        search_word_for_page(*view, c.typed.c_str(), out, FV_WORD_LIMIT);
        EXPECT_EQ(std::string(out), c.kept) << c.typed;
    }
}

TEST(PageFormatter, AFileIsUtf8WhenWellFormedWithCharactersOfSeveralBytes) {
    struct Case {
        std::string text;
        bool utf8;
    } cases[] = {
        {"plain ASCII\n", false},
        {"caf\xC3\xA9\n", true},
        {"caf\x82\n", false},
        {std::string(TEXT_GUESS_BYTES - 1, 'a') + "\xE2\x95\x90", false},  // cut by the end of the prefix
        {"\xC3\xA9" + std::string(TEXT_GUESS_BYTES - 3, 'a') + "\xE2\x95\x90", true},
        {"\xC3\xA9" + std::string(TEXT_GUESS_BYTES - 3, 'a') + "\xFF", false},
        // Only the prefix is read: a huge file is not read through.
        {"\xC3\xA9" + std::string(TEXT_GUESS_BYTES, 'a') + "\xFF", true},
        {"\xE2\x95", false},                                 // cut at the end of the file
    };
    for (const Case &c : cases) {
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(c.text.data(), 1, c.text.size(), f);
        std::fseek(f, 0, SEEK_SET);
        EXPECT_EQ(text_is_utf8(f), c.utf8) << c.text.substr(0, 20);
        EXPECT_EQ(std::ftell(f), 0);
        std::fclose(f);
    }
}

}  // namespace

namespace {

// A page as the screen shows it: escape sequences gone, a cursor-forward
// as the blanks it moves over.
std::string as_seen(const std::string &page) {
    std::string out;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] != '\x1B') {
            out += page[i];
            continue;
        }
        size_t k = i + 2;
        while (k < page.size() && (page[k] < 0x40 || page[k] > 0x7E)) ++k;
        if (k < page.size() && page[k] == 'C') out += std::string(std::stoul("0" + page.substr(i + 2, k - i - 2)), ' ');
        i = k;
    }
    return out;
}

std::string first_page(const std::string &text, uint8_t screen, bool ansi, view_state &view) {
    set_page_geometry(view, screen, 24);
    view.ansi = ansi ? 1 : 0;
    view.utf8_text = 0;
    view.page_index = 0;
    size_t n = std::min<size_t>(text.size(), FV_READ_SIZE);
    std::memcpy(view.page_text, text.data(), n);
    view.bytes_read = static_cast<uint32_t>(n);
    format_page(view);
    return view.page_text;
}

TEST(PageFormatter, ArtIsLaidOutAsDrawnWhateverItsEscapesAndSauce) {
    const std::string line20 = std::string(18, '\xCD');
    std::string frame = "\x1B[0;1;34m\xC9" + line20 + "\xBB\x1B[0m\r\n"
                        "\xBA\x1B[18C\xBA\r\n"
                        "\xC8" + line20 + "\xBC\r\n";
    std::string colours;  // 60 characters, each in a colour of its own
    for (int i = 0; i < 60; ++i) colours += "\x1B[3" + std::to_string(i % 7 + 1) + "mx";
    colours += "\x1B[0m\r\n";
    std::string sauce = "\x1A" "SAUCE00" + std::string(121, 'S');
    const std::string drawn = "\xC9" + line20 + "\xBB\n\xBA" + std::string(18, ' ') + "\xBA\n\xC8" + line20 + "\xBC\n";
    struct Case {
        uint8_t screen;
        std::string seen;  // with ANSI off; the same once the escapes are shown, with it on
    } cases[] = {
        {40, drawn + std::string(38, 'x') + "\n" + std::string(21, 'x') + "\n"},  // 38 a line at 39: the 39th gives way
        {80, drawn + std::string(60, 'x') + "\n"},
        {132, drawn + std::string(60, 'x') + "\n"},
    };
    auto view = std::make_unique<view_state>();
    for (const Case &c : cases) {
        std::string off = first_page(frame + colours + sauce, c.screen, false, *view);
        EXPECT_EQ(off, c.seen) << int(c.screen);
        EXPECT_EQ(view->more_text, 0) << "the SAUCE record is no text";
        std::string on = first_page(frame + colours + sauce, c.screen, true, *view);
        EXPECT_NE(on.find("\x1B[18C"), std::string::npos);
        EXPECT_NE(on.find("\x1B[37mx"), std::string::npos);
        EXPECT_EQ(as_seen(on), c.seen) << int(c.screen);
        EXPECT_EQ(view->more_text, 0);
    }
}

TEST(PageFormatter, LineEndsAndBufferEdgesTakeNoCharacter) {
    auto view = std::make_unique<view_state>();
    struct Case {
        const char *rule;
        std::string text;
        bool ansi;
        std::string page;
        uint32_t stop;
    } cases[] = {
        {"CR LF, LF and a lone CR are one line end each; empty lines stay empty", "a\r\n\r\nb\n\nc\r\rd",
         false, "a\n\nb\n\nc\n\nd", 12},
        {"a cursor-forward past the line's end stops short of it", "|\x1B[200C|", false,
         "|" + std::string(75, ' ') + "\n|", 8},
        {"an escape sequence broken off by a byte it cannot hold is dropped", "a\x1B[12\x01z", false, "a\x01z", 7},
        {"an escape at the end of the file is dropped", "ab\x1B[1", true, "ab", 5},
        {"an end-of-file byte first: nothing to show", std::string("\x1A" "SAUCE00"), false, "", 0},
    };
    for (const Case &c : cases) {
        set_page_geometry(*view, 80, 24);
        view->ansi = c.ansi ? 1 : 0;
        view->page_index = 0;
        std::memcpy(view->page_text, c.text.data(), c.text.size());
        view->bytes_read = static_cast<uint32_t>(c.text.size());
        EXPECT_EQ(format_page(*view), c.stop) << c.rule;
        EXPECT_EQ(std::string(view->page_text), c.page) << c.rule;
    }
    // A read that fills the buffer and ends in the middle of a CR LF or an
    // escape sequence: the page stops before it, the next read has it whole.
    for (const std::string &tail : {std::string("\r"), std::string("\x1B[3"), std::string("\x1B")}) {
        std::string text(FV_READ_SIZE - tail.size(), 'a');
        for (size_t i = 70; i < text.size(); i += 71) text[i] = '\n';
        text += tail;
        set_page_geometry(*view, 80, 200);
        view->page_length = 200;
        view->ansi = 1;
        std::memcpy(view->page_text, text.data(), text.size());
        view->bytes_read = FV_READ_SIZE;
        EXPECT_EQ(format_page(*view), FV_READ_SIZE - tail.size());
        EXPECT_EQ(view->more_text, 1);
    }
}

}  // namespace
