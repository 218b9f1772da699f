// The PC character set (code page 437) against Unicode, and the small UTF-8
// helpers the host and the File Viewer share. Header only: the host core and
// the plug-ins each take their own copy of the tables.
//
// The bytes 0x00-0x1F and 0x7F stay controls (line ends, TAB, BS, BEL, ESC,
// FF and the rest): a text that means the little pictures some PC screens
// show there would be taken for commands by every other terminal.
#ifndef BBS_CP437_H
#define BBS_CP437_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bbs_cp437 {

// Unicode of the bytes 0x80-0xFF: letters, box drawing, shades, Greek and
// mathematical signs.
constexpr std::array<uint16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The same pairs ordered by code point, for the way back.
struct Pair {
    uint16_t code_point;
    uint8_t byte;
};
constexpr std::array<Pair, 128> kByCodePoint = [] {
    std::array<Pair, 128> pairs{};
    for (size_t i = 0; i < 128; ++i) pairs[i] = Pair{kHigh[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.code_point < b.code_point; });
    return pairs;
}();

constexpr char kFallback = '?';  // what a code point the set lacks becomes

inline uint32_t to_unicode(unsigned char byte) { return byte < 0x80 ? byte : kHigh[byte - 0x80]; }

// The byte of `code_point`, or -1 when the set lacks it.
inline int from_unicode(uint32_t code_point) {
    if (code_point < 0x80) return static_cast<int>(code_point);
    auto it = std::lower_bound(kByCodePoint.begin(), kByCodePoint.end(), code_point,
                               [](const Pair &p, uint32_t cp) { return p.code_point < cp; });
    return it != kByCodePoint.end() && it->code_point == code_point ? it->byte : -1;
}

inline void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// CP437 text as UTF-8.
inline std::string to_utf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() + cp437.size() / 2);
    for (char ch : cp437) append_utf8(out, to_unicode(static_cast<unsigned char>(ch)));
    return out;
}

// The length of the well-formed UTF-8 sequence at `text[i]`: 1 for an
// ASCII byte, 2 to 4 for a whole multi-byte character, 0 for a byte that
// begins none (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF), and -(bytes present) for a sequence that is
// well-formed so far but cut by the end of `text`. `cp` receives the code
// point of a whole character.
inline int utf8_sequence(std::string_view text, size_t i, uint32_t &cp) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    int need;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; min = 0x10000; }
    else return 0;
    for (int k = 1; k <= need; ++k) {
        if (i + k >= text.size()) {
            // Cut: well-formed so far only if what is there could still
            // make a character (E0 needs A0.., ED below A0, F0 90.., F4 below 90).
            if (k == 2 || k == 3) {
                uint32_t so_far = cp << (6 * (need - k + 1));
                if (so_far + ((1u << (6 * (need - k + 1))) - 1) < min) return 0;
                if (need == 2 && so_far >= 0xD800 && so_far <= 0xDFFF) return 0;
                if (so_far > 0x10FFFF) return 0;
            }
            return -k;
        }
        unsigned char cb = static_cast<unsigned char>(text[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cb & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return need + 1;
}

}  // namespace bbs_cp437

#endif
