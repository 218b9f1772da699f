// The Lobby's SQLite file: opening it, and every change to it. Statements
// are prepared once and kept, so that a log-on costs only its steps.
#include "lobby_store.h"

#include <map>

#include "lobby_sql.h"

namespace {

// Null whenever the store is closed; lobby_statement returns null then, so every step below fails
// rather than runs.
sqlite3 *db;
// Keyed by the SQL text, so each distinct statement is prepared once and shared by every use of
// it; each use resets it before it returns.
std::map<std::string, sqlite3_stmt *> kept;

// A start-up that fails unloads the plug-in without its shutdown routine:
// the store is closed when the library goes, not left open and unreachable.
struct CloseWhenUnloaded {
    // lobby_close may run again after an earlier close: it empties `kept` and tests `db` first.
    ~CloseWhenUnloaded() { lobby_close(); }
} close_when_unloaded;

// WAL lets readers go on while one writes, and FULL syncs each commit; NOCASE on each `user` makes
// "Bob" and "BOB" one caller in every lookup and key.
const char *const kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS calls(id INTEGER PRIMARY KEY, user TEXT NOT NULL COLLATE NOCASE,"
    " way TEXT NOT NULL, date INTEGER NOT NULL, time INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS last_seen(user TEXT PRIMARY KEY COLLATE NOCASE, at INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS left_out(user TEXT NOT NULL COLLATE NOCASE, list INTEGER NOT NULL,"
    " PRIMARY KEY(user, list)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS oneliners(id INTEGER PRIMARY KEY, user TEXT NOT NULL COLLATE NOCASE,"
    " text TEXT NOT NULL, date INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS oneliners_by_user ON oneliners(user, date);";

// Runs the statements of `sql` as one transaction.
bool run_whole(const char *sql) {
    // IMMEDIATE takes the write lock at once, so a busy database fails here, not halfway through
    // the statements.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // sqlite3_exec stops at the first failing statement; the rollback undoes those that ran
        // before it.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

sqlite3_stmt *lobby_statement(const char *sql) {
    if (db == nullptr) return nullptr;
    // A kept statement is reset and unbound so that no binding from an earlier use reaches this
    // one.
    auto found = kept.find(sql);
    if (found != kept.end()) {
        sqlite3_reset(found->second);
        sqlite3_clear_bindings(found->second);
        return found->second;
    }
    sqlite3_stmt *s = nullptr;
    // A refused statement is not kept, so the next call prepares it again.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) return nullptr;
    kept[sql] = s;
    return s;
}

void bind_text(sqlite3_stmt *s, int i, const std::string &text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so `text` may go before the step; the given
    // length keeps embedded NULs.
    sqlite3_bind_text(s, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt *s, int i) {
    const unsigned char *t = sqlite3_column_text(s, i);
    // A NULL column gives ""; text ends at its first NUL.
    return t != nullptr ? reinterpret_cast<const char *>(t) : "";
}

bool run_to_end(sqlite3_stmt *s) {
    if (s == nullptr) return false;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    // Reset even after an error, so the statement holds no lock; the result comes from `rc`, taken
    // before.
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

bool lobby_open(const std::string &path, std::string &why) {
    // Closes any store already open, so opening again replaces it.
    lobby_close();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 mostly returns a handle even when it fails, carrying the reason; a null
        // one means none could be allocated.
        why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        lobby_close();
        return false;
    }
    // A locked database is retried for up to two seconds before a step fails as busy.
    sqlite3_busy_timeout(db, 2000);
    char *error = nullptr;
    // Every table and index is made only if missing, so running the schema at each open keeps a
    // file's data.
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        why = error != nullptr ? error : "the tables could not be made";
        sqlite3_free(error);
        lobby_close();
        return false;
    }
    return true;
}

void lobby_close() {
    // Each kept statement must be finalized before sqlite3_close, or the close fails as busy.
    for (auto &[sql, s] : kept) sqlite3_finalize(s);
    kept.clear();
    if (db != nullptr) sqlite3_close(db);
    db = nullptr;
}

// The insert and the prune are separate statements: when the prune fails the call stays recorded
// and false is returned. With `keep` 20 the 21st call deletes the oldest; with 0 the new call goes
// too.
bool record_call(const lobby_call &call, int keep) {
    sqlite3_stmt *s = lobby_statement("INSERT INTO calls(user, way, date, time) VALUES (?, ?, ?, ?)");
    if (s == nullptr) return false;
    bind_text(s, 1, call.user);
    bind_text(s, 2, call.way);
    sqlite3_bind_int(s, 3, call.date);
    sqlite3_bind_int(s, 4, call.time);
    if (!run_to_end(s)) return false;
    // Older calls are of no more use to anyone: the list shows only `keep`.
    sqlite3_stmt *prune = lobby_statement("DELETE FROM calls WHERE id NOT IN (SELECT id FROM calls ORDER BY id DESC LIMIT ?)");
    if (prune == nullptr) return false;
    sqlite3_bind_int(prune, 1, keep);
    return run_to_end(prune);
}

bool set_last_seen(const std::string &user, int64_t at) {
    // One row per user-ID, case ignored: a later time replaces the earlier.
    sqlite3_stmt *s = lobby_statement("INSERT INTO last_seen(user, at) VALUES (?, ?) ON CONFLICT(user) DO UPDATE SET at = excluded.at");
    if (s == nullptr) return false;
    bind_text(s, 1, user);
    sqlite3_bind_int64(s, 2, at);
    return run_to_end(s);
}

bool set_left_out(const std::string &user, listing list, bool out) {
    // The choice and, for last callers, the removal of past calls are one transaction, so neither
    // is saved without the other.
    if (db == nullptr || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    // INSERT OR IGNORE makes a second choice to be left out change nothing instead of failing on
    // the key.
    sqlite3_stmt *s = lobby_statement(out ? "INSERT OR IGNORE INTO left_out(user, list) VALUES (?, ?)"
                                          : "DELETE FROM left_out WHERE user = ? AND list = ?");
    bool ok = s != nullptr;
    if (ok) {
        bind_text(s, 1, user);
        sqlite3_bind_int(s, 2, static_cast<int>(list));
        ok = run_to_end(s);
    }
    // Leaving last callers deletes the calls already recorded, so they leave the list at once;
    // coming back does not restore them.
    if (ok && out && list == listing::last_callers) {
        sqlite3_stmt *calls = lobby_statement("DELETE FROM calls WHERE user = ?");
        ok = calls != nullptr;
        if (ok) bind_text(calls, 1, user), ok = run_to_end(calls);
    }
    // True only when every step ran and the commit succeeded.
    return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

int64_t add_oneliner(const oneliner &line) {
    sqlite3_stmt *s = lobby_statement("INSERT INTO oneliners(user, text, date) VALUES (?, ?, ?)");
    if (s == nullptr) return 0;
    bind_text(s, 1, line.user);
    bind_text(s, 2, line.text);
    sqlite3_bind_int(s, 3, line.date);
    // 0 means nothing was added; otherwise the new line's id.
    return run_to_end(s) ? sqlite3_last_insert_rowid(db) : 0;
}

bool delete_oneliner(int64_t id) {
    sqlite3_stmt *s = lobby_statement("DELETE FROM oneliners WHERE id = ?");
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, id);
    // sqlite3_changes counts the rows of this connection's last statement, so an id with no line
    // gives false although the delete ran.
    return run_to_end(s) && sqlite3_changes(db) == 1;
}

void forget_caller(const std::string &user) {
    if (db == nullptr) return;
    // %Q quotes the user-ID and doubles any quote inside it; several statements in one string
    // cannot be one prepared statement, hence sqlite3_mprintf and run_whole. A null result means
    // out of memory.
    char *quoted = sqlite3_mprintf(
        "DELETE FROM calls WHERE user = %Q; DELETE FROM last_seen WHERE user = %Q;"
        "DELETE FROM left_out WHERE user = %Q; DELETE FROM oneliners WHERE user = %Q;",
        user.c_str(), user.c_str(), user.c_str(), user.c_str());
    // The four deletes commit together or not at all.
    if (quoted != nullptr) run_whole(quoted);
    sqlite3_free(quoted);
}
