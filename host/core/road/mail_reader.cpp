// The mail reader of the host's menu: a caller's mailbox, reading a mail
// (with the receipt its sender asked for), deleting one, writing one to
// another caller or answering one, and telling a caller on-line that mail
// has come.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "data/datafile.h"
#include "terminal/date_format.h"
#include "road/road.h"
#include "terminal/sanitize.h"

namespace bbs {

namespace {

const char *const kListMore = "-- More: Enter for the next mails --\n";
const char *const kListPrompt = "Number to read, D number to delete, W to write a mail, Q to go back: ";

// Mails listed on one page: the caller's screen less the heading and the
// prompt (as they wrap on it), so that a mailbox of any size is shown
// without overrunning him.
int page_rows(const Line &line) {
    int prompt = static_cast<int>(
        text_lines(wrap_text(std::string(kListMore) + kListPrompt, screen_columns(line))).size());
    return std::clamp(screen_rows(line) - 2 - prompt, 1, 60);
}

// One mail of the list in one row of the caller's width: its number, a
// star when unread, the sender and the subject cut to what room there is,
// the date.
std::string mail_row(const Mail &m, int64_t number, int64_t last, int width) {
    std::string date = shown_ncdate(m.date);
    size_t number_cols = std::to_string(last).size();
    size_t fixed = number_cols + text_columns(date) + 7;
    size_t room = static_cast<size_t>(width) > fixed + 8 ? static_cast<size_t>(width) - fixed : 8;
    size_t from_cols = std::clamp<size_t>(room / 3, 4, 20);
    size_t subject_cols = std::min<size_t>(room - from_cols, 40);
    auto column = [](const std::string &text, size_t cols) {
        std::string cut = cut_to_columns(text, cols);
        return cut + std::string(cols - text_columns(cut), ' ');
    };
    std::string no = std::to_string(number);
    return " " + std::string(number_cols - no.size(), ' ') + no + " " + (m.read ? ' ' : '*') + " " +
           column(sanitized(m.from), from_cols) + " " + column(sanitized(m.subject), subject_cols) + " " + date;
}

}  // namespace

// The page of the caller's mailbox that begins at his line's mail_top.
void mail_menu(int n) {
    Line &line = *line_at(n);
    int64_t total = mail_count(line.account.user_id);
    int rows = page_rows(line);
    if (line.call.mail.top >= total) line.call.mail.top = total > 0 ? (total - 1) / rows * rows : 0;
    if (line.call.mail.top < 0) line.call.mail.top = 0;
    std::vector<Mail> page = mail_page(line.account.user_id, line.call.mail.top, rows);
    std::string out = "\nYour mail";
    if (total > rows)
        out += " (" + std::to_string(line.call.mail.top + 1) + "-" + std::to_string(line.call.mail.top + static_cast<int64_t>(page.size())) +
               " of " + std::to_string(total) + ")";
    out += ":\n";
    if (page.empty()) out += "  (none)\n";
    for (size_t i = 0; i < page.size(); ++i)
        out += mail_row(page[i], line.call.mail.top + static_cast<int64_t>(i) + 1, total, screen_columns(line)) + "\n";
    bool more = line.call.mail.top + rows < total;
    out += std::string(more ? kListMore : "") + kListPrompt;
    say(n, out);
    line.road = Road::MailMenu;
}

namespace {

// The longest text of a mail a caller writes.
constexpr int kMailTextSize = 4096;

void mail_written(int n, bool saved, const std::string &text) {
    Line &line = *line_at(n);
    std::string to = line.call.mail.to, subject = line.call.mail.subject;
    line.call.mail.to.clear();
    line.call.mail.subject.clear();
    line.call.mail.quoted.clear();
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
                if (sent) tell_new_mail(to, line.account.user_id);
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
        line.call.mail.to = to.user_id;
        line.road = Road::MailSubject;
        say(n, "Subject: ");
        return;
    }
    line.call.mail.subject = t.substr(0, sizeof(mail_header{}.subject) - 1);
    host_edit(n, kMailTextSize, mail_written);
}

// A subject cut to what the mail header holds, without splitting a
// character.
std::string fitting_subject(const std::string &subject) {
    const size_t room = sizeof(mail_header{}.subject) - 1;
    if (subject.size() <= room) return subject;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(subject[cut]) & 0xC0) == 0x80) --cut;
    return subject.substr(0, cut);
}

