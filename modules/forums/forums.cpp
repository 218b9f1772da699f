// Forums: public message areas. A caller lists the areas he may read, reads
// one in order or a thread at a time, new-scans them from his last-read
// marks, posts and replies in the host's editor, replies by mail, searches,
// and deletes his own post for a while after he wrote it; a moderator
// deletes or moves any post and locks a thread. Posts are shown one screen
// at a time, so that no scan sends more than a screenful before the caller
// asks for more.
#include "forums.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forum_board.h"
#include "forum_json.h"
#include "frame.h"
#include "host.h"

namespace {

// Declared ahead because the descriptor below names them.
int logon_routine();
int input_routine();
void hangup_routine();
void delete_account_routine(const char *user_id);
void shutdown_routine();

// The empty name is filled in by set_module_name in init__krvforum.
module_descriptor descriptor = {"", {}, logon_routine, input_routine, dfsthn, nullptr, nullptr,
                                hangup_routine, nullptr, delete_account_routine, shutdown_routine};
// Set by register_module; editor_done makes it the caller's current module again when the editor
// returns.
int module_number;
message_block *block;
// Read from the options at start-up; a per-minute or per-day limit of 0 switches that check off.
int posts_per_minute, posts_per_day, delete_minutes, search_results;
// Logon and account deletion touch the store only when it opened.
bool store_open = false;

// single is the one post opened from a search.
enum class scan { none, area, new_scan, thread, single };

// Where each line's caller stands in the forums.
struct reader {
    scan mode = scan::none;
    // An index into forum_areas().
    size_t area = 0;                 // the area read, or reached by the new-scan
    // next_post asks for the first post after this id.
    int64_t cursor = 0;              // the last post shown
    int64_t thread = 0;
    forum_post post;                 // the post on the screen
    // Empty when the next page must start a new post.
    std::vector<std::string> rows;   // its rows not shown yet
    bool have_post = false;
    size_t post_area = 0;            // where the post being written goes
    int64_t reply_to = 0, reply_thread = 0;
    bool by_mail = false;
    std::vector<int64_t> found;      // the last search's posts
    char text[FORUM_LENGTH_CAP + 1];
    char topic[FORUM_TOPIC_SIZE];
};
// usrnum picks the entry, so me() means the line being served right now.
reader readers[MAX_LINES];

reader &me() { return readers[usrnum]; }
int32_t &substate() { return usrptr->module_substate; }
std::string user() { return usaptr->user_id; }

bool may_read(const forum_area &a) { return haskey(a.read_key.c_str()) != 0; }
// Writing also needs the area's read key.
bool may_write(const forum_area &a) { return may_read(a) && haskey(a.write_key.c_str()) != 0; }
bool moderates(const forum_area &a) { return haskey(a.moderator_key.c_str()) != 0; }

void send() { outprf(usrnum); }

void show_menu() {
    put<FORUM_MESSAGES, FORUM_MENU>();
    substate() = FORUM_AT_MENU;
}

// The area a caller named by its number in the list or by its name.
const forum_area *typed_area(const std::string &typed, size_t &index) {
    std::vector<forum_area> &areas = forum_areas();
    char *end = nullptr;
    long number = std::strtol(typed.c_str(), &end, 10);
    if (!typed.empty() && *end == '\0' && number >= 1 && number <= static_cast<long>(areas.size())) {
        index = static_cast<size_t>(number - 1);
        return may_read(areas[index]) ? &areas[index] : nullptr;
    }
    for (size_t i = 0; i < areas.size(); ++i)
        if (sameas(areas[i].name.c_str(), typed.c_str()) && may_read(areas[i])) {
            index = i;
            return &areas[i];
        }
    return nullptr;
}

// The first row of `text` wrapped to `columns` (at least 10): a text cut to
// fit a row of a list, never inside a character.
std::string fitted(const std::string &text, int columns) {
    // At least 10 columns, so a very narrow screen still shows something of the text.
    std::string wrapped = wrap_columns(text.c_str(), std::max(columns, 10), 0);
    size_t nl = wrapped.find('\n');
    return nl == std::string::npos ? wrapped : wrapped.substr(0, nl);
}

// Columns of a list row before its last text: "NN  " and the columns the
// message lays out ahead of it.
constexpr int LIST_ROW_LEAD = 46;
// The columns a search row takes before its subject, besides the area and author, which search()
// subtracts as they are.
constexpr int SEARCH_ROW_LEAD = 16;

// The unread count is the posts after his mark, the total those after 0. On 80 columns the
// description gets 80 - 1 - 46 = 33 of them.
void list_areas() {
    put<FORUM_MESSAGES, FORUM_LIST_HEAD>();
    std::vector<forum_area> &areas = forum_areas();
    int shown = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        if (!may_read(areas[i])) continue;
        int64_t mark = forum_mark(user(), areas[i].name);
        put<FORUM_MESSAGES, FORUM_LIST_ROW>(static_cast<int>(i + 1), areas[i].name.c_str(),
                                            static_cast<long>(forum_count(areas[i].name, mark)),
                                            static_cast<long>(forum_count(areas[i].name, 0)),
                                            fitted(areas[i].description, caller_columns() - 1 - LIST_ROW_LEAD).c_str());
        ++shown;
    }
    if (shown == 0) put<FORUM_MESSAGES, FORUM_NO_AREAS>();
}

