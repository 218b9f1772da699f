// The gate (see gate.h).
#include "gate/gate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "runtime/state.h"
#include "gate/token_bucket.h"
#include "runtime/text_util.h"

namespace bbs {
namespace {

// Past these, a flood only adds to counts: at most kAtOnce entries a minute
// are written as they happen and kSummaries entries (one more for the rest)
// when the minute is over, whatever the number of callers or addresses.
constexpr int kAtOnce = 5;
constexpr size_t kSummaries = 10;
constexpr size_t kSubjectsNamed = 3;
// Records kept at most; past this the least telling are dropped (an
// attacker with many addresses cannot make the host grow without bound).
// A running lock-out is never dropped to make room for others, or an
// attacker with that many addresses could clear his own: locks have a
// larger bound of their own, reached only by far more addresses.
constexpr size_t kMaxRecords = 65536;
constexpr size_t kMaxPinned = 4 * kMaxRecords;
// Addresses remembered per user-ID as ones its owner signed on from.
constexpr size_t kKnownPerUser = 4;
constexpr int64_t kDayMs = 24 * 3600 * 1000;

struct Tries {
    int failures = 0;
    int64_t last_failure_ms = 0;
    int64_t next_slot_ms = 0;     // the earliest a slowed try may be checked
    int64_t locked_until_ms = 0;  // addresses only
};

// Checked tries for a user-ID from addresses its owner never signed on from,
// in a window of a day.
struct Daily {
    int64_t start_ms = 0;
    int tries = 0;
};

struct Tally {
    int count = 0;
    bool written = false;                // the first was written at once
    std::vector<std::string> subjects;   // distinct, the first kSubjectsNamed
    int distinct = 0;
};

struct Gate {
    std::map<std::string, Tries> by_address, by_user;
    std::map<std::string, TokenBucket> buckets;
    std::map<std::string, std::deque<int64_t>> sign_ups;
    std::map<std::string, std::vector<std::string>> known;  // by user-ID, the latest first
    std::map<std::string, Daily> daily;                     // by user-ID
    std::map<std::pair<int, std::string>, Tally> minute;
    std::deque<int64_t> board_sign_ups;  // the board's, in the last hour
    bool board_limit_audited = false;    // since the limit was last reached
    std::map<const void *, size_t> bounds;  // by map: the size past which it is trimmed
    int64_t minute_start_ms = -1;
    int at_once_left = kAtOnce;
};

Gate &gate() {
    static Gate d;
    return d;
}

int64_t now_ms() {
    Core &c = core();
    return c.clock != nullptr ? c.clock->monotonic_ms() : 0;
}

const HostSettings &settings() { return core().settings; }

// How much a record is worth keeping: the lowest go first; a pinned one
// (a running lock-out) goes only past kMaxPinned, the soonest over first.
struct Worth {
    bool pinned = false;
    int64_t rank = 0;
};

// Past its bound, a map's records go down to seven eighths of kMaxRecords,
// the least worth first, and the bound is set an eighth above what is
// left, so that a flood of new addresses pays for one sort now and then,
// not a scan for each. Never `keep`: the record just made, which the
// caller still holds a reference to.
template <class Map, class WorthOf>
void keep_bounded(Map &map, const typename Map::key_type &keep, WorthOf worth_of) {
    size_t &bound = gate().bounds.try_emplace(&map, kMaxRecords).first->second;
    if (map.size() <= bound) return;
    using Entry = std::pair<Worth, typename Map::iterator>;
    std::vector<Entry> loose, pinned;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->first == keep) continue;
        Worth w = worth_of(it->second);
        (w.pinned ? pinned : loose).push_back({w, it});
    }
    auto by_rank = [](const Entry &a, const Entry &b) { return a.first.rank < b.first.rank; };
    auto drop_down_to = [&](std::vector<Entry> &from, size_t left) {
        if (from.size() <= left) return;
        size_t count = from.size() - left;
        std::nth_element(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count), from.end(), by_rank);
        for (size_t i = 0; i < count; ++i) map.erase(from[i].second);
    };
    drop_down_to(loose, kMaxRecords - kMaxRecords / 8);
    drop_down_to(pinned, kMaxPinned - kMaxPinned / 8);
    bound = std::max(kMaxRecords, map.size() + kMaxRecords / 8);
}

