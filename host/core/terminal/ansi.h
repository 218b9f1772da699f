// Colour markup, escape sequences and the cursor-position query (ansi.cpp).
#ifndef BBS_ANSI_H
#define BBS_ANSI_H

#include <cstdint>
#include <string>
#include <string_view>

namespace bbs {

// The host's colour markup made into ANSI escape sequences: {@red} ...
// {@0}. Plain colour names (black red green yellow blue magenta cyan white)
// in lower case, bright ones in capitals ({@RED}), backgrounds as {@on-red},
// {@bold}, {@0} or {@reset}, {@cls} to clear the screen, {@@} for a written
// "{@". Anything else in braces stays as written. Applied to the texts of
// message files and to the host's own texts where they are made, never to
// what a caller typed; the sequences are then taken out again for a caller
// whose terminal has no ANSI (ansi_filter).
std::string ansi_markup(std::string_view text);

// `bytes` without escape sequences (ESC and what follows it, the 8-bit CSI
// and its UTF-8 form). A sequence cut off at the end of `bytes` is kept in
// `carry` and finished with the next piece; `carry` is taken first.
std::string strip_escapes(std::string_view bytes, std::string &carry);

// Whether the terminal type tells if the terminal takes ANSI: a type known
// to (xterm, ansi, ...) or known not to (dumb, ...). Empty and unknown
// types tell nothing.
bool terminal_type_tells(std::string_view type);

// A caller whose terminal type told nothing is asked for his cursor
// position once, this long after his call began (the terminal type comes
// in meanwhile); an answer turns ANSI on for the call. The host's tick asks.
constexpr int64_t kCursorQueryDelayMs = 1000;
void ask_cursor_positions();

}  // namespace bbs

#endif
