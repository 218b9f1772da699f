// The forums' SQLite file. Statements are prepared once and kept: a caller's
// next page or a new post then costs only the step itself.
#include "forum_store.h"

#include <sqlite3.h>

#include <cctype>
#include <map>
#include <memory>

namespace {

// The one connection, null while the store is closed; statement() returns null then, so every
// query fails quietly.
sqlite3 *db;
// Prepared statements keyed by their SQL text, so each distinct text is prepared once and
// finalized only by forum_close. forum_search builds its text from the number of areas, so each
// count of areas keeps a statement of its own.
std::map<std::string, sqlite3_stmt *> kept;

// The word index is an external-content FTS5 table over posts, kept in step by the insert and
// delete triggers; the delete needs the old subject and body to remove their words. The only
// updates in this file change area or thread, neither of them indexed. COLLATE NOCASE makes area
// and author comparisons ignore ASCII case.
const char *const kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS posts(id INTEGER PRIMARY KEY, area TEXT NOT NULL COLLATE NOCASE,"
    " thread INTEGER NOT NULL, reply_to INTEGER NOT NULL DEFAULT 0, author TEXT NOT NULL COLLATE NOCASE,"
    " subject TEXT NOT NULL, body TEXT NOT NULL, posted INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS posts_by_area ON posts(area, id);"
    "CREATE INDEX IF NOT EXISTS posts_by_thread ON posts(thread, id);"
    "CREATE INDEX IF NOT EXISTS posts_by_author ON posts(author, posted);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS post_words USING fts5(subject, body, content='posts', content_rowid='id');"
    "CREATE TRIGGER IF NOT EXISTS posts_added AFTER INSERT ON posts BEGIN"
    " INSERT INTO post_words(rowid, subject, body) VALUES (new.id, new.subject, new.body); END;"
    "CREATE TRIGGER IF NOT EXISTS posts_removed AFTER DELETE ON posts BEGIN"
    " INSERT INTO post_words(post_words, rowid, subject, body) VALUES ('delete', old.id, old.subject, old.body); END;"
    "CREATE TABLE IF NOT EXISTS marks(user TEXT NOT NULL COLLATE NOCASE, area TEXT NOT NULL COLLATE NOCASE,"
    " last_read INTEGER NOT NULL, PRIMARY KEY(user, area)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS locked_threads(thread INTEGER PRIMARY KEY);";

// The kept statement for `sql`, reset and unbound; null when SQLite refuses it.
sqlite3_stmt *statement(const char *sql) {
    // A kept statement is reset and its bindings cleared before it is handed out, so a caller must
    // bind every parameter each time and sees no row or value left from the previous use.
    if (db == nullptr) return nullptr;
    auto found = kept.find(sql);
    if (found != kept.end()) {
        sqlite3_reset(found->second);
        sqlite3_clear_bindings(found->second);
        return found->second;
    }
    sqlite3_stmt *s = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be reused many times.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) return nullptr;
    kept[sql] = s;
    return s;
}

void bind(sqlite3_stmt *s, int i, const std::string &t) {
    // SQLITE_TRANSIENT has SQLite copy the text, so a temporary string may be bound; the explicit
    // length keeps any embedded NUL bytes.
    sqlite3_bind_text(s, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt *s, int i) {
    const unsigned char *t = sqlite3_column_text(s, i);
    // A NULL column reads as an empty string.
    return t ? reinterpret_cast<const char *>(t) : "";
}

const char *const kPostColumns = "id, area, thread, reply_to, author, subject, body, posted";

// Column positions follow kPostColumns; the SELECT in forum_search lists the same columns in the
// same order.
void read_post(sqlite3_stmt *s, forum_post &p) {
    p.id = sqlite3_column_int64(s, 0);
    p.area = column_text(s, 1);
    p.thread = sqlite3_column_int64(s, 2);
    p.reply_to = sqlite3_column_int64(s, 3);
    p.author = column_text(s, 4);
    p.subject = column_text(s, 5);
    p.body = column_text(s, 6);
    p.posted = sqlite3_column_int64(s, 7);
}

// Runs a statement that returns no rows; true when it ran to its end.
bool done(sqlite3_stmt *s) {
    if (s == nullptr) return false;
    bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
}

bool one_post(sqlite3_stmt *s, forum_post &out) {
    if (s == nullptr) return false;
    bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) read_post(s, out);
    sqlite3_reset(s);
    return found;
}

// 0 when the statement is null, fails or returns no row. max(id) over an empty area gives a NULL
// row, which also reads as 0, so forum_last_id is 0 for an empty area.
int64_t one_number(sqlite3_stmt *s) {
    if (s == nullptr) return 0;
    int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return v;
}

std::string select_posts(const std::string &rest) { return std::string("SELECT ") + kPostColumns + " FROM posts " + rest; }

}  // namespace

