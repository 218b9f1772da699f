// A line's call from connection to hang-up: connecting, routing each input
// line along the caller's road, idle callers, hanging up.
#include <algorithm>
#include <cstring>
#include <map>

#include "terminal/ansi.h"
#include "data/datafile.h"
#include "gate/gate.h"
#include "gate/hash_pool.h"
#include "road/meet.h"
#include "road/road.h"
#include "runtime/doors.h"
#include "runtime/transfers.h"
#include "screens/screens.h"
#include "terminal/charset.h"
#include "terminal/output_fit.h"
#include "terminal/sanitize.h"

namespace bbs {

const char *const kLogonPlaceholder = "(Logging on)";
const char *const kFreePlaceholder = "(Free)";

void set_input(std::string_view text) {
    size_t n = std::min(text.size(), static_cast<size_t>(INPUT_SIZE - 1));
    std::memcpy(input, text.data(), n);
    input[n] = '\0';
    parsin();
}

void apply_window(Line &line) {
    if (line.call.terminal.window_width > 0) line.account.screen_width = static_cast<uint8_t>(std::min(line.call.terminal.window_width, 255));
    if (line.call.terminal.window_length > 0) line.account.screen_length = static_cast<uint8_t>(std::min(line.call.terminal.window_length, 255));
    line.call.terminal.wrap_width = line.account.screen_width;
    set_plugin_wrap(line, true);
}

namespace {
// Accounts whose write-back at hang-up failed (a file held busy): written
// again by the next ticks until it goes through, so a call's changes are
// not lost to a lock.
struct Unsaved {
    account_record mine, loaded;
};
std::vector<Unsaved> g_unsaved;
}  // namespace

// Each call's changes are kept apart and applied in turn, each over the
// file's record as it then is.
void keep_account_for_later(const account_record &mine, const account_record &loaded) {
    g_unsaved.push_back({mine, loaded});
}

void save_kept_accounts() {
    if (g_unsaved.empty() || !data_store_open()) return;
    std::vector<Unsaved> left;
    for (const Unsaved &kept : g_unsaved) {
        if (!left.empty()) {  // an earlier one of the same account waits: keep the order
            bool waiting = false;
            for (const Unsaved &l : left) waiting = waiting || sameas(l.mine.user_id, kept.mine.user_id);
            if (waiting) {
                left.push_back(kept);
                continue;
            }
        }
        uint64_t failures = data_failures();
        {
            CallTransaction t;
            account_record current;
            // Only what the call changed goes over the file's record; an
            // account removed meanwhile stays removed.
            if (load_account(kept.mine.user_id, current)) save_account(merged_account(current, kept.mine, kept.loaded));
        }
        if (data_failures() != failures) left.push_back(kept);
    }
    g_unsaved.swap(left);
}

void forget_kept_accounts() { g_unsaved.clear(); }

namespace {
// A signed-on caller's hang-up: the plug-ins' hang-up routines, then the
// disconnect hooks, then his account written back.
void sign_off(int n) {
    Core &c = core();
    Line *line = line_at(n);
    for (size_t i = 1; i < c.modules.size(); ++i)
        if (auto routine = c.modules[i]->hangup_routine) plugin_call(n, [&] { routine(); });
    for (auto hook : c.disconnect_hooks) plugin_call(n, [&] { hook(); });
    // What the call changed, as it was before the write-back: a write-back
    // that a busy file refused is tried again from it.
    account_record mine = line->account, loaded = line->call.user.loaded;
    uint64_t failures = data_failures();
    plugin_call(n, [&] {
        write_back_account(*line);
        note_call_ended(*line);
    });
    if (data_failures() != failures) keep_account_for_later(mine, loaded);
    std::string why = line->call.end_reason.empty() ? "hung up" : line->call.end_reason;
    console_line("line " + std::to_string(n) + ": " + line->account.user_id + " logged off (" + why + ")");
}
}  // namespace

void hang_up_now(int n) {
    Core &c = core();
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free) return;
    line->call.drop_requested = false;
    break_transfer(n);
    bool was_signed_on = line->call.signed_on;
    leave_room_at_hang_up(n, line->call.end_reason.empty() ? "hung up" : line->call.end_reason);
    line->road = Road::Leaving;
    line->call.poller = nullptr;
    if (was_signed_on) sign_off(n);
    if (c.terminal != nullptr) c.terminal->hang_up(n);
    line->session = session_record{};
    line->account = account_record{};
    std::strcpy(line->account.user_id, kFreePlaceholder);
    std::fill(line->vda.begin(), line->vda.end(), 0);
    // Nothing of the call stays for the next; a hash still running for it
    // is dropped when it comes back, its number gone.
    line->call = Call{};
    line->road = Road::Free;
}

