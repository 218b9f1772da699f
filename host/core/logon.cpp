// The log-on: the user-ID and password prompts with the check chains, the
// new-user form, and signing a caller on.
#include <algorithm>
#include <cstring>

#include "datafile.h"
#include "road.h"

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
    line.keys.clear();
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
std::string data_trouble_text() {
    return data_error_busy() ? "The board is busy just now. Please try again in a moment.\n"
                             : "The board cannot reach its files just now. Please try again later.\n";
}

void prompt_password(int n) {
    core().terminal->set_echo(n, false);
    say(n, "Password: ");
}

void fail_try(int n, const std::string &why) {
    Line &line = *line_at(n);
    if (++line.failed_tries >= 3) {
        write_audit("LOG-ON FAILED", "Three failed tries on channel " + std::to_string(channel[n]) + ": " + why);
        say(n, "\nToo many failed tries. Goodbye.\n");
        line.drop_requested = true;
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
        if (static_cast<int>(i) != n && other.signed_on && !other.drop_requested && other.road != Road::Leaving &&
            sameas(other.account.user_id, user_id))
            return true;
    }
    return false;
}

void sign_on(int n) {
    Core &c = core();
    Line &line = *line_at(n);
    core().terminal->set_echo(n, true);
    line.session.current_class_record = fndcls(line.account.class_name);
    apply_window(line);
    for (auto hook : c.connect_hooks) {
        plugin_call(n, [&] { hook(); });
        if (line.drop_requested || line.road == Road::Free) return;
    }
    line.signed_on = true;
    line.session.session_class = SESSION_SIGNED_ON;
    line.session.logon_date = today();
    line.session.logon_time = now();
    line.account.last_call_date = today();
    line.account.total_calls++;
    line.road = Road::Menu;
    say(n, "\nWelcome, " + std::string(line.account.user_id) + "!\n");
    for (size_t i = 1; i < c.modules.size(); ++i) {
        if (auto routine = c.modules[i]->logon_routine) plugin_call(n, [&] { routine(); });
        if (line.road == Road::Free || line.drop_requested) return;
    }
    int64_t unread = mail_count(line.account.user_id, true);
    if (unread > 0) say(n, "You have " + std::to_string(unread) + " unread mail(s). Type M to read.\n");
    show_menu(n);
}

}  // namespace

void prompt_user_id(int n) { say(n, "\nUser-ID (or NEW to sign up): "); }

// The host's own user-ID check: the last in the chkuid chain.
int host_chkuid(const char *user_id) {
    account_record account;
    if (!load_account(user_id, account) || (account.account_flags & ACCOUNT_TAGGED_FOR_DELETION) != 0)
        return UID_UNKNOWN;
    if (onbbs(account.user_id, 1)) return UID_ON_LINE;
    Line &line = *line_at(usrnum);
    account_record placeholder = line.account;
    line.account = account;
    load_class_keys(line, account.class_name);
    bool spared = (hdlsmp != nullptr && hdlsmp()) || haskey(sampky) || (account.account_flags & ACCOUNT_NO_DEADBEAT);
    if (!spared) {
        line.account = placeholder;
        return UID_DEADBEAT;
    }
    if (account.account_flags & ACCOUNT_SUSPENDED) {
        line.account = placeholder;
        return UID_SUSPENDED;
    }
    line.session.logon_counter = 0;
    return UID_ACCEPTED;
}

// The host's own password check: the last in the chkpsw chain.
int host_chkpsw(const char *password) {
    return check_password(usaptr->user_id, password ? password : "") ? 1 : 0;
}

// The host's own answer to "is this caller spared the deadbeat refusal?":
// it has no ground of its own. The checks themselves look at the key that
// SAMPLE_KEY names and at the account's NO_DEADBEAT flag.
int host_hdlsmp() { return 0; }

