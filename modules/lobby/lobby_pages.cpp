// A list a screen at a time. A caller at 24 rows and one at 50 each get
// pages of their own screen, taken again at each page, so that a window
// made larger shows more from the next page on.
#include <algorithm>

#include "frame.h"
#include "lobby.h"
#include "lobby_parts.h"

namespace {

std::vector<std::function<void()>> pending[MAX_LINES];
std::function<void()> after[MAX_LINES];  // what follows the last page

// Rows of a page: the screen less the head's two rows and the prompt's.
size_t page_rows() { return static_cast<size_t>(std::max(caller_rows() - 3, 1)); }

void next_page() {
    std::vector<std::function<void()>> &rows = pending[usrnum];
    size_t count = std::min(page_rows(), rows.size());
    for (size_t i = 0; i < count; ++i) rows[i]();
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count));
    if (rows.empty()) {
        std::function<void()> then = std::move(after[usrnum]);
        after[usrnum] = nullptr;
        return then ? then() : show_menu();
    }
    put<LOBBY_MESSAGES, LOBBY_MORE>();
    usrptr->module_substate = LOBBY_PAGING;
}

}  // namespace

void show_rows(std::function<void()> head, std::vector<std::function<void()>> rows, std::function<void()> then) {
    head();
    pending[usrnum] = std::move(rows);
    after[usrnum] = std::move(then);
    next_page();
}

void more_rows(int c) {
    if (c == 'Q') pending[usrnum].clear();  // what follows the list still comes
    next_page();
}

void forget_rows(int chan) {
    if (chan < 0 || chan >= MAX_LINES) return;
    pending[chan].clear();
    after[chan] = nullptr;
}