// ------------------------------------------------------------ reading

// The rows a post takes on this caller's screen after its two header rows.
std::vector<std::string> body_rows(const std::string &body) {
    std::string wrapped = wrap_columns(body.c_str(), caller_columns() - 1, 0);
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < wrapped.size()) {
        size_t nl = wrapped.find('\n', start);
        rows.push_back(wrapped.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        start = nl == std::string::npos ? wrapped.size() : nl + 1;
    }
    rows.push_back("");
    return rows;
}

// The next post of the scan, moving the new-scan on to the next area with
// new posts; false at the end.
bool next_post(reader &r, forum_post &p) {
    std::vector<forum_area> &areas = forum_areas();
    switch (r.mode) {
    case scan::area:
        return forum_next_in_area(areas[r.area].name, r.cursor, p);
    case scan::thread:
        return forum_next_in_thread(r.thread, r.cursor, p);
    case scan::new_scan:
        for (; r.area < areas.size(); ++r.area, r.cursor = 0) {
            if (!may_read(areas[r.area])) continue;
            int64_t mark = forum_mark(user(), areas[r.area].name);
            if (r.cursor < mark) {
                r.cursor = mark;
                put<FORUM_MESSAGES, FORUM_NEW_IN_AREA>(areas[r.area].name.c_str(),
                                                       static_cast<long>(forum_count(areas[r.area].name, mark)));
            } else if (r.cursor == 0) {
                if (forum_count(areas[r.area].name, 0) == 0) continue;
                put<FORUM_MESSAGES, FORUM_NEW_IN_AREA>(areas[r.area].name.c_str(),
                                                       static_cast<long>(forum_count(areas[r.area].name, 0)));
            }
            if (forum_next_in_area(areas[r.area].name, r.cursor, p)) return true;
        }
        return false;
    default:
        return false;
    }
}

void end_of_scan(reader &r) {
    if (r.mode == scan::area) put<FORUM_MESSAGES, FORUM_END_OF_AREA>(forum_areas()[r.area].name.c_str());
    else if (r.mode == scan::thread) put<FORUM_MESSAGES, FORUM_END_OF_THREAD>();
    else if (r.mode == scan::new_scan) put<FORUM_MESSAGES, FORUM_NO_NEW>();
    r.mode = scan::none;
    r.have_post = false;
    show_menu();
}

