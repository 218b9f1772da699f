// The log-on: the user-ID and password prompts with the check chains, the
// new-user form, and signing a caller on.
#include <algorithm>
#include <cstring>
#include <vector>

#include "terminal/ansi.h"
#include "data/accounts.h"
#include "data/datafile.h"
#include "gate/gate.h"
#include "gate/hash_pool.h"
#include "terminal/charset.h"
#include "road/road.h"
#include "screens/screens.h"
#include "terminal/sanitize.h"

namespace bbs {
namespace {

// Back to the log-on placeholder after a refused user-ID or password: a check
// may have loaded the account into the line (or, refusing, cleared it). The
// caller's screen and terminal settings stay with the line.
void restore_placeholder(Line &line) {
    account_record placeholder{};
    std::strcpy(placeholder.user_id, kLogonPlaceholder);
    placeholder.terminal_flags = line.account.terminal_flags;
    placeholder.screen_width = line.account.screen_width ? line.account.screen_width : 80;
    placeholder.screen_length = line.account.screen_length ? line.account.screen_length : 24;
    line.account = placeholder;
    line.call.user.held = false;
    line.call.user.keys.clear();
    line.session.current_class_record = nullptr;
}

// While a caller's log-on step runs (his password check, connect hooks and
// log-on routines), the disconnections asked for wait until it is over. A
// check that ends another line (a ghost of the same caller) thus has that
// line hung up after the caller is signed on: the ghost's hang-up routines
// never see a caller half-way through his log-on.
struct HoldDrops {
    HoldDrops() { ++core().call_depth; }
    ~HoldDrops() {
        --core().call_depth;
        finish_drops();
    }
    HoldDrops(const HoldDrops &) = delete;
    HoldDrops &operator=(const HoldDrops &) = delete;
};

// What a caller is told when his step could not read or write the files: a
// lock held elsewhere (the step is simply tried again) or a file that fails.
// Never "no such user": nothing is known of the user-ID until the file
// answered.
std::string data_trouble_text(bool busy) {
    return busy ? "The board is busy just now. Please try again in a moment.\n"
                : "The board cannot reach its files just now. Please try again later.\n";
}
std::string data_trouble_text() { return data_trouble_text(data_error_busy()); }

void prompt_password(int n) {
    core().terminal->set_echo(n, false);
    say(n, ansi_markup("{@YELLOW}Password: {@0}"));
}

// A refused user-ID or password. Each was audited as it happened (through
// the gate, which counts a flood together); the third ends the call.
void fail_try(int n) {
    Line &line = *line_at(n);
    if (++line.call.logon.failed_tries >= 3) {
        say(n, "\nToo many failed tries. Goodbye.\n");
        line.call.end_reason = "refused: three failed log-on tries";
        line.call.drop_requested = true;
        finish_drops();
        return;
    }
    line.road = Road::AskUserId;
    prompt_user_id(n);
}

// Whether the user-ID is signed on at a line other than n, and not on its
// way off (a ghost that a log-on guard disconnects once the log-on is over).
bool signed_on_elsewhere(int n, const char *user_id) {
    Core &c = core();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const Line &other = *c.lines[i];
        if (static_cast<int>(i) != n && other.call.signed_on && !other.call.drop_requested && other.road != Road::Leaving &&
            sameas(other.account.user_id, user_id))
            return true;
    }
    return false;
}

void after_logon_screen(int n);

void sign_on(int n) {
    Core &c = core();
    Line &line = *line_at(n);
    core().terminal->set_echo(n, true);
    line.session.current_class_record = fndcls(line.account.class_name);
    apply_window(line);
    load_profile_at_logon(line);
    for (auto hook : c.connect_hooks) {
        plugin_call(n, [&] { hook(); });
        if (line.call.drop_requested || line.road == Road::Free) return;
    }
    line.call.signed_on = true;
    line.session.session_class = SESSION_SIGNED_ON;
    line.session.logon_date = today();
    line.session.logon_time = now();
    line.call.last_call_before = line.account.last_call_date;
    line.account.last_call_date = today();
    line.account.total_calls++;
    line.road = Road::Menu;
    console_line("line " + std::to_string(n) + ": " + line.account.user_id + " logged on");
    say(n, ansi_markup("{@cls}\n{@WHITE}Welcome, ") + line.account.user_id + ansi_markup("!{@0}\n"));
    show_screen(n, c.settings.logon_screen, after_logon_screen);
}

// The plug-ins' log-on routines, the news of the board and the menu.
void after_logon_screen(int n) {
    Core &c = core();
    Line &line = *line_at(n);
    for (size_t i = 1; i < c.modules.size(); ++i) {
        if (auto routine = c.modules[i]->logon_routine) plugin_call(n, [&] { routine(); });
        if (line.road == Road::Free || line.call.drop_requested) return;
    }
    int64_t unread = mail_count(line.account.user_id, true);
    if (unread > 0) say(n, "You have " + std::to_string(unread) + " unread mail(s). Type M to read.\n");
    show_menu(n);
}


std::string channel_text(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", channel[n] & 0xFF);
    return text;
}

std::string from(const Line &line) { return line.call.address.empty() ? std::string("(no address)") : line.call.address; }

// The line's call is still the one that asked for a hash, and still waits.
Line *still_checking(int n, uint64_t call) {
    Line *line = line_at(n);
    if (line == nullptr || line->call.number != call || line->road != Road::Checking) return nullptr;
    return line;
}

}  // namespace

