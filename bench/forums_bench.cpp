// The Forums through a real bbshost against the same SQLite work done
// directly, in one run on one store: the first page of a new-scan, a search
// for two words (each from the caller's keystroke until the page and its
// prompt are read back over telnet), and posting (from the editor's /S to
// "saved") against a plain insert with its word-index update and commit.
//
//   forums_bench [--posts N] [--rounds N] [--keep]   (default 1 000 000 posts in 20 areas, 30 rounds)
//   forums_bench --smoke                              5 000 posts, 5 rounds, for the tests
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_host.h"
#include "forum_store.h"

using bench::Caller;
using bench::Clock;
using bench::Failure;
using bench::Host;
using bench::percentile;
using bench::seconds_since;

namespace {

// The number of areas in the board config; area_name, the spread of posts in fill_store and the
// choice of posting area per round in both timed paths all take their indexes modulo this.
constexpr int kAreas = 20;
// These words fill the generated bodies and subjects, so the search words "zmodem" and "fido" turn
// up throughout the store.
const char *const kWords[] = {"modem", "baud", "door", "sysop", "ansi", "zmodem", "node", "echo", "net",
                              "fido", "game", "chess", "file", "upload", "download", "ratio", "handle",
                              "page", "chat", "board", "message", "thread", "reply", "quote", "area"};

// Turns a zero-based index into a one-based, two-digit name: 0 gives "Area01" and 19 gives
// "Area20".
std::string area_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "Area%02d", i + 1);
    return name;
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
    // The stream's state is checked only after the write, so a file that cannot be opened and a
    // write that fails both raise Failure.
    if (!f) throw Failure("cannot write " + path);
}

// A missing file is not reported here and gives an empty string, so prepare_board would then write
// back an empty KRVFORUM.MCV.
std::string read_text(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Twenty open areas; no posting limits and no demo posts.
void prepare_board(const std::string &dir) {
    // Each area takes two lines, an AREA= line followed by its DESCRIPTION=.
    std::string cfg;
    for (int i = 0; i < kAreas; ++i) cfg += "AREA=" + area_name(i) + "\nDESCRIPTION=Bench area\n";
    write_text(dir + "/FORUMS.CFG", cfg);
    std::string mcv = read_text(dir + "/KRVFORUM.MCV"), out;
    std::istringstream lines(mcv);
    for (std::string l; std::getline(lines, l);) {
        // Lines starting "4 " or "5 " keep everything before their last '=' and get the value 0,
        // and a line starting "8 " gets an empty quoted string; all other lines pass through
        // unchanged.
        if (l.rfind("4 ", 0) == 0 || l.rfind("5 ", 0) == 0) l = l.substr(0, l.rfind('=')) + "= 0";
        if (l.rfind("8 ", 0) == 0) l = l.substr(0, l.rfind('=')) + "= \"\"";
        out += l + "\n";
    }
    write_text(dir + "/KRVFORUM.MCV", out);
}

// `posts` posts spread over the areas, written in one transaction through
// the store's own schema and triggers.
void fill_store(const std::string &path, int posts) {
    std::string why;
    if (!forum_open(path, why)) throw Failure("cannot open " + path + ": " + why);
    sqlite3 *db = forum_db();
    // A single transaction around every insert, so the whole fill is committed once at the end.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO posts(id, area, thread, reply_to, author, subject, body, posted) "
                       "VALUES (?, ?, ?, 0, ?, ?, ?, 0)",
                       -1, &s, nullptr);
    // The fixed seed gives the same bodies and subjects on every run.
    std::mt19937 random(29);
    const int words = sizeof kWords / sizeof kWords[0];
    for (int i = 1; i <= posts; ++i) {
        std::string body;
        // Each body is 40 words with a newline after every tenth, so it has four lines.
        for (int w = 0; w < 40; ++w) body += std::string(kWords[random() % words]) + (w % 10 == 9 ? "\n" : " ");
        std::string subject = std::string(kWords[random() % words]) + " " + kWords[random() % words];
        // Post i goes to area i % 20, so post 1 lands in Area02 and post 20 in Area01.
        std::string area = area_name(i % kAreas);
        sqlite3_bind_int64(s, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy these strings, which are rebuilt on the next pass;
        // the literal author can be bound as SQLITE_STATIC.
        sqlite3_bind_text(s, 2, area.c_str(), -1, SQLITE_TRANSIENT);
        // The thread is the post's own id and reply_to is 0, so every generated post starts its
        // own thread.
        sqlite3_bind_int64(s, 3, i);
        sqlite3_bind_text(s, 4, "Writer", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 5, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 6, body.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) throw Failure(std::string("insert: ") + sqlite3_errmsg(db));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw Failure("commit failed");
    forum_close();
}

struct Timings {
    std::vector<double> scan, search, post;
};

// The caller's side: each of the three, `rounds` times.
Timings over_telnet(Host &host, int rounds) {
    // After signing up and entering with "F", each section of the loop ends back at the "Forums: "
    // prompt, which is what the next command needs.
    Caller caller(host);
    caller.sign_up("Reader", "readerpw1");
    caller.line("F");
    caller.expect("Forums: ");
    Timings t;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point start = Clock::now();
        caller.line("N");
        std::string page = caller.expect("Q)uit --");
        // The scan time runs from sending "N" until the page's "Q)uit --" prompt has arrived.
        t.scan.push_back(seconds_since(start));
        if (page.find("New-scan: Area") == std::string::npos) throw Failure("no new-scan page: " + page);
        caller.line("Q");
        caller.expect("Forums: ");

        caller.line("S");
        caller.expect("Words to search for");
        // The clock starts only after the words prompt, so just the search and the page of results
        // are timed.
        start = Clock::now();
        caller.line("zmodem fido");
        std::string found = caller.expect("Number to read");
        t.search.push_back(seconds_since(start));
        // The results must include a line for entry 1, or the search is treated as having failed.
        if (found.find(" 1  #") == std::string::npos) throw Failure("no search result: " + found);
        caller.line("");
        caller.expect("Forums: ");

        caller.line("P");
        caller.expect("Which area");
        // Rounds cycle through the areas, so round 21 posts to Area02 again.
        caller.line(area_name(r % kAreas));
        caller.expect("Topic: ");
        caller.line("Bench post");
        caller.expect("abandons it.");
        caller.line("zmodem fido modem baud post number " + std::to_string(r));
        start = Clock::now();
        // Only the "/S" save is timed, up to the "Forums: " prompt that follows it.
        caller.line("/S");
        std::string saved = caller.expect("Forums: ");
        t.post.push_back(seconds_since(start));
        if (saved.find("is saved in") == std::string::npos) throw Failure("not saved: " + saved);
    }
    return t;
}

// The same SQLite work in this process, on the same store.
Timings direct(const std::string &path, int rounds) {
    std::string why;
    if (!forum_open(path, why)) throw Failure("cannot open " + path + ": " + why);
    std::vector<std::string> areas;
    for (int i = 0; i < kAreas; ++i) areas.push_back(area_name(i));
    Timings t;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point start = Clock::now();
        forum_post p;
        // Areas are checked in order, and the first one holding a post past this caller's mark
        // ends the loop; forum_count's result is discarded and only adds its query time.
        for (const std::string &a : areas) {
            int64_t mark = forum_mark("Direct", a);
            forum_count(a, mark);
            if (forum_next_in_area(a, mark, p)) break;
        }
        // Moving the mark to the post just read makes the next round's scan start after it.
        forum_set_mark("Direct", p.area, p.id);  // the page showed the post whole
        t.scan.push_back(seconds_since(start));
        start = Clock::now();
        std::vector<forum_post> found = forum_search("zmodem fido", areas, 21);
        t.search.push_back(seconds_since(start));
        if (found.empty()) throw Failure("the direct search found nothing");
        forum_post np;
        np.area = areas[static_cast<size_t>(r % kAreas)];
        np.author = "Direct";
        np.subject = "Bench post";
        np.body = "zmodem fido modem baud post number " + std::to_string(r) + "\n";
        start = Clock::now();
        // A returned id of 0 counts as a failed insert.
        if (forum_insert(np) == 0) throw Failure("the direct insert failed");
        t.post.push_back(seconds_since(start));
    }
    forum_close();
    return t;
}

