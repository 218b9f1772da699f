// Controls in caller text shown as text or dropped (sanitize.h).
#include "terminal/sanitize.h"

namespace bbs {
namespace {

// Length of the well-formed UTF-8 sequence at the head of `s`, or 0.
size_t utf8_length(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // Bounds-checked, so a sequence cut by the end of `s` gives 0.
    auto tail = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // Needs a non-empty `s`; callers pass the text from an index inside it.
    unsigned char lead = b(0);
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!tail(1) || !tail(2)) return 0;
        // E0 needs a second byte from A0 up and F0 one from 90 up; lower values would encode a
        // code point that fits in fewer bytes.
        if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!tail(1) || !tail(2) || !tail(3)) return 0;
        if (lead == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// Two lowercase hex digits of the value's low eight bits follow the prefix.
void hex(std::string &out, const char *prefix, unsigned value) {
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    out += digits[(value >> 4) & 15];
    out += digits[value & 15];
}

}  // namespace

std::string sanitized(std::string_view text, Sanitize how) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            // C0 controls and DEL: a tab becomes the four characters \x09. Only escape_but_lines
            // keeps a line end, and drop writes nothing.
            if (c == '\n' && how == Sanitize::escape_but_lines)
                out += '\n';
            else if (how != Sanitize::drop)
                hex(out, "\\x", c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = utf8_length(text.substr(i));
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            if (how != Sanitize::drop) hex(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
        } else if (n == 0 && c < 0xA0) {
            if (how != Sanitize::drop) hex(out, "\\x", c);
            n = 1;
        } else {
            if (n == 0) n = 1;
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string utf8_repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        size_t n = utf8_length(text.substr(i));
        if (n == 0) {
            // One replacement character per bad byte: a C3 cut off at the end becomes EF BF BD.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string printable_name(std::string_view name, size_t limit, bool blanks_print) {
    std::string out(name.substr(0, limit));
    for (char &ch : out) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 32 || b > 126 || (b == ' ' && !blanks_print)) ch = '?';
    }
    return out;
}

}  // namespace bbs
