// Accounts held by lines, kept in step with the account file.
//
// A line keeps two copies of its caller's account: the one it works on and
// the one as it last agreed with the file (`loaded`). What differs between
// the two is what this call changed. Two rules follow from it:
//
// - Written back (at hang-up), only those changes go onto the file's
//   current record, so a change someone else made meanwhile stays.
// - When the file's record of an account is written (a plug-in's dfaUpdate,
//   the operator, the clean-up, another line's write-back), every line that
//   holds the account takes the change too, once the unit of work that made
//   it is kept, and its `loaded` copy moves along.
//
// Counters (credits, calls) merge by difference: a line's write-back adds
// what its call added or spent, and a change to the file adds its
// difference to the line. A routine that changes the file and the line's
// record alike within one call (Class Change posting credits to a caller
// on-line) is seen as such, and its change is not counted twice. Other
// fields are whole values (flags bit by bit): the later change wins.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "data/datafile.h"
#include "runtime/state.h"
#include "runtime/text_util.h"

namespace bbs {
namespace {

enum class Kind { value, bits16, counter_signed, counter_unsigned };

struct Field {
    size_t offset, size;
    Kind kind;
};

constexpr Field kFields[] = {
    {0, 30, Kind::value},      // user_id: the key; a write-back never changes it
    {30, 30, Kind::value},     // real_name
    {60, 148, Kind::value},    // reserved_a
    {208, 1, Kind::value},     // terminal_flags
    {209, 1, Kind::value},     // screen_width
    {210, 1, Kind::value},     // screen_length
    {211, 5, Kind::value},     // reserved_b
    {216, 2, Kind::value},     // account_date
    {218, 2, Kind::value},     // last_call_date
    {220, 2, Kind::bits16},    // account_flags
    {222, 2, Kind::value},     // reserved_c
    {224, 4, Kind::counter_unsigned},  // total_calls
    {228, 12, Kind::value},    // reserved_d
    {240, 16, Kind::value},    // previous_class_name
    {256, 24, Kind::value},    // class_name
    {280, 4, Kind::counter_signed},  // credit_balance
    {284, 4, Kind::counter_signed},  // credits_posted
    {288, 4, Kind::value},     // retained_credits
    {292, 2, Kind::value},     // class_until
    {294, 10, Kind::value},    // reserved_e
};

constexpr size_t fields_size() {
    size_t at = 0;
    for (const Field &f : kFields) {
        if (f.offset != at) return 0;
        at += f.size;
    }
    return at;
}
static_assert(fields_size() == sizeof(account_record), "the field table covers the account record, in order");

unsigned char *bytes(account_record &r, const Field &f) { return reinterpret_cast<unsigned char *>(&r) + f.offset; }
const unsigned char *bytes(const account_record &r, const Field &f) {
    return reinterpret_cast<const unsigned char *>(&r) + f.offset;
}
bool same(const account_record &a, const account_record &b, const Field &f) {
    return std::memcmp(bytes(a, f), bytes(b, f), f.size) == 0;
}
void copy(account_record &to, const account_record &from, const Field &f) {
    std::memcpy(bytes(to, f), bytes(from, f), f.size);
}

int64_t number(const account_record &r, const Field &f) {
    if (f.kind == Kind::counter_signed) {
        int32_t v;
        std::memcpy(&v, bytes(r, f), sizeof v);
        return v;
    }
    if (f.kind == Kind::counter_unsigned) {
        uint32_t v;
        std::memcpy(&v, bytes(r, f), sizeof v);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, bytes(r, f), sizeof v);
    return v;
}

// Stores n, held within the field's range.
void set_number(account_record &r, const Field &f, int64_t n) {
    if (f.kind == Kind::counter_signed) {
        int32_t v = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
        std::memcpy(bytes(r, f), &v, sizeof v);
    } else if (f.kind == Kind::counter_unsigned) {
        uint32_t v = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX));
        std::memcpy(bytes(r, f), &v, sizeof v);
    } else {
        uint16_t v = static_cast<uint16_t>(n);
        std::memcpy(bytes(r, f), &v, sizeof v);
    }
}

bool counter(const Field &f) { return f.kind == Kind::counter_signed || f.kind == Kind::counter_unsigned; }

std::string key_of(const char *user_id) {
    return upper_cased(std::string_view(user_id, strnlen(user_id, UIDSIZ)));
}

// The accounts lines hold, by key (upper case): what the account file's
// observer is told of. A line comes to hold an account only through
// note_account_loaded, which marks the set stale; it is built again at its
// next use. A line that has let its account go may stay in it until then,
// which costs a notice that finds no line, nothing more.
std::set<std::string, std::less<>> g_held;
bool g_held_stale = true;