// A record of tries: a running lock-out is pinned; otherwise one with more
// failures, then a later one, is worth more.
Worth tries_worth(const Tries &t) {
    int64_t now = core().clock != nullptr ? core().clock->monotonic_ms() : 0;
    if (t.locked_until_ms > now) return {true, t.locked_until_ms};
    return {false, int64_t{std::min(t.failures, 1000)} * kDayMs + t.last_failure_ms};
}

// The key an address is counted under: an IPv6 address by its /64, which
// one subscriber usually holds whole.
std::string address_key(const std::string &address) {
    if (address.find(':') == std::string::npos) return address;
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
    std::fill(bytes + 8, bytes + 16, 0);
    char out[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, bytes, out, sizeof out) == nullptr) return address;
    return std::string(out) + "/64";
}

int64_t lockout_ms() { return int64_t{settings().lockout_minutes} * 60000; }
int64_t delay_ms() { return int64_t{settings().logon_failure_delay_seconds} * 1000; }

bool slowed(const Tries &t) { return t.failures >= settings().logon_failures_before_delay; }

int lines_held(const std::string &key) {
    int held = 0;
    for (const auto &line : core().lines)
        if (line->road != Road::Free && !line->call.address.empty() && address_key(line->call.address) == key) ++held;
    return held;
}

bool known_for(const std::string &user_key, const std::string &key) {
    auto it = gate().known.find(user_key);
    return it != gate().known.end() && std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

// The day's window of a user-ID's tries from fresh addresses, renewed
// when a day is over.
Daily &daily_for(const std::string &user_key) {
    Gate &d = gate();
    int64_t now = now_ms();
    auto [it, fresh] = d.daily.try_emplace(user_key);
    if (fresh || now - it->second.start_ms >= kDayMs) it->second = Daily{now, 0};
    if (fresh) keep_bounded(d.daily, user_key, [](const Daily &t) { return Worth{false, int64_t{t.tries} * kDayMs + t.start_ms}; });
    return d.daily[user_key];
}

std::string plural(int n, const char *one, const char *more) { return std::to_string(n) + " " + (n == 1 ? one : more); }

std::string subjects_text(const Tally &t) {
    std::string out;
    for (const std::string &s : t.subjects) out += (out.empty() ? "" : ", ") + s;
    if (t.distinct > static_cast<int>(t.subjects.size())) out += ", ...";
    return out;
}

const char *summary_of(CallerEvent kind) {
    switch (kind) {
    case CallerEvent::failed_password: return "LOG-ON FAILED";
    case CallerEvent::unknown_user_id: return "UNKNOWN USER-ID";
    case CallerEvent::refused_call: return "CALL REFUSED";
    case CallerEvent::refused_sign_up: return "SIGN-UP REFUSED";
    case CallerEvent::logon_timeout: return "LOG-ON TIMEOUT";
    }
    return "";
}

std::string minute_text(CallerEvent kind, const std::string &address, const Tally &t) {
    std::string from = " from " + (address.empty() ? std::string("(no address)") : address);
    switch (kind) {
    case CallerEvent::failed_password:
        return plural(t.count, "failed log-on", "failed log-ons") + " for " +
               (t.distinct == 1 ? t.subjects.front() : "the user-IDs " + subjects_text(t)) + from + " in the last minute";
    case CallerEvent::unknown_user_id:
        return plural(t.count, "unknown user-ID", "unknown user-IDs") + from + " in the last minute (" + subjects_text(t) + ")";
    case CallerEvent::refused_call:
        return plural(t.count, "call", "calls") + " refused" + from + " in the last minute (" + subjects_text(t) + ")";
    case CallerEvent::refused_sign_up:
        return plural(t.count, "sign-up", "sign-ups") + " refused" + from + " in the last minute";
    case CallerEvent::logon_timeout:
        return plural(t.count, "caller", "callers") + from + " did not sign on in time in the last minute";
    }
    return "";
}

void write_minute() {
    Gate &d = gate();
    size_t written = 0;
    int rest_events = 0;
    std::vector<std::string> rest_addresses;
    for (const auto &[key, tally] : d.minute) {
        int unwritten = tally.count - (tally.written ? 1 : 0);
        if (unwritten <= 0) continue;
        auto kind = static_cast<CallerEvent>(key.first);
        if (written < kSummaries) {
            write_audit(summary_of(kind), minute_text(kind, key.second, tally));
            ++written;
        } else {
            rest_events += unwritten;
            if (std::find(rest_addresses.begin(), rest_addresses.end(), key.second) == rest_addresses.end())
                rest_addresses.push_back(key.second);
        }
    }
    if (rest_events > 0)
        write_audit("CALLERS NOT SIGNED ON", plural(rest_events, "more event", "more events") + " from " +
                                                 plural(static_cast<int>(rest_addresses.size()), "address", "addresses") +
                                                 " in the last minute");
    d.minute.clear();
    d.at_once_left = kAtOnce;
}

}  // namespace

