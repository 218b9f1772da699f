// The dfa… operations and the data store under them. See datafile.h for the
// file format and the transaction rules.
#include "data/datafile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "core.h"
#include "data/sql.h"
#include "runtime/text_util.h"

namespace {

enum FileStatement {
    GET_EQUAL,
    GET_FIRST,
    GET_NEXT,
    STEP_FIRST,
    STEP_NEXT,
    INSERT,
    UPDATE,
    UPDATE_RECORD,
    DELETE,
    SELECT_RECORD,
    WALK_BY_KEY,
    WALK_BY_SEQ,
    STATEMENT_COUNT
};

// Every statement reads or writes the file's schema, whose name stands
// where the SQL says "$".
constexpr std::array<const char *, STATEMENT_COUNT> statement_sql = {
    "SELECT seq, record, key FROM $.records WHERE key = ?1",
    "SELECT seq, record, key FROM $.records ORDER BY key LIMIT 1",
    "SELECT seq, record, key FROM $.records WHERE key > ?1 ORDER BY key LIMIT 1",
    "SELECT seq, record, key FROM $.records ORDER BY seq LIMIT 1",
    "SELECT seq, record, key FROM $.records WHERE seq > ?1 ORDER BY seq LIMIT 1",
    "INSERT INTO $.records(key, record) VALUES(?1, ?2)",
    "UPDATE $.records SET key = ?1, record = ?2 WHERE seq = ?3",
    // A rewrite that keeps the key leaves the key's index alone: most
    // updates are of this kind, and the index is half their cost.
    "UPDATE $.records SET record = ?2 WHERE seq = ?3",
    "DELETE FROM $.records WHERE seq = ?1",
    "SELECT record FROM $.records WHERE seq = ?1",
    // The walks: as GET_NEXT and STEP_NEXT, left open to step on.
    "SELECT seq, record, key FROM $.records WHERE key > ?1 ORDER BY key",
    "SELECT seq, record, key FROM $.records WHERE seq > ?1 ORDER BY seq",
};

// The row of record_counts that says BBSHOST.DB was made (or found empty)
// and no start has accepted the files with it yet.
#define NEW_HOST_DB "(new BBSHOST.DB)"

// A key is the text at the head of the record: a user-ID, NUL included in
// UIDSIZ bytes.
constexpr size_t KEY_LIMIT = UIDSIZ;

// A walk through a file in key order (DFA_GET_NEXT) or insertion order
// (DFA_STEP_NEXT) goes on from the record it read last with the statement
// still open, so that SQLite steps along the index or the table rather than
// searching it again from its root for every record. The answer is the same
// as a fresh search's while no record was added, removed or given another
// key (the file's `shape`), and a walk lasts only as long as the call's
// transaction. A rewrite that keeps the key changes the table alone, and
// the walk reads each record's bytes as they are when it gets there.
struct Walk {
    FileStatement statement;
    bool open = false;
    uint64_t shape = 0;           // the file's shape when it began
    sqlite3_int64 seq = 0;        // the record it read last
    std::string key;
};

}  // namespace

// A plug-in's handle. Handles are never freed while the process lives, so a
// plug-in holding one after dfaClose (or after the store was closed) gets 0
// from every operation rather than touching freed memory.
struct dfa_file {
    std::string name;    // as the plug-in gave it, for messages
    std::string path;
    std::string schema;  // the name it is ATTACHed under
    int record_length = 0;
    int open_count = 0;  // 0: closed
    std::array<bbs::PreparedStatement, STATEMENT_COUNT> statements;

    // The current record (what dfaUpdate and dfaDelete act on) and the
    // place in insertion order that DFA_STEP_NEXT goes on from. A delete
    // ends the first but keeps the second, so a walk can delete as it goes.
    bool has_current = false;
    sqlite3_int64 current = 0;
    std::string current_key;  // the key column of the current record, as stored
    bool has_position = false;
    sqlite3_int64 position = 0;

    uint64_t shape = 0;  // counts inserts, deletes and changes of a key
    Walk by_key{WALK_BY_KEY}, by_seq{WALK_BY_SEQ};
};

