// Paging: the host's global command PAGE sends one line from one caller to
// another at once, or tells the pager why it cannot (the other is busy,
// away, or refuses pages). Nothing is queued: a page that cannot be given
// now is not given later. The Busy Notifier, when loaded, is named as the
// way to learn when a busy caller is free.
#include <cstring>

#include "road/meet.h"
#include "config/message_parser.h"
#include "road/road.h"
#include "terminal/sanitize.h"
#include "user_lookup.h"

namespace bbs {

namespace {

void skip_blanks(std::string_view &text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

std::string first_word(std::string_view &text) {
    skip_blanks(text);
    size_t end = text.find(' ');
    std::string word(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    skip_blanks(text);
    return word;
}

int64_t monotonic_now() {
    Core &c = core();
    return c.clock != nullptr ? c.clock->monotonic_ms() : 0;
}

// The plug-in loaded from the DLL= line `dll` registered module m.
bool module_from(int m, const char *dll) {
    const auto &dlls = core().module_dlls;
    return m > 0 && m < static_cast<int>(dlls.size()) && sameas(dlls[m].c_str(), dll);
}

bool plugin_loaded(const char *dll) {
    for (const LoadedModule &m : core().loaded)
        if (m.status == "loaded" && sameas(m.dll.c_str(), dll)) return true;
    return false;
}

// The Busy Notifier's command word, from its message file (option 4), when
// it is loaded; empty when it is not.
std::string busy_command_word() {
    if (!plugin_loaded("KRVBSYNT")) return "";
    std::vector<std::string> errors;
    auto file = parse_message_file(find_file_ignoring_case("krvbsynt.mcv"), errors);
    const MessageEntry *entry = file ? file->find(4) : nullptr;
    std::string word = entry != nullptr && entry->kind == EntryKind::text ? entry->text : "";
    return word.empty() ? "BUSY" : sanitized(word, Sanitize::drop);
}

// Why a page cannot reach the caller of line t now, or "". The host can
// tell a caller parked by AFK (he is in its module): he is away. AFK keeps
// whether an unparked caller is away to itself; his busy bit shows him busy.
std::string why_not_now(int t, const std::string &who) {
    const Line &l = *line_at(t);
    Core &c = core();
    int m = l.session.current_module;
    if (module_from(m, "KRVAFK")) return who + " is away from the keyboard";
    if (l.road == Road::EditorTopic || l.road == Road::EditorText) return who + " is busy writing a text";
    if ((l.session.session_flags & SESSION_BUSY) != 0) {
        if (l.road == Road::InModule && m > 0 && m < static_cast<int>(c.modules.size()))
            return who + " is busy (in " + sanitized(c.modules[m]->name) + ")";
        return who + " is busy";
    }
    return "";
}

void page_usage(int n) {
    std::string out;
    for (const auto &[command, what] : host_command_help()) {
        out += command;
        out.append(command.size() < 21 ? 21 - command.size() : 1, ' ');
        out += what + "\n";
    }
    say(n, out + "A user-ID with blanks goes in double quotes, or type its first word.\nYou " +
               (takes_pages(n) ? "take" : "refuse") + " pages now.\n");
}

void set_pages(int n, bool on) {
    Line &line = *line_at(n);
    if (on)
        line.account.account_flags &= static_cast<uint16_t>(~ACCOUNT_NO_PAGES);
    else
        line.account.account_flags |= ACCOUNT_NO_PAGES;
    say(n, on ? "You take pages again.\n" : "You refuse pages now. PAGE ON takes them again.\n");
}

bool page_command(int n, std::string_view text) {
    std::string_view rest = text;
    if (!sameas(first_word(rest).c_str(), "PAGE")) return false;
    Line &me = *line_at(n);
    std::string all = trimmed(rest);
    if (all.empty() || all == "?") {
        page_usage(n);
        return true;
    }
    if (sameas(all.c_str(), "OFF") || sameas(all.c_str(), "ON")) {
        set_pages(n, sameas(all.c_str(), "ON") != 0);
        return true;
    }
    std::string name = take_name(rest);
    std::string message = sanitized(trimmed(rest), Sanitize::drop);
    if (name.empty() || message.empty()) {
        say(n, "Type PAGE, the user-ID and your message, such as PAGE " + sanitized(name.empty() ? "Bob" : name) +
                   " Hello!\n");
        return true;
    }
    std::string answer;
    int t = find_caller(name, answer);
    if (t < 0) {
        say(n, answer + "\n");
        return true;
    }
    std::string who = sanitized(line_at(t)->account.user_id);
    if (!takes_pages(t)) {
        say(n, who + " does not take pages now.\n");
        return true;
    }
    std::string why = why_not_now(t, who);
    if (!why.empty()) {
        std::string word = busy_command_word();
        say(n, why + "; your page was not sent." +
                   (word.empty() ? std::string() : " Type " + word + " " + who + " to be told when " + who + " is free.") +
                   "\n");
        return true;
    }
    int limit = core().settings.pages_per_minute;
    if (limit > 0 && !meet_of(n).pages.take(monotonic_now(), limit, limit)) {
        say(n, "Too many pages: at most " + std::to_string(limit) + " a minute. Wait a little, then page again.\n");
        return true;
    }
    // However many callers page him, one caller's screen takes so many.
    int received = core().settings.pages_received_per_minute;
    if (received > 0 && !meet_of(t).pages_received.take(monotonic_now(), received, received)) {
        if (limit > 0) meet_of(n).pages.tokens += 1;  // not sent: not counted against the sender
        say(n, who + " has been paged too often just now; your page was not sent. Try again in a minute.\n");
        return true;
    }
    deliver_notice(t, "\n*** Page from " + sanitized(me.account.user_id) + ": " + message + "\n");
    say(n, "Page sent to " + who + ".\n");
    return true;
}

}  // namespace

CallerMeet &meet_of(int n) {
    return line_at(n)->call.meet;
}

bool takes_pages(int n) {
    const Line *line = line_at(n);
    return line != nullptr && (line->account.account_flags & ACCOUNT_NO_PAGES) == 0;
}

std::string take_name(std::string_view &rest) {
    skip_blanks(rest);
    if (rest.empty() || rest.front() != '"') return first_word(rest);
    rest.remove_prefix(1);
    size_t end = rest.find('"');
    std::string name = trimmed(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    skip_blanks(rest);
    return name;
}

int find_caller(const std::string &name, std::string &answer) {
    std::string shown = sanitized(name);
    char text[JOINED_TEXT_SIZE] = {};
    stlcpy(text, name.c_str(), sizeof text);
    int found = name.empty() ? USER_NOT_FOUND : find_online_user(text);
    if (found == USER_AMBIGUOUS) {
        answer = "More than one caller on-line has a user-ID beginning with '" + shown + "'. Type more of it.";
        return -1;
    }
    // Only a caller signed on is ever found: find_online_user passes over
    // the lines still on their way in, and the line is checked once more.
    const Line *line = found == USER_FOUND && onsys(text) ? line_at(othusn) : nullptr;
    if (line == nullptr || !line->call.signed_on || line->road == Road::Leaving || line->road == Road::Free) {
        answer = "Nobody on-line has a user-ID beginning with '" + shown + "'.";
        return -1;
    }
    return othusn;
}

bool host_global_command(int n, std::string_view text) { return page_command(n, text); }

std::vector<std::pair<std::string, std::string>> host_command_help() {
    return {{"PAGE name message", "send one line to a caller on-line at once"},
            {"PAGE OFF / PAGE ON", "refuse pages, or take them again"}};
}

// The editor asks for a caller's whole attention: he is shown busy while in
// it. Only a bit the host set itself is cleared.
void follow_editor_busy(int n) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving) return;
    CallerMeet &m = meet_of(n);
    bool editing = line->road == Road::EditorTopic || line->road == Road::EditorText;
    if (editing && !m.busy_set_by_editor && (line->session.session_flags & SESSION_BUSY) == 0) {
        line->session.session_flags |= SESSION_BUSY;
        m.busy_set_by_editor = true;
    } else if (!editing && m.busy_set_by_editor) {
        line->session.session_flags &= ~SESSION_BUSY;
        m.busy_set_by_editor = false;
    }
}

}  // namespace bbs
