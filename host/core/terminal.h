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
// The profile kept with an account; false when there is none yet.
bool load_terminal_profile(const char *user_id, TerminalProfile &out);
bool save_terminal_profile(const char *user_id, const TerminalProfile &profile);

}  // namespace bbs

#endif
