// Accounts: the account file, the classes and their keys, passwords as
// salted hashes, keys given to a user of his own.
#ifndef BBS_ACCOUNTS_H
#define BBS_ACCOUNTS_H

#include <set>
#include <string>
#include <string_view>

#include "core.h"

namespace bbs {

struct Line;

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

}  // namespace bbs

#endif
