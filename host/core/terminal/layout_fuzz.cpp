// Fuzz target for the layout of the host's texts (scripts/fuzz).
//
// Input: the width, the hang (0xFF: none), a flag byte (bit 0: words are
// not broken), then the text. Oracles: no row wider than the width,
// counting characters (a word is broken only when words may be); no
// UTF-8 character split; nothing but blanks and line ends added or taken
// away; cut_to_columns stays within its columns and keeps a prefix whole.
#include <string>

#include "core.h"
#include "fuzz_check.h"
#include "runtime/state.h"
#include "terminal/layout.h"
#include "terminal/profile.h"

namespace {

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int width = data[0] % 100;
    const int hang = data[1] == 0xFF ? -1 : data[1] % 64;
    const bool break_words = (data[2] & 1) == 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 3), size - 3);
    const bool utf8 = fuzz::is_utf8(text);

    const std::string wrapped = bbs::wrap_text(text, width, hang, break_words);
    if (width < 2) {
        if (wrapped != text) fuzz::fault("a width below 2 changed the text", text);
        return 0;
    }
    if (without_blanks(wrapped) != without_blanks(text)) fuzz::fault("wrapping changed more than blanks and line ends", text);
    if (utf8 && !fuzz::is_utf8(wrapped)) fuzz::fault("wrapping split a character", text);
    const std::vector<std::string> rows = bbs::text_lines(wrapped);
    const std::vector<std::string> lines = bbs::text_lines(text);
    for (const std::string &row : rows) {
        if (bbs::text_columns(row) <= static_cast<size_t>(width)) continue;
        // Only a word longer than a line, kept whole, may pass the edge.
        bool long_word = false;
        if (!break_words)
            for (const std::string &line : lines)
                for (size_t at = 0; at < line.size();) {
                    size_t end = line.find(' ', at);
                    if (end == std::string::npos) end = line.size();
                    std::string_view word(line.data() + at, end - at);
                    if (bbs::text_columns(word) > static_cast<size_t>(width) && row.find(word) != std::string::npos) long_word = true;
                    at = end + 1;
                }
        if (!long_word) fuzz::fault("a row wider than the width", row);
    }
    if (rows.size() < lines.size()) fuzz::fault("wrapping lost a line", text);

    // The same text for a caller whose screen is that wide.
    static const bool ready = [] {
        bbs::set_line_count(1);
        return true;
    }();
    (void)ready;
    bbs::Line &line = *bbs::line_at(0);
    line.account.screen_width = static_cast<uint8_t>(width);
    line.account.screen_length = static_cast<uint8_t>(data[1]);
    if (bbs::screen_columns(line) != width) fuzz::fault("the screen's columns are not its width");
    if (bbs::screen_rows(line) != (data[1] > 0 ? data[1] : 24)) fuzz::fault("the screen's rows are not its length");
    if (bbs::fit_to_screen(0, text) != bbs::wrap_text(text, width)) fuzz::fault("a text fit to the screen is not wrapped at its width", text);

    const size_t columns = static_cast<size_t>(width);
    const std::string cut = bbs::cut_to_columns(text, columns);
    if (text.substr(0, cut.size()) != cut) fuzz::fault("cut_to_columns is not a prefix", text);
    if (bbs::text_columns(cut) > columns) fuzz::fault("cut_to_columns passes its columns", text);
    if (utf8 && fuzz::continuation_at(text, cut.size())) fuzz::fault("cut_to_columns splits a character", text);
    return 0;
}
