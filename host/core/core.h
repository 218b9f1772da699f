// Facilities the parts of the host core share with each other, and the
// core's face to its front ends (the telnet server, the test driver).
// Nothing here is seen by plug-ins; their whole view of the host is host.h.
#ifndef BBS_CORE_H
#define BBS_CORE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_files.h"
#include "host.h"

namespace bbs {

// ------------------------------------------------------------ directory

// The BBS directory the host serves; every file a plug-in names is looked up
// in it. Set once before the plug-ins are loaded.
const std::string &bbs_directory();
void set_bbs_directory(const std::string &dir);

// The path of a file in the BBS directory whose name equals `name` with case
// ignored; the exact name joined to the directory when no such file exists
// yet (so that a new file is made under the name the plug-in gave).
std::string find_file_ignoring_case(const std::string &name);

// The host's private files in `directory` (its SQLite files and journals,
// the audit trail, the lock) that other users of the machine may read, and
// the directory itself when it is open to them: one line each, with the
// chmod that mends it.
std::vector<std::string> files_open_to_others(const std::string &directory);

// Faults found while the plug-ins start (a message file that does not
// parse, an option outside its range, ...). The loader refuses to go on
// serving when any were reported; each text names the file and the line.
void report_startup_error(const std::string &text);
const std::vector<std::string> &startup_errors();
void clear_startup_errors();

// ---------------------------------------------------------------- ports

// A protocol program to join to a caller's line: its arguments (the first
// its path), the folder it runs in, the limits it runs under.
struct ProgramRequest {
    std::vector<std::string> argv;
    std::string folder;             // absolute
    long long max_file_bytes = 0;   // RLIMIT_FSIZE
    int cpu_seconds = 0;            // RLIMIT_CPU
    // A door: a terminal program in a pseudo-terminal of its own (TERM and
    // the window from the caller), in a sandbox (the argv already names it),
    // under a user of its own when uid is not -1, given `grace_ms` between
    // SIGTERM and SIGKILL when it is ended, ended by the host after
    // `time_limit_seconds` (0: none) or `idle_seconds` without a keystroke.
    bool pty = false;
    std::string term;
    int width = 80, height = 24;
    bool door_cp437 = false, caller_cp437 = false;  // the character sets spoken each side
    int time_limit_seconds = 0, idle_seconds = 0, grace_ms = 2000;
    long long memory_bytes = 1LL << 30;
    int processes = 0;              // RLIMIT_NPROC; 0: not set
    int uid = -1, gid = -1;
};

// A one-time upload link for a web caller: what its one file may be, and
// where it lands.
struct UploadOffer {
    std::string folder;             // absolute; the file is created in it, never over another
    int seconds = 0;                // the link is good this long
    int upload_seconds = 0;         // and the whole body must arrive this long after it is taken
    long long max_bytes = 0;        // the largest Content-Length taken
    long long keep_free_bytes = 0;  // the disk must keep this free after the file
};

// Why a joined program ended.
enum class ProgramEnd { exited, hung_up, time_limit, idle, stopped, stalled };

// Where the core's output goes: a real connection or a line in memory.
struct TerminalPort {
    virtual ~TerminalPort() = default;
    virtual void send(int line, std::string_view bytes) = 0;  // LF as written; the port sends CR LF
    virtual void hang_up(int line) = 0;                       // drop the connection once its output is sent
    virtual int free_room(int line) = 0;                      // bytes the line's output queue can still take
    virtual void set_echo(int line, bool on) = 0;             // off while a password is typed
    // What the caller has typed of his next line so far, as his screen shows
    // it (nothing while echo is off): shown again after a notice, as it is.
    virtual std::string typed(int) { return {}; }