namespace bbs {
namespace {

struct Store {
    sqlite3 *db = nullptr;
    int depth = 0;        // CallTransactions alive
    bool begun = false;   // the outermost one has issued BEGIN
    bool failed = false;  // this call met an error: its work is gone
    std::vector<dfa_file *> detach_later;
    int next_schema = 0;
    bool fresh = false;   // BBSHOST.DB held no table when it was opened
};

Store g_store;
std::vector<std::unique_ptr<dfa_file>> g_handles;
std::map<std::string, PreparedStatement, std::less<>> g_kept;
std::vector<dfa_file *> g_selection_stack;
dfa_file *g_selected = nullptr;
std::string g_error;
bool g_busy = false;           // g_error is a lock another program held too long
uint64_t g_failures = 0;       // failures met since the process began
bool g_accept_as_found = false;  // repair: the files are taken as they are
bbs::AccountFileObserver g_account_observer;

// A plug-in that sets without restoring must not grow the stack forever;
// the oldest entries go first.
constexpr size_t SELECTION_STACK_LIMIT = 256;

bool exec(const char *sql) { return sqlite3_exec(g_store.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void close_walk(dfa_file *f, Walk &w) {
    if (w.open && f->statements[w.statement] != nullptr) sqlite3_reset(f->statements[w.statement].get());
    w.open = false;
}

// Before the transaction ends: another program may change the files once
// it has.
void close_walks() {
    for (auto &f : g_handles) {
        close_walk(f.get(), f->by_key);
        close_walk(f.get(), f->by_seq);
    }
}

void forget_positions() {
    for (auto &f : g_handles) {
        f->has_current = false;
        f->has_position = false;
    }
}

// Everything the current call wrote is thrown away; the positions go too,
// since they may name records that the rollback removed.
void roll_back() {
    close_walks();
    if (g_store.db != nullptr && sqlite3_get_autocommit(g_store.db) == 0) exec("ROLLBACK");
    g_store.begun = false;
    forget_positions();
    if (g_account_observer.settled != nullptr) g_account_observer.settled(false);
}

void fail(const std::string &what) {
    g_error = what;
    if (g_store.depth > 0) g_store.failed = true;
    roll_back();
}

// A failure SQLite reported on the connection just now.
void fail_on_connection(const std::string &file, const std::string &text) {
    int code = g_store.db != nullptr ? sqlite3_errcode(g_store.db) & 0xff : SQLITE_ERROR;
    ++g_failures;
    fail(text);
    // Another program (the operator's sqlite3 shell, a backup) held the file
    // past the busy wait: nothing is wrong with the file, and the caller can
    // try again in a moment.
    g_busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
    if (g_busy) audit_once_a_minute("DATA FILE BUSY", file, text + " (the work was rolled back)");
}

void fail_sqlite(const dfa_file *f, const char *doing) {
    std::string file = f != nullptr ? f->name : std::string("BBSHOST.DB");
    fail_on_connection(file, file + ": " + doing + ": " + sqlite3_errmsg(g_store.db));
}

bool is_open(const dfa_file *f) { return f != nullptr && f->open_count > 0 && g_store.db != nullptr; }

void finalize_statements(dfa_file *f) {
    f->by_key.open = f->by_seq.open = false;
    for (auto &s : f->statements) s.reset();
}

PreparedStatement prepare(const std::string &sql, unsigned flags = 0) {
    return prepare_statement(g_store.db, sql, flags);
}

// The first column of the first row of `sql` as text; false (and `text`
// empty) when there is no row.
bool first_text(const std::string &sql, std::string &text) {
    text.clear();
    PreparedStatement s = prepare(sql);
    if (s == nullptr || sqlite3_step(s.get()) != SQLITE_ROW) return false;
    const unsigned char *t = sqlite3_column_text(s.get(), 0);
    if (t != nullptr) text = reinterpret_cast<const char *>(t);
    return true;
}

void detach(dfa_file *f) {
    std::string sql = "DETACH DATABASE " + f->schema;
    exec(sql.c_str());
}

void detach_pending() {
    for (dfa_file *f : g_store.detach_later) {
        if (f->open_count == 0) detach(f);
    }
    g_store.detach_later.clear();
}

// Ready to touch data: the store is open, the call has not failed, and the
// call's transaction has begun (deferred, so it takes no lock until the first
// read and writes nothing until the first write).
bool enter_data() {
    if (g_store.db == nullptr || g_store.failed) return false;
    if (g_store.depth > 0 && !g_store.begun) {
        if (!exec("BEGIN")) {
            fail_sqlite(nullptr, "cannot begin a transaction");
            return false;
        }
        g_store.begun = true;
    }
    return true;
}

// Commits what the call did so far. Used at the end of the outermost call,
// and before ATTACH, which SQLite refuses inside a transaction.
void commit() {
    if (!g_store.begun) return;
    close_walks();
    if (!exec("COMMIT")) {
        fail_sqlite(nullptr, "commit failed, the call's changes were rolled back");
        return;
    }
    g_store.begun = false;
}

dfa_file *selected() { return is_open(g_selected) ? g_selected : nullptr; }

// The key of a record the plug-in hands in: the text at offset 0, which must
// end within the record and within UIDSIZ bytes.
bool record_key(const void *record, int record_length, std::string_view &key) {
    size_t limit = std::min(static_cast<size_t>(record_length), KEY_LIMIT);
    const char *text = static_cast<const char *>(record);
    size_t length = strnlen(text, limit);
    if (length == limit) return false;
    key = std::string_view(text, length);
    return true;
}

// A key to look up. One that runs past UIDSIZ bytes is cut there: no stored
// key is that long, so it still matches nothing and orders correctly.
std::string_view lookup_key(const void *key) {
    const char *text = static_cast<const char *>(key);
    return std::string_view(text, strnlen(text, KEY_LIMIT));
}

sqlite3_stmt *statement(dfa_file *f, FileStatement which) {
    sqlite3_stmt *s = f->statements[which].get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
}

void bind_text(sqlite3_stmt *s, int index, std::string_view text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Runs a read; on a hit the record becomes current and its bytes go to
// `record` (when given), padded with zeros if the stored row is short
// (someone edited the file by hand).
int run_read(dfa_file *f, sqlite3_stmt *s, void *record, bool keep_open = false) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        sqlite3_int64 seq = sqlite3_column_int64(s, 0);
        const unsigned char *stored_key = sqlite3_column_text(s, 2);
        f->current_key.assign(stored_key != nullptr ? reinterpret_cast<const char *>(stored_key) : "",
                              static_cast<size_t>(sqlite3_column_bytes(s, 2)));
        if (record != nullptr) {
            const void *bytes = sqlite3_column_blob(s, 1);
            size_t stored = static_cast<size_t>(sqlite3_column_bytes(s, 1));
            size_t length = static_cast<size_t>(f->record_length);
            size_t copied = std::min(stored, length);
            if (copied > 0) memcpy(record, bytes, copied);
            if (copied < length) memset(static_cast<char *>(record) + copied, 0, length - copied);
        }
        if (!keep_open) sqlite3_reset(s);
        f->has_current = f->has_position = true;
        f->current = f->position = seq;
        return 1;
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        fail_sqlite(f, "read failed");
        return 0;
    }
    f->has_current = f->has_position = false;
    return 0;
}

// The next record of walk `w`: after `key` in key order, or after record
// `seq` in insertion order. Steps the open walk on when it stands there
// (see Walk); otherwise begins a new one there.
int walk_on(dfa_file *f, Walk &w, std::string_view key, sqlite3_int64 seq, void *record) {
    bool by_key = w.statement == WALK_BY_KEY;
    sqlite3_stmt *s = f->statements[w.statement].get();
    if (!(w.open && w.shape == f->shape && (by_key ? w.key == key : w.seq == seq))) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        // Copied: the walk outlives the caller's buffer.
        if (by_key)
            sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(s, 1, seq);
        w.shape = f->shape;
    }
    w.open = false;
    if (run_read(f, s, record, true) == 0) return 0;
    w.open = true;
    w.seq = f->current;
    w.key = f->current_key;
    return 1;
}

enum class WriteResult { done, refused, failed };

// Runs a write. A key that another record holds is a refusal, not an error:
// SQLite undoes just that statement and the call goes on.
WriteResult run_write(dfa_file *f, sqlite3_stmt *s, const char *doing) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) return WriteResult::done;
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) return WriteResult::refused;
    fail_sqlite(f, doing);
    return WriteResult::failed;
}

