// The mail store behind simpsnd, and what callers do with their mail.
#include <cstring>

#include "terminal/date_format.h"
#include "terminal/layout.h"
#include "terminal/sanitize.h"
#include "data/sql.h"
#include "road/road.h"
#include "runtime/state.h"

namespace bbs {
namespace {
std::string field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }
}  // namespace

void init_mail() {
    const char *sql =
        "CREATE TABLE IF NOT EXISTS mail(id INTEGER PRIMARY KEY AUTOINCREMENT, from_name TEXT NOT NULL,"
        " to_name TEXT NOT NULL COLLATE NOCASE, subject TEXT NOT NULL, body TEXT NOT NULL, flags INTEGER NOT NULL,"
        " sent_date TEXT NOT NULL, sent_time TEXT NOT NULL, read INTEGER NOT NULL DEFAULT 0,"
        " sent_minute INTEGER NOT NULL DEFAULT 0)";
    if (!Statement(sql).run()) report_startup_error("mail store: " + data_error());
    // A store made before mail was counted per sender gains the column: its
    // old mail counts as sent long ago.
    bool counted = false;
    {
        Statement has("SELECT count(*) FROM pragma_table_info('mail') WHERE name = 'sent_minute'");
        counted = has.row() && has.integer(0) > 0;
    }
    if (!counted && !Statement("ALTER TABLE mail ADD COLUMN sent_minute INTEGER NOT NULL DEFAULT 0").run())
        report_startup_error("mail store: " + data_error());
    // A mailbox is listed a page at a time, and a sender's mail is counted,
    // without reading the whole table.
    for (const char *index : {"CREATE INDEX IF NOT EXISTS mail_box ON mail(to_name, id)",
                              "CREATE INDEX IF NOT EXISTS mail_sender ON mail(from_name COLLATE NOCASE, sent_minute)"})
        if (!Statement(index).run()) report_startup_error("mail store: " + data_error());
}

namespace {
int64_t current_minute() { return local_seconds() / 60; }

// Why new mail may not go to `to`'s mailbox, or "".
std::string mailbox_refusal(const std::string &to) {
    int limit = core().settings.mailbox_limit;
    if (limit <= 0) return "";
    int64_t held = mail_count(to.c_str());
    if (held < limit) return "";
    return "The mailbox of " + to + " is full (" + std::to_string(held) + " mails): your mail was not sent.";
}
}  // namespace

std::string mail_refusal(const std::string &from, const std::string &to) {
    const HostSettings &settings = core().settings;
    int64_t minute = current_minute();
    Statement st("SELECT count(*), coalesce(sum(sent_minute = ?2), 0) FROM mail"
                 " WHERE from_name = ?1 COLLATE NOCASE AND sent_minute >= ?3");
    st.bind(1, from).bind(2, minute).bind(3, minute - minute % 1440);
    int64_t today_count = 0, minute_count = 0;
    if (st.row()) {
        today_count = st.integer(0);
        minute_count = st.integer(1);
    }
    if (settings.mail_per_minute > 0 && minute_count >= settings.mail_per_minute)
        return "You have sent " + std::to_string(minute_count) +
               " mails in this minute, as many as one may: your mail to " + to +
               " was not sent. Please try again in a minute.";
    if (settings.mail_per_day > 0 && today_count >= settings.mail_per_day)
        return "You have sent " + std::to_string(today_count) + " mails today, as many as one may: your mail to " +
               to + " was not sent. Please try again tomorrow.";
    return mailbox_refusal(to);
}