void logon_input(int n, std::string_view text) {
    Core &c = core();
    Line &line = *line_at(n);
    std::string t = trimmed(text);
    switch (line.road) {
    case Road::AskUserId: {
        if (t.empty()) return prompt_user_id(n);
        if (sameas(t.c_str(), "NEW")) {
            line.session.session_class = SESSION_NEW_USER;
            line.road = Road::NewUserId;
            say(n, "\nWelcome! Choose a user-ID (letters, digits and blanks, at most 29, starting with a letter "
                   "or digit): ");
            return;
        }
        if (t.size() >= UIDSIZ) return fail_try(n, "a user-ID too long");
        set_input(t);
        uint64_t failures = data_failures();
        int result = plugin_call(n, [&] { return chkuid(t.c_str()); });
        if (line.road == Road::Free || line.drop_requested) return;
        if (result != UID_ACCEPTED) restore_placeholder(line);
        if (result != UID_ACCEPTED && result != UID_ON_LINE && result != UID_DEADBEAT && result != UID_SUSPENDED &&
            data_failures() != failures) {
            say(n, data_trouble_text());
            return prompt_user_id(n);
        }
        switch (result) {
        case UID_ACCEPTED:
            line.road = Road::AskPassword;
            return prompt_password(n);
        case UID_ON_LINE:
            say(n, "That user-ID is already on-line.\n");
            return fail_try(n, t + " already on-line");
        case UID_DEADBEAT:
        case UID_SUSPENDED:
            say(n, result == UID_DEADBEAT ? "This account may not call now. Goodbye.\n"
                                          : "This account is suspended. Goodbye.\n");
            write_audit(result == UID_DEADBEAT ? "LOG-ON REFUSED" : "SUSPENDED USER", "User-ID: " + t);
            line.drop_requested = true;
            finish_drops();
            return;
        default:
            say(n, "There is no user with that ID. Type NEW to sign up.\n");
            return fail_try(n, "unknown user-ID " + t);
        }
    }
    case Road::AskPassword: {
        c.terminal->set_echo(n, true);
        say(n, "\n");
        std::string password(text);
        HoldDrops held;
        uint64_t failures = data_failures();
        int ok = plugin_call(n, [&] { return chkpsw(password.c_str()); });
        if (line.road == Road::Free || line.drop_requested) return;
        if (!ok && data_failures() != failures) {
            // The password could not be compared: not a wrong one.
            say(n, data_trouble_text());
            return prompt_password(n);
        }
        if (ok && signed_on_elsewhere(n, line.account.user_id)) {
            // He signed on at another line while this one was at the
            // password prompt: one account is never on two lines at once.
            std::string who = line.account.user_id;
            say(n, "That user-ID is already on-line.\n");
            restore_placeholder(line);
            return fail_try(n, who + " already on-line");
        }
        if (ok) return sign_on(n);
        say(n, "Wrong password.\n");
        std::string who = line.account.user_id;
        restore_placeholder(line);
        return fail_try(n, "wrong password for " + who);
    }
    case Road::NewUserId: {
        account_record existing;
        if (t.empty() || t.size() >= UIDSIZ || !isuidc(static_cast<unsigned char>(t[0])) ||
            std::any_of(t.begin(), t.end(), [](char ch) { return !isuidc(static_cast<unsigned char>(ch)) && ch != ' '; })) {
            say(n, "That is not a user-ID. Choose another: ");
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
        line.pending_user_id = t;
        line.road = Road::NewPassword;
        say(n, "Choose a password (at least 4 characters): ");
        c.terminal->set_echo(n, false);
        return;
    }
    case Road::NewPassword:
        say(n, "\n");
        if (text.size() < 4 || text.size() > 64) {
            say(n, "A password has 4 to 64 characters. Choose a password: ");
            return;
        }
        line.pending_password = std::string(text);
        line.road = Road::NewPasswordAgain;
        say(n, "Type it again: ");
        return;
    case Road::NewPasswordAgain: {
        say(n, "\n");
        c.terminal->set_echo(n, true);
        if (line.pending_password != text) {
            line.road = Road::NewPassword;
            say(n, "The two did not match. Choose a password: ");
            c.terminal->set_echo(n, false);
            return;
        }
        account_record account{};
        stlcpy(account.user_id, line.pending_user_id.c_str(), sizeof account.user_id);
        stlcpy(account.class_name, c.settings.new_user_class.c_str(), sizeof account.class_name);
        account.account_date = today();
        account.screen_width = line.account.screen_width ? line.account.screen_width : 80;
        account.screen_length = line.account.screen_length ? line.account.screen_length : 24;
        if (const ClassDefinition *cls = class_definition(account.class_name)) account.credit_balance = cls->credits;
        bool made = false, taken = false;
        uint64_t failures = data_failures();
        plugin_call(n, [&] {
            // Another caller may have taken the user-ID since it was chosen:
            // his account is never overwritten.
            account_record existing;
            taken = load_account(account.user_id, existing);
            made = !taken && save_account(account) && set_password(account.user_id, line.pending_password);
        });
        if (!made && data_failures() != failures && data_error_busy()) {
            // Nothing of the account was kept; the same form goes through
            // once the file is free.
            say(n, data_trouble_text() + "Type the password once more to try again: ");
            c.terminal->set_echo(n, false);
            return;
        }
        line.pending_password.clear();
        if (taken) {
            line.road = Road::NewUserId;
            say(n, "That user-ID was taken a moment ago. Choose another: ");
            return;
        }
        if (!made) {
            say(n, "Sorry, your account could not be made. Please call again later.\n");
            line.drop_requested = true;
            finish_drops();
            return;
        }
        write_audit("NEW USER", std::string("User-ID: ") + account.user_id);
        line.account = account;
        load_class_keys(line, account.class_name);
        return sign_on(n);
    }
    default:
        return;
    }
}

}  // namespace bbs
