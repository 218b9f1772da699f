// Reading the values the operator writes in the host's files (WGSERV.CFG,
// CLASSES.CFG): numbers, names and addresses, each with the error text that
// names what is wrong with it.
#ifndef BBS_CONFIG_VALUES_H
#define BBS_CONFIG_VALUES_H

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/text_util.h"  // is_digit

namespace bbs {

// The longest class name: it must fit the account's previous_class_name
// field (16 bytes with the NUL) as well as class_name.
constexpr size_t kMaxClassName = 15;

bool is_hex_digit(char c);
// Not empty, and nothing but decimal digits.
bool all_digits(std::string_view s);

// A plain decimal number within lo..hi. The empty string when it is one,
// else the reason, naming `what` and the range (and `note`, why the range
// is what it is, when given).
std::string read_decimal(std::string_view value, const std::string &what, long long lo, long long hi, long long &out,
                         const char *note = nullptr);

// A class name: letters, digits, '_' and '-', at most kMaxClassName. The
// empty string when it is one, else the reason, naming `what`.
std::string check_class_name(std::string_view name, const std::string &what);

// A key name: printable, no blanks or commas (KEYS lists are split on them).
bool is_key_name(std::string_view name);

// An IP address written one way ("127.0.0.1", "::1"; an IPv4-mapped IPv6
// address as its IPv4 address), so that two writings of one address compare
// equal; empty when `text` is not an IP address.
std::string normal_address(std::string_view text);

// A network: an address alone or ADDRESS/PREFIX ("10.0.0.0/8", "fd00::/8"),
// written as normal_address writes its address, always with its prefix (a
// lone address is /32 or /128); empty when `text` is none. Bits past the
// prefix are cleared, so that two writings of one network compare equal.
std::string normal_network(std::string_view text);
// Whether `address` (written any way normal_address takes) lies within
// `network` (as normal_network gives it).
bool network_holds(std::string_view network, std::string_view address);

}  // namespace bbs

#endif
