// Output made to fit the caller's screen as it goes out. The host lays its
// own texts out whole (layout.h); a plug-in's texts reach the line in
// pieces (a prompt in one, the answer to what the caller typed in the
// next), so their wrap goes on from where the caller's cursor stands after
// the last piece. Every piece, the host's included, moves that cursor.
#ifndef BBS_OUTPUT_FIT_H
#define BBS_OUTPUT_FIT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bbs {

// Where the caller's cursor stands after what he was sent.
struct OutputCursor {
    size_t column = 0;
    // False after cursor addressing (a full-screen layout) until the next
    // line end: output is then passed on untouched.
    bool known = true;
    bool in_word = false;    // the last thing sent was part of a word, which the next piece may go on with
    bool row_fresh = true;   // nothing but blanks on the row yet
    bool indent_set = false; // the row's first word has set `indent`
    size_t indent = 0;       // a wrapped line's continuations are indented as its first row was
    std::string open_escape; // an escape sequence cut by the end of the last piece, held for its rest
};

// `bytes`, in the caller's character set (a byte a column when
// `single_byte`, UTF-8 otherwise), going on from `cursor`: word-wrapped
// at `width` columns when `wrap`, only followed when not. Escape sequences
// take no column and are never split, nor is a character; colours stay;
// cursor motion along the row is followed, and cursor addressing leaves
// the rest of the row as it is. `cursor` follows what is returned.
std::string fit_piece(std::string_view bytes, size_t width, bool wrap, bool single_byte, OutputCursor &cursor);

// The columns a character takes on a terminal: two for a wide one (CJK,
// full-width forms, pictographs), none for a mark that combines with the
// one before it, one for the rest.
size_t char_columns(uint32_t code_point);

struct Line;

// The cursor of a line's call (a new call starts at the start of a row).
OutputCursor &output_cursor(const Line &line);
// Whether a plug-in's output to the line is wrapped: on unless the plug-in
// turned it off (btutsw with width 0) for a text it lays out itself, until
// it turns it on again (rstrxf), the caller's window changes or he enters
// a module.
bool plugin_wrap(const Line &line);
void set_plugin_wrap(const Line &line, bool on);
// Lines made anew: what was kept of the old ones goes.
void forget_output_state();

// The cursor at the start of a row (the caller's Enter was echoed as a line
// end); an escape sequence held for its rest stays held.
void to_row_start(OutputCursor &cursor);

}  // namespace bbs

#endif
