// The caller's character set beyond the output filter (terminal.h): what he
// types made UTF-8, cutting UTF-8 text to a limit in bytes, and the question
// that lets him choose his set.
#ifndef BBS_CHARSET_H
#define BBS_CHARSET_H

#include <string>
#include <string_view>

#include "terminal/profile.h"

namespace bbs {

struct Line;

// Bytes that charset_filter held back as the start of a UTF-8 character and
// that nothing finished, in the caller's set; empty when none are held.
std::string charset_flush(Line &line);

// A line the caller typed, in UTF-8: a CP437 caller's bytes 0x80-0xFF are
// the letters and signs of his set.
std::string charset_input(const Line &line, std::string_view typed);

// Where to cut `text` to at most `limit` bytes without splitting a UTF-8
// character: `limit`, or the start of the character the limit falls in.
size_t utf8_cut(std::string_view text, size_t limit);

// The caller's terminal settings: the character set asked at sign-up, and
// the menu's "Terminal settings" (both its set and ANSI), kept with his
// account (terminal_settings.cpp).
// In the new-user form the question comes with the user-ID prompt: the
// caller types the number of the line that looks right when it is not the
// one guessed, or goes on with his user-ID.
void ask_charset(int n);
bool charset_answer(int n, const std::string &typed);  // true: it was his answer, not a user-ID
void terminal_settings(int n);                          // the menu's choice
void terminal_input(int n, std::string_view text);      // TerminalCharset, TerminalAnsi

}  // namespace bbs

#endif
