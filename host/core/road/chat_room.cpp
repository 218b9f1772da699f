// The chat room: callers who enter it from the menu talk to everyone in it
// at once. A line typed there is said to the others; a line that begins
// with the room's command character is a command of the room (/W, /ME,
// /WHO, /X, /?) or, with the character taken off, a global command (/PAGE,
// /AFK, /BUSY). Everything others see reaches them as a notice, so what
// they were typing is kept. The audit trail records who came and went,
// never what was said.
#include "road/meet.h"
#include "road/road.h"
#include "terminal/sanitize.h"

namespace bbs {

namespace {

int64_t monotonic_now() {
    Core &c = core();
    return c.clock != nullptr ? c.clock->monotonic_ms() : 0;
}

std::string user_of(int n) { return sanitized(line_at(n)->account.user_id); }

std::string command_character() { return std::string(1, core().settings.room_command_character); }

std::vector<int> members() {
    std::vector<int> out;
    for (size_t i = 0; i < core().lines.size(); ++i)
        if (in_room(static_cast<int>(i))) out.push_back(static_cast<int>(i));
    return out;
}

// Tells every caller in the room but `except`.
void tell_room(const std::string &text, int except) {
    for (int i : members())
        if (i != except) deliver_notice(i, text);
}

bool parked(const Line &line) {
    int m = line.session.current_module;
    return m > 0 && m < static_cast<int>(core().modules.size());
}

void leave(int n, const std::string &why) {
    meet_of(n).in_room = false;
    std::string user = user_of(n);
    tell_room("*** " + user + " leaves the room" + (why.empty() ? "" : " (" + why + ")") + ".\n", n);
    write_audit("ROOM LEAVE", "User-ID: " + user + (why.empty() ? "" : " (" + why + ")"));
}

void leave_for_menu(int n) {
    leave(n, "");
    Line &line = *line_at(n);
    line.road = Road::Menu;
    say(n, "You have left the chat room.\n");
    // A caller parked meanwhile (AFK) goes where he is parked.
    if (parked(line))
        follow_current_module(n);
    else
        show_menu(n);
}

void show_help(int n) {
    std::string c = command_character();
    say(n, "In the chat room a line you type is said to everyone here.\n"
           "  " + c + "W name text   whisper to one caller here\n"
           "  " + c + "ME action     an action: \"* " + user_of(n) + " waves\"\n"
           "  " + c + "WHO           who is here\n"
           "  " + c + "X             leave the room\n"
           "  " + c + "?             this help\n"
           "Other commands begin with " + c + " too, such as " + c + "PAGE name text, " + c + "AFK, " + c +
           "BUSY name.\n");
}

void show_who(int n) {
    std::string out = "In the chat room:\n";
    for (int i : members()) {
        const Line &l = *line_at(i);
        bool away = parked(l) || (l.session.session_flags & SESSION_BUSY) != 0;
        out += "  " + user_of(i) + (away ? " (away)" : "") + (i == n ? " (you)" : "") + "\n";
    }
    say(n, out);
}

// Whether the caller may say another line now; tells him when not.
bool may_say(int n) {
    const HostSettings &s = core().settings;
    double per_minute = 60.0 * s.room_flood_lines / std::max(1, s.room_flood_seconds);
    if (meet_of(n).room_lines.take(monotonic_now(), s.room_flood_lines, per_minute)) return true;
    say(n, "Slow down: at most " + std::to_string(s.room_flood_lines) + " lines in " +
               std::to_string(s.room_flood_seconds) + " seconds. That line was not said.\n");
    return false;
}

void whisper(int n, std::string_view rest) {
    std::string c = command_character();
    std::string name = take_name(rest);
    std::string text = trimmed(rest);
    if (name.empty() || text.empty()) {
        say(n, "Type " + c + "W, the user-ID and your text, such as " + c + "W Bob see you later\n");
        return;
    }
    std::string answer;
    int t = find_caller(name, answer);
    if (t < 0) return say(n, answer + "\n");
    if (!in_room(t)) return say(n, user_of(t) + " is not in the chat room. " + c + "PAGE reaches a caller anywhere.\n");
    if (!may_say(n)) return;
    deliver_notice(t, "*** " + user_of(n) + " whispers: " + text + "\n");
    say(n, "(whispered to " + user_of(t) + ")\n");
}

void action(int n, std::string_view rest) {
    std::string text = trimmed(rest);
    if (text.empty()) return say(n, "Type " + command_character() + "ME and what you do, such as " + command_character() + "ME waves\n");
    if (!may_say(n)) return;
    std::string line = "* " + user_of(n) + " " + text + "\n";
    tell_room(line, n);
    say(n, line);
}

// A line that begins with the command character.
void room_command(int n, std::string_view body) {
    std::string_view rest = body;
    size_t end = rest.find(' ');
    std::string word(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (sameas(word.c_str(), "X")) return leave_for_menu(n);
    if (word == "?") return show_help(n);
    if (sameas(word.c_str(), "WHO")) return show_who(n);
    if (sameas(word.c_str(), "W")) return whisper(n, rest);
    if (sameas(word.c_str(), "ME")) return action(n, rest);
    Line &line = *line_at(n);
    if (!trimmed(body).empty() && global_command(n, body)) {
        // A global command may have moved him on (the editor) or ended the
        // call; the hang-up takes care of the second.
        if (line.road != Road::Room && line.road != Road::Leaving && line.road != Road::Free && !line.call.drop_requested &&
            in_room(n))
            leave(n, "");
        return;
    }
    say(n, "There is no command " + command_character() + sanitized(word) + " here. Type " + command_character() +
               "? for the chat room's commands.\n");
}

}  // namespace

bool in_room(int n) {
    const Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving || !line->call.signed_on) return false;
    return meet_of(n).in_room;
}

void enter_room(int n) {
    Line &line = *line_at(n);
    std::vector<int> here = members();
    meet_of(n).in_room = true;
    line.road = Road::Room;
    std::string names;
    for (int i : here) names += (names.empty() ? "" : ", ") + user_of(i);
    std::string c = command_character();
    say(n, "\nYou are in the chat room. " + (names.empty() ? std::string("Nobody else is here.") : "Here: " + names + ".") +
               "\nWhat you type is said to everyone here. " + c + "? lists the commands, " + c + "X leaves.\n");
    tell_room("*** " + user_of(n) + " joins the room.\n", n);
    write_audit("ROOM JOIN", "User-ID: " + user_of(n));
}

void room_input(int n, std::string_view text) {
    Line &line = *line_at(n);
    std::string t = trimmed(text);
    if (t.empty()) return;
    if (t[0] == core().settings.room_command_character) return room_command(n, std::string_view(t).substr(1));
    // A caller parked by a plug-in (away) talks to it, not to the room.
    if (parked(line)) return module_input(n, t);
    if (!may_say(n)) return;
    tell_room(user_of(n) + ": " + t + "\n", n);
}

void leave_room_at_hang_up(int n, const std::string &why) {
    if (in_room(n)) leave(n, why);
}

int say_to_room(const std::string &text) {
    std::string clean = trimmed(sanitized(text, Sanitize::drop));
    std::vector<int> here = members();
    if (clean.empty()) return 0;
    for (int i : here) deliver_notice(i, "Sysop: " + clean + "\n");
    return static_cast<int>(here.size());
}

}  // namespace bbs
