// The host's mail store: mail that simpsnd and the callers send, each
// mailbox read a page at a time, receipts, the senders' limits.
#ifndef BBS_MAIL_STORE_H
#define BBS_MAIL_STORE_H

#include <cstdint>
#include <string>
#include <vector>

namespace bbs {

struct Mail {
    int64_t id = 0;
    std::string from, to, subject, body, date, time;
    uint32_t flags = 0;
    bool read = false;
};
void init_mail();
std::vector<Mail> mail_for(const char *user_id);
// The mails of a mailbox (all, or the unread), counted without reading them.
int64_t mail_count(const char *user_id, bool unread_only = false);
// `count` mails from position `first` (0: the oldest), without their text.
std::vector<Mail> mail_page(const char *user_id, int64_t first, int count);
// The mail at `position` (0: the oldest), text included; false when none.
bool mail_at(const char *user_id, int64_t position, Mail &out);
// Why the host refuses a mail from `from` to `to` now (the sender's limits
// per minute and per day, the size of the addressee's mailbox), or "".
std::string mail_refusal(const std::string &from, const std::string &to);
bool mark_mail_read(const Mail &mail);   // sends the receipt a sender asked for
bool delete_mail(int64_t id, const char *user_id);
bool store_mail(const std::string &from, const std::string &to, const std::string &subject,
                const std::string &body, uint32_t flags);

}  // namespace bbs

#endif