    // Transfers (runtime/transfers.cpp): a way in that carries them says so.
    virtual int transfer_way(int) { return TRANSFER_NONE; }
    // Joins a program to the line (TRANSFER_BY_PROGRAM); line_transfer_ended
    // follows once it is gone, unless end_transfer came first.
    virtual bool start_program(int, const ProgramRequest &, std::string &error) {
        error = "this way in runs no programs";
        return false;
    }
    // Makes a one-time link to `path` (TRANSFER_BY_LINK) and shows it to the
    // caller's page; `url` is what the caller is told.
    virtual bool offer_link(int, const std::string &, int, std::string &, std::string &error) {
        error = "this way in offers no links";
        return false;
    }
    // Makes a one-time upload link (TRANSFER_BY_LINK) and shows it to the
    // caller's page; line_transfer_ended follows as for a download link.
    virtual bool offer_upload(int, const UploadOffer &, std::string &, std::string &error) {
        error = "this way in offers no links";
        return false;
    }
    // Ends the line's transfer now (its program's whole group, or its link);
    // no line_transfer_ended follows.
    virtual void end_transfer(int) {}
    // The caller's window changed while a door runs on his line.
    virtual void resize_program(int, int, int) {}
    // The way in the line's caller came by ("TELNET", "SSH", "WEB"), for
    // the operator's list of lines; empty when the port does not tell.
    virtual std::string way_in(int) { return {}; }
};

// The time of day and a monotonic count for timers. Setting the time of day
// moves the BBS's clock, never the monotonic count.
struct ClockPort {
    virtual ~ClockPort() = default;
    virtual int64_t monotonic_ms() = 0;
    // Local civil time as seconds since 1970-01-01 00:00 (no time zone).
    virtual int64_t local_seconds() = 0;
    // Sets the machine's clock; only used in the "system" clock mode.
    virtual bool set_system_time(int64_t local_seconds, std::string &error) = 0;
};

// ------------------------------------------------------------- settings

// What the core runs with: every setting of WGSERV.CFG (SettingValues, one
// field for each entry of config/setting_table.def, at its default until a
// file is read), the plug-ins to load and the classes of CLASSES.CFG.
struct HostSettings : SettingValues {
    std::vector<std::string> dlls;  // plug-ins in load order
    std::vector<ClassDefinition> classes;
    // A daily clean-up missed while the host was down runs at start-up. The
    // operator's commands that start the plug-ins for other work (purge,
    // deleting an account) turn this off: the clean-up is left to serving.
    bool run_missed_cleanup = true;
};

// --------------------------------------------------------- the core API

struct AuditEntry {
    std::string date, time, summary, detail;
};

struct LoadedModule {
    std::string dll;     // name on the DLL= line
    std::string status;  // "loaded", or why it was skipped
};

// Starts the host on a BBS directory: opens the data files, loads and
// initialises the plug-ins, runs a clean-up missed while the host was down.
// False (with the reasons) when it must not serve.
bool start_host(const std::string &directory, const HostSettings &settings,
                const std::string &plugin_directory, TerminalPort *terminal, ClockPort *clock,
                std::vector<std::string> &errors);
// Callers told, hang-up and shutdown routines, files closed.
void stop_host(const std::string &farewell);
// The files of a BBS directory without its plug-ins, for the operator's
// commands on accounts: the data store, the account file, the host's tables,
// the classes of `settings`, and the BBS's clock (the offset the host keeps
// included) for dates and audit entries. What serving keeps in memory (the
// system variables, the clock offset) is never written back, so this is safe
// while another process serves the directory. False, with the reason, when
// the files cannot be opened. close_host_files() closes them.
bool open_host_files(const std::string &directory, const HostSettings &settings, ClockPort *clock,
                     std::string &error);
void close_host_files();
// The file NAME.so in `folder`, the case of NAME ignored; empty when none.
std::string find_plugin(const std::string &folder, const std::string &name);
bool host_running();
// The pseudo-keys the plug-ins answer, in upper case.
std::vector<std::string> registered_pseudo_keys();
const std::vector<LoadedModule> &loaded_modules();
// The chkuid/chkpsw chains as installed, first called first.
std::vector<std::string> check_chain(bool password);

// The baud_rate a line carries while a call is on it names the way the
// caller came in (baudat shows it); a real speed would be positive.
constexpr int32_t kTelnetBaud = 0;
constexpr int32_t kSshBaud = -1;
constexpr int32_t kWebBaud = -2;
// "TELNET", "SSH" or "WEB" for those codes; the number for a real speed.
std::string way_in(int32_t baud_rate);

// Events from a front end.
int free_line();  // a free line for a new connection, or -1
// Whether to take a new call from `address` (the gate's limits): empty when
// it is taken, else the text to tell the caller before closing. A front end
// asks before it gives the call a line. An empty address (one that could
// not be read) is refused.
std::string admit_call(const std::string &address);
// Whether a new connection from `address` may begin its handshake (an SSH
// key exchange, an HTTP request) before it asks for a line: empty when it
// may, else the words to tell it. Refused: an address that cannot be read,
// one that is locked out. Audited like a refused call.
std::string screen_connection(const std::string &address);
// Every line is taken and a call comes from `address`: the caller who has
// waited longest without signing on, for at least BUSY_LOGON_SECONDS, is
// told why and let go, unless `address` has a caller of its own waiting. His
// line, free now, or -1 when no one may be let go.
int let_go_waiting_caller(const std::string &address);
// A call the front end refused on its own (every line busy), for the audit.
void refuse_call(const std::string &address, const std::string &why);
// `address`: the caller's IP address, empty when there is none.
void line_connected(int line, int32_t baud_rate, const std::string &address = "");
void line_input(int line, std::string_view text);  // one line of input, without its line end
// The columns a caller may type on one row before his words wrap to the
// next (while he writes in the line editor); 0: no wrapping.
int typed_wrap_width(int line);
// A caller who brought his user-ID and password with the call (SSH_LOGIN=
// direct): both are taken at the log-on prompts as if he typed them, the
// password only when the user-ID leads to the password prompt. Nothing
// when the line is not at the user-ID prompt.
void line_offered_logon(int line, std::string_view user_id, std::string_view password);
// The connection is gone; `why`, when the way in let the caller go for a
// reason of its own (a stall, output not taken), is what the console and
// the room are told instead of a plain hang-up.
void line_dropped(int line, const std::string &why = "");
// The line's program exited (completed: with status 0), or its link was
// used up (completed: the whole file sent) or broke off.
void line_transfer_ended(int line, bool completed);
// The line's link was taken (its request came): from now on the way in's
// own rules (stall, upload deadline) end it, not the link's deadline.
void line_link_taken(int line);
// A door on the line ended: why, its exit status (-1: none, killed by signal
// 128+n), when it was not ended by the host first.
void line_door_ended(int line, ProgramEnd why, int status);
void line_set_screen(int line, int width, int length);
// The terminal type the caller's client reported ("xterm-256color", "ANSI", ...).
void line_set_terminal_type(int line, std::string_view name);
// The caller's terminal answered the cursor-position query (ESC [ 6 n) the
// host sent at log-on: it takes ANSI.
void line_cursor_reported(int line);
// The caller's terminal speaks a set of one byte a character (CP437): his
// line editor takes back one byte for a backspace.
bool line_single_byte(int line);
// Why the host is ending the call on a line ("idle", "logged off", ...), for
// the front end's console line; asked while the line is being hung up.
std::string line_end_reason(int line);
void host_tick();             // due timers, idle callers, the daily clean-up
// What one round of polling did: how many routines were called and how many
// of them only waited (asked btuoba and returned without doing anything
// more: too little output room, or nothing to do until the caller acts). A
// front end runs rounds back to back while any routine works, and waits for
// the network only when none does.
struct PollingRound {
    int called = 0;
    int waiting = 0;
    bool any_working() const { return called > waiting; }
};
PollingRound run_polling_round();  // one call of every polling routine
bool polling_pending();
int64_t next_timer_ms();      // monotonic time of the next timer (or slowed password try), or -1

// Operator work.
void run_daily_cleanup();
// Removes every account tagged for deletion (each plug-in's account-deletion
// routine runs for it); the count, and the user-IDs in `removed` if given.
int purge_tagged_accounts(std::vector<std::string> *removed = nullptr);
void set_audit_listener(std::function<void(const AuditEntry &)> listener);
// While muted, audit entries go nowhere: what plug-ins write as they start
// for an operator's command (the board is not served) is not the board's
// news.
void mute_audit(bool muted);
// Lines of the operator's console: every log-on and log-off, by line.
void set_console_listener(std::function<void(const std::string &)> listener);

// The operator's work on lines while the host serves (live.cpp). Lines are
// numbered from 0, as the console numbers them.
struct LineReport {
    int line = 0;
    int channel = 0;
    std::string user_id;  // a placeholder in parentheses while he logs on
    std::string where;    // the module, the menu, or the log-on step
    int64_t seconds = 0;  // since the call began
    std::string pages;    // whether he takes pages: "yes", "no", "-" while he logs on
    std::string way;      // TELNET, SSH, WEB; "-" when not known
    std::string address;  // the caller's address; "-" when not known
};
std::vector<LineReport> lines_in_use();
// Sends TEXT from the operator to a line in use (false: none there), or to
// every line in use (the count).
bool say_to_line(int line, const std::string &text);
int say_to_all(const std::string &text);
// Says TEXT as "Sysop: TEXT" to every caller in the chat room; the count.
int say_to_room(const std::string &text);
// Logs a caller off, the board's own doing: he is told `why` (empty: a
// word from the operator) and Call Back does not make him wait for it.
bool kick_line(int line, const std::string &why = "");
// Logs off every line that holds the account; the count.
int log_off_account(const char *user_id, const std::string &why);
// The key the host itself answers: held by a caller whose last call the
// board ended (a kick, the clean-up, a shutdown) less than two hours ago,
// and by every holder of a key of that name (SYSOP holds every key). Call
// Back's exempt key can name it.
extern const char *const kBoardLogoffKey;
// Each mail a plug-in hands to simpsnd, as it built it: the header's bytes
// and the text. Called before the mail is stored, whatever becomes of it.
void set_mail_listener(std::function<void(const mail_header &, const std::string &text)> listener);

// Inside the core.
void set_line_count(int n);   // makes n free lines (also used by tests of plug-in helpers)
void write_audit(const std::string &summary, const std::string &detail);
// An entry for an event that may come many times a second (a data file
// held busy, mail refused to a flooding sender): written at most once a
// minute for each summary and subject; the rest are counted, and the count
// is written with the next entry or by flush_audit_counts() once the minute
// is over.
void audit_once_a_minute(const std::string &summary, const std::string &subject, const std::string &detail);
void flush_audit_counts();
void deliver(int line, std::string_view bytes);
// Text that reaches a caller between his own prompts: a notice, a page,
// another caller's words, what injoth sends. The prompt he was at, and what
// he had typed of his next line, are shown again after it.
void deliver_notice(int line, std::string_view text);
// Adds to the pending output, within outbsz as prf does.
void append_pending(std::string_view text);
int64_t local_seconds();      // the BBS's time of day, offset included

}  // namespace bbs

#endif