// Makes the file, empty and readable by its owner only, unless it exists;
// SQLite gives its journals the file's mode. True when it existed.
bool make_private(const std::string &path, bool &existed, std::string &why) {
    struct stat st;
    existed = stat(path.c_str(), &st) == 0;
    if (existed) return true;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        why = std::string("cannot create: ") + strerror(errno);
        return false;
    }
    if (fd >= 0) {
        fchmod(fd, 0600);  // whatever the umask left
        close(fd);
    }
    return true;
}

// What the operator is told to do about a file SQLite cannot read.
std::string remedy(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB ? "; restore it from a backup (bbshost backup makes them)" : "";
}

// SQLite's quick check of one schema: empty when it passes, else its first
// finding.
std::string quick_check(const std::string &schema) {
    std::string result;
    if (!first_text("PRAGMA " + schema + ".quick_check(1)", result)) return sqlite3_errmsg(g_store.db);
    return result == "ok" ? "" : result;
}

sqlite3_int64 single_number(const std::string &sql, bool &ok) {
    PreparedStatement s = prepare(sql);
    ok = false;
    if (s == nullptr) return 0;
    int rc = sqlite3_step(s.get());
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    return rc == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
}

// The file's name as the record counts know it: upper case, no directory.
std::string count_name(const dfa_file *f) {
    return upper_cased(f->path.substr(f->path.rfind('/') + 1));
}

