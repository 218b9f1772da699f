// The bulletins on a caller's screen: the numbered list with the ones
// changed since his last call marked, and each shown as the art it is.
#include <cstdlib>

#include "frame.h"
#include "lobby.h"
#include "lobby_parts.h"

namespace {

void ask_which() {
    put<LOBBY_MESSAGES, LOBBY_WHICH_BULLETIN>();
    usrptr->module_substate = LOBBY_PICK_BULLETIN;
}

// After the bulletin's last page: the list's prompt again, for the next one.
void after_bulletin() {
    setmbk(lobby_block());
    ask_which();
    outprf(usrnum);
    rstmbk();
}

}  // namespace

long new_bulletins(int64_t since) {
    long count = 0;
    for (const bulletin &b : bulletins())
        if (screen_changed(b.screen.c_str()) > since) ++count;
    return count;
}

void list_bulletins() {
    if (bulletins().empty()) return put<LOBBY_MESSAGES, LOBBY_NO_BULLETINS>(), show_menu();
    const int64_t since = call_before(usrnum);
    std::vector<std::function<void()>> rows;
    for (size_t i = 0; i < bulletins().size(); ++i) {
        const bulletin b = bulletins()[i];
        const bool fresh = since >= 0 && screen_changed(b.screen.c_str()) > since;
        rows.push_back([i, b, fresh] {
            put<LOBBY_MESSAGES, LOBBY_BULLETIN_ROW>(static_cast<int>(i + 1), b.title.c_str(), fresh ? " (new)" : "");
        });
    }
    show_rows([] { put<LOBBY_MESSAGES, LOBBY_BULLETIN_HEAD>(); }, std::move(rows), ask_which);
}

void pick_bulletin(const std::string &typed) {
    if (typed.empty()) return show_menu();
    char *end = nullptr;
    long number = std::strtol(typed.c_str(), &end, 10);
    if (*end != '\0' || number < 1 || number > static_cast<long>(bulletins().size()))
        return put<LOBBY_MESSAGES, LOBBY_NO_SUCH_BULLETIN>(typed.c_str()), ask_which();
    const bulletin &b = bulletins()[static_cast<size_t>(number - 1)];
    // Shown by the host, which calls after_bulletin once the caller has seen it all.
    if (show_screen_to_caller(b.screen.c_str(), after_bulletin) == 0)
        put<LOBBY_MESSAGES, LOBBY_NO_SUCH_BULLETIN>(typed.c_str()), ask_which();
}