void gate_reset() { gate() = Gate{}; }

bool gate_exempt(const std::string &address) {
    const auto &list = settings().exempt_addresses;
    return address.empty() || std::find(list.begin(), list.end(), address) != list.end();
}

std::string gate_admit(const std::string &address) {
    if (gate_exempt(address)) return "";
    const std::string key = address_key(address);
    Gate &d = gate();
    const HostSettings &s = settings();
    int64_t now = now_ms();
    std::string why, told;
    if (gate_locked(address)) {
        why = "locked out after failed log-ons";
        told = "Too many failed log-ons from your address. Please call again later.";
    } else if (s.max_lines_per_address > 0 && lines_held(key) >= s.max_lines_per_address) {
        why = "holds " + plural(s.max_lines_per_address, "line", "lines") + " already";
        told = "Your address holds " + plural(s.max_lines_per_address, "line", "lines") +
               " of this board already. Please call again when one is free.";
    } else if (s.calls_per_minute > 0) {
        auto [it, fresh] = d.buckets.try_emplace(key);
        bool taken = it->second.take(now, s.call_burst, s.calls_per_minute);
        // An empty bucket is worth keeping; a full one is what a new one would be.
        if (fresh) keep_bounded(d.buckets, key, [&](const TokenBucket &b) { return Worth{false, b.last_ms - int64_t(b.tokens * 60000)}; });
        if (!taken) {
            why = "calling too often";
            told = "Too many calls from your address. Please wait a minute and call again.";
        }
    }
    if (why.empty()) return "";
    audit_caller_event(CallerEvent::refused_call, address, why, "Call from " + address + " refused: " + why);
    return "\r\n" + told + "\r\n";
}

bool gate_locked(const std::string &address) {
    if (gate_exempt(address)) return false;
    auto it = gate().by_address.find(address_key(address));
    return it != gate().by_address.end() && it->second.locked_until_ms > now_ms();
}

bool gate_known_address(const std::string &address, const std::string &user_id) {
    return known_for(upper_cased(user_id), address_key(address));
}

std::string gate_user_refusal(const std::string &address, const std::string &user_id) {
    int ceiling = settings().logon_tries_per_user_id_day;
    if (ceiling <= 0 || gate_exempt(address) || gate_known_address(address, user_id)) return "";
    std::string user_key = upper_cased(user_id);
    Daily &day = daily_for(user_key);
    if (day.tries < ceiling) {
        ++day.tries;
        if (day.tries == ceiling)
            write_audit("USER-ID GUARDED", user_key + " takes no more password tries from new addresses today: " +
                                               plural(ceiling, "try", "tries") + " were checked");
        return "";
    }
    return "This user-ID takes no more password tries from a new address today.\n";
}