bool watches(const char *user_id) {
    if (g_held_stale) {
        g_held.clear();
        for (const auto &line : core().lines)
            if (line->road != Road::Free && line->call.user.held) g_held.insert(key_of(line->account.user_id));
        g_held_stale = false;
    }
    if (g_held.empty()) return false;
    char key[UIDSIZ];
    size_t n = strnlen(user_id, UIDSIZ);
    for (size_t i = 0; i < n; ++i) key[i] = upper_ascii(user_id[i]);
    return g_held.count(std::string_view(key, n)) > 0;
}

// The account file's writes of the unit of work under way, by account:
// the record before the first, the record after the last, and what each
// line holding the account had in memory at the first.
struct Pending {
    account_record before{};
    account_record after{};
    bool exists_after = false;
    std::vector<std::pair<int, account_record>> lines;
};
std::map<std::string, Pending> g_pending;

void on_written(const void *before, const void *after) {
    const auto *b = static_cast<const account_record *>(before);
    const auto *a = static_cast<const account_record *>(after);
    std::string key = key_of(a != nullptr ? a->user_id : b->user_id);
    auto [it, first] = g_pending.try_emplace(key);
    Pending &p = it->second;
    if (first) {
        if (b != nullptr) p.before = *b;
        Core &c = core();
        for (size_t i = 0; i < c.lines.size(); ++i)
            if (line_holds_account(*c.lines[i], p.before.user_id[0] ? p.before.user_id : a->user_id))
                p.lines.emplace_back(static_cast<int>(i), c.lines[i]->account);
    }
    p.exists_after = a != nullptr;
    if (a != nullptr) p.after = *a;
}

void on_settled(bool kept) {
    if (kept) {
        // Taken out first: a line's record may be written again from here.
        std::map<std::string, Pending> done;
        done.swap(g_pending);
        for (auto &[key, p] : done) {
            if (!p.exists_after) continue;  // gone: a write-back finds no record and writes nothing
            for (auto &[n, snapshot] : p.lines) {
                Line *line = line_at(n);
                if (line == nullptr || !line_holds_account(*line, p.after.user_id)) continue;
                follow_file_change(line->account, line->call.user.loaded, snapshot, p.before, p.after);
            }
        }
    } else {
        g_pending.clear();
    }
}

}  // namespace

bool line_holds_account(const Line &line, const char *user_id) {
    return line.road != Road::Free && line.call.user.held && sameas(line.account.user_id, user_id);
}

void note_account_loaded(Line &line) {
    line.call.user.loaded = line.account;
    line.call.user.held = true;
    g_held_stale = true;
}

account_record merged_account(const account_record &file, const account_record &mine, const account_record &loaded) {
    account_record out = file;
    for (const Field &f : kFields) {
        if (f.offset == 0) continue;  // the key stays the file's
        if (same(mine, loaded, f)) continue;
        if (counter(f)) {
            set_number(out, f, number(file, f) + number(mine, f) - number(loaded, f));
        } else if (f.kind == Kind::bits16) {
            int64_t mask = number(mine, f) ^ number(loaded, f);
            set_number(out, f, (number(file, f) & ~mask) | (number(mine, f) & mask));
        } else {
            copy(out, mine, f);
        }
    }
    return out;
}

void follow_file_change(account_record &mine, account_record &loaded, const account_record &mine_at_write,
                        const account_record &before, const account_record &after) {
    for (const Field &f : kFields) {
        if (same(before, after, f)) continue;
        if (same(mine, after, f) && same(loaded, after, f)) continue;  // in step already (the writer itself)
        if (counter(f)) {
            int64_t file_change = number(after, f) - number(before, f);
            int64_t own_change = number(mine, f) - number(mine_at_write, f);
            if (own_change != file_change) set_number(mine, f, number(mine, f) + file_change);
            set_number(loaded, f, number(loaded, f) + file_change);
        } else if (f.kind == Kind::bits16) {
            int64_t changed = number(after, f) ^ number(before, f);
            int64_t apply = changed & ~(number(mine, f) ^ number(mine_at_write, f));
            set_number(mine, f, (number(mine, f) & ~apply) | (number(after, f) & apply));
            set_number(loaded, f, (number(loaded, f) & ~changed) | (number(after, f) & changed));
        } else {
            // Changed in memory by the same unit of work to something else:
            // that stays the line's own change, written back later.
            if (same(mine, mine_at_write, f)) copy(mine, after, f);
            copy(loaded, after, f);
        }
    }
}

bool write_back_account(Line &line) {
    if (accbb == nullptr || !line.call.user.held) return false;
    account_record current;
    // An account removed while its caller was on-line stays removed.
    if (!load_account(line.account.user_id, current)) return false;
    account_record merged = merged_account(current, line.account, line.call.user.loaded);
    if (std::memcmp(&merged, &current, sizeof merged) == 0) {
        line.account = line.call.user.loaded = merged;
        return true;
    }
    line.account = line.call.user.loaded = merged;
    return save_account(merged);
}

void watch_account_file() {
    g_held_stale = true;
    set_account_file_observer({on_written, on_settled, watches});
}

}  // namespace bbs