// The records the file held when it was last opened or closed, as
// BBSHOST.DB keeps them; -1 when it keeps none.
sqlite3_int64 stored_count(const dfa_file *f) {
    PreparedStatement s = prepare("SELECT records FROM main.record_counts WHERE name = ?1");
    if (s == nullptr) return -1;
    std::string name = count_name(f);
    sqlite3_bind_text(s.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : -1;
}

void store_count(const dfa_file *f) {
    bool ok = false;
    sqlite3_int64 n = single_number("SELECT count(*) FROM " + f->schema + ".records", ok);
    if (!ok) return;
    PreparedStatement s = prepare("INSERT OR REPLACE INTO main.record_counts(name, records) VALUES(?1, ?2)");
    if (s == nullptr) return;
    std::string name = count_name(f);
    sqlite3_bind_text(s.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.get(), 2, n);
    sqlite3_step(s.get());
}

// The account file's observer wants a write of the record with this key
// (the key as stored, or the new record's user-ID): only when a line may
// hold the account, a lookup rather than work for each record of a pass.
bool observed(const dfa_file *f, const char *user_id) {
    return g_account_observer.written != nullptr && f == accbb &&
           (g_account_observer.watches == nullptr || g_account_observer.watches(user_id));
}

// The stored bytes of record `seq`, for the account file's observer.
std::string record_at(dfa_file *f, sqlite3_int64 seq) {
    sqlite3_stmt *s = statement(f, SELECT_RECORD);
    std::string bytes;
    sqlite3_bind_int64(s, 1, seq);
    if (sqlite3_step(s) == SQLITE_ROW)
        bytes.assign(static_cast<const char *>(sqlite3_column_blob(s, 0)), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_reset(s);
    bytes.resize(static_cast<size_t>(f->record_length), '\0');
    return bytes;
}

// A write outside any unit of work is kept as soon as it is made.
void tell_written(const void *before, const void *after) {
    g_account_observer.written(before, after);
    if (g_store.depth == 0 && g_account_observer.settled != nullptr) g_account_observer.settled(true);
}

// A start-up error about file `f`: its name and path, then why. False, so
// that a step can return it.
bool refuse(const dfa_file *f, const std::string &why) {
    report_startup_error(f->name + " (" + f->path + "): " + why);
    return false;
}

bool refuse_sqlite(const dfa_file *f, const char *doing) {
    return refuse(f, std::string(doing) + ": " + sqlite3_errmsg(g_store.db) + remedy(sqlite3_errcode(g_store.db)));
}

// A file that held records at the last start and holds none now was
// emptied, truncated or removed behind the host's back: served as it is,
// every member would be told he does not exist.
bool refuse_emptied(const dfa_file *f, sqlite3_int64 before) {
    return refuse(f, "holds no records, but held " + std::to_string(before) +
                         " when the BBS was last started or stopped: it was emptied or removed. Restore it from "
                         "a backup; or, to go on with it empty, run bbshost repair");
}

// The file's writes go through a rollback journal, each synced, and SQLite
// finds nothing wrong with it.
bool check_durability(dfa_file *f) {
    std::string mode;
    if (!first_text("PRAGMA " + f->schema + ".journal_mode = DELETE", mode)) return refuse_sqlite(f, "cannot open");
    if (mode != "delete") return refuse(f, "cannot use a rollback journal (journal mode stays " + mode + ")");
    std::string pragma = "PRAGMA " + f->schema + ".synchronous = FULL";
    if (!exec(pragma.c_str())) return refuse_sqlite(f, "cannot set synchronous writes");
    std::string damage = quick_check(f->schema);
    if (!damage.empty())
        return refuse(f, "is damaged (" + damage + "); restore it from a backup (bbshost backup makes them)");
    return true;
}

// Finds the record file's tables, or makes them in a file that has none
// (unless it held records before, when it is made anew only if accepted).
bool find_or_make_tables(dfa_file *f, sqlite3_int64 before) {
    PreparedStatement s = prepare("SELECT count(*), sum(name = 'record_file'), sum(name = 'records') FROM " +
                                  f->schema + ".sqlite_schema WHERE type = 'table'");
    if (s == nullptr || sqlite3_step(s.get()) != SQLITE_ROW) return refuse_sqlite(f, "cannot read");
    int tables = sqlite3_column_int(s.get(), 0);
    bool ours = sqlite3_column_int(s.get(), 1) == 1 && sqlite3_column_int(s.get(), 2) == 1;
    s.reset();
    if (tables == 0 && before > 0 && !g_accept_as_found) return refuse_emptied(f, before);
    if (tables > 0) {
        if (ours) return true;
        return refuse(f, "is a database but not a record file; left as it is. Restore the record file from a "
                         "backup (bbshost backup makes them), or move this file away");
    }
    std::string create = "BEGIN;"
                         "CREATE TABLE $.record_file(record_length INTEGER NOT NULL);"
                         "CREATE TABLE $.records(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " key TEXT NOT NULL UNIQUE COLLATE NOCASE, record BLOB NOT NULL);"
                         "INSERT INTO $.record_file VALUES(" +
                         std::to_string(f->record_length) + ");COMMIT;";
    for (size_t at; (at = create.find('$')) != std::string::npos;) create.replace(at, 1, f->schema);
    if (exec(create.c_str())) return true;
    refuse_sqlite(f, "cannot create");
    exec("ROLLBACK");
    return false;
}

bool check_record_length(dfa_file *f) {
    PreparedStatement s = prepare("SELECT record_length FROM " + f->schema + ".record_file");
    if (s == nullptr) return refuse_sqlite(f, "cannot read");
    if (sqlite3_step(s.get()) != SQLITE_ROW) return refuse_sqlite(f, "cannot read its record length");
    int stored_length = sqlite3_column_int(s.get(), 0);
    if (stored_length == f->record_length) return true;
    return refuse(f, "holds records of length " + std::to_string(stored_length) + ", opened with length " +
                         std::to_string(f->record_length));
}

// The file holds as many records as BBSHOST.DB expects of it: none where
// there were some, or some beside a BBSHOST.DB made anew, is refused unless
// the operator accepts the files as found. The count is kept for the next
// start.
bool check_record_count(dfa_file *f, sqlite3_int64 before) {
    bool counted = false;
    sqlite3_int64 records = single_number("SELECT count(*) FROM " + f->schema + ".records", counted);
    if (!counted) return refuse_sqlite(f, "cannot count its records");
    if (!g_accept_as_found && records == 0 && before > 0) return refuse_emptied(f, before);
    if (!g_accept_as_found && records > 0 && before < 0 && g_store.fresh) {
        return refuse(f, "holds " + std::to_string(records) +
                             " records, but BBSHOST.DB (passwords, mail) is new or was emptied. Restore BBSHOST.DB "
                             "from a backup; or, to go on without it, run bbshost repair");
    }
    store_count(f);
    return true;
}

// Each statement the operations use, prepared once for as long as the file
// is open.
bool prepare_statements(dfa_file *f) {
    for (int i = 0; i < STATEMENT_COUNT; ++i) {
        std::string text = statement_sql[i];
        text.replace(text.find('$'), 1, f->schema);
        f->statements[i] = prepare(text, SQLITE_PREPARE_PERSISTENT);
        if (f->statements[i] == nullptr) {
            refuse_sqlite(f, "is damaged");
            finalize_statements(f);
            return false;
        }
    }
    return true;
}

// Makes a freshly created record file, or checks one that exists. False
// with a start-up error when the file is not one of ours or was made with
// another record length.
bool prepare_file(dfa_file *f) {
    if (!check_durability(f)) return false;
    sqlite3_int64 before = stored_count(f);
    return find_or_make_tables(f, before) && check_record_length(f) && check_record_count(f, before) &&
           prepare_statements(f);
}

// True when a rollback journal in `folder` names the super-journal `name`:
// SQLite writes that name at the journal's end when a commit spans several
// files, and needs the super-journal to tell whether that journal is hot.
bool super_journal_needed(const std::filesystem::path &folder, const std::string &name) {
    constexpr std::streamoff kTail = 1 << 16;  // the name, its sector's padding, the trailer
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string file = entry.path().filename().string();
        if (file.size() < 8 || file.compare(file.size() - 8, 8, "-journal") != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary | std::ios::ate);
        std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        in.seekg(std::max<std::streamoff>(0, size - kTail));
        std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.bad() && tail.find(name) != std::string::npos) return true;
        if (in.bad()) return true;  // unreadable: keep the super-journal
    }
    return ec.value() != 0;
}

