// The forums' posts, kept in FORUMS.DB in the BBS directory: SQLite in WAL
// mode, with an FTS5 index of each post's subject and text kept by
// triggers, each caller's last-read mark per area, and the locked threads.
// Every change is its own transaction, committed before the caller is told.
#ifndef BBS_FORUM_STORE_H
#define BBS_FORUM_STORE_H

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

struct forum_post {
    int64_t id = 0;
    std::string area;
    int64_t thread = 0;     // the id of the thread's first post
    int64_t reply_to = 0;   // 0: it starts a thread
    std::string author;
    std::string subject;
    std::string body;
    int64_t posted = 0;     // seconds on the board's clock
};

// Opens (and makes, the first time) the store at `path`; false with the
// reason in `why`.
bool forum_open(const std::string &path, std::string &why);
void forum_close();
sqlite3 *forum_db();

// A new post; its id, or 0 when it was not stored. A reply joins the
// thread of the post it answers.
int64_t forum_insert(forum_post &post);
bool forum_get(int64_t id, forum_post &out);
// The first post of `area` after `after`, in order (0: none left).
bool forum_next_in_area(const std::string &area, int64_t after, forum_post &out);
bool forum_next_in_thread(int64_t thread, int64_t after, forum_post &out);
int64_t forum_count(const std::string &area, int64_t after);
int64_t forum_last_id(const std::string &area);
// Posts in the whole store.
int64_t forum_total();
bool forum_delete(int64_t id);
bool forum_move(int64_t id, const std::string &area);

int64_t forum_mark(const std::string &user, const std::string &area);
bool forum_set_mark(const std::string &user, const std::string &area, int64_t last_read);

// A deleted account's marks go with it; its posts stay.
bool forum_forget_reader(const std::string &user);

bool forum_thread_locked(int64_t thread);
bool forum_lock_thread(int64_t thread, bool locked);

// Posts by `author` after `since`, for the posting limits.
int64_t forum_posts_since(const std::string &author, int64_t since);

// Up to `limit` posts of these areas that hold every word of `words`, the
// best match first, of the newest FORUM_SEARCH_WINDOW posts that match.
constexpr int FORUM_SEARCH_WINDOW = 5000;
std::vector<forum_post> forum_search(const std::string &words, const std::vector<std::string> &areas, int limit);

// `words` as an FTS5 query: each word a quoted term, so a caller's text is
// never read as query syntax. Empty when there is no word.
std::string forum_match_query(const std::string &words);

#endif
