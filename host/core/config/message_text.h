// The characters of a message file, for its parser and its conversion
// rules, and how an error shows a piece of the file.
#ifndef BBS_CONFIG_MESSAGE_TEXT_H
#define BBS_CONFIG_MESSAGE_TEXT_H

#include <cstdio>
#include <string>
#include <string_view>

#include "config/values.h"

namespace bbs::message_text {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// A text fit to be quoted in an error: control bytes are shown as \xHH, so
// that what the operator wrote by mistake can be seen and nothing in the
// file can act on his terminal.
inline std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 32 || c == 127) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace bbs::message_text

#endif
