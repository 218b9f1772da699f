// bbshost user list | show | add | set | delete.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "config/key_value.h"
#include "data/accounts.h"
#include "data/datafile.h"
#include "gate/hash_pool.h"
#include "operator/operator.h"
#include "operator/common.h"
#include "terminal/sanitize.h"
#include "runtime/state.h"
#include "runtime/text_util.h"

namespace bbs {

namespace {

// Pairs a flag name with its account_flags bit; kFlags is the one table used both to print flags
// and to parse the operator's "+NAME,-NAME" changes.
struct FlagName {
    const char *name;
    uint16_t bit;
};

// The account_flags bits the operator sets, by the names of host.h.
const FlagName kFlags[] = {
    {"NO_DEADBEAT", ACCOUNT_NO_DEADBEAT},
    {"PROTECTED", ACCOUNT_PROTECTED},
    {"SUSPENDED", ACCOUNT_SUSPENDED},
    {"TAGGED_FOR_DELETION", ACCOUNT_TAGGED_FOR_DELETION},
    {"CALLBACK_EXEMPT", ACCOUNT_CALLBACK_EXEMPT},
    {"NO_PAGES", ACCOUNT_NO_PAGES},
    {"WAITING", ACCOUNT_WAITING},
};

// Names every flag of kFlags in table order, separated by ", ", for the hints in error messages.
std::string flag_list() {
    std::string out;
    for (const FlagName &f : kFlags) out += (out.empty() ? "" : ", ") + std::string(f.name);
    return out;
}

// Names each table bit that is set, joined by commas in table order; bits the table does not name
// are shown after them as one hex value, and a record with no bits set shows "-".
std::string flags_text(uint16_t flags) {
    std::string out;
    for (const FlagName &f : kFlags) {
        if (flags & f.bit) out += (out.empty() ? "" : ",") + std::string(f.name);
        // Each table bit is cleared from the local copy whether it was set or not, so after the
        // loop `flags` holds only bits without a name; e.g. PROTECTED plus one unnamed bit prints
        // "PROTECTED,0x" and the four hex digits of that bit.
        flags = static_cast<uint16_t>(flags & ~f.bit);
    }
    if (flags != 0) {
        // Sixteen bytes hold "0x", four hex digits of a uint16_t and the terminating null.
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%04X", flags);
        out += (out.empty() ? "" : ",") + std::string(rest);
    }
    return out.empty() ? "-" : out;
}

// A std::set iterates in sorted order, so keys print sorted; an empty set prints "-" so a column
// is never blank.
std::string join(const std::set<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : ",") + w;
    return out.empty() ? "-" : out;
}

// A fixed field as the operator is shown it: an old record may hold
// controls, which are shown as text.
std::string field(const char *text, size_t size) { return sanitized(std::string_view(text, strnlen(text, size))); }

// The user-ID rules of the caller's new-user form, for a user-ID already
// folded. Empty when `typed` keeps them.
std::string user_id_fault(const std::string &typed) {
    // Only the message shows the sanitized copy; every check below runs on the raw text, so a
    // control character still fails the character test.
    const std::string id = sanitized(typed);  // shown in the answer
    if (id.empty()) return "a user-ID may not be empty";
    // The limit leaves one byte of UIDSIZ for the terminating null, as the message's UIDSIZ - 1
    // says.
    if (typed.size() >= UIDSIZ)
        return "'" + id + "' is too long: a user-ID has at most " + std::to_string(UIDSIZ - 1) + " characters";
    // The first character is tested alone because the loop below accepts blanks, so a leading
    // blank is refused here; the empty check above keeps typed[0] in range.
    if (!isuidc(static_cast<unsigned char>(typed[0])))
        return "'" + id + "' is not a user-ID: it must start with a letter or a digit";
    // The first character is tested again here, harmlessly: it already passed isuidc.
    for (char c : typed)
        if (!isuidc(static_cast<unsigned char>(c)) && c != ' ')
            return "'" + id + "' is not a user-ID: it may hold only letters, digits and blanks";
    if (sameas(typed.c_str(), "NEW")) return "NEW is the word callers type to sign up; it cannot be a user-ID";
    return "";
}

// A key name as CLASSES.CFG takes it: printable, no blanks or commas.
std::string key_fault(const std::string &key) {
    // Same shape as user_id_fault: an empty string means the key name may be used.
    if (key.empty()) return "a key name may not be empty";
    if (key.size() > 64) return "the key name '" + key + "' is longer than 64 characters";
    // Bytes up to ' ' cover the blank and all controls; 127 and above cover DEL and every high
    // byte, so only printable ASCII other than the comma passes.
    for (char c : key)
        if (static_cast<unsigned char>(c) <= ' ' || c == ',' || static_cast<unsigned char>(c) >= 127)
            return "'" + key + "' is not a key name (printable characters, no blanks or commas)";
    return "";
}

// "+A,-B": each item with its sign. Empty when the list is well formed.
std::string split_changes(const std::string &value, const char *what, std::vector<std::pair<bool, std::string>> &out) {
    // Walks the comma-separated items: "+A,-B" gives (true,"A"),(false,"B"). The `<=` lets a
    // trailing comma or an empty value yield an empty last item, which the size test refuses, as
    // it refuses a bare "+" or "-".
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Items already appended stay in `out` when a later item fails; each caller returns as
        // soon as the message is not empty.
        if (item.size() < 2 || (item[0] != '+' && item[0] != '-'))
            return "'" + item + "' is not +" + what + " or -" + what + " (a list is separated by commas)";
        out.emplace_back(item[0] == '+', item.substr(1));
        // The last item has no comma after it; without this break `start` would wrap past npos.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return "";
}

// A whole number lo..hi. Empty when `text` is one.
std::string number_fault(const std::string &text, const char *what, long lo, long hi, long &out) {
    // std::from_chars takes an optional '-' but no '+', no blanks and no base prefix; the whole
    // text must be consumed, so "12x" stops at 'x' and is not a whole number.
    std::string range = std::to_string(lo) + ".." + std::to_string(hi);
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || r.ptr != text.data() + text.size() || r.ec == std::errc::invalid_argument)
        return what + std::string(": '") + text + "' is not a whole number (" + range + ")";
    // A value that overflows long arrives here as result_out_of_range and is reported as outside
    // the range; e.g. "300" for screen-width gives "screen-width 300 is outside 20..255".
    if (r.ec != std::errc() || out < lo || out > hi) return what + std::string(" ") + text + " is outside " + range;
    return "";
}

