// The values of the operator's files, read one way wherever they appear.
#include "config/values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace bbs {

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::string read_decimal(std::string_view value, const std::string &what, long long lo, long long hi, long long &out,
                         const char *note) {
    std::string range = std::to_string(lo) + ".." + std::to_string(hi);
    // A sign, a blank or an empty value fails here, so only plain digits reach from_chars.
    if (!all_digits(value)) return what + ": '" + std::string(value) + "' is not a whole number (" + range + ")";
    auto r = std::from_chars(value.data(), value.data() + value.size(), out);
    // More digits than long long holds give result_out_of_range, which is reported like any value
    // outside lo..hi. For example, "70000" with 1..65535 gives "WHAT is 70000, outside 1..65535".
    if (r.ec != std::errc() || out < lo || out > hi) {
        std::string why = what + " is " + std::string(value) + ", outside " + range;
        return note ? why + " (" + note + ")" : why;
    }
    return "";
}

std::string check_class_name(std::string_view name, const std::string &what) {
    if (name.empty()) return what + " is empty";
    if (name.size() > kMaxClassName)
        return what + " '" + std::string(name) + "' is longer than " + std::to_string(kMaxClassName) + " characters";
    for (char c : name) {
        // Only ASCII letters count, so any byte of 128 or more is refused.
        if (!(is_digit(c) || c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return what + " '" + std::string(name) + "' may hold only letters, digits, '_' and '-'";
    }
    return "";
}

bool is_key_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // Control characters, the blank, the comma and DEL fail, while bytes of 128 and up pass
        // because the cast makes them greater than ' '.
        return static_cast<unsigned char>(c) > ' ' && c != ',' && c != 127;
    });
}

std::string normal_address(std::string_view text) {
    // The system's reader stops at a NUL: "1.2.3.4\0junk" is no address.
    if (text.find('\0') != std::string_view::npos) return "";
    std::string t(text);
    unsigned char buffer[16];
    char out[INET6_ADDRSTRLEN];
    // IPv4 is tried first, and its dotted form is written back through inet_ntop.
    if (inet_pton(AF_INET, t.c_str(), buffer) == 1) return inet_ntop(AF_INET, buffer, out, sizeof out) ? out : "";
    if (inet_pton(AF_INET6, t.c_str(), buffer) != 1) return "";
    // An IPv4 caller on an IPv6 socket shows as ::ffff:a.b.c.d: he is a.b.c.d.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(mapped, mapped + 12, buffer)) return inet_ntop(AF_INET, buffer + 12, out, sizeof out) ? out : "";
    // inet_ntop writes the shortened form, so "2001:db8:0::1" gives "2001:db8::1".
    return inet_ntop(AF_INET6, buffer, out, sizeof out) ? out : "";
}

namespace {

// An address's bytes (4 or 16) as normal_address reads it; none when it is no address.
std::string address_bytes(std::string_view text) {
    std::string a = normal_address(text);
    unsigned char buffer[16];
    if (a.empty()) return "";
    // The normal form is read again for its raw bytes, so a mapped IPv6 address yields 4 bytes and
    // compares as IPv4.
    if (inet_pton(AF_INET, a.c_str(), buffer) == 1) return std::string(reinterpret_cast<char *>(buffer), 4);
    if (inet_pton(AF_INET6, a.c_str(), buffer) == 1) return std::string(reinterpret_cast<char *>(buffer), 16);
    return "";
}

void clear_past(std::string &bytes, int prefix) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // kept is how many high bits of byte i lie within the prefix, and the low byte of 0xFF00
        // >> kept is the mask. With prefix 20, bytes 0 and 1 keep 0xFF, byte 2 keeps 0xF0 and byte
        // 3 keeps 0x00.
        int kept = std::clamp(prefix - static_cast<int>(i) * 8, 0, 8);
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) & (0xFF00 >> kept));
    }
}

}  // namespace

std::string normal_network(std::string_view text) {
    size_t slash = text.find('/');
    std::string bytes = address_bytes(text.substr(0, slash));
    if (bytes.empty()) return "";
    const int most = static_cast<int>(bytes.size()) * 8;
    int prefix = most;
    if (slash != std::string_view::npos) {
        std::string_view digits = text.substr(slash + 1);
        // No sign and at most three digits are allowed, so the number read stays far below int's
        // limit.
        if (!all_digits(digits) || digits.size() > 3) return "";
        prefix = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (prefix > most) return "";
    }
    clear_past(bytes, prefix);
    char out[INET6_ADDRSTRLEN];
    if (!inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), out, sizeof out)) return "";
    return std::string(out) + "/" + std::to_string(prefix);
}

bool network_holds(std::string_view network, std::string_view address) {
    size_t slash = network.find('/');
    if (slash == std::string_view::npos) return false;
    std::string base = address_bytes(network.substr(0, slash)), bytes = address_bytes(address);
    // The sizes must match, so an IPv4 address never lies in an IPv6 network.
    if (base.empty() || bytes.size() != base.size()) return false;
    int prefix = 0;
    std::string_view digits = network.substr(slash + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    clear_past(bytes, prefix);
    return bytes == base;
}

}  // namespace bbs
