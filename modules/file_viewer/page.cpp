// The page geometry, the formatter and the scan (see page.h).
#include "page.h"

#include <cstring>
#include <string>
#include <string_view>

#include "cp437.h"

namespace {

constexpr uint32_t TEXT_END = FV_BUFFER_SIZE - 1;  // the last byte of page_text, kept for the NUL

bool is_blank_or_line_end(char c) { return c == ' ' || c == '\n'; }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char DOS_EOF = 0x1A;  // the end of a DOS text: a SAUCE record may follow it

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

constexpr uint32_t BROKEN = ~0u;

// An escape sequence at text[j] (text[j] is ESC): its length, 0 when the
// buffer ends inside it. `forward` is the columns of a cursor-forward
// sequence (ESC [ n C), BROKEN for one cut short by a byte it cannot hold,
// 0 for any other.
uint32_t escape_length(const unsigned char *text, uint32_t size, uint32_t j, uint32_t &forward) {
    forward = 0;
    if (j + 1 >= size) return 0;
    if (text[j + 1] != '[') return text[j + 1] >= 0x40 && text[j + 1] <= 0x5F ? 2 : 1;  // ESC and one byte, or ESC alone
    uint32_t k = j + 2, n = 0;
    bool digits = false, plain = true;
    for (; k < size && text[k] >= 0x20 && text[k] <= 0x3F; ++k) {
        if (text[k] >= '0' && text[k] <= '9') {
            digits = true;
            if (n < 1000) n = n * 10 + (text[k] - '0');
        } else {
            plain = false;
        }
    }
    if (k >= size) return 0;
    if (text[k] < 0x40 || text[k] > 0x7E) {
        forward = BROKEN;
        return k - j;  // broken off: what came so far is dropped
    }
    if (text[k] == 'C' && plain) forward = digits ? (n == 0 ? 1 : n) : 1;
    return k + 1 - j;
}

// The columns a piece of formatted page takes on the screen: escape
// sequences none (a cursor-forward its count), a UTF-8 character one.
uint32_t visible_columns(const char *out, uint32_t from, uint32_t to, bool utf8) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(out);
    uint32_t columns = 0;
    for (uint32_t k = from; k < to;) {
        if (u[k] == ESC) {
            uint32_t forward;
            uint32_t length = escape_length(u, to, k, forward);
            if (forward != BROKEN) columns += forward;
            k += length == 0 ? to - k : length;
            continue;
        }
        ++columns;
        k += utf8 ? character_bytes(out, to, k) : 1;
    }
    return columns;
}

// Builds one page from the bytes read into `in`, into view.page_text. Line
// ends (CR LF, LF, a lone CR) are one line end each; escape sequences take
// no room (a caller without ANSI gets a cursor-forward as blanks and the
// others not at all); the text ends at the DOS end-of-file byte.
class PageBuilder {
public:
    PageBuilder(view_state &view, const unsigned char *in, uint32_t size, bool full_read)
        : view_(view), in_(in), size_(size), full_read_(full_read), out_(view.page_text) {}

    // The stop position: the next page begins with the byte there.
    uint32_t build() {
        uint32_t j = 0;
        while (j < size_) {
            uint32_t used = step(j);
            if (used == 0) break;
            j += used;
        }
        out_[length_] = '\0';
        return j;
    }

private:
    bool utf8() const { return view_.utf8_text != 0; }

    // One unit of the text at j: a line end, an escape sequence or a
    // character. Returns the bytes it took, 0 when the page stops before it.
    uint32_t step(uint32_t j) {
        const unsigned char c = in_[j];
        if (c == DOS_EOF) {
            view_.text_ended = 1;
            return 0;
        }
        if (c == '\r' || c == '\n') return line_end(j);
        if (c == ESC) return escape(j);
        uint32_t bytes = utf8() && c >= 0x80 ? character_bytes(reinterpret_cast<const char *>(in_), size_, j) : 1;
        unsigned char shown = c == '\0' || c == '\f' ? ' ' : c;
        if (!character(j, bytes, shown)) return 0;
        return bytes;
    }

    uint32_t line_end(uint32_t j) {
        uint32_t bytes = 1;
        if (in_[j] == '\r') {
            // A CR that ends a full read may have its LF in the next one.
            if (j + 1 == size_ && full_read_ && j > 0) return 0;
            if (j + 1 < size_ && in_[j + 1] == '\n') bytes = 2;
        }
        if (lines_ + 1 >= view_.page_length) {
            lines_ = view_.page_length;
            return 0;  // the page ends here; the next begins with this line end
        }
        if (!room(1)) return 0;
        out_[length_++] = '\n';
        view_.last_char = '\n';
        ++lines_;
        column_ = 0;
        line_start_ = length_;
        return bytes;
    }

