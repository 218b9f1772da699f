// The lists a caller reads in the Lobby: who called last, the wall of
// one-liners, and the board's callers, each a screen at a time.
#include <cstring>
#include <algorithm>
#include <cctype>

#include "frame.h"
#include "lobby.h"
#include "lobby_parts.h"
#include "lobby_store.h"

namespace {

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A caller on-line now has his account on his line, newer than the file's
// (today's call, a class changed on the way): the one to show.
void take_live_record(account_record &a) {
    for (int chan = 0; chan < nterms; ++chan) {
        const session_record *s = usroff(chan);
        const account_record *live = uacoff(chan);
        if (s != nullptr && live != nullptr && s->session_class >= SESSION_SIGNED_ON && sameas(live->user_id, a.user_id)) {
            a = *live;
            return;
        }
    }
}

// The accounts of the board in user-ID order, read through the host's
// account file as any plug-in reads a data file.
std::vector<account_record> accounts() {
    std::vector<account_record> out;
    if (accbb == nullptr) return out;
    dfaSetBlk(accbb);
    account_record a;
    char key[UIDSIZ] = {};
    for (int ok = dfaAcqLock(&a, key, 0, DFA_GET_FIRST, 0); ok != 0; ok = dfaAcqLock(&a, key, 0, DFA_GET_NEXT, 0)) {
        if (!out.empty() && sameas(out.back().user_id, a.user_id)) break;  // the last one read again: the end
        out.push_back(a);
        stlcpy(key, a.user_id, sizeof key);
    }
    dfaRstBlk();
    for (account_record &r : out) take_live_record(r);
    return out;
}

}  // namespace

void show_last_callers() {
    std::vector<lobby_call> calls = latest_calls(settings().last_callers);
    if (calls.empty()) return put<LOBBY_MESSAGES, LOBBY_NO_CALLERS>(), show_menu();
    std::vector<std::function<void()>> rows;
    for (const lobby_call &c : calls)
        rows.push_back([c] {
            put<LOBBY_MESSAGES, LOBBY_CALLER_ROW>(c.user.c_str(), c.way.c_str(), shown_date(c.date).c_str(),
                                                  shown_time(c.time).c_str());
        });
    show_rows([] { put<LOBBY_MESSAGES, LOBBY_CALLERS_HEAD>(); }, std::move(rows));
}

void show_wall() {
    std::vector<oneliner> lines = latest_oneliners(settings().wall_lines);
    if (lines.empty()) return put<LOBBY_MESSAGES, LOBBY_WALL_EMPTY>(), show_menu();
    std::vector<std::function<void()>> rows;
    for (const oneliner &l : lines)
        rows.push_back([l] { put<LOBBY_MESSAGES, LOBBY_WALL_ROW>(shown_date(l.date).c_str(), l.user.c_str(), l.text.c_str()); });
    show_rows([] { put<LOBBY_MESSAGES, LOBBY_WALL_HEAD>(); }, std::move(rows));
}

// The callers whose user-ID holds `part` (case ignored; empty: everyone),
// less those who chose to be left out.
void list_users(const std::string &part) {
    std::vector<std::string> hidden = left_out_of(listing::user_list);
    const std::string wanted = upper(part);
    std::vector<std::function<void()>> rows;
    for (const account_record &a : accounts()) {
        std::string id = upper(std::string(a.user_id, strnlen(a.user_id, sizeof a.user_id)));
        if (std::find(hidden.begin(), hidden.end(), id) != hidden.end()) continue;
        if (id.find(wanted) == std::string::npos) continue;
        std::string user(a.user_id, strnlen(a.user_id, sizeof a.user_id));
        std::string cls(a.class_name, strnlen(a.class_name, sizeof a.class_name));
        std::string last = a.last_call_date != 0 ? shown_date(a.last_call_date) : "never";
        rows.push_back([user, cls, last] { put<LOBBY_MESSAGES, LOBBY_USER_ROW>(user.c_str(), cls.c_str(), last.c_str()); });
    }
    if (rows.empty()) return put<LOBBY_MESSAGES, LOBBY_NO_USERS>(part.c_str()), show_menu();
    show_rows([] { put<LOBBY_MESSAGES, LOBBY_USERS_HEAD>(); }, std::move(rows));
}