// A day YYYY-MM-DD that a packed date holds (1980-01-01 to 2107-12-31).
// Empty when `text` is one; `out` gets the packed date.
std::string date_fault(const std::string &text, uint16_t &out) {
    // The date packs like this: year minus 1980 in bits 9 to 15, month in bits 5 to 8, day in bits
    // 0 to 4. Seven year bits reach 1980 + 127 = 2107, hence the range.
    std::string why = "account-date: '" + text + "' is not a day written YYYY-MM-DD from 1980-01-01 to 2107-12-31";
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return why;
    // Every digit position is checked before std::stoi runs, so stoi never sees a non-digit and
    // cannot throw.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return why;
    int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    static const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 and 2024 are leap years, 2100 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February 29 passes only in a leap year: 28 + 1.
    if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 ||
        day > days_in[month - 1] + (month == 2 && leap ? 1 : 0))
        return why;
    // Worked example, 2024-03-15: (44 << 9) | (3 << 5) | 15 = 22528 + 96 + 15 = 22639.
    out = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    return "";
}

// The account of a user-ID the operator typed: folded as every user-ID is,
// or, for an account made before user-IDs were folded, exactly as typed.
bool find_account(const std::string &id, account_record &out) {
    // Both lookups run inside one CallTransaction that lives until the function returns; the
    // folded form is tried first, so it wins when both forms exist.
    CallTransaction t;
    return load_account(folded_user_id(id).c_str(), out) || load_account(id.c_str(), out);
}