// The text answered, each of its lines after "> ", whole lines only and at
// most half of what a mail holds, so that the answer has room.
std::string quote_of(const std::string &body) {
    std::string out;
    for (const std::string &row : text_lines(body)) {
        std::string quoted = "> " + row + "\n";
        if (out.size() + quoted.size() > kMailTextSize / 2) break;
        out += quoted;
    }
    return out;
}

// R number (or R alone, after reading one): an answer to its sender, the
// subject "Re: ..." and the text quoted, in the editor.
void reply_to(int n, const std::string &number) {
    Line &line = *line_at(n);
    char *end = nullptr;
    long k = number.empty() ? static_cast<long>(line.call.mail.last_read) : std::strtol(number.c_str(), &end, 10);
    Mail m;
    if (k < 1 || (end != nullptr && (end == number.c_str() || *end != '\0')) ||
        !mail_at(line.account.user_id, k - 1, m)) {
        say(n, number.empty() ? "Type R and the number of the mail to answer.\n" : "No such mail.\n");
        return mail_menu(n);
    }
    account_record sender;
    if (m.from.size() >= UIDSIZ || !load_account(m.from.c_str(), sender) ||
        (sender.account_flags & ACCOUNT_TAGGED_FOR_DELETION) != 0) {
        say(n, "\"" + sanitized(m.from) + "\" has no mailbox on this board: that mail cannot be answered.\n");
        return mail_menu(n);
    }
    std::string subject = m.subject;
    if (!(subject.size() >= 3 && sameas(subject.substr(0, 3).c_str(), "Re:"))) subject = "Re: " + subject;
    line.call.mail.to = sender.user_id;
    line.call.mail.subject = fitting_subject(subject);
    line.call.mail.quoted = quote_of(m.body);
    say(n, "\nTo:      " + sanitized(line.call.mail.to) + "\nSubject: " + sanitized(line.call.mail.subject) + "\n" +
               sanitized(line.call.mail.quoted, Sanitize::escape_but_lines));
    host_edit(n, kMailTextSize, mail_written, line.call.mail.quoted);
}

}  // namespace

void tell_new_mail(const std::string &to, const std::string &from) {
    if (sameas(to.c_str(), from.c_str())) return;  // a note to himself needs no notice
    Core &c = core();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        Line &line = *c.lines[i];
        if (!line.call.signed_on || line.call.drop_requested || line.road == Road::Leaving ||
            !sameas(line.account.user_id, to.c_str()))
            continue;
        int n = static_cast<int>(i);
        if (line.road == Road::MailMenu) {
            say(n, "\nNew mail from " + sanitized(from) + ".\n");
            mail_menu(n);
        } else {
            deliver_notice(n, fit_to_screen(n, "\nNew mail from " + sanitized(from) + ".\n"));
        }
    }
}

void mail_input(int n, std::string_view text) {
    CallTransaction unit;  // reading a mail and its receipt are kept together
    Line &line = *line_at(n);
    std::string t = trimmed(text);
    if (line.road == Road::MailTo || line.road == Road::MailSubject) return write_input(n, t);
    if (t.empty() && line.call.mail.top + page_rows(line) < mail_count(line.account.user_id)) {
        line.call.mail.top += page_rows(line);
        mail_menu(n);
        return;
    }
    if (t.empty() || sameas(t.c_str(), "Q")) {
        line.call.mail.top = 0;
        line.road = Road::Menu;
        show_menu(n);
        return;
    }
    if (t[0] == 'R' || t[0] == 'r') return reply_to(n, trimmed(std::string_view(t).substr(1)));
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
        line.call.mail.last_read = 0;  // the numbers after it have moved
    } else {
        // A mail holds what its sender typed: his controls are shown as
        // text, never sent to the reader's terminal.
        std::string body = sanitized(m.body, Sanitize::escape_but_lines);
        say(n, "\nFrom:    " + sanitized(m.from) + "\nTo:      " + sanitized(m.to) + "\nSubject: " + sanitized(m.subject) +
                   "\nSent:    " + shown_ncdate(m.date) + " " + m.time + (m.flags & MAIL_RETURN_RECEIPT ? "  (receipt requested)" : "") +
                   "\n\n" + body + (body.empty() || body.back() != '\n' ? "\n" : "") +
                   "\n(R answers this mail; R and a number, any other.)\n");
        mark_mail_read(m);
        line.call.mail.last_read = k;
    }
    mail_menu(n);
}

}  // namespace bbs
