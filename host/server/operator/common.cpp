/*
 * Helpers shared by the operator's command-line commands: messages to stderr or into a capture,
 * the checks and lock a BBS directory needs, password entry from a terminal or a pipe, packed-date
 * text, and two scope guards over the host's files. capture_output sets a file-wide pointer that
 * say_out and say_err consult on every call, so a command run for the control channel has its text
 * collected until the pointer is set back to null. HostFiles and PluginHost each open the host and
 * raise its database busy timeout, and undo the opening in their destructor only when it
 * succeeded.
 */
#include "operator/common.h"

#include <signal.h>
#include <sqlite3.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "operator/control.h"
#include "data/datafile.h"
#include "operator/operator.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace bbs {

namespace {

// The operator's commands may wait for a lock longer than the server does:
// nobody is waiting at a caller's line for them.
constexpr int kOperatorBusyMs = 10000;

// The terminal's settings while a password is typed, for a signal that
// interrupts it: echo must not stay off.
termios g_saved_terminal;
// Nonzero only while echo is off, so the handler restores g_saved_terminal just when it holds the
// settings to go back to.
volatile sig_atomic_t g_terminal_quiet = 0;

// Puts the terminal back, then resets the signal to its default action and raises it again, so the
// process still ends as that signal would have ended it.
void restore_terminal_and_die(int signal_number) {
    if (g_terminal_quiet) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// One line of stdin without its line end; false at the end of input.
bool read_line(std::string &out) {
    out.clear();
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') out.push_back(static_cast<char>(c));
    if (c == EOF && out.empty()) return false;
    // A carriage return before the newline is dropped, so piped text with CRLF line ends gives the
    // same password.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

// A line typed with echo off, after `prompt` on stderr.
bool read_hidden_line(const std::string &prompt, std::string &out) {
    termios quiet;
    if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return false;
    quiet = g_saved_terminal;
    // Echo goes off but ECHONL still echoes the typed newline, so what is printed next starts on
    // its own line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // The handlers go in before echo is turned off and the flag is set, so an interrupt at any
    // later point finds the saved settings ready.
    struct sigaction action = {}, old_int = {}, old_term = {};
    action.sa_handler = restore_terminal_and_die;
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    g_terminal_quiet = 1;
    // TCSAFLUSH discards input typed before the prompt, so it cannot become part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    bool ok = read_line(out);
    // Echo and the earlier SIGINT and SIGTERM handlers come back whether or not a line was read.
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    g_terminal_quiet = 0;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    return ok;
}

// The listener PluginHost::start installs: each audit entry goes to stdout at once, flushed so it
// keeps its place among other output.
void echo_audit(const AuditEntry &e) {
    std::printf("audit: %s %s %s: %s\n", e.date.c_str(), e.time.c_str(), e.summary.c_str(), e.detail.c_str());
    std::fflush(stdout);
}

}  // namespace

namespace {
// Set by capture_output; while non-null, say_out and say_err append to it instead of writing to
// stdout and stderr.
CommandOutput *g_capture = nullptr;

void say_err(const std::string &text) {
    if (g_capture != nullptr)
        g_capture->pieces.emplace_back(true, text);
    else
        std::fputs(text.c_str(), stderr);
}
}  // namespace

void capture_output(CommandOutput *to) { g_capture = to; }

void say_out(const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (g_capture == nullptr) {
        std::vprintf(format, args);
        va_end(args);
        return;
    }
    char small[512];
    va_list again;
    va_copy(again, args);
    // The first formatting consumes `args`, so a copy is kept for a second pass when the text does
    // not fit the 512-byte buffer.
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    // A negative n, an encoding error, leaves the piece empty but it is still appended.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        // For 600 bytes of text n is 600: the string is sized 601 for the terminating NUL, filled
        // from the copy, and cut back to 600.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
    }
    va_end(again);
    g_capture->pieces.emplace_back(false, text);
}

// Returns the status so a command can end with return fail(...); the text goes through say_err, so
// a capture collects it too.
int fail(const std::string &text) {
    say_err("bbshost: " + text + "\n");
    return kFailed;
}

int usage_error(const std::string &text) {
    say_err("bbshost: " + text + " (bbshost --help shows the commands)\n");
    return kUsage;
}

bool check_bbs_directory(const std::string &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fail(dir + ": no such directory");
        return false;
    }
    // The directory is recorded before the WGSERV.CFG lookup and stays recorded even when that
    // check fails.
    set_bbs_directory(dir);
    if (!fs::is_regular_file(find_file_ignoring_case("WGSERV.CFG"), ec)) {
        fail(dir + " is not a BBS directory: it holds no WGSERV.CFG (bbshost init DIR makes one)");
        return false;
    }
    return true;
}