// What the caller typed while his line waited is taken now, in order, as
// far as his road goes on taking input.
void take_held_input(int n) {
    Line *line = line_at(n);
    while (line != nullptr && !line->call.check.held_input.empty() && line->road != Road::Checking &&
           line->road != Road::PasswordHashing && line->road != Road::Free && line->road != Road::Leaving &&
           !line->call.drop_requested) {
        std::string text = line->call.check.held_input.front();
        line->call.check.held_input.erase(line->call.check.held_input.begin());
        line_input(n, text);
    }
    if (line != nullptr && (line->road == Road::Free || line->road == Road::Leaving)) line->call.check.held_input.clear();
}

namespace {

void refuse_password(int n, const std::string &who) {
    Line &line = *line_at(n);
    say(n, "Wrong password.\n");
    restore_placeholder(line);
    audit_caller_event(CallerEvent::failed_password, line.call.address, who,
                       "Wrong password for " + who + " from " + from(line) + " on channel " + channel_text(n));
    fail_try(n);
}

// The hash of the typed password is back: the plug-ins' chain runs now, on
// the host's thread, as it always did, the host's own check answering from
// the hash. A locked-out address gets the answer to a wrong password, right
// or not, and its plug-ins' chain does not run.
void password_checked(int n, uint64_t call, bool right) {
    Line *checked = still_checking(n, call);
    if (checked == nullptr) return;
    Line &line = *checked;
    select_line(n);
    line.road = Road::AskPassword;
    std::string password;
    password.swap(line.call.check.typed);
    std::string who = line.account.user_id;
    if (gate_locked(line.call.address)) return refuse_password(n, who);
    if (!right) gate_failed(line.call.address, who);
    line.call.check.verified = true;
    line.call.check.verified_ok = right;
    line.call.check.verified_password = password;
    HoldDrops held;
    uint64_t failures = data_failures();
    int ok = plugin_call(n, [&] { return chkpsw(password.c_str()); });
    line.call.check.verified = false;
    line.call.check.verified_password.clear();
    if (line.road == Road::Free || line.call.drop_requested) return;
    if (!ok && data_failures() != failures) {
        // A check in the chain could not read its file: not a wrong password.
        say(n, data_trouble_text());
        return prompt_password(n);
    }
    if (ok && signed_on_elsewhere(n, line.account.user_id)) {
        // He signed on at another line while this one was at the
        // password prompt: one account is never on two lines at once.
        say(n, "That user-ID is already on-line.\n");
        restore_placeholder(line);
        return fail_try(n);
    }
    if (ok) {
        gate_succeeded(line.call.address, who);
        return sign_on(n);
    }
    refuse_password(n, who);
}

// A new account that waits for the operator: made, but not signed on.
void wait_for_operator(int n) {
    Line &line = *line_at(n);
    say(n, "Your account is made and waits for the Sysop's approval. Please call again later.\n");
    line.call.end_reason = "new account waits for the operator";
    line.call.drop_requested = true;
    finish_drops();
}

// A sign-up whose password is hashed, waiting for its account to be made.
// Accounts are made in groups, all the sign-ups whose hashes came back
// together in one transaction: each commit of the account and password
// files waits for the disk several times over, and a crowd signing up at
// once would otherwise queue behind one commit each.
struct SignUp {
    int line;
    uint64_t call;
    account_record account;
    std::string hash;
    TerminalProfile profile;
    bool made = false, taken = false, busy = false;
};

std::vector<SignUp> g_sign_ups;

// Makes the account of `s` within the transaction of the call under way.
void make_account(SignUp &s) {
    uint64_t failures = data_failures();
    // Another caller may have taken the user-ID since it was chosen (in this
    // very group, too): his account is never overwritten.
    account_record existing;
    s.taken = load_account(s.account.user_id, existing);
    s.made = !s.taken && !s.hash.empty() && save_account(s.account) && store_password_hash(s.account.user_id, s.hash);
    // The character set chosen in the form; the account is made without it if need be.
    if (s.made) save_terminal_profile(s.account.user_id, s.profile);
    s.busy = data_failures() != failures && data_error_busy();
}

// The caller hears what became of his account once it is on the disk: he
// is told "welcome" only when a crash can no longer take his account away.
void answer_sign_up(const SignUp &s) {
    Line *checked = still_checking(s.line, s.call);
    if (checked == nullptr) return;
    Line &line = *checked;
    int n = s.line;
    select_line(n);
    line.road = Road::NewPasswordAgain;
    if (s.taken) {
        line.road = Road::NewUserId;
        say(n, "That user-ID was taken a moment ago. Choose another: ");
        return;
    }
    if (!s.made && s.busy) {
        // Nothing of the account was kept; the form goes on from the
        // password, and goes through once the file is free.
        line.road = Road::NewPassword;
        say(n, data_trouble_text(true) + "Your account is not made yet. Choose a password: ");
        core().terminal->set_echo(n, false);
        return;
    }
    if (!s.made) {
        say(n, "Sorry, your account could not be made. Please call again later.\n");
        line.call.end_reason = "the new account could not be made";
        line.call.drop_requested = true;
        finish_drops();
        return;
    }
    gate_signed_up(line.call.address);
    write_audit("NEW USER", std::string("User-ID: ") + s.account.user_id + " from " + from(line) +
                                ((s.account.account_flags & ACCOUNT_WAITING) ? " (waits for the operator)" : ""));
    if (s.account.account_flags & ACCOUNT_WAITING) return wait_for_operator(n);
    line.account = s.account;
    note_account_loaded(line);
    load_class_keys(line, s.account.class_name);
    sign_on(n);
}

void new_account_hashed(int n, uint64_t call, const account_record &account, const std::string &hash) {
    Line *line = still_checking(n, call);
    if (line == nullptr) return;
    g_sign_ups.push_back(SignUp{n, call, account, hash, line->call.terminal.profile});
}

}  // namespace