// Returns fail's status, so a command can `return no_account(id)` directly.
int no_account(const std::string &id) {
    return fail("there is no account with the user-ID '" + sanitized(id) + "'");
}

// Ends a unit of work: false (after saying so) when the data files failed.
bool written(const std::string &what) {
    // Judges the whole unit by data_error() alone, so each step of the unit must leave its failure
    // there, either itself or through report_data_error.
    if (data_error().empty()) return true;
    fail(what + " failed: " + data_error() + "; nothing was changed");
    return false;
}

// The first class whose name matches by same_key wins; null when CLASSES.CFG has no such class.
const ClassDefinition *find_class(const HostSettings &settings, const std::string &name) {
    for (const ClassDefinition &c : settings.classes)
        if (same_key(c.name, name)) return &c;
    return nullptr;
}

// The message lists every configured class in file order, so the operator can see the names to
// choose from.
int no_class(const HostSettings &settings, const std::string &name) {
    std::string known;
    for (const ClassDefinition &c : settings.classes) known += (known.empty() ? "" : ", ") + c.name;
    return fail("there is no class '" + name + "' in CLASSES.CFG (classes: " + known + ")");
}

// Copies every account into memory within one transaction, then sorts and prints outside it, so no
// lock is held while output is written.
int user_list(const std::string &dir) {
    HostSettings settings;
    HostFiles files;
    if (!check_bbs_directory(dir) || !read_settings(dir, settings, false) || !files.open(dir, settings)) return kFailed;
    std::vector<account_record> all;
    {
        CallTransaction t;
        account_record a;
        // dfaSetBlk(accbb) and dfaRstBlk() bracket the step loop; the loop runs from
        // DFA_STEP_FIRST through DFA_STEP_NEXT until a step returns 0.
        dfaSetBlk(accbb);
        for (int ok = dfaStepLock(&a, DFA_STEP_FIRST, 0); ok; ok = dfaStepLock(&a, DFA_STEP_NEXT, 0)) all.push_back(a);
        dfaRstBlk();
    }
    // Checked after the transaction closes; on a read failure nothing of the partial list is
    // printed.
    if (!data_error().empty()) return fail("cannot read the accounts: " + data_error());
    // strcasecmp orders user-IDs without regard to case, so "bob" and "Bob" sort together.
    std::sort(all.begin(), all.end(),
              [](const account_record &a, const account_record &b) { return strcasecmp(a.user_id, b.user_id) < 0; });
    std::printf("%-29s %-15s %-10s %11s  %s\n", "User-ID", "Class", "Last call", "Credits", "Flags");
    for (const account_record &a : all)
        std::printf("%-29s %-15s %-10s %11ld  %s\n", field(a.user_id, sizeof a.user_id).c_str(),
                    field(a.class_name, sizeof a.class_name).c_str(), iso_date(a.last_call_date).c_str(),
                    static_cast<long>(a.credit_balance), flags_text(a.account_flags).c_str());
    // Prints "1 account" but "0 accounts" and "2 accounts".
    std::printf("%zu account%s\n", all.size(), all.size() == 1 ? "" : "s");
    return 0;
}

