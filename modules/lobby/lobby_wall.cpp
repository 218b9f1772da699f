// Writing on the wall: one line, fit to show to everyone, of a width the
// wall takes, a few a day per caller.
#include <string>

#include "frame.h"
#include "lobby.h"
#include "lobby_parts.h"
#include "lobby_store.h"

namespace {

// The typed line as the wall shows it: every control left out, blanks at
// either end taken off.
std::string wall_text(const char *typed) {
    std::string text = clean_text(typed);
    for (char &c : text)
        if (c == '\n') c = ' ';
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

bool within_day_limit() {
    if (oneliners_by_on(current_user(), today()) < settings().oneliners_per_day) return true;
    put<LOBBY_MESSAGES, LOBBY_DAY_LIMIT>(settings().oneliners_per_day);
    return false;
}

}  // namespace

void ask_oneliner() {
    if (!within_day_limit()) return show_menu();
    put<LOBBY_MESSAGES, LOBBY_WRITE_PROMPT>(settings().oneliner_columns);
    usrptr->module_substate = LOBBY_WRITING;
}

void write_oneliner(const std::string &typed) {
    std::string text = wall_text(typed.c_str());
    if (text.empty()) return put<LOBBY_MESSAGES, LOBBY_EMPTY_LINE>(), show_menu();
    const int columns = text_columns_of(text.c_str());
    if (columns > settings().oneliner_columns)
        return put<LOBBY_MESSAGES, LOBBY_TOO_LONG>(columns, settings().oneliner_columns), ask_oneliner();
    // Counted again: he may have written on another line meanwhile.
    if (!within_day_limit()) return show_menu();
    oneliner line;
    line.user = current_user();
    line.text = text;
    line.date = today();
    if (add_oneliner(line) == 0) return put<LOBBY_MESSAGES, LOBBY_NOT_SAVED>(), show_menu();
    put<LOBBY_MESSAGES, LOBBY_SAVED>();
    show_wall();
}