bool store_mail(const std::string &from, const std::string &to, const std::string &subject, const std::string &body,
                uint32_t flags) {
    return Statement("INSERT INTO mail(from_name, to_name, subject, body, flags, sent_date, sent_time, sent_minute)"
                     " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind(1, from)
        .bind(2, to)
        .bind(3, subject)
        .bind(4, body)
        .bind(5, static_cast<int64_t>(flags))
        .bind(6, std::string(ncdate(today())))
        .bind(7, std::string(nctime(now())))
        .bind(8, current_minute())
        .run();
}

int64_t mail_count(const char *user_id, bool unread_only) {
    Statement st(unread_only ? "SELECT count(*) FROM mail WHERE to_name = ?1 AND read = 0"
                             : "SELECT count(*) FROM mail WHERE to_name = ?1");
    st.bind(1, user_id);
    return st.row() ? st.integer(0) : 0;
}

namespace {

// The columns every mailbox query selects, in the order read_mail() reads
// them; a list of a mailbox leaves the bodies out (an empty text in their
// place) so that a page of it reads no more than it shows.
const char *kMailColumns = "SELECT id, from_name, to_name, subject, body, flags, sent_date, sent_time, read";
const char *kMailColumnsNoBody = "SELECT id, from_name, to_name, subject, '', flags, sent_date, sent_time, read";

Mail read_mail(Statement &st) {
    Mail m;
    m.id = st.integer(0);
    m.from = st.text(1);
    m.to = st.text(2);
    m.subject = st.text(3);
    m.body = st.text(4);
    m.flags = static_cast<uint32_t>(st.integer(5));
    m.date = st.text(6);
    m.time = st.text(7);
    m.read = st.integer(8) != 0;
    return m;
}

}  // namespace

std::vector<Mail> mail_page(const char *user_id, int64_t first, int count) {
    std::vector<Mail> out;
    const std::string sql = std::string(kMailColumnsNoBody) + " FROM mail WHERE to_name = ?1 ORDER BY id LIMIT ?2 OFFSET ?3";
    Statement st(sql.c_str());
    st.bind(1, user_id).bind(2, static_cast<int64_t>(count)).bind(3, first);
    while (st.row()) out.push_back(read_mail(st));
    return out;
}

bool mail_at(const char *user_id, int64_t position, Mail &out) {
    if (position < 0) return false;
    const std::string sql = std::string(kMailColumns) + " FROM mail WHERE to_name = ?1 ORDER BY id LIMIT 1 OFFSET ?2";
    Statement st(sql.c_str());
    st.bind(1, user_id).bind(2, position);
    if (!st.row()) return false;
    out = read_mail(st);
    return true;
}

std::vector<Mail> mail_for(const char *user_id) {
    std::vector<Mail> out;
    const std::string sql = std::string(kMailColumns) + " FROM mail WHERE to_name = ?1 ORDER BY id";
    Statement st(sql.c_str());
    st.bind(1, user_id);
    while (st.row()) out.push_back(read_mail(st));
    return out;
}

bool mark_mail_read(const Mail &mail) {
    if (mail.read) return true;
    bool ok = Statement("UPDATE mail SET read = 1 WHERE id = ?1").bind(1, mail.id).run();
    if (ok && (mail.flags & MAIL_RETURN_RECEIPT) != 0) {
        // The receipt goes to the sender's user-ID when he has an account;
        // a sender name that is no user gets none.
        // A full mailbox takes no receipt either.
        account_record sender;
        if (load_account(mail.from.c_str(), sender) && mailbox_refusal(sender.user_id).empty())
            store_mail("System", sender.user_id, "Receipt: " + mail.subject,
                       mail.to + " read your message \"" + mail.subject + "\" on " + shown_ncdate(ncdate(today())) + " at " +
                           nctime(now()) + ".\n",
                       0);
    }
    return ok;
}

bool delete_mail(int64_t id, const char *user_id) {
    Statement st("DELETE FROM mail WHERE id = ?1 AND to_name = ?2");
    st.bind(1, id).bind(2, user_id);
    return st.run() && st.changes() > 0;
}

}  // namespace bbs

// Mail a plug-in sends for a caller (Feedback) or of its own. Refused,
// with 0 and nothing stored, when the sender has sent as much as he may in
// this minute or today, or the addressee's mailbox is full: the caller on
// whose behalf it is sent is told why, and the refusal is audited once a
// minute for each sender.
extern "C" int simpsnd(struct mail_header *header, const char *text, const char *) {
    if (header == nullptr) return 0;
    if (bbs::core().mail_listener) bbs::core().mail_listener(*header, text ? text : "");
    std::string to = bbs::field(header->to_name, sizeof header->to_name);
    if (to.empty()) return 0;
    std::string from = bbs::field(header->from_name, sizeof header->from_name);
    std::string why = bbs::mail_refusal(from, to);
    if (!why.empty()) {
        if (bbs::Line *line = bbs::line_at(usrnum); line != nullptr && line->call.signed_on)
            bbs::deliver(usrnum, bbs::fit_to_screen(usrnum, "\n" + bbs::sanitized(why) + "\n"));
        bbs::audit_once_a_minute("MAIL REFUSED", from, "From " + from + " to " + to + ": " + why);
        return 0;
    }
    if (!bbs::store_mail(from, to, bbs::field(header->subject, sizeof header->subject), text ? text : "",
                         header->mail_flags))
        return 0;
    bbs::tell_new_mail(to, from);
    return 1;
}