// One screen: the rest of the post on the screen, or the next post, then
// the "more" prompt. A post's last row read moves its area's mark.
void show_page() {
    reader &r = me();
    int budget = caller_rows() - 1;
    if (budget < 3) budget = 3;
    if (r.rows.empty()) {
        forum_post p;
        // A post opened from a search ends the scan once its rows are shown.
        if (r.mode == scan::single || !next_post(r, p)) return end_of_scan(r);
        r.post = p;
        r.have_post = true;
        // The cursor moves as soon as the post is fetched, so the next fetch asks for a later
        // post.
        r.cursor = p.id;
        put<FORUM_MESSAGES, FORUM_POST_HEAD>(static_cast<long>(p.id), p.area.c_str(), p.author.c_str(),
                                             board_time_text(p.posted).c_str(), p.subject.c_str());
        r.rows = body_rows(p.body);
        budget -= 2;
    }
    size_t count = std::min(r.rows.size(), static_cast<size_t>(budget));
    for (size_t i = 0; i < count; ++i) prf("%s\n", r.rows[i].c_str());
    r.rows.erase(r.rows.begin(), r.rows.begin() + static_cast<std::ptrdiff_t>(count));
    // Only a read in order moves the mark: a thread jumps ahead of posts he
    // has not read yet.
    if (r.rows.empty() && (r.mode == scan::area || r.mode == scan::new_scan))
        forum_set_mark(user(), r.post.area, r.post.id);
    const forum_area *a = find_area(r.post.area);
    if (a != nullptr && moderates(*a)) put<FORUM_MESSAGES, FORUM_MORE_MODERATOR>();
    else put<FORUM_MESSAGES, FORUM_MORE>();
    substate() = FORUM_READING;
}

// The "more" prompt again, after an answer to a key that did nothing to
// the post on the screen.
void show_prompt() {
    reader &r = me();
    const forum_area *a = find_area(r.post.area);
    if (a != nullptr && moderates(*a)) put<FORUM_MESSAGES, FORUM_MORE_MODERATOR>();
    else put<FORUM_MESSAGES, FORUM_MORE>();
    substate() = FORUM_READING;
}

// Cursor 0 and no rows pending make show_page fetch the first post of the scan.
void start_scan(scan mode, size_t area) {
    reader &r = me();
    r.mode = mode;
    r.area = area;
    r.cursor = 0;
    r.rows.clear();
    r.have_post = false;
    show_page();
}

// ------------------------------------------------------------ writing

// A caller past his posting limits is told which; true when he may post.
bool within_limits() {
    int64_t t = board_seconds();
    if (posts_per_minute > 0 && forum_posts_since(user(), t - 60) >= posts_per_minute) {
        put<FORUM_MESSAGES, FORUM_TOO_MANY_MINUTE>(posts_per_minute);
        return false;
    }
    if (posts_per_day > 0 && forum_posts_since(user(), t - 86400) >= posts_per_day) {
        put<FORUM_MESSAGES, FORUM_TOO_MANY_DAY>(posts_per_day);
        return false;
    }
    return true;
}

// The header is zeroed and each field copied with stlcpy into its fixed size; "Re: " is added even
// when the subject already has it.
bool send_private_reply(reader &r) {
    mail_header h;
    std::memset(&h, 0, sizeof h);
    stlcpy(h.from_name, usaptr->user_id, sizeof h.from_name);
    stlcpy(h.to_name, r.post.author.c_str(), sizeof h.to_name);
    std::string subject = "Re: " + r.post.subject;
    stlcpy(h.subject, subject.c_str(), sizeof h.subject);
    return simpsnd(&h, r.text, "") != 0;
}

// A reply keeps the subject of the post it answers, adding "Re: " unless sameto matches the
// subject against it; a new thread takes the topic from the editor, and with none "(no subject)".
// A text shorter than MIN_LENGTH is refused here, after the editor; editor_done then clears it, so
// it is not kept.
void store_post(reader &r) {
    const forum_area &a = forum_areas()[r.post_area];
    forum_post p;
    p.area = a.name;
    p.author = user();
    p.reply_to = r.reply_to;
    p.thread = r.reply_thread;
    p.subject = r.reply_to != 0 ? (sameto("Re: ", r.post.subject.c_str()) ? r.post.subject : "Re: " + r.post.subject)
                                : std::string(clean_text(r.topic));
    if (p.subject.empty()) p.subject = "(no subject)";
    p.body = clean_text(r.text);
    p.posted = board_seconds();
    int length = static_cast<int>(p.body.size());
    if (length < a.min_length) {
        put<FORUM_MESSAGES, FORUM_TOO_SHORT>(length, a.name.c_str(), a.min_length);
        return;
    }
    if (!within_limits()) return;  // counted again: he may have posted on another line meanwhile
    // His own post is not news to him; but a mark moved past it must not
    // pass over posts of others that he has not read yet.
    bool read_all = forum_mark(user(), a.name) >= forum_last_id(a.name);
    if (forum_insert(p) == 0) {
        put<FORUM_MESSAGES, FORUM_NOT_SAVED>();
        return;
    }
    if (read_all) forum_set_mark(user(), a.name, p.id);
    put<FORUM_MESSAGES, FORUM_SAVED>(static_cast<long>(p.id), a.name.c_str());
}