int user_show(const std::string &dir, const std::string &id) {
    HostSettings settings;
    HostFiles files;
    if (!check_bbs_directory(dir) || !read_settings(dir, settings, false) || !files.open(dir, settings)) return kFailed;
    account_record a;
    if (!find_account(id, a)) return no_account(id);
    std::string user = field(a.user_id, sizeof a.user_id);
    std::set<std::string> keys, class_keys;
    size_t mails = 0, unread = 0;
    {
        CallTransaction t;
        keys = own_keys(a.user_id);
        for (const Mail &m : mail_for(a.user_id)) {
            ++mails;
            unread += m.read ? 0 : 1;
        }
    }
    if (!data_error().empty()) return fail("cannot read the account's keys and mail: " + data_error());
    std::string class_name = field(a.class_name, sizeof a.class_name);
    // The class is looked up by the stored name; an unknown class is marked on its line and shows
    // "-" as its class keys.
    const ClassDefinition *cls = find_class(settings, class_name);
    if (cls != nullptr)
        for (const std::string &k : cls->keys) class_keys.insert(k);
    std::printf("User-ID:          %s\n", user.c_str());
    std::printf("Class:            %s%s\n", class_name.c_str(), cls ? "" : "  (not a class of CLASSES.CFG)");
    std::printf("Class keys:       %s\n", join(class_keys).c_str());
    std::printf("Own keys:         %s\n", join(keys).c_str());
    std::string previous = field(a.previous_class_name, sizeof a.previous_class_name);
    std::printf("Previous class:   %s\n", previous.empty() ? "-" : previous.c_str());
    std::printf("Timed class ends: %s\n", iso_date(a.class_until, "-").c_str());
    std::printf("Flags:            %s\n", flags_text(a.account_flags).c_str());
    std::printf("Credits:          %ld (posted %ld, retained %ld)\n", static_cast<long>(a.credit_balance),
                static_cast<long>(a.credits_posted), static_cast<long>(a.retained_credits));
    std::printf("Account made:     %s\n", iso_date(a.account_date, "-").c_str());
    std::printf("Last call:        %s\n", iso_date(a.last_call_date).c_str());
    std::printf("Calls:            %lu\n", static_cast<unsigned long>(a.total_calls));
    std::printf("Screen:           %u columns, %u lines\n", a.screen_width, a.screen_length);
    // Terminal flags print as two hex digits.
    std::printf("Terminal flags:   %02X\n", a.terminal_flags);
    std::printf("Mail:             %zu (%zu unread)\n", mails, unread);
    return 0;
}

// The user-ID is folded before it is checked, so the rules apply to the form that gets stored; the
// class defaults to settings.new_user_class.
int user_add(const std::string &dir, const std::vector<std::string> &args) {
    const std::string id = folded_user_id(args[1]);
    // Checked before the directory is touched, so a bad ID fails without opening any file.
    if (std::string why = user_id_fault(id); !why.empty()) return fail(why);
    HostSettings settings;
    if (!check_bbs_directory(dir) || !read_settings(dir, settings, true)) return kFailed;
    std::string wanted = args.size() > 2 ? args[2] : settings.new_user_class;
    const ClassDefinition *cls = find_class(settings, wanted);
    if (cls == nullptr) return no_class(settings, wanted);
    HostFiles files;
    if (!files.open(dir, settings)) return kFailed;
    account_record existing;
    // Checked before the password prompt, so the operator is not asked for a password for an ID
    // that is already taken.
    if (find_account(id, existing))
        return fail("there is already an account '" + field(existing.user_id, sizeof existing.user_id) + "'");
    std::string password, why;
    if (!read_new_password(id, password, why)) return fail(why + "; no account made");

    // Value-initialised: every field not set below starts at zero.
    account_record a{};
    stlcpy(a.user_id, id.c_str(), sizeof a.user_id);
    stlcpy(a.class_name, cls->name.c_str(), sizeof a.class_name);
    a.account_date = today();
    a.screen_width = 80;
    a.screen_length = 24;
    // A new account starts with the credits of its class.
    a.credit_balance = cls->credits;
    bool taken = false;
    {
        CallTransaction t;
        // Again inside the unit that writes: a caller may have signed up meanwhile.
        taken = load_account(a.user_id, existing);
        // set_password runs only after save_account succeeds; a failure with no data error of its
        // own is put down to hashing, so written() below sees it.
        if (!taken && !(save_account(a) && set_password(a.user_id, password)))
            report_data_error(data_error().empty() ? "the password could not be hashed" : data_error());
    }
    // Tested before written(): a taken ID leaves no data error, so it needs its own message.
    if (taken) return fail("there is already an account '" + id + "'");
    if (!written("making the account")) return kFailed;
    // The audit entry is written only after the data files reported success.
    write_audit("NEW USER", "User-ID: " + id + " (added by the operator)");
    std::printf("account %s made: class %s, %ld credits\n", id.c_str(), cls->name.c_str(),
                static_cast<long>(a.credit_balance));
    return 0;
}

