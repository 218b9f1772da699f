// The terminal profile kept with each account.
#include "terminal.h"

#include "sql.h"
#include "state.h"

namespace bbs {

// Any value but cp437 gives "UTF-8"; both names are ones parse_charset reads back.
const char *charset_name(Charset charset) {
    return charset == Charset::cp437 ? "CP437" : "UTF-8";
}

// Dashes and spaces are dropped and ASCII lower case is raised, so "utf-8", "Utf 8" and "UTF8" all
// give utf8. Any other text returns false and leaves `out` as it was.
bool parse_charset(std::string_view text, Charset &out) {
    std::string t;
    for (char ch : text)
        if (ch != '-' && ch != ' ') t.push_back(static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
    if (t == "UTF8") out = Charset::utf8;
    else if (t == "CP437") out = Charset::cp437;
    else return false;
    return true;
}

void init_terminal_profiles() {
    Statement("CREATE TABLE IF NOT EXISTS terminal_profiles(user_id TEXT PRIMARY KEY COLLATE NOCASE,"
              " charset TEXT NOT NULL, ansi INTEGER NOT NULL)")
        .run();
}

bool load_terminal_profile(const char *user_id, TerminalProfile &out) {
    if (user_id == nullptr) return false;
    Statement st("SELECT charset, ansi FROM terminal_profiles WHERE user_id = ?1");
    st.bind(1, std::string(user_id));
    // No row for this user: false, and `out` is untouched.
    if (!st.row()) return false;
    TerminalProfile p;
    // A stored charset that no longer parses falls back to UTF-8 instead of failing the load. ANSI
    // is on for any non-zero stored integer.
    if (!parse_charset(st.text(0), p.charset)) p.charset = Charset::utf8;
    p.ansi = st.integer(1) != 0;
    p.chosen = true;
    out = p;
    return true;
}

bool save_terminal_profile(const char *user_id, const TerminalProfile &profile) {
    if (user_id == nullptr) return false;
    // An upsert: saving again for the same user-ID, in any letter case given the NOCASE key,
    // replaces the row.
    return Statement("INSERT INTO terminal_profiles(user_id, charset, ansi) VALUES(?1, ?2, ?3)"
                     " ON CONFLICT(user_id) DO UPDATE SET charset = excluded.charset, ansi = excluded.ansi")
        .bind(1, std::string(user_id))
        .bind(2, std::string(charset_name(profile.charset)))
        .bind(3, int64_t{profile.ansi ? 1 : 0})
        .run();
}

}  // namespace bbs
