// The core's own state: lines, registered routines, timers. Shared by the
// files of the core; never seen by plug-ins or front ends.
#ifndef BBS_STATE_H
#define BBS_STATE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core.h"
#include "road/meet.h"
#include "terminal/profile.h"

namespace bbs {

// Where a caller stands on his road through the host.
enum class Road {
    Free,          // no connection
    AskUserId,     // "(Logging on)": the user-ID prompt
    AskPassword,
    NewUserId,     // the new-user form
    NewPassword,
    NewPasswordAgain,
    Menu,          // signed on, at the host's menu
    InModule,      // signed on, inside a plug-in
    MailMenu,
    MailTo,        // writing a mail: whom to, then its subject; its text in the editor
    MailSubject,
    PasswordOld,   // changing his password: the one he has, the new one twice
    PasswordNew,
    PasswordNewAgain,
    PasswordHashing,  // signed on, waiting for the hash of the one he has or of the new one
    EditorTopic,   // the line editor, asked by a plug-in or by the host
    EditorText,
    More,          // signed on, reading a long list of the host's a screen at a time (more_prompt.cpp)
    Checking,      // not signed on, waiting for a password's hash (or for its slot): no plug-in sees this
    Room,          // signed on, in the chat room (chat_room.cpp)
    Leaving,       // being disconnected; takes no more input
    TerminalCharset,  // the menu's terminal settings: his character set,
    TerminalAnsi,     // then ANSI on or off
};

struct EditorJob {
    int text_size = 0;
    char *text = nullptr;
    int topic_size = 0;
    char *topic = nullptr;
    editor_done_t done = nullptr;
    std::string body;
    // A text the host itself asks for (a mail): no plug-in's buffer, and
    // this is called instead of a completion routine, with the text when
    // saved. It leads the caller on.
    std::function<void(int line, bool saved, const std::string &text)> host_done;
};

// The log-on: the caller's tries, the new-user form, and a new password
// he is choosing (in the form, or changing his own from the menu).
struct LogOnState {
    int failed_tries = 0;
    int64_t form_started_ms = 0;    // when the caller typed NEW
    std::string new_user_id;        // the new-user form
    std::string new_password;       // the new-user form; a password change
    bool waiting = false;           // the user-ID typed is of an account that waits for the operator
};

// A password hashed beside the host's thread (hash_pool.h), and what the
// caller typed while he waited for it.
struct PasswordCheck {
    int64_t due_ms = 0;             // Checking: when the slowed try may be checked (0: checked already)
    std::string typed;              // Checking: the password typed
    bool signing_up = false;        // Checking: the hash is the new account's
    std::vector<std::string> held_input;  // typed while Checking (or PasswordHashing), taken once the answer is given
    // The pool's answer for the password being checked, which the host's own
    // check gives to the plug-ins' chain in place of hashing again.
    bool verified = false;
    bool verified_ok = false;
    std::string verified_password;
};

// The user whose account the call holds.
struct CallUser {
    // Whether the line holds a real account at all (not a placeholder), and
    // the account as it last agreed with the file (account_merge.cpp).
    bool held = false;
    account_record loaded{};
    std::set<std::string> keys;     // upper case
};

// The caller's terminal as this call knows it, and what its output filters
// hold back between two pieces of output.
struct CallTerminal {
    TerminalProfile profile;        // the caller's character set and ANSI
    std::string type;               // as the transport reported it (telnet TTYPE, the SSH pty), printable; empty: not told
    int window_width = 0;           // the caller's terminal window, when it told us (0: not told)
    int window_length = 0;
    int wrap_width = 0;
    std::string charset_carry;      // a UTF-8 character cut at the end of a piece (charset.cpp)
    bool charset_offered = false;   // the new-user form showed its character set question, not yet answered
    // An escape sequence cut off at the end of the last output, held until
    // the rest comes (ansi.cpp); the cursor-position query of the log-on.
    std::string ansi_carry;
    bool cursor_asked = false;      // the query was decided on (sent or not needed)
    bool cursor_query_sent = false;
};

// What the host last sent the line after its last line end, since the
// caller's last input line (output.cpp): the prompt he is at, shown again
// after a notice. Not `whole` when that part grew too long to be a prompt.
// `before_input`: the prompt his last line answered, shown again after a
// global command.
struct PromptState {
    std::string text;
    bool whole = true;
    std::string before_input;
};

// A long text of the host's shown a screen at a time (more_prompt.cpp): its
// lines still to come, and what follows once it is read or stopped.
struct PagerState {
    std::vector<std::string> lines;
    size_t shown = 0;               // the lines of its last page, once shown
    std::function<void(int line)> then;
    Road back = Road::Menu;         // where the caller stands once the text is shown
};

// The mail reader: the list's page, and a mail being written (whom to, its
// subject; its text in the editor).
struct MailState {
    int64_t top = 0;                // the position of the page's first mail
    std::string to, subject;
    std::string quoted;             // a reply: the mail answered, each line after "> "
    int64_t last_read = 0;          // the number (from 1) of the mail read last; 0: none
};

// A transfer under way on the line: by a program joined to it, or by a
// link his web page opens (until link_deadline_ms).
struct CallTransfer {
    int way = TRANSFER_NONE;
    transfer_done_t done = nullptr;
    int64_t link_deadline_ms = 0;
    // A door (doors.cpp): its done routine in place of `done`.
    door_done_t door_done = nullptr;
    std::string door_name;
    int64_t door_started_ms = 0;
};

// One call, from its connection to its hang-up. The hang-up drops it whole
// (line.call = Call{}), so that nothing of one call is left for the next:
// a free line holds an empty Call, which the next connection begins.
struct Call {
    uint64_t number = 0;            // the line's count of calls when it began (0: no call); a hash finished for another call is dropped
    std::string address;            // the caller's, as normal_address() writes it; empty: none known
    int64_t connected_ms = 0;       // when the call began; session_tally counts seconds from it
    int64_t last_input_ms = 0;
    bool idle_warned = false;
    bool signed_on = false;         // connect hooks and log-on routines have run
    bool drop_requested = false;    // bbsdsc/byenow: hang up at the end of the current call
    std::string end_reason;         // why the host ends the call, for the console ("idle", ...)
    // The board itself ends this call (a kick, the clean-up, a shutdown):
    // Call Back does not make the caller wait for it (live.cpp).
    bool ended_by_board = false;
    uint16_t last_call_before = 0;  // the account's last call date before this call signed on (0: his first)
    void (*poller)() = nullptr;     // the polling routine a plug-in began for the line
    CallUser user;
    LogOnState logon;
    PasswordCheck check;
    CallTerminal terminal;
    PromptState prompt;
    PagerState more;
    MailState mail;
    EditorJob editor;
    CallerMeet meet;                // paging and the chat room
    CallTransfer transfer;          // a file on its way (transfers.cpp)
};

// What shochl last said of a line, whole (a status text may be longer than
// any field of the session record). The who list shows it while the caller
// logs on; it stays after a hang-up until the line's next call.
struct LineStatus {
    std::string text;
    int number = 0;
};

// A line of the board. Its records stay where they are for the host's whole
// run: plug-ins keep pointers to them (usrptr, usaptr, vdaptr, uacoff...).
struct Line {
    session_record session{};
    account_record account{};
    std::vector<char> vda;
    Road road = Road::Free;         // Free: no call
    uint64_t calls = 0;             // calls the line has had
    LineStatus status;
    Call call;
};

struct Timer {
    int64_t due_ms;
    uint64_t sequence;
    void (*routine)();
};

struct PseudoKey {
    std::string name;
    int (*routine)(int, const char *);
};

struct Core {
    HostSettings settings;
    TerminalPort *terminal = nullptr;
    ClockPort *clock = nullptr;
    std::vector<std::unique_ptr<Line>> lines;
    int vda_size = 0;
    std::vector<char> vdatmp_buffer;
    std::vector<module_descriptor *> modules;          // by module number; 0 is the host's menu
    std::vector<void (*)()> connect_hooks, disconnect_hooks;
    std::vector<int (*)()> global_commands;
    std::vector<Timer> timers;
    uint64_t timer_sequence = 0;
    std::vector<PseudoKey> pseudo_keys;
    std::vector<LoadedModule> loaded;
    std::vector<std::string> module_dlls;              // by module number: the DLL= name of the plug-in that registered it
    std::vector<void *> handles;                       // dlopen handles
    std::function<void(const AuditEntry &)> audit_listener;
    std::function<void(const mail_header &, const std::string &)> mail_listener;
    int64_t clock_offset = 0;                          // seconds added to the clock port's time
    bool running = false;
    int call_depth = 0;
    // The polling call in progress (run_polling_round): its line, whether it
    // asked btuoba, and whether it did anything after its last asking.
    int polling_line = -1;
    bool room_asked = false;
    bool worked_after_asking = false;
};

Core &core();
Line *line_at(int n);  // null outside 0..nterms-1

// A polling routine that finds too little output room returns right after
// asking btuoba; one that makes progress goes on to select its message
// block, add or send output, or change its polling. The operations that show
// progress call note_polling_work(), so that a round can tell the two apart.
inline void note_polling_work() { core().worked_after_asking = true; }

// Points the current-line globals at line n (a scratch record when n is -1).
void select_line(int n);

// Calls a plug-in routine as one unit of work: one data-file transaction,
// and disconnections asked for during it carried out after it.
template <class F>
auto plugin_call(int line, F &&f) -> decltype(f());
void begin_plugin_call(int line);
void end_plugin_call();
void finish_drops();     // hang up lines whose disconnection was asked for

template <class F>
auto plugin_call(int line, F &&f) -> decltype(f()) {
    begin_plugin_call(line);
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        end_plugin_call();
    } else {
        auto result = f();
        end_plugin_call();
        return result;
    }
}

}  // namespace bbs

// The parts of the core that nearly every one of its files uses.
#include "board/live.h"
#include "data/account_merge.h"
#include "data/accounts.h"
#include "data/mail_store.h"

#endif
