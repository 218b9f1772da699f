// The mail reader of the host's menu: a caller's mailbox, reading a mail
// (with the receipt its sender asked for), deleting one, and writing one to
// another caller.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "datafile.h"
#include "road.h"
#include "sanitize.h"

namespace bbs {

namespace {
// Mails listed on one page: the caller's screen less the heading and the
// prompt, so that a mailbox of any size is shown without overrunning him.
int page_rows(const Line &line) {
    int length = line.account.screen_length > 0 ? line.account.screen_length : 24;
    return std::clamp(length - 3, 3, 60);
}
}  // namespace

// The page of the caller's mailbox that begins at his line's mail_top.
void mail_menu(int n) {
    Line &line = *line_at(n);
    int64_t total = mail_count(line.account.user_id);
    int rows = page_rows(line);
    if (line.mail_top >= total) line.mail_top = total > 0 ? (total - 1) / rows * rows : 0;
    if (line.mail_top < 0) line.mail_top = 0;
    std::vector<Mail> page = mail_page(line.account.user_id, line.mail_top, rows);
    std::string out = "\nYour mail";
    if (total > rows)
        out += " (" + std::to_string(line.mail_top + 1) + "-" + std::to_string(line.mail_top + static_cast<int64_t>(page.size())) +
               " of " + std::to_string(total) + ")";
    out += ":\n";
    if (page.empty()) out += "  (none)\n";
    for (size_t i = 0; i < page.size(); ++i) {
        char row[400];
        std::snprintf(row, sizeof row, "  %2lld %c %-20.20s %-40.40s %s\n",
                      static_cast<long long>(line.mail_top + static_cast<int64_t>(i) + 1), page[i].read ? ' ' : '*',
                      sanitized(page[i].from).c_str(), sanitized(page[i].subject).c_str(), page[i].date.c_str());
        out += row;
    }
    bool more = line.mail_top + rows < total;
    out += more ? "Read which (number), D number to delete, W to write a mail, Enter for more, Q to go back: "
                : "Read which (number), D number to delete, W to write a mail, Q to go back: ";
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
            // The limits per sender and per mailbox hold here as for mail a
            // plug-in sends.
            std::string why = mail_refusal(line.account.user_id, to);
            if (!why.empty()) {
                say(n, sanitized(why) + "\n");
                audit_once_a_minute("MAIL REFUSED", line.account.user_id,
                                    "From " + std::string(line.account.user_id) + " to " + to + ": " + why);
            } else {
                bool sent = store_mail(line.account.user_id, to, subject, text, 0);
                say(n, sent ? "Mail sent to " + to + ".\n" : "Sorry, the mail could not be sent.\n");
            }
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
        uint64_t failures = data_failures();
        bool known = t.size() < UIDSIZ && load_account(t.c_str(), to) &&
                     (to.account_flags & ACCOUNT_TAGGED_FOR_DELETION) == 0;
        if (!known && data_failures() != failures) {
            // Not read, so not known to be absent.
            say(n, data_error_busy() ? "The board is busy just now: no mail sent. Please try again in a moment.\n"
                                     : "The board cannot reach its files just now: no mail sent.\n");
            return mail_menu(n);
        }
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
    if (t.empty() && line.mail_top + page_rows(line) < mail_count(line.account.user_id)) {
        line.mail_top += page_rows(line);
        mail_menu(n);
        return;
    }
    if (t.empty() || sameas(t.c_str(), "Q")) {
        line.mail_top = 0;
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
    Mail m;
    if (end == t.c_str() || *end != '\0' || k < 1 || !mail_at(line.account.user_id, k - 1, m)) {
        say(n, "No such mail.\n");
        mail_menu(n);
        return;
    }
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