// A call whose address could not be read (the connection reset before it
// was asked) cannot be counted against any address: it is refused, never
// taken as one of the gate's exempt lines without a network behind them.
std::string admit_call(const std::string &address) {
    std::string a = normal_address(address);
    return a.empty() ? screen_connection(a) : gate_admit(a);
}

void refuse_call(const std::string &address, const std::string &why) {
    std::string a = normal_address(address);
    audit_caller_event(CallerEvent::refused_call, a, why, "Call from " + a + " refused: " + why);
}

std::string screen_connection(const std::string &address) {
    std::string a = normal_address(address);
    std::string why, told;
    if (a.empty()) {
        why = "its address could not be read";
        told = "Your address could not be read. Please call again.";
    } else if (gate_locked(a)) {
        why = "locked out after failed log-ons";
        told = "Too many failed log-ons from your address. Please call again later.";
    } else {
        return "";
    }
    audit_caller_event(CallerEvent::refused_call, a, why, "Call from " + (a.empty() ? std::string("(no address)") : a) +
                                                               " refused: " + why);
    return "\r\n" + told + "\r\n";
}

int let_go_waiting_caller(const std::string &address) {
    Core &c = core();
    if (c.settings.busy_logon_seconds <= 0 || c.clock == nullptr) return -1;
    // An address with a caller of its own still at the prompts makes room
    // for no one: else a few addresses calling again and again would let
    // each other go and keep every line among themselves.
    const std::string from = normal_address(address);
    for (const auto &line : c.lines)
        if (line->road != Road::Free && !line->call.signed_on && line->call.address == from) return -1;
    int64_t now_ms = c.clock->monotonic_ms();
    int64_t limit_ms = int64_t{c.settings.busy_logon_seconds} * 1000;
    auto waiting = [](const Line &line) {
        return line.road != Road::Free && line.road != Road::Leaving && !line.call.signed_on;
    };
    std::map<std::string, int> at_prompts;  // callers not signed on, by address
    for (const auto &line : c.lines)
        if (waiting(*line)) ++at_prompts[line->call.address];
    // A caller of an address that holds more than one line at the prompts
    // goes first, however new: a person calls once, while a few addresses
    // calling again the moment they are let go would otherwise keep every
    // line younger than the wait below. Else the one who has waited longest,
    // if long enough.
    int oldest = -1;
    bool oldest_shared = false;
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const Line &line = *c.lines[i];
        if (!waiting(line)) continue;
        // An exempt address (a gateway many callers share) is not one caller.
        bool shared = at_prompts[line.call.address] > 1 && !gate_exempt(line.call.address);
        if (!shared && now_ms - line.call.connected_ms < limit_ms) continue;
        if (oldest < 0 || (shared && !oldest_shared) ||
            (shared == oldest_shared && line.call.connected_ms < c.lines[static_cast<size_t>(oldest)]->call.connected_ms)) {
            oldest = static_cast<int>(i);
            oldest_shared = shared;
        }
    }
    if (oldest < 0) return -1;
    Line &line = *c.lines[static_cast<size_t>(oldest)];
    say(oldest, "\nEvery line is taken, and callers who have signed on go first. Please call again.\n");
    line.call.end_reason = "let go for a new call: every line taken";
    hang_up_now(oldest);
    return line.road == Road::Free ? oldest : -1;
}

std::string line_end_reason(int n) {
    const Line *line = line_at(n);
    if (line == nullptr) return "";
    return line->call.end_reason.empty() ? "ended by the host" : line->call.end_reason;
}

int free_line() {
    Core &c = core();
    for (size_t i = 0; i < c.lines.size(); ++i)
        if (c.lines[i]->road == Road::Free) return static_cast<int>(i);
    return -1;
}

void line_connected(int n, int32_t baud_rate, const std::string &address) {
    Core &c = core();
    Line *line = line_at(n);
    if (line == nullptr || line->road != Road::Free) return;
    line->session = session_record{};
    line->session.session_class = SESSION_LOGGING_ON;
    line->session.baud_rate = baud_rate;
    line->account = account_record{};
    std::strcpy(line->account.user_id, kLogonPlaceholder);
    line->account.screen_width = 80;
    line->account.screen_length = 24;
    line->road = Road::AskUserId;
    line->status = LineStatus{};
    // The line's call was dropped at its last hang-up (or never began):
    // what it holds now is the new call's.
    Call &call = line->call;
    call.number = ++line->calls;
    call.address = normal_address(address);
    call.last_input_ms = c.clock ? c.clock->monotonic_ms() : 0;
    call.connected_ms = call.last_input_ms;
    show_screen(n, c.settings.welcome_screen, [](int line) {
        const HostSettings &s = core().settings;
        say(line, ansi_markup("\n{@WHITE}Welcome to ") + s.board_name + ansi_markup(".{@0} Sysop: ") + s.sysop_name +
                      ". Channel " + std::to_string(channel[line] & 0xFF) + ".\n");
        prompt_user_id(line);
    });
}

