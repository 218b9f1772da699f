// The gate (see gate.h).
#include "gate/gate.h"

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
// Records kept at most; past this the oldest are dropped (an attacker with
// many addresses cannot make the host grow without bound).
constexpr size_t kMaxRecords = 65536;

struct Tries {
    int failures = 0;
    int64_t last_failure_ms = 0;
    int64_t next_slot_ms = 0;     // the earliest a slowed try may be checked
    int64_t locked_until_ms = 0;  // addresses only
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
    std::map<std::pair<int, std::string>, Tally> minute;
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

// Past kMaxRecords one record goes, never `keep`: the record just made,
// which the caller still holds a reference to.
template <class Map>
void keep_bounded(Map &map, const typename Map::key_type &keep) {
    if (map.size() <= kMaxRecords) return;
    auto victim = map.begin();
    if (victim->first == keep) ++victim;
    map.erase(victim);
}

int64_t lockout_ms() { return int64_t{settings().lockout_minutes} * 60000; }
int64_t delay_ms() { return int64_t{settings().logon_failure_delay_seconds} * 1000; }

bool slowed(const Tries &t) { return t.failures >= settings().logon_failures_before_delay; }

int lines_held(const std::string &address) {
    int held = 0;
    for (const auto &line : core().lines)
        if (line->road != Road::Free && line->call.address == address) ++held;
    return held;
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
    Gate &d = gate();
    const HostSettings &s = settings();
    int64_t now = now_ms();
    std::string why, told;
    if (gate_locked(address)) {
        why = "locked out after failed log-ons";
        told = "Too many failed log-ons from your address. Please call again later.";
    } else if (s.max_lines_per_address > 0 && lines_held(address) >= s.max_lines_per_address) {
        why = "holds " + plural(s.max_lines_per_address, "line", "lines") + " already";
        told = "Your address holds " + plural(s.max_lines_per_address, "line", "lines") +
               " of this board already. Please call again when one is free.";
    } else if (s.calls_per_minute > 0) {
        auto [it, fresh] = d.buckets.try_emplace(address);
        bool taken = it->second.take(now, s.call_burst, s.calls_per_minute);
        if (fresh) keep_bounded(d.buckets, address);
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
    auto it = gate().by_address.find(address);
    return it != gate().by_address.end() && it->second.locked_until_ms > now_ms();
}

int64_t gate_try_at(const std::string &address, const std::string &user_id) {
    Gate &d = gate();
    int64_t now = now_ms();
    int64_t at = now;
    std::vector<Tries *> slowed_keys;
    if (!gate_exempt(address))
        if (auto it = d.by_address.find(address); it != d.by_address.end() && slowed(it->second))
            slowed_keys.push_back(&it->second);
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
    std::string key = upper_cased(user_id);
    count(d.by_user[key]);
    keep_bounded(d.by_user, key);
    if (gate_exempt(address)) return;
    Tries &t = d.by_address[address];
    keep_bounded(d.by_address, address);
    count(t);
    int limit = settings().logon_failures_before_lockout;
    if (limit > 0 && t.failures >= limit && t.locked_until_ms <= now) {
        t.locked_until_ms = now + lockout_ms();
        write_audit("ADDRESS LOCKED OUT", address + " is refused for " + plural(settings().lockout_minutes, "minute", "minutes") +
                                              " after " + plural(t.failures, "failed log-on", "failed log-ons"));
    }
}

void gate_succeeded(const std::string &user_id) { gate().by_user.erase(upper_cased(user_id)); }

bool gate_sign_up_allowed(const std::string &address) {
    int limit = settings().sign_ups_per_hour;
    if (limit <= 0 || gate_exempt(address)) return true;
    auto it = gate().sign_ups.find(address);
    if (it == gate().sign_ups.end()) return true;
    int64_t now = now_ms();
    while (!it->second.empty() && now - it->second.front() >= 3600 * 1000) it->second.pop_front();
    return static_cast<int>(it->second.size()) < limit;
}

void gate_signed_up(const std::string &address) {
    if (settings().sign_ups_per_hour <= 0 || gate_exempt(address)) return;
    std::deque<int64_t> &times = gate().sign_ups[address];
    keep_bounded(gate().sign_ups, address);
    times.push_back(now_ms());
    while (static_cast<int>(times.size()) > settings().sign_ups_per_hour) times.pop_front();
}

void audit_caller_event(CallerEvent kind, const std::string &address, const std::string &subject,
                        const std::string &detail) {
    Gate &d = gate();
    if (d.minute_start_ms < 0) d.minute_start_ms = now_ms();
    auto key = std::make_pair(static_cast<int>(kind), address);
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
}

void gate_flush() {
    if (!gate().minute.empty()) write_minute();
}

}  // namespace bbs