// Lists the same fields, in the same order, as the table in check_user_set; both need changing
// together.
const char *const kFields = "class, password, credits, flags, screen-width, screen-length, key, account-date";

// The text a password hash may hold: what crypt(3) writes.
std::string hash_fault(const std::string &hash) {
    // Needs a leading '$', 4 to 255 characters, and only letters, digits and $ . / = , -; e.g.
    // "$1$" fails on length, and so does an empty hash.
    bool fit = hash.size() > 3 && hash.size() < 256 && hash[0] == '$';
    for (char c : hash)
        fit = fit && (isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '.' || c == '/' || c == '=' || c == ',' || c == '-');
    return fit ? "" : "the password could not be hashed";
}

}  // namespace

// Checks only the shape of the arguments, before any lock or file, so a typo fails at once. With
// password_hashed the hash must come as VALUE; without it, a VALUE for password is refused.
int check_user_set(const std::vector<std::string> &args, bool password_hashed) {
    if (args.size() < 3 || args.size() > 4 || args[0] != "set") return usage_error("user set takes ID FIELD VALUE");
    const std::string &name = args[2];
    static const char *const fields[] = {"class",        "password",      "credits", "flags",
                                         "screen-width", "screen-length", "key",     "account-date"};
    if (std::none_of(std::begin(fields), std::end(fields), [&](const char *f) { return name == f; }))
        return usage_error("user set: no field '" + name + "' (fields: " + kFields + ")");
    // E.g. "set bob password" passes when the password is not pre-hashed; "set bob password
    // secret" is refused there.
    if (name == "password" && args.size() != (password_hashed ? 4u : 3u))
        return usage_error(
            "user set ID password takes no value on the command line, where others can see it: "
            "it is asked for on a terminal, or read from stdin");
    if (name != "password" && args.size() != 4) return usage_error("user set ID " + name + " needs a VALUE");
    return 0;
}

