// The caller's road, shared by its pieces: the log-on and the new-user form
// (logon.cpp), the menu and the modules (menu.cpp), the mail reader
// (mail_reader.cpp), the line editor (editor.cpp), and a line's call from
// connection to hang-up (road.cpp). Nothing here is seen outside the core.
#ifndef BBS_ROAD_H
#define BBS_ROAD_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/layout.h"
#include "runtime/state.h"
#include "runtime/text_util.h"

namespace bbs {

// The user-ID a line shows while its caller logs on, and while it is free.
extern const char *const kLogonPlaceholder;
extern const char *const kFreePlaceholder;

// The host's own texts, wrapped to the caller's screen.
inline void say(int n, const std::string &text) { deliver(n, fit_to_screen(n, text)); }
// The caller has typed a line: the cursor is at the start of a new line, and
// the prompt he answered is kept (output.cpp).
void note_input_line(Line &line);
// Makes `text` the current input line (input, margc, margv), cut to the
// host's input buffer.
void set_input(std::string_view text);

// Hanging up a line now: its hang-up routines, its account written back.
void hang_up_now(int line);
// An account the hang-up could not write back (a file held busy) is kept
// and written by save_kept_accounts(), which the host's tick calls.
void keep_account_for_later(const account_record &mine, const account_record &loaded);
void save_kept_accounts();
void forget_kept_accounts();
// The window the caller's terminal reported wins over the size stored in his
// account; the line's wrap width follows the account's width.
void apply_window(Line &line);

// A line's call (road.cpp): the host's checks at the end of the plug-ins'
// chains; each line's count of seconds on-line; callers idle or past their
// log-on time; password tries whose slot has come, and when the next comes
// (-1: none waits).
void install_host_checks();
void count_call_seconds();
void check_idle_lines();
void start_due_checks();
int64_t next_check_ms();

// Log-on and the new-user form (logon.cpp).
void prompt_user_id(int n);
void logon_input(int n, std::string_view text);
int host_chkuid(const char *user_id);
int host_chkpsw(const char *password);
int host_hdlsmp();
// Hashes the password of a line that is Checking, its slot come.
void start_password_check(int n);
// Takes what the caller typed while his line waited for a hash.
void take_held_input(int n);
// Makes the accounts of the sign-ups whose hashes came back, in one commit,
// and then answers their callers (run after each batch of finished hashes).
void make_signed_up_accounts();
// Drops the sign-ups not yet made (the board stops).
void forget_signed_up_accounts();

// The menu, global commands and the modules (menu.cpp).
void show_menu(int line);
std::vector<int> menu_modules();
void menu_input(int n, std::string_view text);
void module_input(int n, std::string_view text);
bool global_command(int n, std::string_view text);
void follow_current_module(int n);
// After a global command took the caller's line: his road follows the
// module he is in now, and when he stays where he was (`road` and `module`
// before the command), the prompt his line answered is shown again.
void after_global_command(int n, Road road, int module);
// The menu's help: its choices and the commands the caller may give.
void show_help(int n);

// The mail reader and writing a mail (mail_reader.cpp).
void mail_menu(int n);
void mail_input(int n, std::string_view text);

// A caller changing his own password (menu.cpp).
void password_input(int n, std::string_view text);

// A long text a screen at a time (more_prompt.cpp): shows `text`, wrapped to
// the caller's screen, a page at a time with a "more" prompt between pages;
// `then` runs once the last page is shown or the caller stops.
void show_paged(int n, const std::string &text, std::function<void(int line)> then);
// The same for a text laid out already (art): never wrapped, and the caller
// is back where he stood once it is shown.
void show_paged_as_drawn(int n, const std::string &text, std::function<void(int line)> then);
void more_input(int n, std::string_view text);

// The line editor (editor.cpp).
void host_bgnedt(int text_size, char *text, int topic_size, char *topic, editor_done_t done, int);
void editor_input(int n, std::string_view text);
// The editor for a text of the host's own, at most text_size - 1 characters.
// `start`: text already written (a reply's quote), which the caller may
// list and add to.
void host_edit(int n, int text_size,
               std::function<void(int line, bool saved, const std::string &text)> done, const std::string &start = "");

// Tells the addressee, on every line where he is on, that a mail has come;
// a mailbox list he has open is shown again with it (mail_reader.cpp).
void tell_new_mail(const std::string &to, const std::string &from);

}  // namespace bbs

#endif
