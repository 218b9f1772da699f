// The terminal profile kept with each account.
#include "terminal/profile.h"

#include <cstdint>

#include "cp437.h"
#include "data/sql.h"
#include "runtime/state.h"
#include "runtime/text_util.h"
#include "terminal/output_fit.h"

namespace bbs {

// Any value but cp437 is named UTF-8; these names are what parse_charset reads back when a stored
// profile is loaded.
const char *charset_name(Charset charset) {
    return charset == Charset::cp437 ? "CP437" : "UTF-8";
}

// Hyphens and blanks are dropped before comparing, so "UTF-8" and "UTF 8" both match UTF8; on
// false `out` keeps its value.
bool parse_charset(std::string_view text, Charset &out) {
    std::string t;
    for (char ch : text)
        if (ch != '-' && ch != ' ') t.push_back(upper_ascii(ch));
    if (t == "UTF8") out = Charset::utf8;
    else if (t == "CP437") out = Charset::cp437;
    else return false;
    return true;
}

namespace {
// The caller passes text already lower-cased; this is a plain substring test.
bool has(const std::string &lower, const char *part) { return lower.find(part) != std::string::npos; }
}  // namespace

void guess_terminal(Line &line) {
    // A profile the caller chose or the account kept is never replaced by a guess.
    if (line.call.terminal.profile.chosen) return;
    // Lower-cased so the type matches in whatever case the client reported it, as "ANSI" does in
    // the tests.
    std::string t = lower_cased(line.call.terminal.type);
    // A new profile has chosen false, so a later choice or a profile kept with the account takes
    // its place.
    TerminalProfile p;
    // BBS terminals speak the PC character set and ANSI; the rest of the
    // world speaks UTF-8. A terminal that names no colour gets none.
    if (has(t, "syncterm") || has(t, "ansi-bbs") || has(t, "pcansi") || has(t, "cp437") || t == "ansi") {
        p.charset = Charset::cp437;
        p.ansi = true;
    } else {
        p.charset = Charset::utf8;
        // A type that holds "ansi" without being exactly "ansi" or holding "ansi-bbs" or "pcansi"
        // lands here and gets ANSI under UTF-8. An empty type or "dumb" matches nothing and gets
        // neither.
        p.ansi = has(t, "xterm") || has(t, "vt1") || has(t, "vt2") || has(t, "vt3") || has(t, "vt4") ||
                 has(t, "vt5") || has(t, "ansi") || has(t, "linux") || has(t, "screen") || has(t, "tmux") ||
                 has(t, "rxvt") || has(t, "putty") || has(t, "konsole") || has(t, "alacritty") ||
                 has(t, "kitty") || has(t, "foot") || has(t, "wezterm") || has(t, "cygwin") || has(t, "color");
    }
    line.call.terminal.profile = p;
}

void load_profile_at_logon(Line &line) {
    TerminalProfile kept;
    // With no user-ID or no kept row the guess stays. A kept profile comes back marked chosen, so
    // a later guess_terminal leaves it alone.
    if (load_terminal_profile(line.account.user_id, kept)) line.call.terminal.profile = kept;
}

std::string for_terminal(Line &line, std::string_view bytes) {
    // ansi_filter runs first on the host's UTF-8 text, so escape handling sees the bytes before
    // they are put into the caller's character set.
    return charset_filter(line, ansi_filter(line, bytes));
}

bool valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        size_t need;
        uint32_t cp;
        if (b < 0x80) { ++i; continue; }
        // C0, C1 and F5 up can only start overlong or out-of-range forms and are refused at once.
        if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; }
        else return false;
        // The `need` continuation bytes must lie inside the text; i + need equal to the size would
        // already be one past the end.
        if (i + need >= text.size()) return false;
        for (size_t k = 1; k <= need; ++k) {
            unsigned char cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += need + 1;
    }
    return true;
}

size_t text_columns(std::string_view text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // Only CSI sequences are skipped; an ESC not followed by '[' counts as a column.
        if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            // A byte that is no parameter, intermediate or final byte ends
            // the sequence before it: it is text (or the next sequence).
            i += 2;
            while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3F) ++i;
            // A proper final byte is left for the loop's ++i to step over: in ESC [ 1 ; 3 1 m, i
            // stops on m. Any other byte is stepped back to, so the next pass reads it as text.
            if (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) --i;
            continue;
        }
        if (b >= 0xC0) {
            uint32_t cp;
            int n = bbs_cp437::utf8_sequence(text, i, cp);
            if (n > 0) {
                columns += char_columns(cp);
                // n bytes are taken in all; the loop's ++i covers the first.
                i += static_cast<size_t>(n) - 1;
                continue;
            }
        }
        // Continuation bytes add nothing; any other byte counts one, including a lead byte without
        // its sequence. The tests count the overlong pair C0 AF as 1 and three CP437 box bytes as
        // 3.
        if ((b & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

// IDs compare without case, so an account has one row whatever case its ID is given in.
void init_terminal_profiles() {
    Statement("CREATE TABLE IF NOT EXISTS terminal_profiles(user_id TEXT PRIMARY KEY COLLATE NOCASE,"
              " charset TEXT NOT NULL, ansi INTEGER NOT NULL)")
        .run();
}

bool load_terminal_profile(const char *user_id, TerminalProfile &out) {
    if (user_id == nullptr) return false;
    Statement st("SELECT charset, ansi FROM terminal_profiles WHERE user_id = ?1");
    st.bind(1, std::string(user_id));
    if (!st.row()) return false;
    TerminalProfile p;
    // A stored name parse_charset cannot read falls back to UTF-8 rather than failing the load.
    if (!parse_charset(st.text(0), p.charset)) p.charset = Charset::utf8;
    p.ansi = st.integer(1) != 0;
    p.chosen = true;
    out = p;
    return true;
}

bool save_terminal_profile(const char *user_id, const TerminalProfile &profile) {
    if (user_id == nullptr) return false;
    // The first save inserts the row and later ones update charset and ansi in place. `chosen` is
    // not stored; load sets it.
    return Statement("INSERT INTO terminal_profiles(user_id, charset, ansi) VALUES(?1, ?2, ?3)"
                     " ON CONFLICT(user_id) DO UPDATE SET charset = excluded.charset, ansi = excluded.ansi")
        .bind(1, std::string(user_id))
        .bind(2, std::string(charset_name(profile.charset)))
        .bind(3, int64_t{profile.ansi ? 1 : 0})
        .run();
}

}  // namespace bbs
