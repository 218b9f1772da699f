// Small text helpers the host uses everywhere: letters in one case, digits,
// blanks at the ends. ASCII only: user-IDs, keys, file and terminal names
// are compared in ASCII whatever else a text holds.
#ifndef BBS_TEXT_UTIL_H
#define BBS_TEXT_UTIL_H

#include <string>
#include <string_view>

namespace bbs {

inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upper_cased(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = upper_ascii(c);
    return out;
}

inline std::string lower_cased(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = lower_ascii(c);
    return out;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `text` without the blanks at either end.
inline std::string_view trim_blanks(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    return text.substr(b, e - b);
}
inline std::string trimmed(std::string_view text) { return std::string(trim_blanks(text)); }

}  // namespace bbs

#endif
