// Output wrapped piece by piece at the caller's width.
#include "terminal/output_fit.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <map>

#include "cp437.h"
#include "runtime/state.h"

namespace bbs {

void to_row_start(OutputCursor &c);

namespace {

constexpr size_t kNone = std::string_view::npos;

// The longest unfinished sequence held for the next piece; a longer one is
// no sequence a terminal is sent and goes on as it is.
constexpr size_t kHeldEscapeLimit = 256;

bool row_end(unsigned char b) { return b == '\n' || b == '\r'; }
bool control(unsigned char b) { return (b < 0x20 && b != 0x1B) || b == 0x7F; }

// Where the escape sequence at s[i] ends (one past its last byte); kNone
// when the piece ends inside it.
size_t escape_end(std::string_view s, size_t i) {
    const size_t n = s.size();
    size_t j = i + 1;
    if (j == n) return kNone;
    unsigned char b = static_cast<unsigned char>(s[j]);
    if (b == '[') {
        size_t k = j + 1;
        while (k < n && s[k] >= 0x20 && s[k] <= 0x3F) ++k;
        if (k == n) return kNone;
        // A byte that can be no final byte ends the sequence before it.
        return s[k] >= 0x40 && s[k] <= 0x7E ? k + 1 : k;
    }
    if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        // A string (a window title, a device control): up to BEL or ESC \.
        for (size_t k = j + 1; k < n; ++k) {
            if (s[k] == '\a') return k + 1;
            if (s[k] == 0x1B) {
                if (k + 1 == n) return kNone;
                return s[k + 1] == '\\' ? k + 2 : k;
            }
        }
        return kNone;
    }
    if (b >= 0x20 && b <= 0x2F) {  // intermediates, then a final byte (ESC ( B)
        size_t k = j;
        while (k < n && s[k] >= 0x20 && s[k] <= 0x2F) ++k;
        if (k == n) return kNone;
        return s[k] >= 0x30 && s[k] <= 0x7E ? k + 1 : k;
    }
    return b >= 0x30 && b <= 0x7E ? j + 1 : j;
}

// The first two numeric parameters of a CSI sequence; -1 where none is given.
void csi_parameters(std::string_view seq, int &first, int &second) {
    first = second = -1;
    int *at = &first;
    for (size_t k = 2; k + 1 < seq.size(); ++k) {
        char ch = seq[k];
        if (ch >= '0' && ch <= '9') {
            *at = std::min((*at < 0 ? 0 : *at) * 10 + (ch - '0'), 9999);
        } else if (ch == ';') {
            if (at == &second) return;
            at = &second;
        }
    }
}

// What an escape sequence does to the cursor. Motion along the row is
// followed; a move to another row or an address leaves the column unknown,
// except the move home that a cleared screen begins with.
void apply_escape(std::string_view seq, size_t width, OutputCursor &c) {
    if (seq.size() < 2) return;
    if (seq[1] != '[') {
        char kind = seq[1];
        if (kind == '8') c.known = false;     // the cursor saved earlier, wherever it was
        if (kind == 'c' || kind == 'E') to_row_start(c);
        return;
    }
    char final_byte = seq.back();
    bool is_private = seq.size() > 2 && (seq[2] == '?' || seq[2] == '>' || seq[2] == '=');
    if (is_private) return;
    int p1, p2;
    csi_parameters(seq, p1, p2);
    size_t count = static_cast<size_t>(p1 > 0 ? p1 : 1);
    switch (final_byte) {
    case 'C':  // forward: blanks as far as the right edge
        c.column = width > 0 ? std::min(c.column + count, width) : c.column + count;
        c.row_fresh = false;
        c.in_word = false;
        break;
    case 'D': c.column -= std::min(c.column, count); break;
    case 'G':
    case '`': c.column = count - 1; break;
    case 'E':
    case 'F': to_row_start(c); break;
    case 'H':
    case 'f':
        if (p1 <= 1 && p2 <= 1)
            to_row_start(c);
        else
            c.known = false;
        break;
    case 'A':
    case 'B':
    case 'd':
    case 'e':
    case 'a':
    case 's':
    case 'u':
    case 'r': c.known = false; break;
    default: break;  // colours, erasing, modes: the cursor stays
    }
}

// The end of the character at s[i] and the columns it takes.
size_t text_unit(std::string_view s, size_t i, bool single_byte, size_t &columns) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (single_byte || b < 0x80) {
        columns = 1;
        return i + 1;
    }
    uint32_t cp;
    int n = bbs_cp437::utf8_sequence(s, i, cp);
    if (n > 0) {
        columns = char_columns(cp);
        return i + static_cast<size_t>(n);
    }
    columns = (b & 0xC0) == 0x80 ? 0 : 1;
    return i + 1;
}

