// The Lobby: the small things of a board that callers share. The sysop's
// bulletins (with a word at log-on of those changed since the caller's last
// call), the last callers, a wall of one-liners, and the board's callers,
// each list a screen at a time; a caller may keep himself out of the user
// list, and an operator out of the last callers.
#include "lobby.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame.h"
#include "lobby_parts.h"
#include "lobby_store.h"

namespace {

int logon_routine();
int input_routine();
void hangup_routine();
void delete_account_routine(const char *user_id);
void shutdown_routine();

module_descriptor descriptor = {"", {}, logon_routine, input_routine, dfsthn, nullptr, nullptr,
                                hangup_routine, nullptr, delete_account_routine, shutdown_routine};
message_block *block;
bool store_open = false;
int64_t before[MAX_LINES];

void send() { outprf(usrnum); }

std::string rest_of_line() {
    std::string typed = input;
    size_t b = typed.find_first_not_of(' '), e = typed.find_last_not_of(' ');
    return b == std::string::npos ? "" : typed.substr(b, e - b + 1);
}

void menu_choice(int c) {
    switch (c) {
    case 'B': return list_bulletins();
    case 'L': return show_last_callers();
    case 'O': return show_wall();
    case 'W': return ask_oneliner();
    case 'U':
        put<LOBBY_MESSAGES, LOBBY_USERS_PROMPT>();
        usrptr->module_substate = LOBBY_USERS_FOR;
        return;
    case 'P': return show_privacy();
    case '?': put<LOBBY_MESSAGES, LOBBY_HELP>(); return show_menu();
    default: return show_menu();
    }
}

// One typed line, by where the caller stands.
bool take_line(int c, const std::string &typed) {
    switch (usrptr->module_substate) {
    case LOBBY_AT_MENU:
        if (c == 'X') return false;
        menu_choice(c);
        break;
    case LOBBY_PICK_BULLETIN: pick_bulletin(typed); break;
    case LOBBY_WRITING:
        if (typed.empty()) show_menu();
        else write_oneliner(input);
        break;
    case LOBBY_USERS_FOR: list_users(typed); break;
    case LOBBY_PAGING: more_rows(c); break;
    case LOBBY_PRIVACY_CHOICE: privacy_choice(c); break;
    default: show_menu(); break;
    }
    return true;
}

int input_routine() {
    setmbk(block);
    bgncnc();
    int c = cncchr();
    std::string typed = rest_of_line();
    bool stay = usrptr->module_substate == LOBBY_ENTERING ? (show_menu(), true) : take_line(c, typed);
    cncall();
    endcnc();
    send();
    rstmbk();
    if (!stay) forget_rows(usrnum);
    return stay ? 1 : 0;
}

// Notes the call (in last callers unless he chose to be left out and may)
// and tells him of the bulletins changed since his last one.
int logon_routine() {
    before[usrnum] = -1;
    if (!store_open) return 0;
    const std::string user = current_user();
    const int64_t at = board_seconds();
    before[usrnum] = last_seen(user);
    if (!(left_out(user, listing::last_callers) && haskey(settings().hide_key.c_str())))
        record_call({user, baudat(usrptr->baud_rate, 0), today(), now()}, settings().last_callers);
    set_last_seen(user, at);
    long fresh = before[usrnum] >= 0 ? new_bulletins(before[usrnum]) : 0;
    if (fresh == 0) return 0;
    setmbk(block);
    if (fresh == 1) put<LOBBY_MESSAGES, LOBBY_NEW_BULLETIN>();
    else put<LOBBY_MESSAGES, LOBBY_NEW_BULLETINS>(fresh);
    send();
    rstmbk();
    return 0;
}

void hangup_routine() { forget_rows(usrnum); }

void delete_account_routine(const char *user_id) {
    if (store_open && user_id != nullptr) forget_caller(user_id);
}

void shutdown_routine() {
    lobby_close();
    clsmsg(block);
}

// The bulletin file read and its screens looked for; its faults stop
// start-up. No file: no bulletins.
void read_bulletins(const char *file) {
    FILE *f = std::fopen(file, "r");
    if (f == nullptr) return;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    std::vector<std::string> faults;
    bulletins() = parse_bulletins(text, faults);
    for (const std::string &fault : faults) {
        size_t colon = fault.find(':');
        report_file_fault(file, std::atoi(fault.c_str()), fault.substr(colon + 2).c_str());
    }
    for (const bulletin &b : bulletins())
        if (screen_changed(b.screen.c_str()) < 0)
            report_file_fault(file, 0, ("there is no screen " + b.screen + " (.ANS, .UTF8.ANS or .ASC) for it").c_str());
}

}  // namespace

lobby_settings &settings() {
    static lobby_settings s;
    return s;
}

std::vector<bulletin> &bulletins() {
    static std::vector<bulletin> all;
    return all;
}

std::string current_user() { return std::string(usaptr->user_id, strnlen(usaptr->user_id, UIDSIZ)); }
message_block *lobby_block() { return block; }
int64_t &call_before(int chan) { return before[chan]; }

void show_menu() {
    put<LOBBY_MESSAGES, LOBBY_MENU>();
    usrptr->module_substate = LOBBY_AT_MENU;
}

BBS_EXPORT void init__krvlobby() {
    set_module_name(descriptor, gmdnam("KRVLOBBY.MDF"));
    register_module(&descriptor);
    block = opnmsg("KRVLOBBY.MCV");
    declare<LOBBY_MESSAGES>();
    declare_option_names(LOBBY_OPTION_NAMES, 1);
    std::string store = stgopt(LOBBY_STORE_FILE), file = stgopt(LOBBY_BULLETIN_FILE);
    lobby_settings &s = settings();
    s.last_callers = numopt(LOBBY_LAST_CALLERS, 1, 100);
    s.oneliner_columns = numopt(LOBBY_ONELINER_COLUMNS, 10, 200);
    s.oneliners_per_day = numopt(LOBBY_ONELINERS_PER_DAY, 1, 100);
    s.wall_lines = numopt(LOBBY_WALL_LINES, 1, 100);
    s.hide_key = stgopt(LOBBY_HIDE_KEY);
    if (!file.empty()) read_bulletins(file.c_str());
    std::string why;
    store_open = lobby_open(store, why);
    if (!store_open) report_file_fault(store.c_str(), 0, ("cannot be opened: " + why).c_str());
    register_operator_command("lobby", "the lobby: list and delete one-liners", lobby_operator_command);
}
