// The host's own texts made to fit the caller's screen: word wrap at his
// width, counted in columns as his terminal shows them. Plug-ins' output is
// wrapped as it goes out, piece by piece (output_fit.h).
#ifndef BBS_LAYOUT_H
#define BBS_LAYOUT_H

#include <string>
#include <string_view>
#include <vector>

namespace bbs {

struct Line;

// Word-wraps each line of `text` to `width` columns: a word that would pass
// the right edge starts the next line; a word longer than a whole line is
// broken where the edge falls. A UTF-8 character and an escape sequence
// are never split, and escape sequences take no column. The blanks where a
// line is broken are dropped; blanks at the end of the text (a prompt's)
// are kept as far as they fit. A wrapped line's continuations are indented
// like the line itself (a list entry stays a list entry; at most half the
// width), or by `hang` columns when it is 0 or more (a column of a
// table). A width below 2 leaves the text as it is. With `break_words`
// false a word longer than a line stays whole on a line of its own (a
// caller's text: an address keeps working).
std::string wrap_text(std::string_view text, int width, int hang = -1, bool break_words = true);

// The columns a caller's texts may take: his screen's width (it follows the
// window his terminal reports), 80 when none is known.
int screen_columns(const Line &line);
// The rows of his screen, 24 when none is known.
int screen_rows(const Line &line);

// The text wrapped for line n's screen.
std::string fit_to_screen(int n, std::string_view text);

// The text cut into its lines (a last line without LF included).
std::vector<std::string> text_lines(std::string_view text);

// A text shortened to at most `columns` columns, never inside a character.
std::string cut_to_columns(std::string_view text, size_t columns);

}  // namespace bbs

#endif
