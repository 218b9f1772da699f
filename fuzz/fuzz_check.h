// What the fuzz targets share: a fault that stops the run with a reason, and
// measures of text written apart from the host's own, so that a target never
// checks the host against itself.
#ifndef BBS_FUZZ_CHECK_H
#define BBS_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fault(const char *what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz fault: %s", what);
    if (!detail.empty()) {
        std::fprintf(stderr, ": \"");
        if (detail.size() > 400) detail = detail.substr(0, 400);  // the input itself is kept whole in the fault file
        for (unsigned char c : detail) {
            if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
                std::fputc(c, stderr);
            else
                std::fprintf(stderr, "\\x%02x", c);
        }
        std::fprintf(stderr, "\"");
    }
    std::fputc('\n', stderr);
    std::abort();
}

// The lines of a text, a last line without its line end counted.
inline size_t line_count(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// What the parsers' faults must say: "FILE:LINE: what", with LINE inside
// the text. `whole_file`: a fault may name no line (it is of the whole
// file); `colon`: a line number must be followed by ':'.
struct FaultRules {
    bool whole_file;
    bool colon;
};

inline void check_fault_lines(const std::vector<std::string> &errors, const std::string &file, std::string_view text,
                              FaultRules rules) {
    const std::string head = file + ":";
    for (const std::string &e : errors) {
        if (e.compare(0, head.size(), head) != 0) fault("a fault that does not name the file", e);
        size_t at = head.size(), line = 0, digits = 0;
        while (at < e.size() && e[at] >= '0' && e[at] <= '9' && digits < 9) line = line * 10 + (e[at++] - '0'), ++digits;
        if (digits == 0 && rules.whole_file) continue;
        if (digits == 0 || at >= e.size() || e[at] != ':') {
            if (!rules.colon && digits != 0) continue;
            fault("a fault that names no line", e);
        }
        if (line < 1 || line > line_count(text)) fault("a fault names a line outside the file", e);
    }
}

// The bytes of the well-formed UTF-8 character at text[i] (RFC 3629's
// table), or 0 when none starts there.
inline size_t utf8_char(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) need = 2;
    else if (b == 0xE0) { need = 3; lo = 0xA0; }
    else if (b >= 0xE1 && b <= 0xEC) need = 3;
    else if (b == 0xED) { need = 3; hi = 0x9F; }
    else if (b >= 0xEE && b <= 0xEF) need = 3;
    else if (b == 0xF0) { need = 4; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) need = 4;
    else if (b == 0xF4) { need = 4; hi = 0x8F; }
    else return 0;
    if (text.size() - i < need || at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < need; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return need;
}

inline bool is_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_char(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Whether a continuation byte stands at `i`: a cut there splits a character.
inline bool continuation_at(std::string_view text, size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// Cuts `size` bytes into pieces at the points that `cuts` gives (each cut a
// length of 1..span), as output or input reaches the host in reads.
template <class Each>
void in_pieces(std::string_view text, std::string_view cuts, Each each) {
    size_t at = 0, k = 0;
    while (at < text.size()) {
        size_t len = k < cuts.size() ? static_cast<unsigned char>(cuts[k++]) % 17 : text.size() - at;
        if (len == 0) len = text.size() - at;
        if (len > text.size() - at) len = text.size() - at;
        each(text.substr(at, len));
        at += len;
    }
}

}  // namespace fuzz

#endif
