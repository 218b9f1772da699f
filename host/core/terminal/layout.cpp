// Word wrap for the host's own texts.
#include "terminal/layout.h"

#include <algorithm>

#include "cp437.h"
#include "runtime/state.h"
#include "terminal/output_fit.h"
#include "terminal/profile.h"

namespace bbs {

namespace {

// The end of the unit that starts at `i`: an escape sequence (ESC [ ...
// final byte, no column), a UTF-8 character with its continuation bytes,
// or one byte. `columns` gets what the unit takes, counted as
// text_columns() counts it.
size_t unit_end(std::string_view s, size_t i, size_t &columns) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
        // Parameters and intermediates, then a final byte; a byte that can
        // be neither ends the sequence before it (as text_columns counts).
        size_t j = i + 2;
        while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
        columns = 0;
        return j < s.size() && s[j] >= 0x40 && s[j] <= 0x7E ? j + 1 : j;
    }
    if (b >= 0xC0) {
        uint32_t cp;
        int n = bbs_cp437::utf8_sequence(s, i, cp);
        if (n > 0) {
            columns = char_columns(cp);
            return i + static_cast<size_t>(n);
        }
    }
    columns = (b & 0xC0) == 0x80 ? 0 : 1;
    size_t j = i + 1;
    if (b >= 0xC0)
        while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    return j;
}

size_t leading_blanks(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n;
}

// One line (no LF) wrapped; lines joined with LF.
std::string wrap_line(std::string_view line, size_t width, int hang, bool break_words) {
    if (text_columns(line) <= width) return std::string(line);
    size_t lead = leading_blanks(line);
    size_t indent = hang >= 0 ? std::min(static_cast<size_t>(hang), width - 1) : std::min(lead, width / 2);
    std::string out, cur(std::min(lead, width / 2), ' ');
    size_t cols = cur.size();
    bool fresh = true;  // nothing but the indentation on the current line yet
    auto next_line = [&] {
        out += cur;
        out += '\n';
        cur.assign(indent, ' ');
        cols = indent;
        fresh = true;
    };
    size_t i = lead;
    while (i < line.size()) {
        size_t blanks_at = i;
        while (i < line.size() && line[i] == ' ') ++i;
        size_t blanks = i - blanks_at;
        if (i == line.size()) {  // a prompt's blanks, as far as they fit
            if (!fresh && cols < width) cur.append(std::min(blanks, width - cols), ' ');
            break;
        }
        size_t word_at = i;
        while (i < line.size() && line[i] != ' ') ++i;
        std::string_view word = line.substr(word_at, i - word_at);
        size_t word_cols = text_columns(word);
        if (!fresh && cols + blanks + word_cols <= width) {
            cur.append(blanks, ' ');
            cur += word;
            cols += blanks + word_cols;
            continue;
        }
        if (!fresh) next_line();
        if (cols + word_cols > width && !break_words) {
            // A word kept whole that does not fit after the indentation
            // starts its row at the edge: within the width when it is no
            // longer than a line.
            cur.clear();
            cols = 0;
        }
        if (cols + word_cols <= width || !break_words) {
            cur += word;
            cols += word_cols;
        } else {  // longer than a line: broken where the edge falls
            for (size_t k = 0; k < word.size();) {
                size_t unit_cols = 0;
                size_t end = unit_end(word, k, unit_cols);
                if (!fresh && cols + unit_cols > width) next_line();
                if (cols + unit_cols > width) {
                    // An indentation that leaves no room for a wide
                    // character gives up as many blanks as it needs.
                    size_t give = std::min(leading_blanks(cur), cols + unit_cols - width);
                    cur.erase(0, give);
                    cols -= give;
                }
                cur.append(word.substr(k, end - k));
                cols += unit_cols;
                fresh = fresh && unit_cols == 0;
                k = end;
            }
        }
        fresh = false;
    }
    out += cur;
    return out;
}

}  // namespace

std::string wrap_text(std::string_view text, int width, int hang, bool break_words) {
    if (width < 2) return std::string(text);
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out += wrap_line(text.substr(start), static_cast<size_t>(width), hang, break_words);
            break;
        }
        out += wrap_line(text.substr(start, end - start), static_cast<size_t>(width), hang, break_words);
        out += '\n';
        start = end + 1;
    }
    return out;
}

int screen_columns(const Line &line) { return line.account.screen_width > 0 ? line.account.screen_width : 80; }

int screen_rows(const Line &line) { return line.account.screen_length > 0 ? line.account.screen_length : 24; }

std::string fit_to_screen(int n, std::string_view text) {
    const Line *line = line_at(n);
    return line == nullptr ? std::string(text) : wrap_text(text, screen_columns(*line));
}

std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string cut_to_columns(std::string_view text, size_t columns) {
    size_t cols = 0, i = 0;
    while (i < text.size()) {
        size_t unit_cols = 0;
        size_t end = unit_end(text, i, unit_cols);
        if (cols + unit_cols > columns) break;
        cols += unit_cols;
        i = end;
    }
    return std::string(text.substr(0, i));
}

}  // namespace bbs