namespace {

// Each step below changes one field of the account `a` of `user` and says
// in `done` what changed, for the operator and the audit trail; its status
// is the command's when it is not 0. Nothing changed and nothing to say:
// `done` stays empty.

// A permanent switch: a timed class the account was in ends here.
int set_class(const HostSettings &settings, const account_record &a, const std::string &user,
              const std::string &value, std::string &done) {
    // The class name is matched by same_key, so the stored name is the configured spelling, not
    // the one the operator typed.
    const ClassDefinition *cls = find_class(settings, value);
    if (cls == nullptr) return no_class(settings, value);
    std::string old = field(a.class_name, sizeof a.class_name);
    // Only the same class with no timed end (class_until 0) is a no-op; the same class with a
    // timed end still switches, which makes it permanent.
    if (same_key(old, cls->name) && a.class_until == 0) {
        say_out("%s is in class %s already; nothing changed\n", user.c_str(), cls->name.c_str());
        return 0;
    }
    // A copy, because `a` is const and swtcls takes the record by pointer.
    account_record changed = a;
    {
        CallTransaction t;
        if (!swtcls(&changed, 0, cls->name.c_str(), 1, 0)) report_data_error("the class switch was refused");
    }
    if (!written("switching the class")) return kFailed;
    // `old` is the stored name as read before the switch.
    done = "class " + old + " -> " + cls->name;
    return 0;
}

// `value` is the hash, made where the password was typed; empty: the
// password is asked for here.
int set_password(const account_record &a, const std::string &user, const std::string &value, std::string &done) {
    // An empty value means the caller did not hash the password, so it is read and hashed here
    // with new_password_setting().
    std::string hash = value;
    if (hash.empty()) {
        std::string password, why;
        if (!read_new_password(user, password, why)) return fail(why + "; nothing changed");
        hash = crypt_text(password, new_password_setting());
    }
    // Both the passed-in hash and the one just made must pass hash_fault before anything is
    // stored.
    if (std::string why = hash_fault(hash); !why.empty()) return fail(why + "; nothing changed");
    {
        CallTransaction t;
        if (!store_password_hash(a.user_id, hash))
            report_data_error(data_error().empty() ? "the password could not be stored" : data_error());
    }
    if (!written("setting the password")) return kFailed;
    done = "password changed";
    return 0;
}

// Opens its own short transaction, so set_own_keys can read the keys before the change and again
// after it.
std::set<std::string> own_keys_now(const account_record &a) {
    CallTransaction t;
    return own_keys(a.user_id);
}

// Why a key cannot be taken from the account: it holds no such key of its
// own (its class may give it).
std::string key_not_held(const HostSettings &settings, const account_record &a, const std::string &user,
                         const std::set<std::string> &own, const std::string &key) {
    // The message names the account's own keys and, when the class gives the key, tells the
    // operator where the key really comes from.
    std::string why = user + " holds no own key " + key + " (own keys: " + join(own) + ")";
    const ClassDefinition *cls = find_class(settings, field(a.class_name, sizeof a.class_name));
    if (cls && std::any_of(cls->keys.begin(), cls->keys.end(), [&](const std::string &k) { return same_key(k, key); }))
        why += "; the class " + cls->name + " gives it: change the class or CLASSES.CFG";
    return why + "; nothing changed";
}

// `value`: keys to give (KEY or +KEY) and to take (-KEY); all are checked
// before any is changed.
int set_own_keys(const HostSettings &settings, const account_record &a, const std::string &user,
                 const std::string &value, std::string &done) {
    // Every item is checked, and every removal is checked against the keys held, before the first
    // give_key; one bad item leaves all the keys as they were.
    std::vector<std::pair<bool, std::string>> changes;
    if (std::string why = split_changes(value, "KEY", changes); !why.empty()) return fail(why);
    std::set<std::string> own = own_keys_now(a);
    // `key` is a reference into `changes`, so the upper-cased name is the one written below.
    for (auto &[give, key] : changes) {
        if (std::string why = key_fault(key); !why.empty()) return fail(why);
        key = upper_cased(key);
        // Giving a key is never refused here; taking one passes only when the upper-cased name is
        // among the own keys.
        if (give || own.count(key)) continue;
        return fail(key_not_held(settings, a, user, own, key));
    }
    {
        CallTransaction t;
        // Stops at the first give_key that fails; the changes before it were made in the same
        // transaction, and written() reports the failure.
        for (const auto &[give, key] : changes)
            if (!give_key(a.user_id, key, give)) break;
    }
    if (!written("changing the keys")) return kFailed;
    // The new keys are read back rather than worked out, so `done` shows what the data files now
    // hold.
    done = "own keys " + join(own) + " -> " + join(own_keys_now(a));
    return 0;
}

// The new value of a field of the record (flags, account-date, credits,
// screen-width, screen-length) put into `changed`.
int change_record_field(const std::string &name, const std::string &value, const account_record &a,
                        account_record &changed, std::string &done) {
    // Flag changes are applied in order to `changed`, so a later item wins:
    // "+SUSPENDED,-SUSPENDED" leaves SUSPENDED cleared.
    if (name == "flags") {
        std::vector<std::pair<bool, std::string>> changes;
        if (std::string why = split_changes(value, "NAME", changes); !why.empty())
            return fail(why + " (names: " + flag_list() + ")");
        for (const auto &[set, flag] : changes) {
            const FlagName *f = std::find_if(std::begin(kFlags), std::end(kFlags),
                                             [&, &flag = flag](const FlagName &k) { return same_key(k.name, flag); });
            if (f == std::end(kFlags)) return fail("there is no flag '" + flag + "' (flags: " + flag_list() + ")");
            changed.account_flags =
                static_cast<uint16_t>(set ? changed.account_flags | f->bit : changed.account_flags & ~f->bit);
        }
        done = "flags " + flags_text(a.account_flags) + " -> " + flags_text(changed.account_flags);
        return 0;
    }
    if (name == "account-date") {
        // date_fault writes changed.account_date only once the date is valid.
        if (std::string why = date_fault(value, changed.account_date); !why.empty())
            return fail(why + "; nothing changed");
        done = "account made " + iso_date(a.account_date, "-") + " -> " + iso_date(changed.account_date);
        return 0;
    }
    long n = 0;
    std::string why;
    if (name == "credits") {
        why = number_fault(value, "credits", 0, INT32_MAX, n);
        // The value is stored and `done` written before `why` is tested; on a failure the caller
        // gets a non-zero status and discards `changed` and `done`.
        changed.credit_balance = static_cast<int32_t>(n);
        done = "credits " + std::to_string(a.credit_balance) + " -> " + std::to_string(n);
    } else if (name == "screen-width") {
        why = number_fault(value, "screen-width", 20, 255, n);
        changed.screen_width = static_cast<uint8_t>(n);
        done = "screen width " + std::to_string(a.screen_width) + " -> " + std::to_string(n);
    } else {
        why = number_fault(value, "screen-length (0: not set, 24 lines are used)", 0, 255, n);
        changed.screen_length = static_cast<uint8_t>(n);
        done = "screen length " + std::to_string(a.screen_length) + " -> " + std::to_string(n);
    }
    if (!why.empty()) return fail(why + "; nothing changed");
    return 0;
}

// Writes the field onto the record as it is now, so that what a caller or
// plug-in changed meanwhile stays.
void write_record_field(const std::string &name, const account_record &changed) {
    // Reloads the record in a fresh transaction and copies only the one named field into it, so no
    // other field is written back from the older copy `a`.
    CallTransaction t;
    account_record now;
    if (!load_account(changed.user_id, now)) {
        report_data_error("the account is gone");
        return;
    }
    // Exactly one of these assignments matches, since `name` is one of the five record fields.
    if (name == "flags") now.account_flags = changed.account_flags;
    if (name == "account-date") now.account_date = changed.account_date;
    if (name == "credits") now.credit_balance = changed.credit_balance;
    if (name == "screen-width") now.screen_width = changed.screen_width;
    if (name == "screen-length") now.screen_length = changed.screen_length;
    if (!save_account(now)) report_data_error(data_error().empty() ? "the account could not be written" : data_error());
}

// The record is written only when the value parsed; a parse failure writes nothing.
int set_record_field(const std::string &name, const std::string &value, const account_record &a, std::string &done) {
    account_record changed = a;
    if (int status = change_record_field(name, value, a, changed, done); status != 0) return status;
    write_record_field(name, changed);
    return written("changing the account") ? 0 : kFailed;
}

}  // namespace

