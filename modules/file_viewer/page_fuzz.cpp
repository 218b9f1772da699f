// Fuzz target for the File Viewer's page work (libFuzzer; built and run by
// scripts/fuzz with clang++ and the address and undefined-behaviour
// sanitizers).
//
// An input is a screen, search words and a text. The text is cut into
// pages as the viewer does it, each page read into a view state that stands
// alone in an allocation of its own size, so that the sanitizer stops any
// read or write outside it; each page is then scanned for the words. Every
// page is checked: no line wider than the geometry allows, no more lines,
// the page ends where the formatter says, nothing of the view state touched
// but the page and the fields the step owns, and each page moves on. A text
// taken as UTF-8 is held to its own two promises: widths counted in
// characters, and no character split, neither where a page stops nor where a
// line is broken (a character is kept whole or given up whole).
//
// Input layout: screen width, screen length, a flag byte (bit 0: the page
// index starts above 0; bit 1: the text is taken as UTF-8; bit 2: the caller
// takes ANSI), the number of
// words (taken modulo 7), then for each word a length byte (modulo 41) and
// its bytes, then the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "fuzz_check.h"
#include "page.h"

namespace {

int same_word(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

[[noreturn]] void fault(const char *what, size_t page) {
    std::fprintf(stderr, "page %zu: %s\n", page, what);
    std::abort();
}

// Bytes of the view state that a step may change: [begin, end) of the
// page text, and the fields named.
bool same_outside(const view_state &before, const view_state &after, size_t text_begin, size_t text_end,
                  bool formatter) {
    view_state a = before, b = after;
    std::memset(a.page_text + text_begin, 0, text_end - text_begin);
    std::memset(b.page_text + text_begin, 0, text_end - text_begin);
    if (formatter) {
        a.more_text = b.more_text = 0;
        a.previous_page = b.previous_page = 0;
        a.last_char = b.last_char = 0;
        a.text_ended = b.text_ended = 0;
    } else {
        a.scan_position = b.scan_position = 0;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The bytes of the character at p[0]: a well-formed UTF-8 sequence, or a
// single byte.
size_t character_at(const uint8_t *p, size_t n) {
    const size_t length = fuzz::utf8_char(std::string_view(reinterpret_cast<const char *>(p), n), 0);
    return length == 0 ? 1 : length;
}

// The UTF-8 promise for one page: `text` is what was read, and the page
// stops at the start of one of its characters.
void check_characters(const view_state &view, const uint8_t *text, uint32_t stop, size_t page) {
    uint32_t at = 0;
    while (at < stop) at += static_cast<uint32_t>(character_at(text + at, view.bytes_read - at));
    if (at != stop) fault("the page stops inside a character", page);
}

// The position after the escape sequence at i; a cursor-forward adds its
// count to `column`.
uint32_t escape_end(const char *text, uint32_t length, uint32_t i, uint32_t &column) {
    if (i + 1 >= length) return length;
    if (text[i + 1] != '[') return i + 2;  // the formatter sends no lone ESC
    uint32_t k = i + 2, n = 0;
    bool digits = false, plain = true;
    for (; k < length && text[k] >= 0x20 && text[k] <= 0x3F; ++k) {
        if (text[k] >= '0' && text[k] <= '9') {
            digits = true;
            if (n < 1000) n = n * 10 + static_cast<uint32_t>(text[k] - '0');
        } else {
            plain = false;
        }
    }
    if (k >= length || text[k] < 0x40 || text[k] > 0x7E) return k;
    if (text[k] == 'C' && plain) column += digits && n > 0 ? n : 1;
    return k + 1;
}

void check_page(const view_state &view, uint32_t stop, size_t page) {
    if (stop > view.bytes_read) fault("the page stops past the bytes read", page);
    if (view.bytes_read > 0 && stop == 0 && view.text_ended == 0)
        fault("the page holds nothing: the viewer would never move on", page);
    if (stop < view.bytes_read && view.more_text != 1 && view.text_ended == 0)
        fault("text follows, but more_text is clear", page);
    if (view.text_ended != 0 && view.more_text != 0) fault("text after the end-of-file byte", page);
    const uint32_t length = static_cast<uint32_t>(strnlen(view.page_text, FV_BUFFER_SIZE));
    if (length >= FV_BUFFER_SIZE) fault("no NUL after the page", page);
    uint32_t lines = 0, column = 0;
    const uint8_t *shown = reinterpret_cast<const uint8_t *>(view.page_text);
    for (uint32_t i = 0; i < length; i += view.utf8_text != 0 ? static_cast<uint32_t>(character_at(shown + i, length - i)) : 1) {
        char c = view.page_text[i];
        if (c == '\r' || c == '\f') fault("a CR or FF left on the page", page);
        if (c == '\x1B') {
            if (i + 1 >= length || view.page_text[i + 1] == '\n' || view.page_text[i + 1] == ' ')
                fault("an escape that takes a line end or a blank", page);
            if (view.ansi == 0) fault("an escape sequence for a caller without ANSI", page);
            i = escape_end(view.page_text, length, i, column) - 1;  // takes no column but a cursor-forward's
            if (column >= view.page_width) fault("a cursor-forward past the page's width", page);
            continue;
        }
        if (c == '\n') {
            ++lines;
            column = 0;
        } else if (++column >= view.page_width) {
            fault("a line wider than the page", page);
        }
    }
    // The line ends of the page: at most page_length, the last of which may
    // be followed by the start of a line that goes on on the next page.
    if (lines > view.page_length) fault("more lines than the page holds", page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint8_t screen_width = data[0], screen_length = data[1], flags = data[2];
    const uint32_t word_count = data[3] % (FV_MAX_WORDS + 1);
    size_t at = 4;

    view_state *view = static_cast<view_state *>(std::malloc(sizeof(view_state)));
    std::memset(view, 0x5a, sizeof *view);  // anything the steps must leave alone
    view->text_file = nullptr;
    set_page_geometry(*view, screen_width, screen_length);
    if (view->page_width < 38 || view->page_width > 78) fault("page width outside 38..78", 0);
    if (!((view->page_length >= 3 && view->page_length <= 18) || view->page_length == 21))
        fault("page length outside 3..18 and 21", 0);
    view->word_count = word_count;
    for (uint32_t w = 0; w < word_count; ++w) {
        size_t length = at < size ? data[at++] % FV_WORD_SIZE : 0;
        if (length > size - at) length = size - at;
        std::memcpy(view->search_words[w], data + at, length);
        view->search_words[w][length] = '\0';
        at += length;
    }
    view->page_index = (flags & 1) != 0 ? 7 : 0;
    view->utf8_text = (flags & 2) != 0 ? 1 : 0;
    view->ansi = (flags & 4) != 0 ? 1 : 0;
    // Each word as the viewer puts it into the page's character set: within
    // its room, and for a UTF-8 page never cut inside a character.
    for (uint32_t w = 0; w < word_count; ++w) {
        char shown[FV_WORD_SIZE];
        const size_t room = 1 + w * 7 % FV_WORD_SIZE;
        search_word_for_page(*view, view->search_words[w], shown, room);
        const size_t length = strnlen(shown, room);
        if (length >= room) fault("a search word past its room", 0);
        if (view->utf8_text != 0 && std::strncmp(shown, view->search_words[w], length) != 0)
            fault("a search word changed for a UTF-8 page", 0);
        if (view->utf8_text != 0 && length > 0 && length < std::strlen(view->search_words[w]) &&
            (static_cast<uint8_t>(view->search_words[w][length]) & 0xC0) == 0x80)
            fault("a search word cut inside a character", 0);
    }

    const uint8_t *text = data + at;
    const size_t text_size = size - at;
    size_t offset = 0;
    view_state *before = static_cast<view_state *>(std::malloc(sizeof(view_state)));
    for (size_t page = 0; offset < text_size || page == 0; ++page) {
        size_t chunk = text_size - offset < FV_READ_SIZE ? text_size - offset : FV_READ_SIZE;
        std::memcpy(view->page_text, text + offset, chunk);
        view->bytes_read = static_cast<uint32_t>(chunk);
        std::memcpy(before, view, sizeof *view);
        uint32_t stop = format_page(*view);
        if (!same_outside(*before, *view, 0, FV_BUFFER_SIZE, true)) fault("the formatter wrote outside the page", page);
        check_page(*view, stop, page);
        if (view->utf8_text != 0) check_characters(*view, text + offset, stop, page);
        if (chunk == 0 || view->text_ended != 0) break;

        view->scan_position = 0;
        for (int matches = 0; matches < FV_BUFFER_SIZE; ++matches) {
            std::memcpy(before, view, sizeof *view);
            bool found = scan_page(*view, same_word);
            if (!same_outside(*before, *view, 0, 0, false)) fault("the scan wrote outside its position", page);
            if (view->scan_position < 0 || view->scan_position > FV_READ_SIZE) fault("scan position outside the page", page);
            if (found && view->scan_position <= before->scan_position) fault("a match that did not move on", page);
            if (!found) break;
        }
        offset += stop;
    }
    std::free(before);
    std::free(view);
    return 0;
}
