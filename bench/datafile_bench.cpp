// Cost of the data-file layer against SQLite used directly for the same work,
// measured in the same run on the same disk with the same durability (rollback
// journal, synchronous FULL, one transaction per call).
//
//   datafile_bench [records] [directory]
//   datafile_bench --smoke        the same with 100 records, for the tests
//
// Each row is one kind of plug-in call, run `records` times: the layer
// through the dfa… operations inside a CallTransaction, the baseline as a
// hand-written loop of prepared statements on a plain table.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core.h"
#include "data/datafile.h"

namespace {

// Fixed size of every record: the layer's files are opened with it, and `Record` pads its fields
// out to it through `rest`.
constexpr int RECORD_LENGTH = 304;

// The whole struct is the stored record: the layer is handed its address, and the baseline binds
// all its bytes as one blob beside a copy of `key` used as the lookup column.
struct Record {
    char key[UIDSIZ];
    int32_t value;
    char rest[RECORD_LENGTH - UIDSIZ - 4];
};

// Zeroes the whole record first, so `rest` and any bytes after the key's terminator are the same
// on every call; the key is the index printed in six digits (i = 42 gives "User000042"), cut to
// fit `key` if it were ever longer.
Record make(int i, int value) {
    Record r;
    memset(&r, 0, sizeof r);
    snprintf(r.key, sizeof r.key, "User%06d", i);
    r.value = value;
    return r;
}

// Wall time of one call in seconds, read from the steady clock, so changes to the system clock do
// not skew a sample.
double seconds_for(const std::function<void()> &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void die(const std::string &what) {
    fprintf(stderr, "datafile_bench: %s\n", what.c_str());
    exit(1);
}

// The dfa operations here return zero on failure; the run then ends with the layer's own error
// text after the name of the step.
void check(int ok, const char *what) {
    if (!ok) die(std::string(what) + " failed: " + bbs::data_error());
}

// The baseline: one connection, one plain table, the statements a careful
// hand-written program would use.
class Raw {
public:
    explicit Raw(const std::string &dir) {
        if (sqlite3_open((dir + "/raw.db").c_str(), &db_) != SQLITE_OK) die("cannot open raw.db");
        exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;");
        exec("ATTACH DATABASE '" + dir + "/raw2.db' AS second; PRAGMA second.synchronous = FULL;");
        // Plain CREATE TABLE: a named folder that still holds these tables from an earlier run
        // makes this fail and ends the run. The UNIQUE key makes a repeated key fail its insert,
        // and `seq` is the rowid, so it grows in insertion order.
        exec("CREATE TABLE main.t(seq INTEGER PRIMARY KEY, key TEXT UNIQUE COLLATE NOCASE, record BLOB);"
             "CREATE TABLE second.t(seq INTEGER PRIMARY KEY, key TEXT UNIQUE COLLATE NOCASE, record BLOB);");
        // Every statement is prepared once here and reused with bind, step and reset for every
        // call.
        insert_ = prepare("INSERT INTO main.t(key, record) VALUES(?1, ?2)");
        insert2_ = prepare("INSERT INTO second.t(key, record) VALUES(?1, ?2)");
        select_ = prepare("SELECT seq, record FROM main.t WHERE key = ?1");
        update_ = prepare("UPDATE main.t SET key = ?1, record = ?2 WHERE seq = ?3");
        walk_ = prepare("SELECT seq, record FROM main.t ORDER BY seq");
    }
    ~Raw() {
        for (sqlite3_stmt *s : {insert_, insert2_, select_, update_, walk_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    // SQLITE_STATIC lets SQLite use `r`'s bytes without copying them, so `r` must stay alive until
    // `step_done` has stepped and reset the statement.
    void insert(const Record &r, bool second = false) {
        sqlite3_stmt *s = second ? insert2_ : insert_;
        sqlite3_bind_text(s, 1, r.key, -1, SQLITE_STATIC);
        sqlite3_bind_blob(s, 2, &r, sizeof r, SQLITE_STATIC);
        step_done(s);
    }
    // Returns the row's `seq` so that `update` can address the row by primary key; a missing key
    // ends the run, and the stored blob is copied back over the whole of `r`.
    sqlite3_int64 read(const char *key, Record &r) {
        sqlite3_bind_text(select_, 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(select_) != SQLITE_ROW) die("raw read found nothing");
        sqlite3_int64 seq = sqlite3_column_int64(select_, 0);
        memcpy(&r, sqlite3_column_blob(select_, 1), sizeof r);
        sqlite3_reset(select_);
        return seq;
    }
    void update(sqlite3_int64 seq, const Record &r) {
        sqlite3_bind_text(update_, 1, r.key, -1, SQLITE_STATIC);
        sqlite3_bind_blob(update_, 2, &r, sizeof r, SQLITE_STATIC);
        sqlite3_bind_int64(update_, 3, seq);
        step_done(update_);
    }
    // Copies each row's record out as a reader would, and returns the number of rows seen so the
    // caller can check the walk saw every record.
    int walk() {
        int n = 0;
        Record r;
        while (sqlite3_step(walk_) == SQLITE_ROW) {
            memcpy(&r, sqlite3_column_blob(walk_, 1), sizeof r);
            ++n;
        }
        sqlite3_reset(walk_);
        return n;
    }

private:
    void exec(const std::string &sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    }
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
        return s;
    }
    // For statements that return no rows: anything other than SQLITE_DONE ends the run with
    // SQLite's message.
    void step_done(sqlite3_stmt *s) {
        if (sqlite3_step(s) != SQLITE_DONE) die(sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_, *insert2_, *select_, *update_, *walk_;
};

// One sample per call, in microseconds per record.
struct Times {
    std::vector<double> each;
    // Sorts `each` in place; with an even count it takes the upper middle sample (four samples
    // give index 2).
    double median() {
        std::sort(each.begin(), each.end());
        return each[each.size() / 2];
    }
    double mean() const { return std::accumulate(each.begin(), each.end(), 0.0) / each.size(); }
};

// Runs call i of the layer and call i of the baseline in turn, timing each.
// `per` divides every time (records per call, for a walk).
void compare(const char *name, int calls, const std::function<void(int)> &layer_call,
             const std::function<void(int)> &raw_call, int per = 1) {
    // Layer and baseline take turns call by call, so a slow stretch of the disk lands on both
    // rather than on one series.
    Times layer, raw;
    for (int i = 0; i < calls; ++i) {
        // Divides by `per` before scaling to microseconds: a walk of 2000 records taking 0.004 s
        // records 2 us.
        layer.each.push_back(seconds_for([&] { layer_call(i); }) / per * 1e6);
        raw.each.push_back(seconds_for([&] { raw_call(i); }) / per * 1e6);
    }
    double layer_mean = layer.mean(), raw_mean = raw.mean();
    double layer_median = layer.median(), raw_median = raw.median();
    char l[64], r[64];
    snprintf(l, sizeof l, "%.2f (%.2f)", layer_median, layer_mean);
    snprintf(r, sizeof r, "%.2f (%.2f)", raw_median, raw_mean);
    // The ratio is the layer's median over the baseline's, so 30 us against 20 us prints 1.50; the
    // column widths match the header printed by `bench`.
    printf("%-36s %7d %20s %20s %7.2f\n", name, calls, l, r, layer_median / raw_median);
}

// The files a run works on, and the baseline beside them.
struct Files {
    int n;
    dfa_file *file;
    dfa_file *second;
    Raw &raw;
};

// One record a call: insert, read by key, read and update.
void compare_single_records(const Files &f) {
    const int n = f.n;
    dfa_file *file = f.file;
    Raw &raw = f.raw;
    // Inserts keys 0 to n-1 with value i; the two reads below depend on every one of these keys
    // existing.
    compare("insert one record", n, [&](int i) {
        bbs::CallTransaction call;
        Record r = make(i, i);
        // Each dfaSetBlk is matched by a dfaRstBlk before the call's CallTransaction goes out of
        // scope.
        dfaSetBlk(file);
        check(dfaInsert(&r), "insert");
        dfaRstBlk();
    }, [&](int i) {
        raw.begin();
        raw.insert(make(i, i));
        raw.commit();
    });

    compare("read one record by key", n, [&](int i) {
        bbs::CallTransaction call;
        Record r = make(i, 0);
        dfaSetBlk(file);
        check(dfaAcqLock(&r, r.key, 0, DFA_GET_EQUAL, 0), "read");
        dfaRstBlk();
    }, [&](int i) {
        Record r = make(i, 0);
        raw.begin();
        raw.read(r.key, r);
        raw.commit();
    });

    // Each call fetches the record afresh, so `value` grows by one on every call whatever the
    // earlier calls did.
    compare("read and update one record", n, [&](int i) {
        bbs::CallTransaction call;
        Record r = make(i, 0);
        dfaSetBlk(file);
        check(dfaAcqLock(&r, r.key, 0, DFA_GET_EQUAL, 0), "read");
        r.value += 1;
        check(dfaUpdate(&r), "update");
        dfaRstBlk();
    }, [&](int i) {
        // Read and update of the baseline share one BEGIN and COMMIT, as the layer's pair shares
        // one call.
        Record r = make(i, 0);
        raw.begin();
        sqlite3_int64 seq = raw.read(r.key, r);
        r.value += 1;
        raw.update(seq, r);
        raw.commit();
    });

}

void compare_walk(const Files &f) {
    const int n = f.n;
    dfa_file *file = f.file;
    Raw &raw = f.raw;
    // One call that reads the whole file in insertion order, as a daily
    // clean-up does; timed per record.
    const int walks = 20;
    // Each of the 20 samples scans every record, and `per` = n turns it into a time per record.
    compare("walk all in one call (per record)", walks, [&](int) {
        bbs::CallTransaction call;
        dfaSetBlk(file);
        Record r;
        int walked = 0;
        // Steps from the first record until the layer reports no next one, counting what it reads.
        for (int ok = dfaStepLock(&r, DFA_STEP_FIRST, 0); ok; ok = dfaStepLock(&r, DFA_STEP_NEXT, 0)) ++walked;
        dfaRstBlk();
        // The file must hold exactly the n records of the first row here, so this comparison has
        // to run before `compare_two_files` adds more.
        if (walked != n) die("the walk missed records");
    }, [&](int) {
        raw.begin();
        if (raw.walk() != n) die("the raw walk missed records");
        raw.commit();
    }, n);

}

void compare_two_files(const Files &f) {
    const int n = f.n;
    dfa_file *file = f.file, *second = f.second;
    Raw &raw = f.raw;
    // Keys start at n (n = 100, i = 0 gives "User000100"), so they do not clash under the unique
    // key with the records the first row put in the main file.
    compare("insert into two files in one call", n, [&](int i) {
        bbs::CallTransaction call;
        Record r = make(n + i, i);
        dfaSetBlk(file);
        check(dfaInsert(&r), "insert");
        // The two selections nest: the second file is selected over the first, and the two
        // dfaRstBlk calls undo them in turn.
        dfaSetBlk(second);
        check(dfaInsert(&r), "insert");
        dfaRstBlk();
        dfaRstBlk();
    }, [&](int i) {
        Record r = make(n + i, i);
        raw.begin();
        raw.insert(r);
        // `true` sends the row to the attached database, inside the same BEGIN and COMMIT as the
        // first insert.
        raw.insert(r, true);
        raw.commit();
    });

}

// The folder of the run: the one named, or a temporary one.
std::string run_directory(int argc, char **argv, bool smoke) {
    // A named folder is used only without --smoke; otherwise mkdtemp replaces the XXXXXX in place,
    // which `data()` allows because the string's buffer is writable.
    if (argc > 2 && !smoke) return argv[2];
    std::string dir = std::filesystem::temp_directory_path() / "datafile_bench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) die("cannot make a temporary directory");
    return dir;
}

}  // namespace

int bench(int argc, char **argv) {
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    // atoi gives 0 for text that is not a number, so "abc" stops at the check below rather than
    // running zero calls.
    const int n = smoke ? 100 : argc > 1 ? atoi(argv[1]) : 2000;
    if (n <= 0) die("the number of records must be positive");
    const std::string dir = run_directory(argc, argv, smoke);
    // The data store must be open before dfaOpen; a failing open reports the last startup error.
    if (!bbs::open_data_store(dir)) die(bbs::data_error());
    dfa_file *file = dfaOpen("BENCH.DAT", RECORD_LENGTH, nullptr);
    dfa_file *second = dfaOpen("BENCH2.DAT", RECORD_LENGTH, nullptr);
    if (file == nullptr || second == nullptr) die(bbs::startup_errors().back());
    Raw raw(dir);

    printf("%d records of %d bytes in %s, one transaction per call\n", n, RECORD_LENGTH, dir.c_str());
    printf("layer and baseline calls alternate, so both meet the same disk; times are medians (means)\n");
    printf("%-36s %7s %20s %20s %7s\n", "call", "calls", "layer us", "raw us", "ratio");
    // The order of these three rows matters: the reads need the first row's inserts, and the
    // walk's count expects no records from the two-file row.
    const Files files{n, file, second, raw};
    compare_single_records(files);
    compare_walk(files);
    compare_two_files(files);

    // A data error left set ends the run even when every single check passed.
    if (!bbs::data_error().empty()) die(bbs::data_error());
    bbs::close_data_store();
    // Only a temporary folder is removed; a folder named on the command line keeps both the
    // layer's files and raw.db.
    if (argc <= 2 || smoke) std::filesystem::remove_all(dir);
    return 0;
}

int main(int argc, char **argv) {
    try {
        return bench(argc, argv);
    } catch (const std::exception &e) {
        // `die` does not return, so no return value is needed after it.
        die(e.what());
    }
}
