// What a caller's terminal can show: its character set and whether it takes
// ANSI escape sequences. Guessed from the terminal type a transport reports,
// asked of a new caller, kept with his account and changeable from the menu.
#ifndef BBS_TERMINAL_H
#define BBS_TERMINAL_H

#include <string>
#include <string_view>

namespace bbs {

enum class Charset {
    utf8,   // the host's own: texts, user-IDs, mail and feedback are stored in it
    cp437,  // the PC character set of older BBS terminals and art files
};

struct TerminalProfile {
    Charset charset = Charset::utf8;
    bool ansi = false;    // colour and cursor control
    bool chosen = false;  // the caller chose (or the account kept) these; false: guessed for this call
};

const char *charset_name(Charset charset);  // "UTF-8", "CP437"
bool parse_charset(std::string_view text, Charset &out);

void init_terminal_profiles();  // at start-up, beside the accounts
struct Line;

// What the caller's terminal is guessed to be from the type his client
// reported: sets line.call.terminal.profile unless the caller's own choice is kept.
void guess_terminal(Line &line);
// At log-on: the profile kept with the account, when there is one, replaces
// the guess.
void load_profile_at_logon(Line &line);

// Everything the host sends a caller passes here, in this order: the
// host's colour markup made into ANSI or taken out, escape sequences taken
// out for a caller without ANSI (ansi.cpp), then the text put into the
// caller's character set (charset.cpp).
std::string for_terminal(Line &line, std::string_view bytes);
std::string ansi_filter(Line &line, std::string_view bytes);
std::string charset_filter(Line &line, std::string_view bytes);

// Measures of UTF-8 text as a terminal shows it: one column a character,
// two for a wide one (CJK, full-width forms, pictographs), none for a mark
// that combines with the one before it; escape sequences (ESC [ ... final
// byte) take none. A byte that starts no whole character takes one.
bool valid_utf8(std::string_view text);
size_t text_columns(std::string_view text);

// The profile kept with an account; false when there is none yet.
bool load_terminal_profile(const char *user_id, TerminalProfile &out);
bool save_terminal_profile(const char *user_id, const TerminalProfile &profile);

}  // namespace bbs

#endif
