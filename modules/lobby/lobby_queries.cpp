// Reading the Lobby's store: what the lists and the log-on line show.
#include <cctype>

#include "lobby_sql.h"
#include "lobby_store.h"

// -1 both when the caller has no row and when the store is closed; the column's NOCASE collation
// lets any case of the user-ID match.
int64_t last_seen(const std::string &user) {
    sqlite3_stmt *s = lobby_statement("SELECT at FROM last_seen WHERE user = ?");
    if (s == nullptr) return -1;
    bind_text(s, 1, user);
    // Any step result other than a row, an error included, gives -1.
    int64_t at = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_reset(s);
    return at;
}

// Ids grow with each insert, so this is newest first; a negative count is no limit to SQLite, and
// 0 gives an empty list.
std::vector<lobby_call> latest_calls(int count) {
    std::vector<lobby_call> out;
    sqlite3_stmt *s = lobby_statement("SELECT user, way, date, time FROM calls ORDER BY id DESC LIMIT ?");
    if (s == nullptr) return out;
    sqlite3_bind_int(s, 1, count);
    while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back({column_text(s, 0), column_text(s, 1), static_cast<uint16_t>(sqlite3_column_int(s, 2)),
                       static_cast<uint16_t>(sqlite3_column_int(s, 3))});
    sqlite3_reset(s);
    return out;
}

// False also when the store is closed, so a caller is then treated as shown.
bool left_out(const std::string &user, listing list) {
    sqlite3_stmt *s = lobby_statement("SELECT 1 FROM left_out WHERE user = ? AND list = ?");
    if (s == nullptr) return false;
    bind_text(s, 1, user);
    sqlite3_bind_int(s, 2, static_cast<int>(list));
    bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_reset(s);
    return found;
}

std::vector<std::string> left_out_of(listing list) {
    std::vector<std::string> out;
    sqlite3_stmt *s = lobby_statement("SELECT user FROM left_out WHERE list = ?");
    if (s == nullptr) return out;
    sqlite3_bind_int(s, 1, static_cast<int>(list));
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::string user = column_text(s, 0);
        // Upper-cased so that list_users, which upper-cases each account's ID the same way, can
        // find it by plain equality; toupper works byte by byte.
        for (char &c : user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(user);
    }
    sqlite3_reset(s);
    return out;
}

// The packed date makes this a count for that one day; a closed store gives 0, the same as no
// one-liners.
int oneliners_by_on(const std::string &user, uint16_t date) {
    sqlite3_stmt *s = lobby_statement("SELECT COUNT(*) FROM oneliners WHERE user = ? AND date = ?");
    if (s == nullptr) return 0;
    bind_text(s, 1, user);
    sqlite3_bind_int(s, 2, date);
    int count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
    sqlite3_reset(s);
    return count;
}

// The inner query takes the newest `count` lines, the outer puts them back oldest first: ids 1 to
// 12 with a count of 10 give 3 to 12 in that order.
std::vector<oneliner> latest_oneliners(int count) {
    std::vector<oneliner> out;
    sqlite3_stmt *s = lobby_statement(
        "SELECT id, user, text, date FROM (SELECT * FROM oneliners ORDER BY id DESC LIMIT ?) ORDER BY id");
    if (s == nullptr) return out;
    sqlite3_bind_int(s, 1, count);
    while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(s, 0), column_text(s, 1), column_text(s, 2),
                       static_cast<uint16_t>(sqlite3_column_int(s, 3))});
    sqlite3_reset(s);
    return out;
}

bool find_oneliner(int64_t id, oneliner &out) {
    sqlite3_stmt *s = lobby_statement("SELECT id, user, text, date FROM oneliners WHERE id = ?");
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, id);
    bool found = sqlite3_step(s) == SQLITE_ROW;
    // `out` is left as it was when no line has that id.
    if (found) out = {sqlite3_column_int64(s, 0), column_text(s, 1), column_text(s, 2), static_cast<uint16_t>(sqlite3_column_int(s, 3))};
    sqlite3_reset(s);
    return found;
}