int64_t gate_try_at(const std::string &address, const std::string &user_id) {
    Gate &d = gate();
    int64_t now = now_ms();
    int64_t at = now;
    std::vector<Tries *> slowed_keys;
    if (!gate_exempt(address))
        if (auto it = d.by_address.find(address_key(address)); it != d.by_address.end() && slowed(it->second))
            slowed_keys.push_back(&it->second);
    // The owner's own addresses are not queued behind the guessers of his user-ID.
    if (!gate_known_address(address, user_id))
        if (auto it = d.by_user.find(upper_cased(user_id)); it != d.by_user.end() && slowed(it->second))
            slowed_keys.push_back(&it->second);
    for (Tries *t : slowed_keys) at = std::max(at, t->next_slot_ms);
    for (Tries *t : slowed_keys) t->next_slot_ms = at + delay_ms();
    return at;
}

void gate_failed(const std::string &address, const std::string &user_id) {
    Gate &d = gate();
    int64_t now = now_ms();
    auto count = [&](Tries &t) {
        if (now - t.last_failure_ms > lockout_ms()) t.failures = 0;  // an old run of failures is forgotten
        ++t.failures;
        t.last_failure_ms = now;
        // The first slowed try waits a delay from this failure.
        if (t.failures == settings().logon_failures_before_delay) t.next_slot_ms = std::max(t.next_slot_ms, now + delay_ms());
    };
    std::string user_key = upper_cased(user_id);
    const std::string key = address_key(address);
    if (!known_for(user_key, key)) {
        count(d.by_user[user_key]);
        keep_bounded(d.by_user, user_key, tries_worth);
    }
    if (gate_exempt(address)) return;
    d.by_address.try_emplace(key);
    keep_bounded(d.by_address, key, tries_worth);
    Tries &t = d.by_address[key];
    count(t);
    int limit = settings().logon_failures_before_lockout;
    if (limit > 0 && t.failures >= limit && t.locked_until_ms <= now) {
        t.locked_until_ms = now + lockout_ms();
        write_audit("ADDRESS LOCKED OUT", key + " is refused for " + plural(settings().lockout_minutes, "minute", "minutes") +
                                              " after " + plural(t.failures, "failed log-on", "failed log-ons"));
    }
}

void gate_succeeded(const std::string &address, const std::string &user_id) {
    Gate &d = gate();
    std::string user_key = upper_cased(user_id);
    // The user-ID's count of failures from other addresses stays: were it
    // forgotten, each sign-on of the owner would give those guessing his
    // password a fresh run of unslowed tries, and a second queue of slots.
    // The owner is not slowed by it from the address he signed on from.
    if (address.empty()) {
        d.by_user.erase(user_key);
        return;
    }
    auto [it, fresh] = d.known.try_emplace(user_key);
    std::vector<std::string> &list = it->second;
    const std::string key = address_key(address);
    list.erase(std::remove(list.begin(), list.end(), key), list.end());
    list.insert(list.begin(), key);
    if (list.size() > kKnownPerUser) list.resize(kKnownPerUser);
    if (fresh) keep_bounded(d.known, user_key, [](const std::vector<std::string> &) { return Worth{}; });
}

namespace {

// Sign-ups of the whole board in the last hour, the oldest dropped first.
bool board_sign_up_room(int64_t now) {
    int limit = settings().board_sign_ups_per_hour;
    std::deque<int64_t> &times = gate().board_sign_ups;
    while (!times.empty() && now - times.front() >= 3600 * 1000) times.pop_front();
    if (limit <= 0 || static_cast<int>(times.size()) < limit) {
        gate().board_limit_audited = false;
        return true;
    }
    if (!gate().board_limit_audited) {
        gate().board_limit_audited = true;
        write_audit("SIGN-UPS STOPPED", plural(limit, "new account was", "new accounts were") +
                                            " made in the last hour, the board's limit: NEW is refused until the hour "
                                            "has room");
    }
    return false;
}

}  // namespace