// Called when the editor ends: the module and message block are set back before anything is shown,
// since the editor does not run as this module.
int editor_done(int16_t code) {
    usrptr->current_module = module_number;
    setmbk(block);
    reader &r = me();
    if (code == EDITOR_SAVED) {
        if (!r.by_mail) store_post(r);
        else if (send_private_reply(r)) put<FORUM_MESSAGES, FORUM_MAIL_SENT>(r.post.author.c_str());
        else put<FORUM_MESSAGES, FORUM_MAIL_NOT_SENT>();
    }
    // The buffer is emptied whether or not the text was stored or sent.
    r.text[0] = '\0';
    show_menu();
    send();
    rstmbk();
    return 1;
}

void start_post(size_t area) {
    reader &r = me();
    const forum_area &a = forum_areas()[area];
    if (!may_write(a)) return put<FORUM_MESSAGES, FORUM_NO_WRITE>(a.name.c_str()), show_menu();
    if (!within_limits()) return show_menu();
    r.post_area = area;
    r.reply_to = r.reply_thread = 0;
    r.by_mail = false;
    r.text[0] = r.topic[0] = '\0';
    // The extra byte holds the text's terminating NUL.
    bgnedt(a.max_length + 1, r.text, FORUM_TOPIC_SIZE, r.topic, editor_done, 0);
}

// The post's text with each row quoted, to begin a reply with.
std::string quoted_text(const forum_post &p) {
    // Three columns fewer than the screen leave room for the "> " before each quoted row.
    std::string wrapped = wrap_columns(p.body.c_str(), caller_columns() - 3, 0), out = p.author + " wrote:\n";
    size_t start = 0;
    while (start < wrapped.size()) {
        size_t nl = wrapped.find('\n', start);
        out += "> " + wrapped.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
        start = nl == std::string::npos ? wrapped.size() : nl + 1;
    }
    return out;
}

// A reply by mail goes only to the author, so the write key, the thread lock and the posting
// limits are checked only for a public reply. The reply joins the thread of the post it answers. A
// public reply starts with the quoted text, cut by stlcpy to what the area allows; a mail reply
// starts empty with the full FORUM_LENGTH_CAP.
void start_reply(bool by_mail) {
    reader &r = me();
    const forum_area *a = find_area(r.post.area);
    if (a == nullptr) return show_menu();
    size_t index = static_cast<size_t>(a - forum_areas().data());
    if (!by_mail) {
        if (!may_write(*a)) return put<FORUM_MESSAGES, FORUM_NO_WRITE>(a->name.c_str()), show_prompt();
        if (forum_thread_locked(r.post.thread) && !moderates(*a)) return put<FORUM_MESSAGES, FORUM_LOCKED>(), show_prompt();
        if (!within_limits()) return show_prompt();
    }
    r.post_area = index;
    r.reply_to = r.post.id;
    r.reply_thread = r.post.thread;
    r.by_mail = by_mail;
    r.rows.clear();
    std::string start = by_mail ? "" : quoted_text(r.post);
    int size = by_mail ? FORUM_LENGTH_CAP + 1 : a->max_length + 1;
    stlcpy(r.text, start.c_str(), size);
    bgnedt(size, r.text, 0, nullptr, editor_done, by_mail ? 0 : EDITOR_START_WITH_TEXT);
}

// ------------------------------------------------------------ moderating