// A commit that spans files (the account file and a plug-in's) first writes
// a super-journal beside BBSHOST.DB. Killed before any file's journal names
// it, the process leaves it behind, and SQLite never removes it; it holds
// nothing a journal needs, and goes here.
void remove_orphan_super_journals(const std::string &path) {
    std::filesystem::path db(path);
    std::string prefix = db.filename().string() + "-mj";
    std::error_code ec;
    std::vector<std::filesystem::path> orphans;
    for (const auto &entry : std::filesystem::directory_iterator(db.parent_path(), ec)) {
        std::string file = entry.path().filename().string();
        if (file.rfind(prefix, 0) == 0 && !super_journal_needed(db.parent_path(), file))
            orphans.push_back(entry.path());
    }
    for (const auto &orphan : orphans) std::filesystem::remove(orphan, ec);
}

int g_busy_wait_ms = 1000;     // how long one access may wait for a lock held elsewhere
int64_t g_busy_wait_started = 0;
int64_t g_busy_fast_until = 0;  // till then a held lock fails at once: it was held a moment ago

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// SQLite asks here each time a lock it wants is held by another program.
// One access waits at most g_busy_wait_ms; once one has waited that long in
// vain, accesses for the next kBusyFastMs try the lock once and give up at
// once, so that a long transaction in the operator's sqlite3 shell costs
// the board's thread one short wait, not one wait for every access of
// every caller. A lock that is free again is taken as soon as it is tried.
constexpr int64_t kBusyFastMs = 500;
int wait_for_lock(void *, int count) {
    int64_t now = steady_ms();
    if (count == 0) {
        g_busy_wait_started = now;
        if (now < g_busy_fast_until) return 0;
    }
    if (now - g_busy_wait_started >= g_busy_wait_ms) {
        g_busy_fast_until = now + kBusyFastMs;
        return 0;
    }
    sqlite3_sleep(1);
    return 1;
}

