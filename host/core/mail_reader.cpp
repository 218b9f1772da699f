// The mail reader of the host's menu: a caller's mailbox, reading a mail
// (with the receipt its sender asked for), deleting one, and writing one to
// another caller.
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
    out += "Read which (number), D number to delete, W to write a mail, Q to go back: ";
    say(n, out);
    line.road = Road::MailMenu;
}

namespace {

// The longest text of a mail a caller writes.
constexpr int kMailTextSize = 4096;

void mail_written(int n, bool saved, const std::string &text) {
    Line &line = *line_at(n);
    std::string to = line.mail_to, subject = line.mail_subject;
    line.mail_to.clear();
    line.mail_subject.clear();
    line.road = Road::MailMenu;
    if (saved) {
        if (text.find_first_not_of(" \n") == std::string::npos) {
            say(n, "The text is empty: no mail sent.\n");
        } else {
            CallTransaction unit;
            bool sent = store_mail(line.account.user_id, to, subject, text, 0);
            say(n, sent ? "Mail sent to " + to + ".\n" : "Sorry, the mail could not be sent.\n");
        }
    } else {
        say(n, "No mail sent.\n");
    }
    mail_menu(n);
}

// Whom to, then the subject; the text in the line editor.
void write_input(int n, const std::string &t) {
    Line &line = *line_at(n);
    if (t.empty()) {
        say(n, "No mail sent.\n");
        return mail_menu(n);
    }
    if (line.road == Road::MailTo) {
        account_record to;
        bool known = t.size() < UIDSIZ && load_account(t.c_str(), to) &&
                     (to.account_flags & ACCOUNT_TAGGED_FOR_DELETION) == 0;
        if (!known) {
            say(n, "There is no user-ID \"" + sanitized(t) + "\" on this board: no mail sent.\n");
            return mail_menu(n);
        }
        line.mail_to = to.user_id;
        line.road = Road::MailSubject;
        say(n, "Subject: ");
        return;
    }
    line.mail_subject = t.substr(0, sizeof(mail_header{}.subject) - 1);
    host_edit(n, kMailTextSize, mail_written);
}

}  // namespace

void mail_input(int n, std::string_view text) {
    CallTransaction unit;  // reading a mail and its receipt are kept together
    Line &line = *line_at(n);
    std::string t = trimmed(text);
    if (line.road == Road::MailTo || line.road == Road::MailSubject) return write_input(n, t);
    if (t.empty() || sameas(t.c_str(), "Q")) {
        line.road = Road::Menu;
        show_menu(n);
        return;
    }
    if (sameas(t.c_str(), "W")) {
        line.road = Road::MailTo;
        say(n, "Write to (user-ID; Enter alone: none): ");
        return;
    }
    std::vector<Mail> box = mail_for(line.account.user_id);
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
