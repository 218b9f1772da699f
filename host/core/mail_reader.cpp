// The mail reader of the host's menu: a caller's mailbox, reading a mail
// (with the receipt its sender asked for) and deleting one.
#include <cstdio>
#include <cstdlib>

#include "datafile.h"
#include "road.h"
#include "sanitize.h"

namespace bbs {

void mail_menu(int n) {
    Line &line = *line_at(n);
    std::vector<Mail> box = mail_for(line.account.user_id);
    std::string out = "\nYour mail:\n";
    if (box.empty()) out += "  (none)\n";
    for (size_t i = 0; i < box.size(); ++i) {
        char row[400];
        std::snprintf(row, sizeof row, "  %2zu %c %-20.20s %-40.40s %s\n", i + 1, box[i].read ? ' ' : '*',
                      sanitized(box[i].from).c_str(), sanitized(box[i].subject).c_str(), box[i].date.c_str());
        out += row;
    }
    out += "Read which (number), D number to delete, Q to go back: ";
    say(n, out);
    line.road = Road::MailMenu;
}

void mail_input(int n, std::string_view text) {
    CallTransaction unit;  // reading a mail and its receipt are kept together
    Line &line = *line_at(n);
    std::string t = trimmed(text);
    std::vector<Mail> box = mail_for(line.account.user_id);
    if (t.empty() || sameas(t.c_str(), "Q")) {
        line.road = Road::Menu;
        show_menu(n);
        return;
    }
    bool remove = false;
    if (t[0] == 'D' || t[0] == 'd') {
        remove = true;
        t = trimmed(std::string_view(t).substr(1));
    }
    char *end = nullptr;
    long k = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || k < 1 || k > static_cast<long>(box.size())) {
        say(n, "No such mail.\n");
        mail_menu(n);
        return;
    }
    const Mail &m = box[k - 1];
    if (remove) {
        say(n, delete_mail(m.id, line.account.user_id) ? "Deleted.\n" : "Could not delete it.\n");
    } else {
        // A mail holds what its sender typed: his controls are shown as
        // text, never sent to the reader's terminal.
        std::string body = sanitized(m.body, Sanitize::escape_but_lines);
        say(n, "\nFrom:    " + sanitized(m.from) + "\nTo:      " + sanitized(m.to) + "\nSubject: " + sanitized(m.subject) +
                   "\nSent:    " + m.date + " " + m.time + (m.flags & MAIL_RETURN_RECEIPT ? "  (receipt requested)" : "") +
                   "\n\n" + body + (body.empty() || body.back() != '\n' ? "\n" : ""));
        mark_mail_read(m);
    }
    mail_menu(n);
}

}  // namespace bbs