void delete_current() {
    reader &r = me();
    const forum_area *a = find_area(r.post.area);
    bool moderator = a != nullptr && moderates(*a);
    bool own = sameas(r.post.author.c_str(), usaptr->user_id) &&
               board_seconds() - r.post.posted <= static_cast<int64_t>(delete_minutes) * 60;
    if (!moderator && !own) return put<FORUM_MESSAGES, FORUM_NOT_YOURS>(delete_minutes), show_prompt();
    if (!forum_delete(r.post.id)) return put<FORUM_MESSAGES, FORUM_NOT_SAVED>(), show_prompt();
    // Logged only when the deletion was not the author's own within that time.
    if (!own || !sameas(r.post.author.c_str(), usaptr->user_id))
        shocst("FORUM POST DELETED", "By %s: #%lld in %s by %s", usaptr->user_id, static_cast<long long>(r.post.id),
               r.post.area.c_str(), r.post.author.c_str());
    put<FORUM_MESSAGES, FORUM_DELETED>(static_cast<long>(r.post.id));
    // The deleted post's rows are dropped, so the scan goes on with the next post, or ends when
    // only that one post was open.
    r.rows.clear();
    if (r.mode == scan::single) return end_of_scan(r);
    show_page();
}

void lock_current() {
    reader &r = me();
    // Each use toggles the lock on the thread of the post on the screen.
    bool locked = !forum_thread_locked(r.post.thread);
    forum_lock_thread(r.post.thread, locked);
    shocst(locked ? "FORUM THREAD LOCKED" : "FORUM THREAD UNLOCKED", "By %s: thread #%lld in %s", usaptr->user_id,
           static_cast<long long>(r.post.thread), r.post.area.c_str());
    put<FORUM_MESSAGES, FORUM_LOCK_DONE>(locked ? "locked" : "unlocked");
    show_prompt();
}

void move_current(const std::string &typed) {
    reader &r = me();
    size_t index = 0;
    // The target must be an area the moderator may read, named as in the area list.
    const forum_area *to = typed_area(typed, index);
    if (to == nullptr) return put<FORUM_MESSAGES, FORUM_NO_SUCH_AREA>(typed.c_str()), show_prompt();
    if (forum_move(r.post.id, to->name)) {
        shocst("FORUM POST MOVED", "By %s: #%lld from %s to %s", usaptr->user_id, static_cast<long long>(r.post.id),
               r.post.area.c_str(), to->name.c_str());
        put<FORUM_MESSAGES, FORUM_MOVED>(static_cast<long>(r.post.id), to->name.c_str());
        // The post on the screen now belongs to the new area, so later prompts and actions use
        // that area's moderator key.
        r.post.area = to->name;
    }
    show_prompt();
}

// ------------------------------------------------------------ the prompts

void at_more_prompt(int c) {
    reader &r = me();
    const forum_area *a = find_area(r.post.area);
    bool moderator = a != nullptr && moderates(*a);
    switch (c) {
    case 0: return show_page();
    case 'Q': r.mode = scan::none; r.rows.clear(); return show_menu();
    case 'R': return start_reply(false);
    case 'E': return start_reply(true);
    case 'D': return delete_current();
    case 'T':
        r.mode = scan::thread;
        r.thread = r.post.thread;
        r.cursor = r.post.id;
        r.rows.clear();
        return show_page();
    case 'K':
        if (!moderator) return put<FORUM_MESSAGES, FORUM_MODERATORS_ONLY>(), show_prompt();
        return lock_current();
    case 'M':
        if (!moderator) return put<FORUM_MESSAGES, FORUM_MODERATORS_ONLY>(), show_prompt();
        list_areas();
        put<FORUM_MESSAGES, FORUM_WHICH_AREA>();
        substate() = FORUM_PICK_MOVE;
        return;
    default: return show_prompt();
    }
}

// An empty area's last id is 0, so its mark stays where it was.
void mark_all_read() {
    for (const forum_area &a : forum_areas())
        if (may_read(a)) forum_set_mark(user(), a.name, forum_last_id(a.name));
    put<FORUM_MESSAGES, FORUM_MARKED>();
}