// Opens BBSHOST.DB at `path`; null with g_error set when SQLite cannot.
sqlite3 *open_host_db(const std::string &path) {
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        g_error = path + ": cannot open: " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + remedy(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // The host serves every line from one thread: a lock held by the
    // operator's sqlite3 shell may stall it only briefly before the call
    // gives up and reports.
    sqlite3_busy_handler(db, wait_for_lock, nullptr);
    return db;
}

// The host's own tables in the open BBSHOST.DB, made when missing, with a
// rollback journal and synced writes. False with g_error set when the file
// is damaged or SQLite refuses.
bool prepare_host_db(const std::string &path) {
    std::string mode;
    first_text("PRAGMA main.journal_mode = DELETE", mode);
    std::string damage = mode == "delete" ? quick_check("main") : "";
    if (!damage.empty()) {
        g_error = path + ": is damaged (" + damage + "); restore it from a backup (bbshost backup makes them)";
        return false;
    }
    bool ok = false;
    bool empty = mode == "delete" && single_number("SELECT count(*) FROM main.sqlite_schema", ok) == 0 && ok;
    if (mode != "delete" || !exec("PRAGMA main.synchronous = FULL") ||
        !exec("CREATE TABLE IF NOT EXISTS main.host_blobs(name TEXT PRIMARY KEY, value BLOB NOT NULL)") ||
        !exec("CREATE TABLE IF NOT EXISTS main.record_counts(name TEXT PRIMARY KEY, records INTEGER NOT NULL)") ||
        (empty && !exec("INSERT OR REPLACE INTO main.record_counts VALUES('" NEW_HOST_DB "', 0)"))) {
        g_error = path + ": cannot prepare the host's database: " + sqlite3_errmsg(g_store.db) +
                  remedy(sqlite3_errcode(g_store.db));
        return false;
    }
    // New until a start has accepted the files with it: a start refused for
    // it finds it new again the next time.
    g_store.fresh = single_number("SELECT count(*) FROM main.record_counts WHERE name = '" NEW_HOST_DB "'", ok) > 0;
    return true;
}

}  // namespace

bool open_data_store(const std::string &directory) {
    close_data_store();
    set_bbs_directory(directory);
    std::string path = find_file_ignoring_case("BBSHOST.DB");
    bool existed = false;
    std::string why;
    if (!make_private(path, existed, why)) {
        g_error = path + ": " + why;
        return false;
    }
    remove_orphan_super_journals(path);
    g_store.db = open_host_db(path);
    if (g_store.db == nullptr) return false;
    if (!prepare_host_db(path)) {
        sqlite3_close(g_store.db);
        g_store.db = nullptr;
        return false;
    }
    return true;
}

void confirm_data_files() {
    if (g_store.db == nullptr || !g_store.fresh) return;
    if (exec("DELETE FROM main.record_counts WHERE name = '" NEW_HOST_DB "'")) g_store.fresh = false;
}

void close_data_store() {
    if (g_store.db == nullptr) return;
    roll_back();
    // What each file holds now is what the next start expects of it (a
    // plug-in may have emptied a file of its own on purpose).
    for (auto &f : g_handles)
        if (f->open_count > 0) store_count(f.get());
    for (auto &f : g_handles) {
        finalize_statements(f.get());
        f->open_count = 0;
    }
    g_kept.clear();
    sqlite3_close(g_store.db);
    int depth = g_store.depth;  // CallTransactions still alive end harmlessly
    g_store = Store{};
    g_store.depth = depth;
    g_selection_stack.clear();
    g_selected = nullptr;
}

bool data_store_open() { return g_store.db != nullptr; }

sqlite3 *host_db() { return g_store.db; }

CallTransaction::CallTransaction() { ++g_store.depth; }

CallTransaction::~CallTransaction() {
    if (--g_store.depth > 0) return;
    g_store.depth = 0;
    if (g_store.db != nullptr) {
        commit();
        detach_pending();
    }
    g_store.failed = false;
    if (g_account_observer.settled != nullptr) g_account_observer.settled(true);
}

void set_account_file_observer(const AccountFileObserver &observer) { g_account_observer = observer; }

bool join_transaction() { return enter_data(); }

void report_data_error(const std::string &what) { fail_on_connection("BBSHOST.DB", what); }

sqlite3_stmt *kept_statement(const char *sql) {
    if (g_store.db == nullptr) return nullptr;
    auto it = g_kept.find(std::string_view(sql));
    if (it == g_kept.end()) {
        PreparedStatement s = prepare(sql, SQLITE_PREPARE_PERSISTENT);
        if (s == nullptr) {
            fail_sqlite(nullptr, "cannot prepare a statement");
            return nullptr;
        }
        it = g_kept.emplace(sql, std::move(s)).first;
    }
    sqlite3_stmt *s = it->second.get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
}

const std::string &data_error() { return g_error; }
void clear_data_error() {
    g_error.clear();
    g_busy = false;
}

void set_data_busy_wait(int ms) {
    g_busy_wait_ms = ms;
    g_busy_fast_until = 0;
}

bool data_error_busy() { return g_busy && !g_error.empty(); }
uint64_t data_failures() { return g_failures; }
void accept_files_as_found(bool accept) { g_accept_as_found = accept; }

