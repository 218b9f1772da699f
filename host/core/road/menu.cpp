// The host's menu: the modules a caller can enter, global commands, the who
// list, the road into and out of a module, and a caller changing his own
// password.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "data/datafile.h"
#include "terminal/ansi.h"
#include "config/descriptor.h"
#include "gate/hash_pool.h"
#include "road/meet.h"
#include "terminal/charset.h"
#include "road/road.h"
#include "screens/screens.h"
#include "terminal/output_fit.h"
#include "terminal/sanitize.h"

namespace bbs {

// Modules a caller can enter from the menu: every plug-in with an input
// routine whose descriptor file does not keep it off the menu, numbered in
// load order.
std::vector<int> menu_modules() {
    std::vector<int> out;
    Core &c = core();
    for (size_t i = 1; i < c.modules.size(); ++i)
        if (c.modules[i]->input_routine != nullptr && offered_on_menu(c.modules[i]->name) &&
            menu_letter(c.modules[i]->name) == 0)
            out.push_back(static_cast<int>(i));
    return out;
}

// Modules offered under a letter of their own (MENU=F in the descriptor).
std::vector<int> lettered_modules() {
    std::vector<int> out;
    Core &c = core();
    for (size_t i = 1; i < c.modules.size(); ++i)
        if (c.modules[i]->input_routine != nullptr && offered_on_menu(c.modules[i]->name) &&
            menu_letter(c.modules[i]->name) != 0)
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
    if (line.road == Road::InModule && !stay && !line.call.drop_requested) {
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
    // A module left with the wrap turned off leaves it on for the next.
    set_plugin_wrap(line, true);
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
    return host_global_command(n, text);
}

// A global command may move its caller by setting current_module (AFK parks
// an away caller in its own module and later puts him back where he was).
// The caller's road follows: into that module's input routine, or back to
// the menu when he is in no module.
void follow_current_module(int n) {
    Line &line = *line_at(n);
    if (line.call.drop_requested || (line.road != Road::Menu && line.road != Road::InModule)) return;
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

void after_global_command(int n, Road road, int module) {
    Line &line = *line_at(n);
    follow_current_module(n);
    if (line.call.drop_requested || line.road != road || line.session.current_module != module) return;
    if (line.call.prompt.before_input.empty()) return;
    say(n, (line.call.prompt.whole && text_columns(line.call.prompt.text) == 0 ? "" : "\n") + line.call.prompt.before_input);
}

namespace {

void menu_after_list(int n);

// Text padded with blanks to `columns` columns.
std::string padded(const std::string &text, size_t columns) {
    size_t used = text_columns(text);
    return used >= columns ? text : text + std::string(columns - used, ' ');
}

// The who list, laid out for the caller's width: a table when its columns
// fit, each caller on two lines when they do not; a long "where" wraps
// under its own column. Longer than his screen, it is shown a page at a time.
void who_is_on(int n) {
    struct Row {
        std::string channel, user_id, via, pages, where;
    };
    std::vector<Row> rows;
    Core &c = core();
    size_t id_cols = 7, via_cols = 3;  // "User-ID", "Via"
    for (size_t i = 0; i < c.lines.size(); ++i) {
        Line &l = *c.lines[i];
        if (l.road == Road::Free) continue;
        char ch[8];
        std::snprintf(ch, sizeof ch, "%02X", channel[i] & 0xFF);
        std::string where = l.road == Road::Room ? "Chat room"
                            : l.call.signed_on ? (l.session.current_module > 0 &&
                                                   l.session.current_module < static_cast<int>(c.modules.size())
                                               ? c.modules[l.session.current_module]->name
                                               : "Main menu")
                                        : (l.status.text.empty() ? "Logging on" : l.status.text);
        // A user-ID of an old record, or a status text, may hold controls.
        // Pages: whether he takes them (PAGE ON / OFF); nobody pages a caller logging on.
        const char *pages = !l.call.signed_on ? "-" : takes_pages(static_cast<int>(i)) ? "yes" : "no";
        rows.push_back({ch, sanitized(l.account.user_id), way_in(l.session.baud_rate), pages,
                        cut_to_columns(sanitized(where), 60)});
        id_cols = std::max(id_cols, text_columns(rows.back().user_id));
        via_cols = std::max(via_cols, text_columns(rows.back().via));
    }
    int width = screen_columns(*line_at(n));
    size_t where_at = 1 + 2 + 2 + id_cols + 2 + via_cols + 2 + 5 + 2;
    std::string out = "\n";
    if (where_at + 12 <= static_cast<size_t>(width)) {
        out += " Ch  " + padded("User-ID", id_cols) + "  " + padded("Via", via_cols) + "  Pages  Where\n";
        for (const Row &r : rows)
            out += wrap_text(" " + r.channel + "  " + padded(r.user_id, id_cols) + "  " + padded(r.via, via_cols) + "  " +
                                 padded(r.pages, 5) + "  " + r.where,
                             width, static_cast<int>(where_at)) +
                   "\n";
    } else {
        out += " Ch  User-ID\n      Via, where\n";
        for (const Row &r : rows)
            out += wrap_text(" " + r.channel + "  " + r.user_id, width, 5) + "\n" +
                   wrap_text("      " + r.via + ", " + r.where + (r.pages == "no" ? ", takes no pages" : ""), width) + "\n";
    }
    show_paged(n, out, menu_after_list);
}

void ask_password(int n, Road road, const std::string &prompt) {
    line_at(n)->road = road;
    core().terminal->set_echo(n, false);
    say(n, prompt);
}

void password_unchanged(int n, const std::string &why) {
    Line &line = *line_at(n);
    line.call.logon.new_password.clear();
    line.road = Road::Menu;
    core().terminal->set_echo(n, true);
    say(n, (why.empty() ? "" : why + " ") + "Your password is unchanged.\n");
    show_menu(n);
}

// The line whose hash is back, when it is still the call that asked for it
// and still waits for it.
Line *still_hashing(int n, uint64_t call) {
    Line *line = line_at(n);
    if (line == nullptr || line->call.number != call || line->road != Road::PasswordHashing) return nullptr;
    select_line(n);
    return line;
}

void old_password_hashed(int n, uint64_t call, const std::string &stored, const std::string &hash) {
    Line *line = still_hashing(n, call);
    if (line == nullptr) return;
    if (hash.empty() || hash != stored) {
        write_audit("PASSWORD CHANGE REFUSED", std::string("User-ID: ") + line->account.user_id + " (wrong password)");
        password_unchanged(n, "Wrong password.");
    } else {
        ask_password(n, Road::PasswordNew, "New password (4 to 64 characters): ");
    }
    take_held_input(n);
}

void new_password_hashed(int n, uint64_t call, const std::string &hash) {
    Line *line = still_hashing(n, call);
    if (line == nullptr) return;
    bool changed = false;
    if (!hash.empty()) plugin_call(n, [&] { changed = store_password_hash(line->account.user_id, hash); });
    if (!changed) {
        password_unchanged(n, "Sorry, it could not be changed.");
    } else {
        write_audit("PASSWORD CHANGED", std::string("User-ID: ") + line->account.user_id);
        line->road = Road::Menu;
        core().terminal->set_echo(n, true);
        say(n, "Your password is changed. Use the new one from your next call on.\n");
        show_menu(n);
    }
    take_held_input(n);
}

}  // namespace

// The password he has first, then the new one twice. Enter alone at any of
// the three keeps the password he has. Both hashes are made beside the
// host's thread; the line waits meanwhile (PasswordHashing) and what he
// types is kept for after.
void password_input(int n, std::string_view text) {
    Line &line = *line_at(n);
    say(n, "\n");
    if (text.empty()) return password_unchanged(n, "");
    uint64_t call = line.call.number;
    switch (line.road) {
    case Road::PasswordOld: {
        std::string stored = stored_password_hash(line.account.user_id);
        if (stored.empty()) return password_unchanged(n, "Your account has no password to check.");
        line.road = Road::PasswordHashing;
        hash_password(std::string(text), stored, [n, call, stored](const std::string &hash) {
            old_password_hashed(n, call, stored, hash);
        });
        return;
    }
    case Road::PasswordNew:
        if (text.size() < 4 || text.size() > 64)
            return ask_password(n, Road::PasswordNew, "A password has 4 to 64 characters. New password: ");
        line.call.logon.new_password = std::string(text);
        return ask_password(n, Road::PasswordNewAgain, "Type it again: ");
    default: {
        if (line.call.logon.new_password != text) return password_unchanged(n, "The two did not match.");
        std::string setting = new_password_setting();
        if (setting.empty()) return password_unchanged(n, "Sorry, it could not be changed.");
        std::string password;
        password.swap(line.call.logon.new_password);
        line.road = Road::PasswordHashing;
        hash_password(password, setting, [n, call](const std::string &hash) { new_password_hashed(n, call, hash); });
        return;
    }
    }
}

namespace {
void take_choice(int n, const std::string &t);
}

// A choice that ENTRY_SCREENS gives a screen shows it first.
void menu_input(int n, std::string_view text) {
    std::string t = trimmed(text);
    std::string screen = t.empty() ? "" : entry_screen(t);
    if (screen.empty() || !show_screen(n, screen, [t](int line) { take_choice(line, t); })) take_choice(n, t);
}

namespace {
void take_choice(int n, const std::string &t) {
    Line &line = *line_at(n);
    if (t.empty()) {
        say(n, ansi_markup("{@cls}"));
        return show_menu(n);
    }
    if (t == "?" || sameas(t.c_str(), "HELP")) return show_help(n);
    std::vector<int> mods = menu_modules();
    char *end = nullptr;
    long k = std::strtol(t.c_str(), &end, 10);
    if (end != t.c_str() && *end == '\0') {
        if (k >= 1 && k <= static_cast<long>(mods.size())) return enter_module(n, mods[k - 1]);
        say(n, "There is no choice " + t + ".\n");
        return show_menu(n);
    }
    for (int number : lettered_modules())
        if (t.size() == 1 && std::toupper(static_cast<unsigned char>(t[0])) == menu_letter(core().modules[number]->name))
            return enter_module(n, number);
    if (sameas(t.c_str(), "M")) {
        line_at(n)->call.mail.top = 0;
        return mail_menu(n);
    }
    if (sameas(t.c_str(), "P")) return ask_password(n, Road::PasswordOld, "Your password now: ");
    if (sameas(t.c_str(), "C")) return enter_room(n);
    if (sameas(t.c_str(), "T")) return terminal_settings(n);
    if (sameas(t.c_str(), "W")) return who_is_on(n);
    if (sameas(t.c_str(), "G") || sameas(t.c_str(), "BYE") || sameas(t.c_str(), "OFF")) {
        // The call ends: the goodbye screen goes out whole, without a "more" prompt.
        ScreenText goodbye;
        if (load_screen(line, core().settings.goodbye_screen, goodbye))
            deliver(n, fill_screen_codes(screen_as_text(goodbye, line.call.terminal.profile.ansi), line));
        say(n, "\nGoodbye, " + std::string(line.account.user_id) + ". Thank you for calling " +
                   core().settings.board_name + ". Call again!\n");
        line.call.end_reason = "logged off";
        line.call.drop_requested = true;
        finish_drops();
        return;
    }
    for (int number : mods)
        if (sameto(t.c_str(), core().modules[number]->name)) return enter_module(n, number);
    for (int number : lettered_modules())
        if (sameto(t.c_str(), core().modules[number]->name)) return enter_module(n, number);
    say(n, "There is no choice " + t + ".\n");
    show_menu(n);
}
}  // namespace

// The host's own choices, for the menu and its help.
struct HostChoice {
    const char *key, *name, *help;
};
const HostChoice kHostChoices[] = {
    {"M", "Mail", "read your mail, delete it, write to another caller"},
    {"C", "Chat room", "talk with the callers in it; /? there lists its commands"},
    {"P", "Change your password", "the one you have first, then the new one twice"},
    {"T", "Terminal settings", "your character set (UTF-8 or CP437) and colour on or off"},
    {"W", "Who is on-line", "the callers on the board now and where they are"},
    {"?", "Help", "this list (also HELP)"},
    {"G", "Goodbye (log off)", "end your call (also BYE or OFF)"},
};

namespace {

std::string menu_text() {
    Core &c = core();
    std::string out = ansi_markup("\n{@WHITE}Main menu{@0} of ") + core().settings.board_name + "\n";
    std::vector<int> mods = menu_modules();
    for (size_t i = 0; i < mods.size(); ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "  %2zu  %s\n", i + 1, c.modules[mods[i]]->name);
        out += row;
    }
    for (int number : lettered_modules())
        out += std::string("   ") + menu_letter(c.modules[number]->name) + "  " + c.modules[number]->name + "\n";
    for (const HostChoice &h : kHostChoices) out += std::string("   ") + h.key + "  " + h.name + "\n";
    return out + ansi_markup("{@YELLOW}Your choice: {@0}");
}

// After a list: the menu when the screen holds it below the list's last
// page, else its prompt alone (the list just named the choices, or the
// caller has them in mind), so that nothing of the list scrolls away unread.
void menu_after_list(int n) {
    Line &line = *line_at(n);
    std::string menu = fit_to_screen(n, menu_text());
    if (line.call.more.shown + text_lines(menu).size() <= static_cast<size_t>(screen_rows(line)))
        say(n, menu);
    else
        say(n, ansi_markup("{@YELLOW}Your choice: {@0}"));
}

}  // namespace

void show_menu(int n) {
    show_screen(n, core().settings.menu_screen, [](int line) { say(line, menu_text()); });
}

// The menu's help: its choices, each with one line, then what the plug-ins
// off the menu do anywhere on the board: the commands this caller may give
// (he holds the key their descriptor files name) and what they do for him.
void show_help(int n) {
    Core &c = core();
    std::string out = "\nChoices of the menu:\n";
    std::vector<int> mods = menu_modules();
    for (size_t i = 0; i < mods.size(); ++i) {
        const char *name = c.modules[mods[i]]->name;
        const ModuleHelp *help = module_help(name);
        char number[32];
        std::snprintf(number, sizeof number, "  %2zu  ", i + 1);
        out += wrap_text(number + std::string(name) + (help != nullptr ? ": " + help->help : ""), screen_columns(*line_at(n)), 6) + "\n";
    }
    for (int number : lettered_modules()) {
        const char *name = c.modules[number]->name;
        const ModuleHelp *help = module_help(name);
        out += wrap_text(std::string("   ") + menu_letter(name) + "  " + name + (help != nullptr ? ": " + help->help : ""),
                         screen_columns(*line_at(n)), 6) + "\n";
    }
    for (const HostChoice &h : kHostChoices)
        out += wrap_text(std::string("   ") + h.key + "  " + h.name + ": " + h.help, screen_columns(*line_at(n)), 6) + "\n";
    std::string commands;
    for (const auto &[form, what] : host_command_help())
        commands += wrap_text("  " + form + ": " + what, screen_columns(*line_at(n)), 4) + "\n";
    for (const ModuleHelp &h : module_helps()) {
        if (h.on_menu || (!h.key.empty() && !haskey(h.key.c_str()))) continue;
        commands += wrap_text("  " + h.name + ": " + h.help, screen_columns(*line_at(n)), 4) + "\n";
    }
    if (!commands.empty()) out += "Anywhere on the board:\n" + commands;
    show_paged(n, out, menu_after_list);
}

}  // namespace bbs