// args: set ID FIELD VALUE, the files open (and the plug-ins, served). For
// the password, VALUE is its hash, made where it was typed; empty: it is
// asked for here.
int user_set_now(const HostSettings &settings, const std::vector<std::string> &args) {
    // Args were already checked by check_user_set, so args[1] and args[2] exist.
    const std::string &id = args[1];
    const std::string &name = args[2];
    // A password without VALUE arrives empty, which set_password takes as "ask here".
    const std::string value = args.size() > 3 ? args[3] : "";
    account_record a;
    if (!find_account(id, a)) return no_account(id);
    const std::string user = field(a.user_id, sizeof a.user_id);
    std::string done;
    // Any field other than class, password and key goes to set_record_field.
    const int status = name == "class"      ? set_class(settings, a, user, value, done)
                       : name == "password" ? set_password(a, user, value, done)
                       : name == "key"      ? set_own_keys(settings, a, user, value, done)
                                            : set_record_field(name, value, a, done);
    // A failure, or a step that changed nothing (such as a class already held), writes no audit
    // entry and prints no summary.
    if (status != 0 || done.empty()) return status;
    write_audit("ACCOUNT CHANGED", "User-ID: " + user + ": " + done + " (by the operator)");
    say_out("%s: %s\n", user.c_str(), done.c_str());
    return 0;
}

