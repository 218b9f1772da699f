// The host's menu: the modules a caller can enter, global commands, the who
// list, and the road into and out of a module.
#include <cstdio>
#include <cstdlib>

#include "descriptor.h"
#include "road.h"
#include "sanitize.h"

namespace bbs {

// Modules a caller can enter from the menu: every plug-in with an input
// routine whose descriptor file does not keep it off the menu, numbered in
// load order.
std::vector<int> menu_modules() {
    std::vector<int> out;
    Core &c = core();
    for (size_t i = 1; i < c.modules.size(); ++i)
        if (c.modules[i]->input_routine != nullptr && offered_on_menu(c.modules[i]->name))
            out.push_back(static_cast<int>(i));
    return out;
}

// Hands `text` to the input routine of the module the caller is in; a
// routine that lets him go (or a module that has none) sends him back to the
// menu, unless the routine moved him elsewhere (the editor) or hung up.
void module_input(int n, std::string_view text) {
    Core &c = core();
    Line &line = *line_at(n);
    int number = line.session.current_module;
    input_routine_t routine =
        number > 0 && number < static_cast<int>(c.modules.size()) ? c.modules[number]->input_routine : nullptr;
    set_input(text);
    int stay = routine != nullptr ? plugin_call(n, [&] { return routine(); }) : 0;
    if (line.road == Road::InModule && !stay && !line.drop_requested) {
        line.session.current_module = 0;
        line.road = Road::Menu;
        show_menu(n);
    }
}

namespace {

void enter_module(int n, int number) {
    Line &line = *line_at(n);
    line.session.current_module = number;
    line.session.module_substate = 0;
    line.road = Road::InModule;
    module_input(n, "");
}

}  // namespace

bool global_command(int n, std::string_view text) {
    set_input(text);
    if (margc == 0) return false;
    for (auto routine : core().global_commands) {
        set_input(text);
        if (plugin_call(n, [&] { return routine(); })) return true;
        if (line_at(n)->road == Road::Free) return true;
    }
    set_input(text);
    return false;
}

// A global command may move its caller by setting current_module (AFK parks
// an away caller in its own module and later puts him back where he was).
// The caller's road follows: into that module's input routine, or back to
// the menu when he is in no module.
void follow_current_module(int n) {
    Line &line = *line_at(n);
    if (line.drop_requested || (line.road != Road::Menu && line.road != Road::InModule)) return;
    int number = line.session.current_module;
    bool in_module = number > 0 && number < static_cast<int>(core().modules.size());
    if (line.road == Road::Menu && in_module) {
        line.road = Road::InModule;
    } else if (line.road == Road::InModule && !in_module) {
        line.session.current_module = 0;
        line.road = Road::Menu;
        show_menu(n);
    }
}

namespace {

void who_is_on(int n) {
    std::string out = "\nChannel  User-ID                        Where\n";
    Core &c = core();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        Line &l = *c.lines[i];
        if (l.road == Road::Free) continue;
        char row[128];
        std::string where = l.signed_on ? (l.session.current_module > 0 &&
                                                   l.session.current_module < static_cast<int>(c.modules.size())
                                               ? c.modules[l.session.current_module]->name
                                               : "Main menu")
                                        : (l.status_text.empty() ? "Logging on" : l.status_text);
        // A user-ID of an old record, or a status text, may hold controls.
        std::snprintf(row, sizeof row, "  %02X     %-30s %.60s\n", channel[i] & 0xFF, sanitized(l.account.user_id).c_str(),
                      sanitized(where).c_str());
        out += row;
    }
    say(n, out);
}

}  // namespace

void menu_input(int n, std::string_view text) {
    Line &line = *line_at(n);
    std::string t = trimmed(text);
    if (t.empty() || t == "?") return show_menu(n);
    std::vector<int> mods = menu_modules();
    char *end = nullptr;
    long k = std::strtol(t.c_str(), &end, 10);
    if (end != t.c_str() && *end == '\0') {
        if (k >= 1 && k <= static_cast<long>(mods.size())) return enter_module(n, mods[k - 1]);
        say(n, "There is no choice " + t + ".\n");
        return show_menu(n);
    }
    if (sameas(t.c_str(), "M")) {
        line_at(n)->mail_top = 0;
        return mail_menu(n);
    }
    if (sameas(t.c_str(), "W")) {
        who_is_on(n);
        return show_menu(n);
    }
    if (sameas(t.c_str(), "G") || sameas(t.c_str(), "BYE") || sameas(t.c_str(), "OFF")) {
        say(n, "\nGoodbye, " + std::string(line.account.user_id) + ". Call again!\n");
        line.end_reason = "logged off";
        line.drop_requested = true;
        finish_drops();
        return;
    }
    for (int number : mods)
        if (sameto(t.c_str(), core().modules[number]->name)) return enter_module(n, number);
    say(n, "There is no choice " + t + ".\n");
    show_menu(n);
}

void show_menu(int n) {
    Core &c = core();
    std::string out = "\nMain menu\n";
    std::vector<int> mods = menu_modules();
    for (size_t i = 0; i < mods.size(); ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "  %2zu  %s\n", i + 1, c.modules[mods[i]]->name);
        out += row;
    }
    out += "   M  Mail\n   W  Who is on-line\n   G  Goodbye (log off)\nYour choice: ";
    deliver(n, out);
}

}  // namespace bbs