class Fitter {
public:
    Fitter(std::string_view s, size_t width, bool wrap, bool single_byte, OutputCursor &c)
        : s_(s), width_(width), wrap_(wrap && width >= 2), single_byte_(single_byte), c_(c) {}

    std::string run() {
        const size_t n = s_.size();
        size_t i = 0;
        while (i < n) {
            unsigned char b = static_cast<unsigned char>(s_[i]);
            if (row_end(b)) {
                out_.push_back(static_cast<char>(b));
                to_row_start(c_);
                ++i;
            } else if (b == 0x1B) {
                size_t end = escape_end(s_, i);
                if (end == kNone) {
                    if (n - i <= kHeldEscapeLimit) {
                        c_.open_escape.assign(s_.substr(i));
                        break;
                    }
                    end = n;
                }
                put_escape(s_.substr(i, end - i));
                i = end;
            } else if (control(b)) {
                put_control(b);
                ++i;
            } else if (b == ' ') {
                i = blanks_then_word(i);
            } else {
                i = word(i);
            }
        }
        return std::move(out_);
    }

private:
    bool wrapping() const { return wrap_ && c_.known; }

    // At most half the row, and room left after it for a wide character.
    size_t indent_limit() const { return std::min(width_ / 2, width_ - 2); }

    // The terminal's own wrap of a row that passes the edge.
    void follow(size_t columns) {
        if (width_ > 0 && c_.column + columns > width_) c_.column = 0;
        c_.column += columns;
    }

    void new_row() {
        out_.push_back('\n');
        c_.column = 0;
        out_.append(c_.indent, ' ');
        c_.column = c_.indent;
        c_.row_fresh = true;
        c_.in_word = false;
    }

    void put_escape(std::string_view seq) {
        out_.append(seq);
        apply_escape(seq, width_, c_);
    }

    void put_control(unsigned char b) {
        out_.push_back(static_cast<char>(b));
        if (b == '\b' && c_.column > 0) --c_.column;
        if (b == '\t') {
            c_.column = (c_.column / 8 + 1) * 8;
            if (width_ > 0) c_.column = std::min(c_.column, width_);
            c_.row_fresh = false;
        }
        c_.in_word = false;
    }

    // The end of the word at s[i]: characters and the escape sequences
    // among them, up to a blank, a line end or a control; its columns.
    size_t word_end(size_t i, size_t &columns) const {
        columns = 0;
        while (i < s_.size()) {
            unsigned char b = static_cast<unsigned char>(s_[i]);
            if (b == ' ' || control(b)) break;
            if (b == 0x1B) {
                size_t end = escape_end(s_, i);
                if (end == kNone) break;
                i = end;
                continue;
            }
            size_t cols = 0;
            i = text_unit(s_, i, single_byte_, cols);
            columns += cols;
        }
        return i;
    }

    void put_blanks(size_t count) {
        out_.append(count, ' ');
        for (size_t k = 0; k < count; ++k) follow(1);
        if (count > 0) c_.in_word = false;
    }

    // A run of blanks: where a line is broken they go; at the end of a row
    // (a prompt's) they stay as far as they fit.
    size_t blanks_then_word(size_t i) {
        size_t j = i;
        while (j < s_.size() && s_[j] == ' ') ++j;
        size_t blanks = j - i;
        bool word_follows = j < s_.size() && !control(static_cast<unsigned char>(s_[j]));
        if (!wrapping()) {
            put_blanks(blanks);
            return j;
        }
        if (!word_follows) {
            put_blanks(c_.column < width_ ? std::min(blanks, width_ - c_.column) : 0);
            return j;
        }
        size_t word_columns = 0;
        word_end(j, word_columns);
        if (c_.row_fresh) {
            // A line's own indentation: kept whole when its word fits after
            // it, else at most half the width.
            size_t keep = blanks;
            if (c_.column + blanks + word_columns > width_) {
                size_t half = indent_limit();
                keep = c_.column < half ? std::min(blanks, half - c_.column) : 0;
            }
            put_blanks(keep);
            return word(j);
        }
        if (c_.column + blanks + word_columns <= width_) {
            put_blanks(blanks);
            return word(j);
        }
        new_row();
        return word(j);
    }