// Searches only the areas he may read and asks for no more rows than fit: search_results, at most
// the screen's rows less 3, at least 1. On 24 rows with 20 results, 20; on 10 rows, 7. Only the
// ids are kept for the choice that follows.
void search(const std::string &words) {
    reader &r = me();
    std::vector<std::string> readable;
    for (const forum_area &a : forum_areas())
        if (may_read(a)) readable.push_back(a.name);
    int room = caller_rows() - 3;
    std::vector<forum_post> found = forum_search(words, readable, std::max(1, std::min(search_results, room)));
    r.found.clear();
    if (found.empty()) return put<FORUM_MESSAGES, FORUM_SEARCH_NONE>(words.c_str()), show_menu();
    for (size_t i = 0; i < found.size(); ++i) {
        r.found.push_back(found[i].id);
        put<FORUM_MESSAGES, FORUM_SEARCH_ROW>(static_cast<int>(i + 1), static_cast<long>(found[i].id),
                                              found[i].area.c_str(), found[i].author.c_str(),
                                              fitted(found[i].subject, caller_columns() - 1 - SEARCH_ROW_LEAD -
                                                                           text_columns_of(found[i].area.c_str()) -
                                                                           text_columns_of(found[i].author.c_str())).c_str());
    }
    put<FORUM_MESSAGES, FORUM_SEARCH_PICK>();
    substate() = FORUM_SEARCH_CHOICE;
}

// A text that is not a number gives 0 and goes back to the menu. The post is fetched again and its
// area's read key checked again, since it may have been deleted or moved since the search. The
// first page is shown here, rows less 3 of its text, and moves no mark.
void search_choice(const std::string &typed) {
    reader &r = me();
    long n = std::strtol(typed.c_str(), nullptr, 10);
    forum_post p;
    if (n < 1 || n > static_cast<long>(r.found.size()) || !forum_get(r.found[static_cast<size_t>(n - 1)], p) ||
        find_area(p.area) == nullptr || !may_read(*find_area(p.area)))
        return show_menu();
    r.mode = scan::single;
    r.post = p;
    r.have_post = true;
    put<FORUM_MESSAGES, FORUM_POST_HEAD>(static_cast<long>(p.id), p.area.c_str(), p.author.c_str(),
                                         board_time_text(p.posted).c_str(), p.subject.c_str());
    r.rows = body_rows(p.body);
    int budget = std::max(1, caller_rows() - 3);
    size_t count = std::min(r.rows.size(), static_cast<size_t>(budget));
    for (size_t i = 0; i < count; ++i) prf("%s\n", r.rows[i].c_str());
    r.rows.erase(r.rows.begin(), r.rows.begin() + static_cast<std::ptrdiff_t>(count));
    const forum_area *a = find_area(p.area);
    if (moderates(*a)) put<FORUM_MESSAGES, FORUM_MORE_MODERATOR>();
    else put<FORUM_MESSAGES, FORUM_MORE>();
    substate() = FORUM_READING;
}

void menu_choice(int c) {
    switch (c) {
    case 'L': list_areas(); return show_menu();
    case 'R':
    case 'P':
        list_areas();
        put<FORUM_MESSAGES, FORUM_WHICH_AREA>();
        substate() = c == 'R' ? FORUM_PICK_READ : FORUM_PICK_POST;
        return;
    case 'N': return start_scan(scan::new_scan, 0);
    case 'S': put<FORUM_MESSAGES, FORUM_SEARCH_PROMPT>(); substate() = FORUM_SEARCH_WORDS; return;
    case 'A': mark_all_read(); return show_menu();
    case '?': put<FORUM_MESSAGES, FORUM_HELP>(); return show_menu();
    default: return show_menu();
    }
}

// The whole input with leading and trailing spaces cut; other blanks stay.
std::string rest_of_line() {
    std::string typed = input;
    size_t b = typed.find_first_not_of(' '), e = typed.find_last_not_of(' ');
    return b == std::string::npos ? "" : typed.substr(b, e - b + 1);
}

void picked_area(int state, const std::string &typed) {
    if (typed.empty()) return show_menu();
    size_t index = 0;
    const forum_area *a = typed_area(typed, index);
    if (a == nullptr) return put<FORUM_MESSAGES, FORUM_NO_SUCH_AREA>(typed.c_str()), show_menu();
    if (state == FORUM_PICK_READ) return start_scan(scan::area, index);
    start_post(index);
}