    uint32_t escape(uint32_t j) {
        uint32_t forward;
        uint32_t bytes = escape_length(in_, size_, j, forward);
        if (bytes == 0) {
            if (j > 0 && full_read_) return 0;  // the next read holds it whole
            return size_ - j;                   // cut by the end of the text: dropped
        }
        if (forward == BROKEN) return bytes;
        if (forward > 0) {
            if (view_.ansi != 0 && column_ + forward < view_.page_width) {
                if (!room(bytes)) return 0;
                std::memcpy(out_ + length_, in_ + j, bytes);
                length_ += bytes;
                column_ += forward;
                return bytes;
            }
            // As blanks: without ANSI, or where the line is broken.
            for (uint32_t k = 0; k < forward && column_ + 1 < view_.page_width; ++k)
                if (!character(j, 1, ' ')) return 0;
            return bytes;
        }
        // A lone ESC, or a sequence holding a blank (the wrap looks for
        // blanks), is not sent.
        if (view_.ansi != 0 && bytes > 1 && std::memchr(in_ + j, ' ', bytes) == nullptr) {
            if (!room(bytes)) return 0;
            std::memcpy(out_ + length_, in_ + j, bytes);
            length_ += bytes;
        }
        return bytes;
    }

    // One character of `bytes` bytes (`shown` in place of a lone byte).
    bool character(uint32_t j, uint32_t bytes, unsigned char shown) {
        if (!room(bytes)) return false;
        const uint32_t before = length_;
        if (bytes == 1) out_[length_++] = static_cast<char>(shown);
        else {
            std::memcpy(out_ + length_, in_ + j, bytes);
            length_ += bytes;
        }
        ++column_;
        view_.last_char = shown;
        if (column_ >= view_.page_width) {
            wrap(before);
            if (++lines_ >= view_.page_length) {
                length_ = before;  // the next page begins with this character
                return false;
            }
        }
        return true;
    }

    // The line holds page_width characters, the last of them written at
    // `last`: break it at its last blank, so that the characters after the
    // blank begin the next line; with no blank on the line, the last
    // character gives way to the line end.
    void wrap(uint32_t last) {
        for (uint32_t p = last; p > line_start_;) {
            --p;
            if (out_[p] == ' ') {
                out_[p] = '\n';
                line_start_ = p + 1;
                column_ = visible_columns(out_, line_start_, length_, utf8());
                return;
            }
        }
        length_ = last;
        out_[length_++] = '\n';
        line_start_ = length_;
        column_ = 0;
    }

    bool room(uint32_t bytes) const { return length_ + bytes < TEXT_END; }

    view_state &view_;
    const unsigned char *in_;
    const uint32_t size_;
    const bool full_read_;
    char *out_;
    uint32_t length_ = 0, line_start_ = 0, column_ = 0, lines_ = 0;
};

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
    const uint32_t read = view.bytes_read < TEXT_END ? view.bytes_read : TEXT_END;
    view.more_text = 0;
    view.previous_page = 0;
    view.text_ended = 0;
    if (static_cast<uint32_t>(view.page_width) * view.page_length < read) view.more_text = 1;
    if (view.page_index > 0) view.previous_page = 1;
    view.last_char = ' ';
    const bool full_read = view.bytes_read >= static_cast<uint32_t>(FV_READ_SIZE);
    // Text follows when the read filled the buffer: a page of UTF-8 holds
    // more bytes than characters, so page_width x page_length bytes tell
    // nothing of the file's end.
    if (view.utf8_text != 0) view.more_text = full_read ? 1 : 0;
    // The page is built from a copy of what was read: a cursor-forward
    // shown as blanks takes more room than it did in the file.
    unsigned char in[FV_BUFFER_SIZE];
    const uint32_t size = view.utf8_text != 0 ? whole_characters(view.page_text, read) : read;
    std::memcpy(in, view.page_text, size);
    uint32_t stop = PageBuilder(view, in, size, full_read).build();
    if (stop < read) view.more_text = 1;
    if (view.text_ended != 0) view.more_text = 0;
    return stop;
}

bool scan_page(view_state &view, same_word_t same) {
    const char *text = view.page_text;
    uint32_t pos = view.scan_position >= 0 ? static_cast<uint32_t>(view.scan_position) : TEXT_END;
    if (pos > TEXT_END) pos = TEXT_END;
    const uint32_t count = view.word_count < FV_MAX_WORDS ? view.word_count : FV_MAX_WORDS;
    char word[FV_SCAN_WORD + 1];
    for (;;) {
        // Escape sequences (a page for an ANSI caller keeps its colours)
        // part words as blanks do.
        while (pos < TEXT_END && (is_blank_or_line_end(text[pos]) || text[pos] == '\x1B')) {
            if (text[pos] == '\x1B') {
                uint32_t forward;
                uint32_t length = escape_length(reinterpret_cast<const unsigned char *>(text), TEXT_END, pos, forward);
                pos += length == 0 ? 1 : length;
            } else {
                ++pos;
            }
        }
        if (pos >= TEXT_END || text[pos] == '\0') {
            view.scan_position = static_cast<int32_t>(pos);
            return false;
        }
        uint32_t kept = 0;
        bool cut = false;
        const uint32_t start = pos;
        for (; pos < TEXT_END && text[pos] != '\0' && text[pos] != '\x1B' && !is_blank_or_line_end(text[pos]); ++pos) {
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
