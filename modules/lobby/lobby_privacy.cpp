// What a caller chooses to be left out of: anyone the user list; a caller
// holding the hide key (the operators, by default) the list of last callers
// too, so that the sysop's own comings and goings are not on show.
#include "frame.h"
#include "lobby.h"
#include "lobby_parts.h"
#include "lobby_store.h"

namespace {

bool may_leave_last_callers() { return haskey(settings().hide_key.c_str()) != 0; }

// A choice to leave last callers holds only while he holds the key.
bool hidden(listing list) {
    return left_out(current_user(), list) && (list == listing::user_list || may_leave_last_callers());
}

const char *state(listing list) { return hidden(list) ? "hidden" : "shown"; }

void toggle(listing list) {
    if (!set_left_out(current_user(), list, !hidden(list))) put<LOBBY_MESSAGES, LOBBY_NOT_SAVED>();
}

}  // namespace

void show_privacy() {
    put<LOBBY_MESSAGES, LOBBY_PRIVACY>(state(listing::user_list), state(listing::last_callers));
    if (may_leave_last_callers()) put<LOBBY_MESSAGES, LOBBY_PRIVACY_PROMPT_KEY>();
    else put<LOBBY_MESSAGES, LOBBY_PRIVACY_PROMPT>();
    usrptr->module_substate = LOBBY_PRIVACY_CHOICE;
}

void privacy_choice(int c) {
    switch (c) {
    case 0: return show_menu();
    case 'U': toggle(listing::user_list); break;
    case 'C':
        if (may_leave_last_callers()) toggle(listing::last_callers);
        else put<LOBBY_MESSAGES, LOBBY_KEY_NEEDED>();
        break;
    default: break;
    }
    show_privacy();
}