void line_set_screen(int n, int width, int length) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free) return;
    if (width > 0) line->call.terminal.window_width = width;
    if (length > 0) line->call.terminal.window_length = length;
    apply_window(*line);
    door_window_changed(n, width, length);
}

void line_set_terminal_type(int n, std::string_view name) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free) return;
    line->call.terminal.type = printable_name(name, 40, false);
    guess_terminal(*line);
}

namespace {
// What a caller typed, as the routines may see it. Controls (C0, DEL, C1 as
// a byte or in UTF-8) never reach a routine: what a caller types may be
// shown to other callers and the operator. A line is never longer than the
// host's input buffer. A CP437 caller's letters become UTF-8 first: as
// bytes, some of them (0x80-0x9F: é, ü, É...) are C1 controls. Bytes that
// are not UTF-8 become U+FFFD, so nothing stored or audited is malformed.
std::string typed_line(int n, Line &line, std::string_view raw) {
    Core &c = core();
    std::string shown = charset_flush(line);
    if (!shown.empty() && c.terminal != nullptr) c.terminal->send(n, shown);
    std::string text = utf8_repaired(sanitized(charset_input(line, raw), Sanitize::drop));
    size_t limit = static_cast<size_t>(std::clamp(c.settings.input_limit, 1, INPUT_SIZE - 1));
    text.resize(utf8_cut(text, limit));
    return text;
}

// The line goes where the caller stands on his road.
void route_line(int n, Line &line, const std::string &text) {
    // Where the caller stands before a global command may move him.
    const Road road = line.road;
    const int module = line.session.current_module;
    switch (line.road) {
    case Road::Menu:
        if (!global_command(n, text))
            menu_input(n, text);
        else
            after_global_command(n, road, module);
        break;
    case Road::InModule:
        if (!global_command(n, text))
            module_input(n, text);
        else
            after_global_command(n, road, module);
        break;
    case Road::MailMenu:
    case Road::MailTo:
    case Road::MailSubject:
        mail_input(n, text);
        break;
    case Road::PasswordOld:
    case Road::PasswordNew:
    case Road::PasswordNewAgain:
        password_input(n, text);
        break;
    case Road::TerminalCharset:
    case Road::TerminalAnsi:
        terminal_input(n, text);
        break;
    case Road::EditorTopic:
    case Road::EditorText:
        editor_input(n, text);
        break;
    case Road::Room:
        room_input(n, text);
        break;
    case Road::More:
        more_input(n, text);
        break;
    default:
        logon_input(n, text);
        break;
    }
}
}  // namespace

void line_input(int n, std::string_view raw) {
    Core &c = core();
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving) return;
    std::string text = typed_line(n, *line, raw);
    line->call.last_input_ms = c.clock ? c.clock->monotonic_ms() : 0;
    line->call.idle_warned = false;
    note_input_line(*line);
    if (transfer_takes_input(n)) {
        finish_drops();
        return;
    }
    if (line->road == Road::Checking || line->road == Road::PasswordHashing) {
        // Kept until the answer is given; a caller who types on and on
        // loses what is past a few lines.
        if (line->call.check.held_input.size() < 4) line->call.check.held_input.push_back(text);
        return;
    }
    select_line(n);
    route_line(n, *line, text);
    follow_editor_busy(n);
    finish_drops();
}

void line_dropped(int n, const std::string &why) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free) return;
    if (line->call.end_reason.empty()) line->call.end_reason = why;
    hang_up_now(n);
}

// session_tally is the host's count for a line: the whole seconds since
// the call began. Plug-ins compare it between lines (Free Line picks the
// caller on-line longest), so it is brought up to date before timers run.
void count_call_seconds() {
    Core &c = core();
    if (c.clock == nullptr) return;
    int64_t now_ms = c.clock->monotonic_ms();
    for (auto &line : c.lines) {
        if (line->road == Road::Free) continue;
        int64_t seconds = (now_ms - line->call.connected_ms) / 1000;
        line->session.session_tally = static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
    }
}

// A caller in the new-user form: from NEW to his account made.
bool in_new_user_form(const Line &line) {
    return line.road == Road::NewUserId || line.road == Road::NewPassword || line.road == Road::NewPasswordAgain ||
           (line.road == Road::Checking && line.call.check.signing_up);
}