    // The word at s[i], from where the cursor stands or on a row of its
    // own when it does not fit there; one longer than a row is broken where
    // the edge falls, as is the rest of a word the last piece began.
    size_t word(size_t i) {
        size_t columns = 0;
        size_t end = word_end(i, columns);
        if (wrapping() && !c_.in_word && !c_.row_fresh && c_.column + columns > width_) new_row();
        if (!c_.indent_set) {
            c_.indent = wrap_ ? std::min(c_.column, indent_limit()) : 0;
            c_.indent_set = true;
        }
        while (i < end) {
            if (s_[i] == 0x1B) {
                size_t seq_end = escape_end(s_, i);
                put_escape(s_.substr(i, seq_end - i));
                i = seq_end;
                continue;
            }
            size_t cols = 0;
            size_t unit_end = text_unit(s_, i, single_byte_, cols);
            if (wrapping() && cols > 0 && !c_.row_fresh && c_.column + cols > width_) new_row();
            out_.append(s_.substr(i, unit_end - i));
            if (wrapping())
                c_.column += cols;
            else
                follow(cols);
            if (cols > 0) c_.row_fresh = false;
            c_.in_word = true;
            i = unit_end;
        }
        return end;
    }

    std::string_view s_;
    size_t width_;
    bool wrap_;
    bool single_byte_;
    OutputCursor &c_;
    std::string out_;
};

}  // namespace

size_t char_columns(uint32_t cp) {
    struct Range {
        uint32_t first, last;
    };
    // Marks that combine with the character before them and the invisible
    // joiners and selectors take no column.
    static const Range kNone[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
        {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
        {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
    };
    // East Asian wide and full-width characters and the pictographs that
    // terminals draw two columns wide.
    static const Range kTwo[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
        {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
        {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
        {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
        {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
        {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
        {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
        {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
        {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
        {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
        {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
        {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    auto in = [cp](const Range *begin, const Range *end) {
        const Range *r = std::upper_bound(begin, end, cp, [](uint32_t v, const Range &x) { return v < x.first; });
        return r != begin && cp <= (r - 1)->last;
    };
    if (cp < 0x300) return 1;
    if (in(std::begin(kNone), std::end(kNone))) return 0;
    return in(std::begin(kTwo), std::end(kTwo)) ? 2 : 1;
}

namespace {
struct LineOutput {
    uint32_t call = 0;
    OutputCursor cursor;
    bool wrap_off = false;
};
std::map<const Line *, LineOutput> g_lines;

LineOutput &line_output(const Line &line) {
    LineOutput &out = g_lines[&line];
    if (out.call != static_cast<uint32_t>(line.call.number)) out = LineOutput{static_cast<uint32_t>(line.call.number), {}, false};
    return out;
}
}  // namespace

OutputCursor &output_cursor(const Line &line) { return line_output(line).cursor; }

bool plugin_wrap(const Line &line) { return !line_output(line).wrap_off; }

void set_plugin_wrap(const Line &line, bool on) { line_output(line).wrap_off = !on; }

void forget_output_state() { g_lines.clear(); }

void to_row_start(OutputCursor &c) {
    c.column = 0;
    c.known = true;
    c.in_word = false;
    c.row_fresh = true;
    c.indent_set = false;
    c.indent = 0;
}

std::string fit_piece(std::string_view bytes, size_t width, bool wrap, bool single_byte, OutputCursor &cursor) {
    std::string joined;
    if (!cursor.open_escape.empty()) {
        joined.swap(cursor.open_escape);
        joined.append(bytes);
        bytes = joined;
    }
    return Fitter(bytes, width, wrap, single_byte, cursor).run();
}

}  // namespace bbs