void make_signed_up_accounts() {
    // Inside a routine's unit of work the group would commit with it, later
    // than its callers are answered: it waits for the next turn instead.
    if (g_sign_ups.empty() || core().call_depth > 0) return;
    std::vector<SignUp> group;
    group.swap(g_sign_ups);
    std::erase_if(group, [](const SignUp &s) { return still_checking(s.line, s.call) == nullptr; });
    if (group.empty()) return;
    // A failure, in a write or in the commit itself, keeps nothing of the
    // transaction: its callers are not told their accounts were made.
    auto kept_nothing = [](SignUp &s) {
        s.made = false;
        s.busy = data_error_busy();
    };
    uint64_t failures = data_failures();
    plugin_call(-1, [&] {
        for (SignUp &s : group) make_account(s);
    });
    if (data_failures() != failures && group.size() == 1) kept_nothing(group.front());
    if (data_failures() != failures && group.size() > 1) {
        // Each is made again in a transaction of its own, so that only the
        // one that fails is lost.
        for (SignUp &s : group) {
            uint64_t before = data_failures();
            plugin_call(s.line, [&] { make_account(s); });
            if (data_failures() != before) kept_nothing(s);
        }
    }
    for (const SignUp &s : group) answer_sign_up(s);
}

void forget_signed_up_accounts() { g_sign_ups.clear(); }