// Each input goes to the handler of the caller's substate. The output goes out before the reader
// is cleared on leaving; returning 0 leaves the forums.
int input_routine() {
    setmbk(block);
    bgncnc();
    int c = cncchr();
    std::string typed = rest_of_line();
    bool leave = false;
    switch (substate()) {
    case FORUM_ENTERING: show_menu(); break;
    case FORUM_AT_MENU:
        if (c == 'X') leave = true;
        else menu_choice(c);
        break;
    case FORUM_PICK_READ:
    case FORUM_PICK_POST: picked_area(substate(), typed); break;
    case FORUM_READING: at_more_prompt(c); break;
    case FORUM_SEARCH_WORDS:
        if (typed.empty()) show_menu();
        else search(typed);
        break;
    case FORUM_SEARCH_CHOICE: search_choice(typed); break;
    case FORUM_PICK_MOVE:
        if (typed.empty()) show_prompt();
        else move_current(typed);
        break;
    default: show_menu(); break;
    }
    cncall();
    endcnc();
    send();
    rstmbk();
    if (leave) me() = reader{};
    return leave ? 0 : 1;
}

// The one line at log-on: how many posts he has not read in his areas.
int logon_routine() {
    if (!store_open) return 0;
    long count = 0;
    for (const forum_area &a : forum_areas())
        if (may_read(a)) count += static_cast<long>(forum_count(a.name, forum_mark(user(), a.name)));
    if (count > 0) {
        setmbk(block);
        put<FORUM_MESSAGES, FORUM_NEW_AT_LOGON>(count);
        send();
        rstmbk();
    }
    return 0;
}

void hangup_routine() {
    // A usrnum outside the lines leaves every reader as it is.
    if (usrnum >= 0 && usrnum < MAX_LINES) readers[usrnum] = reader{};
}

void delete_account_routine(const char *user_id) {
    if (store_open && user_id != nullptr) forum_forget_reader(user_id);
}

void shutdown_routine() {
    forum_close();
    clsmsg(block);
}

// FORUMS.CFG read and checked; its faults stop start-up.
void read_areas(const char *file) {
    std::string text;
    FILE *f = std::fopen(file, "r");
    if (f == nullptr) {
        report_file_fault(file, 0, "cannot be read: the forums need their list of areas");
        return;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    std::vector<std::string> faults;
    forum_areas() = parse_forum_config(file, text, faults);
    // Each fault reads "FILE:LINE: what".
    const size_t prefix = std::strlen(file) + 1;
    for (const std::string &fault : faults) {
        char *end = nullptr;
        long line = std::strtol(fault.c_str() + prefix, &end, 10);
        report_file_fault(file, static_cast<int>(line), end != nullptr && end[0] == ':' ? end + 2 : fault.c_str());
    }
}

// A new store starts with the posts of the seed file, when there is one.
void seed_store(const char *seed) {
    if (forum_total() != 0) return;
    FILE *f = std::fopen(seed, "r");
    if (f == nullptr) return;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    std::vector<std::string> faults;
    import_posts(text, "", faults);
    for (const std::string &fault : faults) shocst("FORUM SEED LINE REFUSED", "%s: %s", seed, fault.c_str());
}

}  // namespace

// The areas are read before the store opens, because the seed's import needs them to place its
// posts.
BBS_EXPORT void init__krvforum() {
    set_module_name(descriptor, gmdnam("KRVFORUM.MDF"));
    module_number = register_module(&descriptor);
    block = opnmsg("KRVFORUM.MCV");
    declare<FORUM_MESSAGES>();
    std::string config = stgopt(FORUM_CONFIG_FILE), store = stgopt(FORUM_STORE_FILE), seed = stgopt(FORUM_SEED_FILE);
    posts_per_minute = numopt(FORUM_POSTS_PER_MINUTE, 0, 1000);
    posts_per_day = numopt(FORUM_POSTS_PER_DAY, 0, 100000);
    delete_minutes = numopt(FORUM_DELETE_MINUTES, 0, 100000);
    search_results = numopt(FORUM_SEARCH_RESULTS, 1, 100);
    read_areas(config.c_str());
    std::string why;
    store_open = forum_open(store, why);
    if (!store_open) report_file_fault(store.c_str(), 0, ("cannot be opened: " + why).c_str());
    else if (!seed.empty()) seed_store(seed.c_str());
    register_operator_command("forums", "the forums: areas, post, delete, export, import", forum_operator_command);
}