void report(const char *what, const std::vector<double> &served, const std::vector<double> &plain, double goal,
            bool &ok) {
    // Medians of each set, in milliseconds.
    double s = percentile(served, 0.5) * 1000, p = percentile(plain, 0.5) * 1000;
    // A zero direct median gives a ratio of 0, which never exceeds the goal. For example, 6 ms
    // over telnet against 2 ms direct gives 3.0, which still meets a goal of 3.0.
    double ratio = p > 0 ? s / p : 0;
    std::printf("%-22s telnet %9.3f ms   direct %9.3f ms   ratio %6.2f (goal %.1f)\n", what, s, p, ratio, goal);
    if (ratio > goal) ok = false;
}

}  // namespace

int main(int argc, char **argv) {
    int posts = 1000000, rounds = 30;
    bool keep = false, smoke = false;
    // Flags take effect in order, so "--smoke --posts 200" keeps 200 posts, while "--posts 200
    // --smoke" falls back to 5000.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--smoke") smoke = true, posts = 5000, rounds = 5;
        else if (a == "--posts" && i + 1 < argc) posts = std::max(100, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: forums_bench [--posts N] [--rounds N] [--keep] | --smoke\n");
            return 2;
        }
    }
    try {
        Host host({"KRVFORUM"}, 4, smoke ? 30 : 120, keep);
        // The board config and the store are written before host.start, so the host finds both
        // when it starts.
        prepare_board(host.directory());
        std::string store = host.directory() + "/FORUMS.DB";
        Clock::time_point filled = Clock::now();
        fill_store(store, posts);
        std::printf("forums_bench: %d posts in %d areas, written in %.1f s\n", posts, kAreas, seconds_since(filled));
        host.start();
        // The telnet rounds go first and their posts stay in the store, so the direct rounds then
        // run against a store holding those extra posts as well.
        Timings served = over_telnet(host, rounds);
        Timings plain = direct(store, rounds);
        host.stop();
        bool ok = true;
        report("new-scan, first page", served.scan, plain.scan, 3.0, ok);
        report("search, two words", served.search, plain.search, 3.0, ok);
        report("post, saved", served.post, plain.post, 1.5, ok);
        std::printf("(medians of %d rounds)\n", rounds);
        // A ratio above its goal only prints this line, and only outside --smoke; the exit status
        // is 0 either way.
        if (!ok && !smoke) std::printf("forums_bench: a ratio is above its goal\n");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "forums_bench: %s\n", e.what());
        return 1;
    }
}
