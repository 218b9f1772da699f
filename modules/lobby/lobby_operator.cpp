// The operator's Lobby commands (bbshost module lobby ...), offline and
// through the control socket of a served board: the wall read whole, and a
// line taken off it.
#include <cstdlib>
#include <string>

#include "lobby_parts.h"
#include "lobby_store.h"

namespace {

constexpr int kWholeWall = 100000;

void write_line(const std::string &text) { operator_write((text + "\n").c_str()); }

int usage() {
    write_line("lobby takes: oneliners (the wall, each line with its number) | delete NUMBER");
    return 2;
}

int list_oneliners() {
    for (const oneliner &l : latest_oneliners(kWholeWall))
        write_line(std::to_string(l.id) + "\t" + shown_date(l.date) + "\t" + l.user + "\t" + l.text);
    return 0;
}

int delete_line(const std::string &number) {
    char *end = nullptr;
    long long id = std::strtoll(number.c_str(), &end, 10);
    oneliner l;
    if (number.empty() || *end != '\0' || id <= 0 || !find_oneliner(id, l)) return write_line("no one-liner " + number), 1;
    if (!delete_oneliner(id)) return write_line("one-liner " + number + " could not be deleted"), 1;
    shocst("ONE-LINER DELETED", "By the operator: %lld by %s", id, l.user.c_str());
    write_line("deleted " + number + " (" + l.user + ": " + l.text + ")");
    return 0;
}

}  // namespace

int lobby_operator_command(int argc, char **argv, const char *) {
    if (argc < 1) return usage();
    const std::string verb = argv[0];
    if (verb == "oneliners" && argc == 1) return list_oneliners();
    if (verb == "delete" && argc == 2) return delete_line(argv[1]);
    return usage();
}
