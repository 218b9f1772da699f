// The gate: what a caller may do before he is signed on, whatever transport
// brought him. It decides whether a new call from an address is taken (the
// lines the address holds, how often it calls, a lock-out after failed
// passwords), when a password try may be checked (tries slow down past a
// number of failures for one user-ID or from one address), how many accounts
// an address may make in an hour, and it keeps the audit trail of callers
// who never signed on to a few entries a minute by counting like events of
// one address together.
//
// Addresses are as normal_address() writes them; an empty address (a line
// with no network behind it) is never limited. An IPv6 address is counted by
// its /64. Times are the clock port's monotonic milliseconds.
//
// The owner of a user-ID is not queued behind those who guess it: an
// address he has signed on from is known for his user-ID, and its tries are
// slowed only by its own failures, while tries from other addresses are
// slowed together and have a ceiling a day.
#ifndef BBS_GATE_H
#define BBS_GATE_H

#include <cstdint>
#include <string>

namespace bbs {

// Forgets every count (the host starts).
void gate_reset();

// Whether a new call from `address` is taken: empty when it is, else the
// text the caller is told before the connection is closed. A refusal is
// audited (counted with the others of the minute).
std::string gate_admit(const std::string &address);
bool gate_exempt(const std::string &address);

// Whether the owner of `user_id` has signed on from `address` lately.
bool gate_known_address(const std::string &address, const std::string &user_id);
// Whether a password try for `user_id` from `address` may be checked at
// all: empty when it may (and the try is counted), else the text the
// caller is told. Only addresses unknown for the user-ID are counted.
std::string gate_user_refusal(const std::string &address, const std::string &user_id);
// The time at which a password try for `user_id` from `address` may be
// checked: now, or later when tries for the user-ID or from the address are
// slowed. The try takes its slot: the next one waits a delay more.
int64_t gate_try_at(const std::string &address, const std::string &user_id);
// Whether the address is locked out: its tries are answered as wrong
// without being checked.
bool gate_locked(const std::string &address);
// A password that was checked and found wrong; may lock the address out.
void gate_failed(const std::string &address, const std::string &user_id);
// The right password: the address is known for the user-ID from now on.
// Neither the user-ID's failures from other addresses nor the address's own
// are forgotten (or each sign-on of the owner, or of an attacker with an
// account of his own, would clear what slows the guessers).
void gate_succeeded(const std::string &address, const std::string &user_id);

// Whether `address` may make another account this hour: empty when it may,
// else the text the caller is told (the address has made its share, or the
// board has taken its share from every address); and the count of one made.
std::string gate_sign_up_refusal(const std::string &address);
void gate_signed_up(const std::string &address);

// Events of callers who are not signed on, for the audit trail.
enum class CallerEvent { failed_password, unknown_user_id, refused_call, refused_sign_up, logon_timeout };
// The first events of a minute are written at once; the others are
// counted, per kind and address, and written as one entry each when the
// minute is over ("12 failed log-ons for Target from 127.0.0.1 in the last
// minute"). `subject` is the user-ID or the reason; `detail` the whole text
// of an entry written at once.
void audit_caller_event(CallerEvent kind, const std::string &address, const std::string &subject,
                        const std::string &detail);

// Writes the counts of a minute that is over and forgets records that have
// run out. Called from host_tick().
void gate_tick();
// Writes every count now (the host stops).
void gate_flush();

}  // namespace bbs

#endif