bool read_settings(const std::string &dir, HostSettings &settings, bool required) {
    std::vector<std::string> errors;
    // Without `required` the result is true even when loading failed, and the faults go unprinted.
    if (load_settings(dir, settings, errors) || !required) return true;
    // Written straight to stderr, not through say_err, so a capture does not collect these lines.
    for (const std::string &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    fail("the configuration of " + dir + " has faults (listed above); mend them first");
    return false;
}

bool lock_directory(DirectoryLock &lock, const std::string &dir, const std::string &task) {
    if (lock.acquire(dir, task)) {
        remove_stale_control_socket(dir);  // nobody serves the directory: a socket left is stale
        return true;
    }
    fail(lock.error());
    return false;
}

std::string password_fault(const std::string &password) {
    // Sizes count bytes, so a character encoded in several bytes counts several times toward 4 and
    // 64; bytes of 128 and above pass the control-character test.
    if (password.size() < 4 || password.size() > 64) return "a password has 4 to 64 characters";
    for (char c : password)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return "the password holds a control character, which a caller cannot type";
    return "";
}

bool read_new_password(const std::string &user_id, std::string &password, std::string &why) {
    // From a pipe the first line is taken once, with no confirmation and no second try.
    if (!isatty(STDIN_FILENO)) {
        if (!read_line(password)) {
            why = "no password for " + user_id + " on stdin (give it as the first line)";
            return false;
        }
        why = password_fault(password);
        return why.empty();
    }
    // Each fault or mismatch spends a try, so after three the password is cleared and `why` keeps
    // the last reason; end of input while typing ends at once.
    for (int tries = 0; tries < 3; ++tries) {
        std::string again;
        if (!read_hidden_line("Password for " + user_id + " (4 to 64 characters): ", password)) {
            why = "no password typed";
            return false;
        }
        why = password_fault(password);
        if (!why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            continue;
        }
        if (!read_hidden_line("Type it again: ", again)) {
            why = "no password typed";
            return false;
        }
        if (again == password) return true;
        why = "the two did not match";
        std::fprintf(stderr, "%s\n", why.c_str());
    }
    password.clear();
    return false;
}

std::string iso_date(uint16_t packed, const char *none) {
    if (packed == 0) return none;
    char text[16];
    // Bits 9 and up add to 1980 for the year, bits 5 to 8 give the month and bits 0 to 4 the day;
    // the fields are printed as they stand, unchecked.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1980 + (packed >> 9), (packed >> 5) & 15, packed & 31);
    return text;
}

HostFiles::~HostFiles() {
    // Closed only after a successful open, so a failed open leaves nothing to close.
    if (open_) close_host_files();
}

bool HostFiles::open(const std::string &dir, const HostSettings &settings) {
    std::string why;
    if (!open_host_files(dir, settings, &clock_, why)) {
        fail(why);
        return false;
    }
    sqlite3_busy_timeout(host_db(), kOperatorBusyMs);
    open_ = true;
    return true;
}

PluginHost::~PluginHost() {
    if (!started_) return;
    stop_host("");
    // The listener stays set while the host stops, so any audit entries raised during the stop are
    // still echoed.
    set_audit_listener(nullptr);
}

bool PluginHost::start(const std::string &dir, HostSettings settings) {
    // `settings` is a copy, so turning the missed clean-up off does not reach the caller.
    settings.run_missed_cleanup = false;
    set_audit_listener(echo_audit);
    std::vector<std::string> errors;
    mute_audit(true);  // "announcements are starting" and the like: the board is not served
    const bool started = start_host(dir, settings, plugin_directory(), &terminal_, &clock_, errors);
    mute_audit(false);
    if (!started) {
        // After a failure the destructor does nothing, started_ being false, so the listener is
        // taken away here.
        set_audit_listener(nullptr);
        for (const std::string &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        fail("the plug-ins of " + dir + " could not be started (see above); nothing was changed");
        return false;
    }
    started_ = true;
    sqlite3_busy_timeout(host_db(), kOperatorBusyMs);
    // Modules whose status is anything but "loaded" are only warned about; start still succeeds.
    for (const LoadedModule &m : loaded_modules())
        if (m.status != "loaded")
            std::fprintf(stderr, "bbshost: warning: DLL=%s %s: its routines do not run\n", m.dll.c_str(),
                         m.status.c_str());
    return true;
}

}  // namespace bbs
