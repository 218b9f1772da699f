// Accounts: the account file, the classes and their keys, passwords as
// salted hashes, keys given to a user of his own.
#ifndef BBS_ACCOUNTS_H
#define BBS_ACCOUNTS_H

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"

namespace bbs {

struct Line;

// The host's own bit of account_flags beside those of host.h: a new account
// the operator has not accepted yet (NEW_USERS_WAIT); it may not sign on.
constexpr uint16_t ACCOUNT_WAITING = 0x0020;
static_assert((ACCOUNT_WAITING & (ACCOUNT_NO_DEADBEAT | ACCOUNT_PROTECTED | ACCOUNT_SUSPENDED |
                                  ACCOUNT_TAGGED_FOR_DELETION | ACCOUNT_NO_PAGES | ACCOUNT_CALLBACK_EXEMPT)) == 0,
              "a bit of its own");

// A user-ID as typed, folded the one way every user-ID is before it is made
// or looked up: blanks at either end removed, each run of blanks inside made
// one blank. With case ignored by every lookup, two user-IDs that differ only
// in case or blanks are one user.
std::string folded_user_id(std::string_view typed);
bool load_account(const char *user_id, account_record &out);
bool save_account(const account_record &account);
void load_class_keys(Line &line, const char *class_name);
const ClassDefinition *class_definition(const char *name);
bool set_password(const char *user_id, const std::string &password);
bool check_password(const char *user_id, const std::string &password);
// The stored hash of a user's password (empty: none), and storing one made
// beside the host's thread (hash_pool.h).
std::string stored_password_hash(const char *user_id);
bool store_password_hash(const char *user_id, const std::string &hash);
void init_classes();
void init_accounts();

bool give_key(const char *user_id, const std::string &key, bool give);
std::set<std::string> own_keys(const char *user_id);  // given to the user besides his class's, upper case
bool remove_account(const account_record &account, const char *why);

// What the host keeps by user-ID beside the account record (the password,
// own keys, the terminal profile, the mail to him) that no account owns
// any more: of `user_id`, or, empty, of every user-ID without an account.
// It is moved to tables of its own (set_aside_passwords, ...) where the
// operator can still read it, so that a new account of the same user-ID
// never inherits it. One text per user-ID set aside ("SYSOP: password,
// 3 mails"), each also audited.
std::vector<std::string> set_aside_leftovers(const std::string &user_id);

}  // namespace bbs

#endif