bool store_blob(const std::string &name, const void *data, size_t size) {
    if (!enter_data()) return false;
    PreparedStatement s = prepare("INSERT OR REPLACE INTO main.host_blobs(name, value) VALUES(?1, ?2)");
    if (s == nullptr) {
        fail_sqlite(nullptr, "cannot store");
        return false;
    }
    sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob64(s.get(), 2, size > 0 ? data : "", size, SQLITE_STATIC);
    int rc = sqlite3_step(s.get());
    s.reset();
    if (rc != SQLITE_DONE) {
        fail_sqlite(nullptr, ("cannot store " + name).c_str());
        return false;
    }
    return true;
}

bool load_blob(const std::string &name, std::vector<unsigned char> &data) {
    if (!enter_data()) return false;
    PreparedStatement s = prepare("SELECT value FROM main.host_blobs WHERE name = ?1");
    if (s == nullptr) {
        fail_sqlite(nullptr, "cannot load");
        return false;
    }
    sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
        auto bytes = static_cast<const unsigned char *>(sqlite3_column_blob(s.get(), 0));
        data.assign(bytes, bytes + sqlite3_column_bytes(s.get(), 0));
    }
    s.reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail_sqlite(nullptr, ("cannot load " + name).c_str());
    return rc == SQLITE_ROW;
}

bool load_blob(const std::string &name, void *data, size_t size) {
    std::vector<unsigned char> bytes;
    if (!load_blob(name, bytes)) return false;
    size_t copied = std::min(size, bytes.size());
    if (copied > 0) memcpy(data, bytes.data(), copied);
    if (copied < size) memset(static_cast<char *>(data) + copied, 0, size - copied);
    return true;
}

}  // namespace bbs

using namespace bbs;

// Opens a record file for a plug-in: the name is looked up in the BBS
// directory with case ignored, and made there when missing. Opening a file
// that is already open hands back the same handle (one current record for
// both users); each open wants its dfaClose.
extern "C" struct dfa_file *dfaOpen(const char *file_name, int record_length, const char *) {
    std::string name = file_name != nullptr ? file_name : "";
    if (name.empty() || record_length <= 0) {
        report_startup_error("data file \"" + name + "\": a name and a positive record length are needed, got " +
                             std::to_string(record_length));
        return nullptr;
    }
    if (g_store.db == nullptr) {
        report_startup_error(name + ": the data store is not open");
        return nullptr;
    }
    std::string path = find_file_ignoring_case(name);
    for (auto &f : g_handles) {
        if (f->open_count > 0 && f->path == path) {
            if (f->record_length != record_length) {
                report_startup_error(name + " (" + path + "): holds records of length " +
                                     std::to_string(f->record_length) + ", opened with length " +
                                     std::to_string(record_length));
                return nullptr;
            }
            ++f->open_count;
            return f.get();
        }
    }

    // SQLite attaches only outside a transaction. Plug-ins open their files
    // at start-up before writing anything, so this normally ends an empty
    // transaction; should a call have written already, its work so far is
    // committed here rather than lost.
    if (g_store.begun) {
        commit();
        detach_pending();
    }

    bool existed = false;
    std::string why;
    if (!make_private(path, existed, why)) {
        report_startup_error(name + " (" + path + "): " + why);
        return nullptr;
    }

    auto f = std::make_unique<dfa_file>();
    f->name = name;
    f->path = path;
    f->schema = "dfa" + std::to_string(++g_store.next_schema);
    f->record_length = record_length;
    PreparedStatement attach = prepare("ATTACH DATABASE ?1 AS " + f->schema);
    int rc = SQLITE_ERROR;
    if (attach != nullptr) {
        sqlite3_bind_text(attach.get(), 1, path.c_str(), -1, SQLITE_STATIC);
        rc = sqlite3_step(attach.get());
    }
    attach.reset();
    if (rc != SQLITE_DONE) {
        report_startup_error(name + " (" + path + "): cannot open: " + sqlite3_errmsg(g_store.db) +
                             remedy(sqlite3_errcode(g_store.db)));
        if (!existed) unlink(path.c_str());
        return nullptr;
    }
    if (!prepare_file(f.get())) {
        detach(f.get());
        if (!existed) unlink(path.c_str());  // refused: nothing is left of it
        return nullptr;
    }
    f->open_count = 1;
    g_handles.push_back(std::move(f));
    return g_handles.back().get();
}

extern "C" void dfaClose(struct dfa_file *file) {
    if (!is_open(file) || --file->open_count > 0) return;
    finalize_statements(file);
    file->has_current = file->has_position = false;
    // DETACH, like ATTACH, waits until no transaction is open.
    if (g_store.begun) {
        g_store.detach_later.push_back(file);
    } else {
        detach(file);
    }
}

extern "C" void dfaSetBlk(struct dfa_file *file) {
    g_selection_stack.push_back(g_selected);
    if (g_selection_stack.size() > SELECTION_STACK_LIMIT) g_selection_stack.erase(g_selection_stack.begin());
    g_selected = file;
}

extern "C" void dfaRstBlk(void) {
    if (g_selection_stack.empty()) return;
    g_selected = g_selection_stack.back();
    g_selection_stack.pop_back();
}