// Hashes the password typed at the prompt, against the stored hash. An
// account without one is checked against a fresh salt, so that its answer
// takes as long as any other.
void start_password_check(int n) {
    Line &line = *line_at(n);
    line.call.check.due_ms = 0;
    uint64_t call = line.call.number;
    if (gate_locked(line.call.address)) {
        // Not worth a hash: the answer is "wrong" whatever was typed.
        hash_password("", "", [n, call](const std::string &) {
            password_checked(n, call, false);
            take_held_input(n);
        });
        return;
    }
    uint64_t failures = data_failures();
    std::string stored = stored_password_hash(line.account.user_id);
    if (data_failures() != failures) {
        // The stored hash could not be read: the password is neither right
        // nor wrong yet.
        line.road = Road::AskPassword;
        line.call.check.typed.clear();
        say(n, data_trouble_text());
        prompt_password(n);
        take_held_input(n);
        return;
    }
    std::string setting = stored.empty() ? new_password_setting() : stored;
    hash_password(line.call.check.typed, setting, [n, call, stored](const std::string &hash) {
        password_checked(n, call, !stored.empty() && !hash.empty() && hash == stored);
        take_held_input(n);
    });
}

void prompt_user_id(int n) { say(n, ansi_markup("\n{@YELLOW}User-ID (or NEW to sign up): {@0}")); }

// The user-ID is shown as his own typing would have shown it; the password
// never is. Each goes through line_input, the road of typed input, so the
// chains, the gate's throttling and its failure counts apply unchanged.
void line_offered_logon(int n, std::string_view user_id, std::string_view password) {
    Line *line = line_at(n);
    if (line == nullptr || line->road != Road::AskUserId || line->call.drop_requested) return;
    std::string shown = sanitized(user_id, Sanitize::drop);
    size_t limit = static_cast<size_t>(std::clamp(core().settings.input_limit, 1, INPUT_SIZE - 1));
    if (shown.size() > limit) shown.resize(limit);
    say(n, shown + "\n");
    line_input(n, user_id);
    line = line_at(n);
    if (line != nullptr && line->road == Road::AskPassword && !line->call.drop_requested) line_input(n, password);
}

// The host's own user-ID check: the last in the chkuid chain.
int host_chkuid(const char *user_id) {
    account_record account;
    if (!load_account(user_id, account) || (account.account_flags & ACCOUNT_TAGGED_FOR_DELETION) != 0)
        return UID_UNKNOWN;
    // On-line means signed on: a caller still at the password prompt for
    // the user-ID (a guesser, say, whose try waits its slot) must not keep
    // the account's owner out.
    if (signed_on_elsewhere(usrnum, account.user_id)) return UID_ON_LINE;
    Line &line = *line_at(usrnum);
    account_record placeholder = line.account;
    line.account = account;
    note_account_loaded(line);
    load_class_keys(line, account.class_name);
    bool spared = (hdlsmp != nullptr && hdlsmp()) || haskey(sampky) || (account.account_flags & ACCOUNT_NO_DEADBEAT);
    if (!spared) {
        line.account = placeholder;
        line.call.user.held = false;
        return UID_DEADBEAT;
    }
    if (account.account_flags & (ACCOUNT_SUSPENDED | ACCOUNT_WAITING)) {
        line.account = placeholder;
        line.call.user.held = false;
        line.call.logon.waiting = (account.account_flags & ACCOUNT_WAITING) != 0;
        return UID_SUSPENDED;
    }
    line.session.logon_counter = 0;
    return UID_ACCEPTED;
}

// The host's own password check: the last in the chkpsw chain.
// While a typed password goes through the chain, the hash made for it beside
// the host's thread gives the answer; any other text is hashed here.
int host_chkpsw(const char *password) {
    std::string typed = password ? password : "";
    if (Line *line = line_at(usrnum); line != nullptr && line->call.check.verified && line->call.check.verified_password == typed)
        return line->call.check.verified_ok ? 1 : 0;
    return check_password(usaptr->user_id, typed) ? 1 : 0;
}

// The host's own answer to "is this caller spared the deadbeat refusal?":
// it has no ground of its own. The checks themselves look at the key that
// SAMPLE_KEY names and at the account's NO_DEADBEAT flag.
int host_hdlsmp() { return 0; }