// Whether a caller who is not signed on has had his time: the log-on
// deadline runs from the connection whatever he types; the new-user form has
// its own, from NEW.
namespace {
// The deadline in seconds (0: none) that applies: while the board is nearly
// full the shorter one, since lines held by callers who never sign on are
// then what keeps real callers out.
int logon_deadline_seconds(int normal, bool nearly_full) {
    int full = core().settings.full_logon_timeout_seconds;
    if (!nearly_full || full <= 0) return normal;
    return normal > 0 ? std::min(normal, full) : full;
}

bool past_logon_deadline(const Line &line, int64_t now_ms, bool nearly_full, int &limit) {
    const HostSettings &s = core().settings;
    if (line.call.signed_on) return false;
    const bool form = in_new_user_form(line);
    limit = logon_deadline_seconds(form ? s.new_user_timeout_seconds : s.logon_timeout_seconds, nearly_full);
    const int64_t since = form ? line.call.logon.form_started_ms : line.call.connected_ms;
    return limit > 0 && now_ms - since >= int64_t{limit} * 1000;
}

// Nearly full: at most one line in eight is free (one, on a small board).
bool board_nearly_full() {
    const Core &c = core();
    int free_lines = 0;
    for (const auto &line : c.lines) free_lines += line->road == Road::Free ? 1 : 0;
    return free_lines <= std::max<int>(1, static_cast<int>(c.lines.size()) / 8);
}
}  // namespace

// Password tries whose slot has come are checked.
void start_due_checks() {
    Core &c = core();
    if (c.clock == nullptr) return;
    int64_t now_ms = c.clock->monotonic_ms();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        Line &line = *c.lines[i];
        if (line.road == Road::Checking && line.call.check.due_ms > 0 && line.call.check.due_ms <= now_ms)
            start_password_check(static_cast<int>(i));
    }
}

int64_t next_check_ms() {
    int64_t best = -1;
    for (const auto &line : core().lines)
        if (line->road == Road::Checking && line->call.check.due_ms > 0 && (best < 0 || line->call.check.due_ms < best))
            best = line->call.check.due_ms;
    return best;
}

void check_idle_lines() {
    Core &c = core();
    if (c.clock == nullptr) return;
    int64_t now_ms = c.clock->monotonic_ms();
    const bool nearly_full = board_nearly_full();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        Line &line = *c.lines[i];
        if (line.road == Road::Free || line.road == Road::Leaving) continue;
        // A transfer is watched by the stall rule and its link's time.
        if (line.call.transfer.way != TRANSFER_NONE) {
            line.call.last_input_ms = now_ms;
            continue;
        }
        int limit = 0;
        if (past_logon_deadline(line, now_ms, nearly_full, limit)) {
            bool form = in_new_user_form(line);
            // Whether the board's being full cut his time short.
            bool cut_short = limit != (form ? c.settings.new_user_timeout_seconds : c.settings.logon_timeout_seconds);
            std::string told = form ? "\nThe new-user form was not filled in in time. Goodbye.\n"
                                    : "\nYou did not sign on in time. Goodbye.\n";
            if (cut_short)
                told = "\nThe board is nearly full, so callers have " + std::to_string(limit) + " seconds to " +
                       (form ? "fill in the new-user form" : "sign on") + ". Please call again.\n";
            say(static_cast<int>(i), told);
            std::string from = line.call.address.empty() ? std::string("(no address)") : line.call.address;
            audit_caller_event(CallerEvent::logon_timeout, line.call.address, "",
                               "A caller from " + from + " did not sign on within " + std::to_string(limit) + " s" +
                                   (cut_short ? " (the board nearly full)" : ""));
            line.call.end_reason = std::string(form ? "new-user form not filled in in time" : "did not sign on in time") +
                                   (cut_short ? " (board nearly full)" : "");
            line.call.drop_requested = true;
            continue;
        }
        int64_t idle = (now_ms - line.call.last_input_ms) / 1000;
        if (c.settings.idle_limit_seconds > 0 && idle >= c.settings.idle_limit_seconds) {
            say(static_cast<int>(i), "\nNo input for too long. Goodbye.\n");
            line.call.end_reason = "idle";
            line.call.drop_requested = true;
        } else if (c.settings.idle_warn_seconds > 0 && idle >= c.settings.idle_warn_seconds && !line.call.idle_warned) {
            line.call.idle_warned = true;
            deliver_notice(static_cast<int>(i), fit_to_screen(static_cast<int>(i), "\nAre you still there? You will be logged off soon.\n"));
        }
    }
    finish_drops();
}

void install_host_checks() {
    chkuid = host_chkuid;
    chkpsw = host_chkpsw;
    hdlsmp = host_hdlsmp;
    bgnedt = host_bgnedt;
}

}  // namespace bbs