// Reads by key 0, the only key: equal (case ignored), first, or the one
// after a given key, in key order.
extern "C" int dfaAcqLock(void *record, const void *key, int key_number, int operation, int) {
    dfa_file *f = selected();
    if (f == nullptr || key_number != 0) return 0;
    if (operation != DFA_GET_FIRST && (operation != DFA_GET_EQUAL && operation != DFA_GET_NEXT)) return 0;
    if (operation != DFA_GET_FIRST && key == nullptr) return 0;
    if (!enter_data()) return 0;
    // The key may lie in the very buffer the record is read into (the key
    // of a walk is the record just read): it is copied before the read.
    char key_copy[KEY_LIMIT];
    if (key != nullptr) {
        std::string_view k = lookup_key(key);
        memcpy(key_copy, k.data(), k.size());
        key = key_copy;
        if (k.size() < KEY_LIMIT) key_copy[k.size()] = '\0';
    }
    if (operation == DFA_GET_NEXT && g_store.begun) return walk_on(f, f->by_key, lookup_key(key), 0, record);
    sqlite3_stmt *s = nullptr;
    switch (operation) {
    case DFA_GET_EQUAL: s = statement(f, GET_EQUAL); break;
    case DFA_GET_NEXT: s = statement(f, GET_NEXT); break;
    default: s = statement(f, GET_FIRST); break;
    }
    if (operation != DFA_GET_FIRST) bind_text(s, 1, lookup_key(key));
    return run_read(f, s, record);
}

// Reads in the order the records were inserted: the first, or the one after
// the current position.
extern "C" int dfaStepLock(void *record, int operation, int) {
    dfa_file *f = selected();
    if (f == nullptr || (operation != DFA_STEP_FIRST && operation != DFA_STEP_NEXT)) return 0;
    if (!enter_data()) return 0;
    if (operation == DFA_STEP_FIRST) return run_read(f, statement(f, STEP_FIRST), record);
    if (!f->has_position) return 0;
    if (g_store.begun) return walk_on(f, f->by_seq, {}, f->position, record);
    sqlite3_stmt *s = statement(f, STEP_NEXT);
    sqlite3_bind_int64(s, 1, f->position);
    return run_read(f, s, record);
}

// Adds a record; a key already held (case ignored) is refused. The new
// record becomes current, so an update that follows acts on it.
extern "C" int dfaInsert(const void *record) {
    dfa_file *f = selected();
    std::string_view key;
    if (f == nullptr || record == nullptr || !record_key(record, f->record_length, key)) return 0;
    if (!enter_data()) return 0;
    sqlite3_stmt *s = statement(f, INSERT);
    bind_text(s, 1, key);
    sqlite3_bind_blob(s, 2, record, f->record_length, SQLITE_STATIC);
    if (run_write(f, s, "insert failed") != WriteResult::done) return 0;
    ++f->shape;
    f->current_key.assign(key);
    f->has_current = f->has_position = true;
    f->current = f->position = sqlite3_last_insert_rowid(g_store.db);
    if (observed(f, f->current_key.c_str())) tell_written(nullptr, record);
    return 1;
}

// Rewrites the current record; it keeps its place in insertion order even
// when its key changes. A key another record holds is refused.
extern "C" int dfaUpdate(const void *record) {
    dfa_file *f = selected();
    std::string_view key;
    if (f == nullptr || record == nullptr || !f->has_current) return 0;
    if (!record_key(record, f->record_length, key)) return 0;
    if (!enter_data()) return 0;
    bool told = observed(f, f->current_key.c_str());
    std::string before = told ? record_at(f, f->current) : std::string();
    bool same_key = key == f->current_key;
    sqlite3_stmt *s = statement(f, same_key ? UPDATE_RECORD : UPDATE);
    if (!same_key) bind_text(s, 1, key);
    sqlite3_bind_blob(s, 2, record, f->record_length, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, f->current);
    if (run_write(f, s, "update failed") != WriteResult::done) return 0;
    if (sqlite3_changes(g_store.db) == 0) {  // gone: deleted through another path
        f->has_current = false;
        return 0;
    }
    if (!same_key) {
        f->current_key.assign(key);
        ++f->shape;
    }
    if (told) tell_written(before.data(), record);
    return 1;
}

extern "C" int dfaDelete(void) {
    dfa_file *f = selected();
    if (f == nullptr || !f->has_current) return 0;
    if (!enter_data()) return 0;
    bool told = observed(f, f->current_key.c_str());
    std::string before = told ? record_at(f, f->current) : std::string();
    sqlite3_stmt *s = statement(f, DELETE);
    sqlite3_bind_int64(s, 1, f->current);
    if (run_write(f, s, "delete failed") != WriteResult::done) return 0;
    ++f->shape;
    f->has_current = false;
    if (sqlite3_changes(g_store.db) == 0) return 0;
    if (told) tell_written(before.data(), nullptr);
    return 1;
}
