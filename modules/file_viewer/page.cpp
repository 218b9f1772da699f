// The page geometry, the formatter and the scan (see page.h).
#include "page.h"

#include <cstring>
#include <string>
#include <string_view>

#include "cp437.h"

namespace {

constexpr uint32_t TEXT_END = FV_BUFFER_SIZE - 1;  // the last byte of page_text, kept for the NUL

bool is_blank_or_line_end(char c) { return c == ' ' || c == '\n'; }

// The line ending at j holds page_width characters: break it at the last
// blank before j, so that the characters after the blank begin the next
// line; with no blank on the line, the character at j gives way to the line
// end. last_char is left as it was.
void wrap(view_state &view, uint32_t j, uint32_t &column) {
    char *text = view.page_text;
    for (uint32_t back = 1; back < view.page_width && back <= j; ++back) {
        uint32_t p = j - back;
        if (text[p] == ' ') {
            text[p] = '\n';
            column = j - p;
            return;
        }
    }
    text[j] = '\n';
    column = 0;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes of the character at j: a well-formed UTF-8 sequence whole, any
// other byte alone.
uint32_t character_bytes(const char *text, uint32_t size, uint32_t j) {
    const unsigned char c = static_cast<unsigned char>(text[j]);
    if (c < 0xC2) return 1;  // ASCII, a stray continuation byte, an overlong start
    if (c < 0xE0) return j + 1 < size && is_continuation(static_cast<unsigned char>(text[j + 1])) ? 2 : 1;
    uint32_t cp;
    int n = bbs_cp437::utf8_sequence(std::string_view(text, size), j, cp);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

// The end of the buffer, less a character the read cut short: the next
// page begins with it. A buffer that holds nothing else keeps it.
uint32_t whole_characters(const char *text, uint32_t size) {
    for (uint32_t back = 1; back <= 3 && back <= size; ++back) {
        uint32_t k = size - back;
        unsigned char c = static_cast<unsigned char>(text[k]);
        if (is_continuation(c)) continue;
        uint32_t cp;
        if (c >= 0xC0 && k > 0 && bbs_cp437::utf8_sequence(std::string_view(text, size), k, cp) < 0) return k;
        break;
    }
    return size;
}

// wrap() for a UTF-8 text: the line from line_start holds page_width
// characters, the last of them the `bytes` bytes at j.
void wrap_utf8(view_state &view, uint32_t size, uint32_t j, uint32_t bytes, uint32_t &line_start, uint32_t &column) {
    char *text = view.page_text;
    for (uint32_t p = j; p > line_start;) {
        --p;
        if (text[p] == ' ') {
            text[p] = '\n';
            column = 0;
            for (uint32_t k = p + 1; k <= j; k += character_bytes(text, size, k)) ++column;
            line_start = p + 1;
            return;
        }
    }
    // The blanks standing for the rest of the character are shown, but are
    // no break point: a later break there would leave a line of one blank.
    text[j] = '\n';
    for (uint32_t k = 1; k < bytes; ++k) text[j + k] = ' ';
    column = bytes - 1;
    line_start = j + bytes;
}

uint32_t format_utf8_page(view_state &view, uint32_t size) {
    char *text = view.page_text;
    size = whole_characters(text, size);
    uint32_t column = 0, lines = 0, line_start = 0, j = 0;
    while (j < size) {
        unsigned char c = static_cast<unsigned char>(text[j]);
        uint32_t bytes = 1;
        if (c == '\r' || (c == '\n' && view.last_char != '\n')) {
            text[j] = '\n';
            view.last_char = '\n';
            column = 0;
            ++lines;
            line_start = j + 1;
        } else {
            if (c == '\n' || c == '\0' || c == '\f') {
                c = ' ';
                text[j] = ' ';
            } else if (c >= 0x80) {
                bytes = character_bytes(text, size, j);
            }
            ++column;
            view.last_char = c;
        }
        if (column >= view.page_width) {
            wrap_utf8(view, size, j, bytes, line_start, column);
            ++lines;
        }
        if (lines >= view.page_length) break;
        j += bytes;
    }
    return j < size ? j : size;
}

// Two page words of the same length in bytes, a character at a time: ASCII
// letters and the Latin-1 letters U+00C0-U+00DE (but U+00D7) against their
// small forms, anything else byte for byte.
bool same_utf8_word(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == 0xC3 && y == 0xC3 && i + 1 < length) {
            auto small = [](unsigned char t) {
                return static_cast<unsigned char>(t >= 0x80 && t <= 0x9E && t != 0x97 ? t + 0x20 : t);
            };
            if (small(static_cast<unsigned char>(a[i + 1])) != small(static_cast<unsigned char>(b[i + 1]))) return false;
            ++i;
            continue;
        }
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void set_page_geometry(view_state &view, uint8_t screen_width, uint8_t screen_length) {
    int width = screen_width;
    if (width < 40) width = 39;
    if (width > 79) width = 79;
    view.page_width = static_cast<uint8_t>(width - 1);
    view.page_length = screen_length >= 6 && screen_length <= 21 ? static_cast<uint8_t>(screen_length - 3) : 21;
}

uint32_t format_page(view_state &view) {
    char *text = view.page_text;
    const uint32_t size = view.bytes_read < TEXT_END ? view.bytes_read : TEXT_END;
    view.more_text = 0;
    view.previous_page = 0;
    if (static_cast<uint32_t>(view.page_width) * view.page_length < size) view.more_text = 1;
    if (view.page_index > 0) view.previous_page = 1;
    view.last_char = ' ';
    if (view.utf8_text != 0) {
        // Text follows when the read filled the buffer: a page of UTF-8
        // holds more bytes than characters, so page_width x page_length
        // bytes tell nothing of the file's end.
        view.more_text = view.bytes_read >= static_cast<uint32_t>(FV_READ_SIZE) ? 1 : 0;
        uint32_t stop = format_utf8_page(view, size);
        text[stop] = '\0';
        if (stop < size) view.more_text = 1;
        return stop;
    }
    uint32_t column = 0;
    uint32_t lines = 0;
    uint32_t j = 0;
    for (; j < size; ++j) {
        unsigned char c = static_cast<unsigned char>(text[j]);
        if (c == '\r' || (c == '\n' && view.last_char != '\n')) {
            text[j] = '\n';
            view.last_char = '\n';
            column = 0;
            ++lines;
        } else {
            if (c == '\n' || c == '\0' || c == '\f') {
                c = ' ';
                text[j] = ' ';
            }
            ++column;
            view.last_char = c;
        }
        if (column == view.page_width) {
            wrap(view, j, column);
            ++lines;
        }
        if (lines == view.page_length) break;
    }
    text[j] = '\0';
    if (j < size) view.more_text = 1;
    return j;
}

bool scan_page(view_state &view, same_word_t same) {
    const char *text = view.page_text;
    uint32_t pos = view.scan_position >= 0 ? static_cast<uint32_t>(view.scan_position) : TEXT_END;
    if (pos > TEXT_END) pos = TEXT_END;
    const uint32_t count = view.word_count < FV_MAX_WORDS ? view.word_count : FV_MAX_WORDS;
    char word[FV_SCAN_WORD + 1];
    for (;;) {
        while (pos < TEXT_END && is_blank_or_line_end(text[pos])) ++pos;
        if (pos >= TEXT_END || text[pos] == '\0') {
            view.scan_position = static_cast<int32_t>(pos);
            return false;
        }
        uint32_t kept = 0;
        bool cut = false;
        const uint32_t start = pos;
        for (; pos < TEXT_END && text[pos] != '\0' && !is_blank_or_line_end(text[pos]); ++pos) {
            if (kept < FV_SCAN_WORD) word[kept++] = text[pos];
            else cut = true;
        }
        // A UTF-8 word keeps whole characters only.
        for (int back = 0; cut && view.utf8_text != 0 && back < 3 && kept > 0 &&
                           is_continuation(static_cast<unsigned char>(text[start + kept]));
             ++back)
            --kept;
        // Punctuation ends a word: "end." and "end," are "end", "(see" is
        // nothing. Bytes from 0x80 up are letters here.
        for (uint32_t i = 0; i < kept; ++i) {
            if (static_cast<unsigned char>(word[i]) < '0') {
                kept = i;
                break;
            }
        }
        word[kept] = '\0';
        view.scan_position = static_cast<int32_t>(pos);
        if (kept == 0) continue;
        for (uint32_t w = 0; w < count; ++w) {
            const char *search_word = view.search_words[w];
            if (strnlen(search_word, FV_WORD_SIZE) != kept) continue;
            if (view.utf8_text != 0 ? same_utf8_word(word, search_word, kept) : same(word, search_word) != 0)
                return true;
        }
    }
}

bool text_is_utf8(FILE *file) {
    // Only a prefix is read: the guess runs on the board's one thread, and a
    // caller who opens a file of gigabytes must not hold every other caller
    // while it is read through. A text's character set shows in its first
    // pages; a byte past them that UTF-8 forbids is shown as a stand-in.
    long start = std::ftell(file);
    if (start < 0) return false;
    char buffer[TEXT_GUESS_BYTES];
    size_t size = std::fread(buffer, 1, sizeof buffer, file);
    bool whole = size < sizeof buffer;  // the prefix is the whole text
    bool multi = false, valid = true;
    for (size_t i = 0; i < size;) {
        if (static_cast<unsigned char>(buffer[i]) < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp;
        int n = bbs_cp437::utf8_sequence(std::string_view(buffer, size), i, cp);
        if (n < 0 && !whole) break;  // a character cut by the end of the prefix
        if (n <= 0) {
            valid = false;
            break;
        }
        multi = true;
        i += static_cast<size_t>(n);
    }
    std::clearerr(file);
    std::fseek(file, start, SEEK_SET);
    return valid && multi;
}

void search_word_for_page(const view_state &view, const char *typed, char *out, size_t size) {
    if (size == 0) return;
    std::string_view word(typed);
    std::string shown;
    if (view.utf8_text != 0) {
        shown.assign(word);
    } else {
        for (size_t i = 0; i < word.size();) {
            uint32_t cp;
            int n = bbs_cp437::utf8_sequence(word, i, cp);
            int byte = n > 0 ? bbs_cp437::from_unicode(cp) : -1;
            if (byte < 0) {
                shown.clear();  // a character no CP437 page holds: the word never matches
                break;
            }
            shown.push_back(static_cast<char>(byte));
            i += static_cast<size_t>(n);
        }
    }
    size_t length = shown.size() < size - 1 ? shown.size() : size - 1;
    if (view.utf8_text != 0 && length < shown.size())
        while (length > 0 && is_continuation(static_cast<unsigned char>(shown[length]))) --length;
    std::memcpy(out, shown.data(), length);
    out[length] = '\0';
}