namespace {

// NEW at the user-ID prompt: the new-user form, unless the caller's address
// has made its hour's share of accounts.
void start_new_user_form(int n) {
    Core &c = core();
    Line &line = *line_at(n);
    if (std::string refusal = gate_sign_up_refusal(line.call.address); !refusal.empty()) {
        say(n, refusal);
        audit_caller_event(CallerEvent::refused_sign_up, line.call.address, "",
                           "Sign-up from " + from(line) + " refused: " +
                               std::to_string(c.settings.sign_ups_per_hour) + " new accounts in the last hour");
        return fail_try(n);
    }
    line.call.logon.form_started_ms = c.clock ? c.clock->monotonic_ms() : 0;
    line.session.session_class = SESSION_NEW_USER;
    line.road = Road::NewUserId;
    // His character set is asked with the user-ID: the rest of the form, and
    // what he types in it, are then in his terminal's set.
    ask_charset(n);
}

// The chkuid chain's answer to user-ID `t`.
void answer_user_id(int n, const std::string &t, int result) {
    Line &line = *line_at(n);
    switch (result) {
    case UID_ACCEPTED:
        line.road = Road::AskPassword;
        return prompt_password(n);
    case UID_ON_LINE:
        say(n, "That user-ID is already on-line.\n");
        return fail_try(n);
    case UID_SUSPENDED:
        if (line.call.logon.waiting) {
            line.call.logon.waiting = false;
            say(n, "This account waits for the Sysop's approval. Please call again later.\n");
            return fail_try(n);
        }
        [[fallthrough]];
    case UID_DEADBEAT:
        say(n, result == UID_DEADBEAT ? "This account may not call now. Goodbye.\n"
                                      : "This account is suspended. Goodbye.\n");
        write_audit(result == UID_DEADBEAT ? "LOG-ON REFUSED" : "SUSPENDED USER", "User-ID: " + t);
        line.call.end_reason = result == UID_DEADBEAT ? "refused: may not call now" : "refused: suspended";
        line.call.drop_requested = true;
        finish_drops();
        return;
    default:
        say(n, "There is no user with that ID. Type NEW to sign up.\n");
        audit_caller_event(CallerEvent::unknown_user_id, line.call.address, t,
                           "Unknown user-ID " + t + " from " + from(line) + " on channel " + channel_text(n));
        return fail_try(n);
    }
}

// A user-ID typed at the prompt (`t`, folded) goes through the chkuid chain.
void user_id_typed(int n, const std::string &t) {
    Line &line = *line_at(n);
    if (t.empty()) return prompt_user_id(n);
    if (sameas(t.c_str(), "NEW")) return start_new_user_form(n);
    if (t.size() >= UIDSIZ) {
        audit_caller_event(CallerEvent::unknown_user_id, line.call.address, t.substr(0, UIDSIZ) + "...",
                           "A user-ID too long from " + from(line) + " on channel " + channel_text(n));
        return fail_try(n);
    }
    set_input(t);
    uint64_t failures = data_failures();
    int result = plugin_call(n, [&] { return chkuid(t.c_str()); });
    if (line.road == Road::Free || line.call.drop_requested) return;
    if (result != UID_ACCEPTED) restore_placeholder(line);
    if (result != UID_ACCEPTED && result != UID_ON_LINE && result != UID_DEADBEAT && result != UID_SUSPENDED &&
        data_failures() != failures) {
        say(n, data_trouble_text());
        return prompt_user_id(n);
    }
    answer_user_id(n, t, result);
}

// The check waits for its slot (tries slowed after failures), then for its
// hash; the line is Checking meanwhile, and every other caller is served.
void password_typed(int n, std::string_view text) {
    Core &c = core();
    Line &line = *line_at(n);
    c.terminal->set_echo(n, true);
    say(n, "\n");
    line.road = Road::Checking;
    line.call.check.signing_up = false;
    line.call.check.typed = std::string(text);
    if (std::string refusal = gate_user_refusal(line.call.address, line.account.user_id); !refusal.empty()) {
        std::string who = line.account.user_id;
        line.call.check.typed.clear();
        line.road = Road::AskPassword;
        say(n, refusal);
        restore_placeholder(line);
        audit_caller_event(CallerEvent::failed_password, line.call.address, who,
                           "Unchecked password for " + who + " from " + from(line) +
                               ": the user-ID's tries from new addresses are used up today");
        return fail_try(n);
    }
    int64_t at = gate_try_at(line.call.address, line.account.user_id);
    int64_t now_ms = c.clock ? c.clock->monotonic_ms() : 0;
    line.call.check.due_ms = at > now_ms ? at : 0;
    if (line.call.check.due_ms == 0) start_password_check(n);
}

// The new-user form's user-ID: one not taken, of the characters a user-ID has.
void new_user_id_typed(int n, const std::string &t) {
    Line &line = *line_at(n);
    if (charset_answer(n, t)) return;
    account_record existing;
    // Each refusal says what a user-ID is: a name with accents or another
    // script is refused for its letters, not for what it means.
    const char *why = t.empty()                                       ? "it is empty"
                      : t.size() >= UIDSIZ                            ? "it is longer than 29 letters"
                      : !isuidc(static_cast<unsigned char>(t[0]))     ? "it must begin with a letter or a digit"
                      : std::any_of(t.begin(), t.end(),
                                    [](char ch) { return !isuidc(static_cast<unsigned char>(ch)) && ch != ' '; })
                          ? "it may hold only the letters A to Z (no accents), digits and blanks"
                          : nullptr;
    if (why != nullptr) {
        say(n, std::string("That is not a user-ID: ") + why + ". Choose another: ");
        return;
    }
    uint64_t failures = data_failures();
    bool found = sameas(t.c_str(), "NEW") || load_account(t.c_str(), existing);
    if (!found && data_failures() != failures) {
        // Free only when the account file said so.
        say(n, data_trouble_text() + "Choose a user-ID: ");
        return;
    }
    if (found) {
        say(n, "That user-ID is taken. Choose another: ");
        return;
    }
    {
        // What a lost account of this user-ID left (its mail, password,
        // keys) is not the newcomer's.
        CallTransaction aside;
        set_aside_leftovers(t);
    }
    line.call.logon.new_user_id = t;
    line.road = Road::NewPassword;
    say(n, "Choose a password (at least 4 characters): ");
    core().terminal->set_echo(n, false);
}

void new_password_typed(int n, std::string_view text) {
    Line &line = *line_at(n);
    say(n, "\n");
    if (text.size() < 4 || text.size() > 64) {
        say(n, "A password has 4 to 64 characters. Choose a password: ");
        return;
    }
    line.call.logon.new_password = std::string(text);
    line.road = Road::NewPasswordAgain;
    say(n, "Type it again: ");
}

// The account the new-user form makes, once its password is hashed.
account_record new_account(const Line &line) {
    const HostSettings &s = core().settings;
    account_record account{};
    stlcpy(account.user_id, line.call.logon.new_user_id.c_str(), sizeof account.user_id);
    stlcpy(account.class_name, s.new_user_class.c_str(), sizeof account.class_name);
    account.account_date = today();
    if (s.new_users_wait != 0) account.account_flags |= ACCOUNT_WAITING;
    account.screen_width = line.account.screen_width ? line.account.screen_width : 80;
    account.screen_length = line.account.screen_length ? line.account.screen_length : 24;
    if (const ClassDefinition *cls = class_definition(account.class_name)) account.credit_balance = cls->credits;
    return account;
}

// The password typed again: when the two match, it is hashed beside the
// host's thread and the account made when the hash comes back
// (new_account_hashed).
void new_password_again_typed(int n, std::string_view text) {
    Core &c = core();
    Line &line = *line_at(n);
    say(n, "\n");
    c.terminal->set_echo(n, true);
    if (line.call.logon.new_password != text) {
        line.road = Road::NewPassword;
        say(n, "The two did not match. Choose a password: ");
        c.terminal->set_echo(n, false);
        return;
    }
    account_record account = new_account(line);
    line.road = Road::Checking;
    line.call.check.signing_up = true;
    line.call.check.due_ms = 0;
    std::string setting = new_password_setting();
    uint64_t call = line.call.number;
    std::string password = line.call.logon.new_password;
    line.call.logon.new_password.clear();
    hash_password(password, setting, [n, call, account](const std::string &hash) {
        new_account_hashed(n, call, account, hash);
    });
}

}  // namespace

void logon_input(int n, std::string_view text) {
    std::string t = folded_user_id(text);  // what a user-ID prompt takes
    switch (line_at(n)->road) {
    case Road::AskUserId: return user_id_typed(n, t);
    case Road::AskPassword: return password_typed(n, text);
    case Road::NewUserId: return new_user_id_typed(n, t);
    case Road::NewPassword: return new_password_typed(n, text);
    case Road::NewPasswordAgain: return new_password_again_typed(n, text);
    default: return;
    }
}

}  // namespace bbs
