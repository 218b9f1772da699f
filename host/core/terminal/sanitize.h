// Caller text on its way to someone else's screen or to a log. A caller may
// type (or an old record may hold) bytes that a terminal takes as commands:
// C0 controls, ESC, DEL, 8-bit C1 controls and C1 code points in UTF-8.
// Such text passes here before it reaches the audit trail, the operator's
// console, the mail reader or the who list; input lines pass here before any
// routine sees them.
#ifndef BBS_SANITIZE_H
#define BBS_SANITIZE_H

#include <string>
#include <string_view>

namespace bbs {

enum class Sanitize {
    escape,            // each control shown as text: "\x1b", "\x9b", "\u009b"
    escape_but_lines,  // the same, but a line end (LF) stays a line end
    drop,              // each control left out
};

// `text` with its controls shown as text or dropped. A control is a byte
// 0x00..0x1F or 0x7F, a byte 0x80..0x9F that is not part of a well-formed
// UTF-8 sequence, or a well-formed UTF-8 sequence of U+0080..U+009F. Other
// bytes, well-formed UTF-8 or not, are kept as they are: they print.
std::string sanitized(std::string_view text, Sanitize how = Sanitize::escape);

// `text` as well-formed UTF-8: each byte that does not begin a well-formed
// sequence (a stray continuation, a cut or overlong sequence, a surrogate,
// 0xF5..0xFF) becomes U+FFFD. Typed text passes here before it is stored
// or audited, so that every reader of the files can take it as text.
std::string utf8_repaired(std::string_view text);

// A name a caller's client gave itself (a telnet TTYPE, an SSH pty's TERM),
// fit for the console and for matching: cut to `limit` bytes, each byte
// outside printable ASCII shown as '?', and each blank too unless
// `blanks_print`.
std::string printable_name(std::string_view name, size_t limit, bool blanks_print = true);

}  // namespace bbs

#endif