bool forum_open(const std::string &path, std::string &why) {
    forum_close();
    // sqlite3_open_v2 can leave a handle even when it fails, so the message is taken from it and
    // forum_close then releases it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "out of memory";
        forum_close();
        return false;
    }
    // A writer on another connection makes calls wait up to 2000 ms before failing as busy.
    sqlite3_busy_timeout(db, 2000);
    char *error = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        why = error ? error : "the schema was refused";
        sqlite3_free(error);
        forum_close();
        return false;
    }
    return true;
}

void forum_close() {
    // Every kept statement is finalized first, since sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    for (auto &[sql, s] : kept) sqlite3_finalize(s);
    kept.clear();
    if (db) sqlite3_close(db);
    db = nullptr;
}

sqlite3 *forum_db() { return db; }

// BEGIN IMMEDIATE takes the write lock before the insert, so the row and its thread fix-up commit
// together or not at all. A post with thread 0 starts a thread: stored as id 42, the UPDATE sets
// its thread to 42, and post.thread is set to 42 too. On any failure the transaction is rolled
// back, 0 is returned and post is left as it was.
int64_t forum_insert(forum_post &post) {
    static const std::string sql =
        "INSERT INTO posts(area, thread, reply_to, author, subject, body, posted) VALUES (?, ?, ?, ?, ?, ?, ?)";
    static const char *const set_thread = "UPDATE posts SET thread = id WHERE id = ?";
    if (db == nullptr) return 0;
    sqlite3_stmt *s = statement(sql.c_str());
    if (s == nullptr) return 0;
    // A transaction that cannot begin, for example while another writer holds the lock past the
    // busy timeout, stores nothing.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
    bind(s, 1, post.area);
    sqlite3_bind_int64(s, 2, post.thread);
    sqlite3_bind_int64(s, 3, post.reply_to);
    bind(s, 4, post.author);
    bind(s, 5, post.subject);
    bind(s, 6, post.body);
    sqlite3_bind_int64(s, 7, post.posted);
    bool ok = done(s);
    int64_t id = ok ? sqlite3_last_insert_rowid(db) : 0;
    if (ok && post.thread == 0) {
        sqlite3_stmt *t = statement(set_thread);
        if (t) sqlite3_bind_int64(t, 1, id);
        // A null t makes done() false, which rolls the insert back.
        ok = done(t);
    }
    if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    post.id = id;
    if (post.thread == 0) post.thread = id;
    return id;
}

bool forum_get(int64_t id, forum_post &out) {
    // Built once, on the first call, so the same text reaches the same kept statement every time.
    static const std::string sql = select_posts("WHERE id = ?");
    sqlite3_stmt *s = statement(sql.c_str());
    if (s) sqlite3_bind_int64(s, 1, id);
    return one_post(s, out);
}

bool forum_next_in_area(const std::string &area, int64_t after, forum_post &out) {
    // Ids only grow, so a caller that passes the last id it saw visits each post once, even while
    // posts are added.
    static const std::string sql = select_posts("WHERE area = ? AND id > ? ORDER BY id LIMIT 1");
    sqlite3_stmt *s = statement(sql.c_str());
    if (s == nullptr) return false;
    bind(s, 1, area);
    sqlite3_bind_int64(s, 2, after);
    return one_post(s, out);
}

bool forum_next_in_thread(int64_t thread, int64_t after, forum_post &out) {
    static const std::string sql = select_posts("WHERE thread = ? AND id > ? ORDER BY id LIMIT 1");
    sqlite3_stmt *s = statement(sql.c_str());
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, thread);
    sqlite3_bind_int64(s, 2, after);
    return one_post(s, out);
}

int64_t forum_count(const std::string &area, int64_t after) {
    // Posts with an id above `after`; 0 counts the whole area.
    sqlite3_stmt *s = statement("SELECT count(*) FROM posts WHERE area = ? AND id > ?");
    if (s == nullptr) return 0;
    bind(s, 1, area);
    sqlite3_bind_int64(s, 2, after);
    return one_number(s);
}

int64_t forum_last_id(const std::string &area) {
    sqlite3_stmt *s = statement("SELECT max(id) FROM posts WHERE area = ?");
    if (s == nullptr) return 0;
    bind(s, 1, area);
    return one_number(s);
}

int64_t forum_total() { return one_number(statement("SELECT count(*) FROM posts")); }

bool forum_delete(int64_t id) {
    sqlite3_stmt *s = statement("DELETE FROM posts WHERE id = ?");
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, id);
    // True only when exactly one row went, so an id that is not there gives false; the delete
    // trigger takes the post's words out of the index.
    return done(s) && sqlite3_changes(db) == 1;
}

bool forum_move(int64_t id, const std::string &area) {
    // The area name is stored as given; nothing here checks it against the area list.
    sqlite3_stmt *s = statement("UPDATE posts SET area = ? WHERE id = ?");
    if (s == nullptr) return false;
    bind(s, 1, area);
    sqlite3_bind_int64(s, 2, id);
    return done(s) && sqlite3_changes(db) == 1;
}

int64_t forum_mark(const std::string &user, const std::string &area) {
    // No row for this user and area gives 0, so every post of the area counts as unread.
    sqlite3_stmt *s = statement("SELECT last_read FROM marks WHERE user = ? AND area = ?");
    if (s == nullptr) return 0;
    bind(s, 1, user);
    bind(s, 2, area);
    return one_number(s);
}