namespace {

// The arguments are checked before the directory lock is taken; the lock is held until this
// function returns.
int user_set(const std::string &dir, const std::vector<std::string> &args, bool password_hashed) {
    if (int status = check_user_set(args, password_hashed); status != 0) return status;
    DirectoryLock lock;
    HostSettings settings;
    HostFiles files;
    if (!check_bbs_directory(dir) || !lock_directory(lock, dir, "user set") ||
        !read_settings(dir, settings, args[2] == "class") || !files.open(dir, settings))
        return kFailed;
    return user_set_now(settings, args);
}

// The lookup runs in an inner scope whose HostFiles close before the plug-ins start, so an unknown
// ID never starts them.
int user_delete(const std::string &dir, const std::string &id) {
    DirectoryLock lock;
    HostSettings settings;
    if (!check_bbs_directory(dir) || !lock_directory(lock, dir, "user delete") || !read_settings(dir, settings, true))
        return kFailed;
    {
        // Looked up first: an unknown user-ID need not start the plug-ins.
        HostFiles files;
        account_record a;
        if (!files.open(dir, settings)) return kFailed;
        if (!find_account(id, a)) return no_account(id);
    }
    // The plug-in host lives until user_delete_now returns.
    PluginHost host;
    if (!host.start(dir, settings)) return kFailed;
    return user_delete_now(id);
}

}  // namespace

namespace {

// True when another account, not tagged for deletion, holds the key SYSOP:
// the board keeps someone who can run it.
bool another_sysop(const account_record &leaving) {
    // The loop stops at the first match. The leaving account and accounts tagged for deletion do
    // not count, and neither does one that holds no SYSOP key.
    CallTransaction t;
    account_record a;
    bool found = false;
    dfaSetBlk(accbb);
    for (int ok = dfaStepLock(&a, DFA_STEP_FIRST, 0); ok && !found; ok = dfaStepLock(&a, DFA_STEP_NEXT, 0))
        found = !sameas(a.user_id, leaving.user_id) && (a.account_flags & ACCOUNT_TAGGED_FOR_DELETION) == 0 &&
                uhskey(&a, "SYSOP") != 0;
    dfaRstBlk();
    return found;
}

}  // namespace

int user_delete_now(const std::string &id) {
    account_record a;
    if (!find_account(id, a)) return no_account(id);
    // Deletion is refused only when the account holds SYSOP and no other account qualifies.
    if (uhskey(&a, "SYSOP") && !another_sysop(a))
        return fail(field(a.user_id, sizeof a.user_id) +
                    " is the only account that holds the key SYSOP: nobody could run the board from its menus "
                    "after it; give another account the class SYSOP first; nothing deleted");
    // A caller on-line with the account is logged off first: his call ends
    // as any other (hang-up routines, his record written back), then the
    // account goes.
    int off = log_off_account(a.user_id, "Your account has been removed by the Sysop. Goodbye.");
    // Cleared so that written() below judges only the removal, not anything the log-off left
    // behind.
    clear_data_error();
    bool removed = false;
    {
        CallTransaction t;
        // Looked up again inside the removing transaction, since the log-off may have written the
        // record back; an account gone by now leaves `removed` false.
        if (find_account(id, a)) removed = remove_account(a, "deleted by the operator");
    }
    if (!written("deleting the account")) return kFailed;
    // Reached without a data error when the second lookup found nothing.
    if (!removed) return no_account(id);
    say_out("account %s deleted%s\n", field(a.user_id, sizeof a.user_id).c_str(),
            off > 0 ? " (its caller was logged off)" : "");
    return 0;
}

// Dispatches on the verb and the argument count; any other combination, including no arguments,
// prints the usage.
int command_user(const std::string &dir, const std::vector<std::string> &args, bool password_hashed) {
    const std::string verb = args.empty() ? "" : args[0];
    if (verb == "list" && args.size() == 1) return user_list(dir);
    if (verb == "show" && args.size() == 2) return user_show(dir, args[1]);
    if (verb == "add" && (args.size() == 2 || args.size() == 3)) return user_add(dir, args);
    if (verb == "set" && (args.size() == 3 || args.size() == 4)) return user_set(dir, args, password_hashed);
    if (verb == "delete" && args.size() == 2) return user_delete(dir, args[1]);
    return usage_error(
        "user takes: list | show ID | add ID [CLASS] | set ID FIELD VALUE | delete ID "
        "(quote a user-ID that holds blanks)");
}

}  // namespace bbs