std::string gate_sign_up_refusal(const std::string &address) {
    int64_t now = now_ms();
    if (!gate_exempt(address)) {
        int limit = settings().sign_ups_per_hour;
        auto it = gate().sign_ups.find(address_key(address));
        if (limit > 0 && it != gate().sign_ups.end()) {
            while (!it->second.empty() && now - it->second.front() >= 3600 * 1000) it->second.pop_front();
            if (static_cast<int>(it->second.size()) >= limit)
                return "No more new accounts can be made from your address for now. Please try again later.\n";
        }
    }
    if (!board_sign_up_room(now)) return "The board takes no more new accounts for now. Please try again later.\n";
    return "";
}

void gate_signed_up(const std::string &address) {
    int64_t now = now_ms();
    if (settings().board_sign_ups_per_hour > 0) {
        std::deque<int64_t> &board = gate().board_sign_ups;
        board.push_back(now);
        while (static_cast<int>(board.size()) > settings().board_sign_ups_per_hour) board.pop_front();
    }
    if (settings().sign_ups_per_hour <= 0 || gate_exempt(address)) return;
    const std::string key = address_key(address);
    gate().sign_ups.try_emplace(key);
    keep_bounded(gate().sign_ups, key, [](const std::deque<int64_t> &t) { return Worth{false, t.empty() ? 0 : t.back()}; });
    std::deque<int64_t> &times = gate().sign_ups[key];
    times.push_back(now);
    while (static_cast<int>(times.size()) > settings().sign_ups_per_hour) times.pop_front();
}

void audit_caller_event(CallerEvent kind, const std::string &address, const std::string &subject,
                        const std::string &detail) {
    Gate &d = gate();
    if (d.minute_start_ms < 0) d.minute_start_ms = now_ms();
    auto key = std::make_pair(static_cast<int>(kind), address_key(address));
    auto found = d.minute.find(key);
    if (found == d.minute.end()) {
        if (d.minute.size() >= kMaxRecords) return;  // beyond any summary's reach: not even counted
        found = d.minute.emplace(key, Tally{}).first;
    }
    Tally &t = found->second;
    ++t.count;
    if (std::find(t.subjects.begin(), t.subjects.end(), subject) == t.subjects.end()) {
        if (t.subjects.size() < kSubjectsNamed) t.subjects.push_back(subject);
        if (t.distinct < 1000000) ++t.distinct;  // past the named ones, only "more than those" is needed
    }
    if (t.count == 1 && d.at_once_left > 0) {
        --d.at_once_left;
        t.written = true;
        write_audit(summary_of(kind), detail);
    }
}

void gate_tick() {
    Gate &d = gate();
    int64_t now = now_ms();
    if (d.minute_start_ms < 0) d.minute_start_ms = now;
    if (now - d.minute_start_ms < 60000) return;
    write_minute();
    d.minute_start_ms = now;
    // Once a minute, the records that have run out are forgotten.
    for (auto *map : {&d.by_address, &d.by_user})
        for (auto it = map->begin(); it != map->end();) {
            const Tries &t = it->second;
            bool over = now - t.last_failure_ms > lockout_ms() && t.locked_until_ms <= now && t.next_slot_ms <= now;
            it = over ? map->erase(it) : std::next(it);
        }
    for (auto it = d.buckets.begin(); it != d.buckets.end();)
        it = now - it->second.last_ms > 3600 * 1000 ? d.buckets.erase(it) : std::next(it);
    for (auto it = d.daily.begin(); it != d.daily.end();)
        it = now - it->second.start_ms >= kDayMs ? d.daily.erase(it) : std::next(it);
}

void gate_flush() {
    if (!gate().minute.empty()) write_minute();
}

}  // namespace bbs