// A mark is written without waiting for the disk (WAL, synchronous
// NORMAL): a crash of the machine may lose the last marks, which only shows
// a post again, never the file; a post waits for the disk before its author
// is told it is saved.
bool forum_set_mark(const std::string &user, const std::string &area, int64_t last_read) {
    sqlite3_stmt *s = statement(
        "INSERT INTO marks(user, area, last_read) VALUES (?, ?, ?)"
        " ON CONFLICT(user, area) DO UPDATE SET last_read = max(last_read, excluded.last_read)");
    if (s == nullptr) return false;
    bind(s, 1, user);
    bind(s, 2, area);
    sqlite3_bind_int64(s, 3, last_read);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    bool ok = done(s);
    // FULL is set again whether or not the step succeeded, so the next post waits for the disk as
    // before.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    return ok;
}

bool forum_forget_reader(const std::string &user) {
    sqlite3_stmt *s = statement("DELETE FROM marks WHERE user = ?");
    if (s == nullptr) return false;
    bind(s, 1, user);
    return done(s);
}

bool forum_thread_locked(int64_t thread) {
    // The thread is its table's key, so the count is 0 or 1.
    sqlite3_stmt *s = statement("SELECT count(*) FROM locked_threads WHERE thread = ?");
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, thread);
    return one_number(s) != 0;
}

bool forum_lock_thread(int64_t thread, bool locked) {
    // INSERT OR IGNORE makes a second lock harmless, and unlocking a thread that is not locked
    // deletes nothing; both return true.
    sqlite3_stmt *s = statement(locked ? "INSERT OR IGNORE INTO locked_threads(thread) VALUES (?)"
                                       : "DELETE FROM locked_threads WHERE thread = ?");
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, thread);
    return done(s);
}

int64_t forum_posts_since(const std::string &author, int64_t since) {
    // Strictly after `since`: a post dated exactly at `since` is not counted.
    sqlite3_stmt *s = statement("SELECT count(*) FROM posts WHERE author = ? AND posted > ?");
    if (s == nullptr) return 0;
    bind(s, 1, author);
    sqlite3_bind_int64(s, 2, since);
    return one_number(s);
}

// Every run of letters, digits or bytes from 0x80 up becomes one quoted term, and everything else
// separates words; FTS5 then needs all of the terms. For example, C++ "rocks"! gives "C" "rocks".
// No quote can enter a word, so none can close a term early.
std::string forum_match_query(const std::string &words) {
    std::string query, word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!query.empty()) query += ' ';
        query += '"' + word + '"';
        word.clear();
    };
    for (unsigned char c : words) {
        // Letters and digits make words (bytes of UTF-8 letters included);
        // quotes and every other sign end one.
        if (std::isalnum(c) || c >= 0x80)
            word += static_cast<char>(c);
        else
            flush();
    }
    flush();
    return query;
}

std::vector<forum_post> forum_search(const std::string &words, const std::vector<std::string> &areas, int limit) {
    std::vector<forum_post> out;
    std::string query = forum_match_query(words);
    // No word, no area or no open store: nothing is searched.
    if (query.empty() || areas.empty() || db == nullptr) return out;
    // The areas as a bound list: "?, ?, ..." after the query and before the limit.
    std::string marks;
    // For three areas this gives "?, ?, ?".
    for (size_t i = 0; i < areas.size(); ++i) marks += i ? ", ?" : "?";
    // Ranked among the newest FORUM_SEARCH_WINDOW matches only: the word
    // index walks its matches newest first and stops there, so that words
    // every post holds cost no more than rare ones (ranking every match of a
    // million posts would hold the board's thread for seconds).
    std::string sql = "SELECT p.id, p.area, p.thread, p.reply_to, p.author, p.subject, p.body, p.posted FROM"
                      " (SELECT post_words.rowid AS id, post_words.rank AS score FROM post_words"
                      "  JOIN posts q ON q.id = post_words.rowid WHERE post_words MATCH ? AND q.area IN (" + marks + ")"
                      "  ORDER BY post_words.rowid DESC LIMIT " + std::to_string(FORUM_SEARCH_WINDOW) + ") found"
                      " JOIN posts p ON p.id = found.id ORDER BY found.score LIMIT ?";
    sqlite3_stmt *s = statement(sql.c_str());
    if (s == nullptr) return out;
    bind(s, 1, query);
    // Parameter 1 is the query, 2 to n+1 the n areas and n+2 the limit.
    for (size_t i = 0; i < areas.size(); ++i) bind(s, static_cast<int>(i + 2), areas[i]);
    sqlite3_bind_int(s, static_cast<int>(areas.size() + 2), limit);
    // A step that fails ends the loop as the last row does, so an error gives whatever rows came
    // before it.
    while (sqlite3_step(s) == SQLITE_ROW) {
        out.emplace_back();
        read_post(s, out.back());
    }
    sqlite3_reset(s);
    return out;
}
