// The operator's forum commands (bbshost module forums ...), offline and
// through the control socket of a served board, and the posts' import.
#include <cstring>
#include <map>

#include "forum_board.h"
#include "forum_json.h"
#include "host.h"

namespace {

// operator_write gets each line with its newline already added.
void write_line(const std::string &text) { operator_write((text + "\n").c_str()); }

// Returns 2 for a command it cannot take, unlike the 1 the commands return when they fail.
int usage() {
    write_line("forums takes: areas | post AREA USER-ID SUBJECT (the text on standard input) | delete ID | "
               "export AREA | import AREA (JSON Lines on standard input)");
    return 2;
}

// A count after id 0 is every post in the area; an empty read or write key is shown as "everyone".
int list_areas() {
    for (const forum_area &a : forum_areas())
        write_line(a.name + "\t" + std::to_string(forum_count(a.name, 0)) + " posts\tread: " +
                   (a.read_key.empty() ? "everyone" : a.read_key) + "\twrite: " +
                   (a.write_key.empty() ? "everyone" : a.write_key) + "\tmoderate: " + a.moderator_key + "\t" +
                   a.description);
    return 0;
}

// Author, subject and text are first passed through clean_text and then checked, so a text that is
// empty after cleaning is refused. The length test counts bytes of the cleaned text against
// MAX_LENGTH; MIN_LENGTH and the posting limits are not applied here. thread stays 0, so
// forum_insert makes the post start its own thread.
int post_as(const std::string &area_name, const std::string &user, const std::string &subject, const char *in) {
    const forum_area *area = find_area(area_name);
    if (area == nullptr) return write_line("no area " + area_name), 1;
    forum_post p;
    p.area = area->name;
    p.author = clean_text(user.c_str());
    p.subject = clean_text(subject.c_str());
    p.body = clean_text(in);
    if (p.author.empty() || p.body.empty()) return write_line("a post needs a user-ID and a text; nothing stored"), 1;
    if (static_cast<int>(p.body.size()) > area->max_length)
        return write_line("the text is longer than " + area->name + "'s MAX_LENGTH of " + std::to_string(area->max_length) +
                          "; nothing stored"), 1;
    p.posted = board_seconds();
    if (forum_insert(p) == 0) return write_line("the post could not be stored"), 1;
    shocst("FORUM POST BY OPERATOR", "#%lld in %s as %s", static_cast<long long>(p.id), p.area.c_str(), p.author.c_str());
    write_line("stored as #" + std::to_string(p.id) + " in " + p.area);
    return 0;
}

int delete_post(const std::string &id_text) {
    // A text that is not a number gives 0, which the next line reports as no such post.
    int64_t id = std::strtoll(id_text.c_str(), nullptr, 10);
    forum_post p;
    // The post is fetched before it is deleted so that the log entry can still name its area and
    // author.
    if (id <= 0 || !forum_get(id, p)) return write_line("no post #" + id_text), 1;
    if (!forum_delete(id)) return write_line("post #" + id_text + " could not be deleted"), 1;
    shocst("FORUM POST DELETED", "By the operator: #%lld in %s by %s", static_cast<long long>(id), p.area.c_str(),
           p.author.c_str());
    write_line("deleted #" + id_text);
    return 0;
}

int export_area(const std::string &area_name) {
    const forum_area *area = find_area(area_name);
    if (area == nullptr) return write_line("no area " + area_name), 1;
    forum_post p;
    // Each round asks for the first post with an id above the last one written, so the area is
    // walked in id order, one JSON line per post, until none is left.
    for (int64_t after = 0; forum_next_in_area(area->name, after, p); after = p.id) write_line(post_to_json(p));
    return 0;
}

int import_area(const std::string &area_name, const char *in) {
    const forum_area *area = find_area(area_name);
    if (area == nullptr) return write_line("no area " + area_name), 1;
    std::vector<std::string> faults;
    int stored = import_posts(in, area->name, faults);
    for (const std::string &f : faults) write_line(f);
    shocst("FORUM AREA IMPORTED", "%d posts into %s", stored, area->name.c_str());
    write_line(std::to_string(stored) + " posts stored in " + area->name + (faults.empty() ? "" : ", some lines refused"));
    // Exit 1 as soon as any line was refused, though the posts that were stored stay stored.
    return faults.empty() ? 0 : 1;
}

}  // namespace

// Takes the text one line at a time; lines are numbered from 1 and blank lines count, so faults
// name the line as an editor shows it. A non-empty `area` overrides each line's own area. The
// line's id is never stored: forum_insert gives a new one. Replies must come after the posts they
// answer: with ids 5 (thread 5) and 6 (thread 5, reply_to 5), if 5 is stored as 12, then 6 is
// stored with thread 12 and reply_to 12. Had 6 come first, both would be 0 and it would start its
// own thread.
int import_posts(const std::string &lines, const std::string &area, std::vector<std::string> &faults) {
    std::map<int64_t, int64_t> new_ids;  // the ids of the lines' posts, as they are stored here
    int stored = 0, number = 0;
    size_t start = 0;
    while (start < lines.size()) {
        size_t nl = lines.find('\n', start);
        std::string line = lines.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? lines.size() : nl + 1;
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        forum_post p;
        std::string why;
        if (!post_from_json(line, p, why)) {
            faults.push_back("line " + std::to_string(number) + ": " + why);
            continue;
        }
        if (!area.empty()) p.area = area;
        const forum_area *a = find_area(p.area);
        if (a == nullptr) {
            faults.push_back("line " + std::to_string(number) + ": no area " + p.area);
            continue;
        }
        // From here on the post carries the name as the area list holds it.
        p.area = a->name;
        p.author = clean_text(p.author.c_str());
        p.subject = clean_text(p.subject.c_str());
        p.body = clean_text(p.body.c_str());
        if (p.author.empty() || p.body.empty() || static_cast<int>(p.body.size()) > a->max_length) {
            faults.push_back("line " + std::to_string(number) + ": no author, no text, or a text past MAX_LENGTH");
            continue;
        }
        int64_t old_id = p.id;
        auto thread = new_ids.find(p.thread);
        auto parent = new_ids.find(p.reply_to);
        p.thread = thread != new_ids.end() ? thread->second : 0;
        p.reply_to = parent != new_ids.end() ? parent->second : 0;
        // A line without a time of its own is dated now.
        if (p.posted <= 0) p.posted = board_seconds();
        if (forum_insert(p) == 0) {
            faults.push_back("line " + std::to_string(number) + ": not stored");
            continue;
        }
        // A line without an id cannot be answered by later lines, so it is not recorded.
        if (old_id != 0) new_ids[old_id] = p.id;
        ++stored;
    }
    return stored;
}

// argv[0] is the verb; each verb needs its exact count of arguments, and anything else prints the
// usage.
int forum_operator_command(int argc, char **argv, const char *in) {
    if (argc < 1) return usage();
    std::string verb = argv[0];
    if (verb == "areas" && argc == 1) return list_areas();
    if (verb == "post" && argc == 4) return post_as(argv[1], argv[2], argv[3], in);
    if (verb == "delete" && argc == 2) return delete_post(argv[1]);
    if (verb == "export" && argc == 2) return export_area(argv[1]);
    if (verb == "import" && argc == 2) return import_area(argv[1], in);
    return usage();
}
