// Colour and cursor control for the callers whose terminals take them: the
// colour markup of the host's texts and message files, escape sequences
// taken out for a caller without ANSI, and the cursor-position query that
// finds out whether a terminal that named no type takes ANSI.
#include "terminal/ansi.h"

#include <cstring>

#include "road/road.h"
#include "runtime/state.h"
#include "terminal/output_fit.h"
#include "terminal/profile.h"
#include "runtime/text_util.h"

namespace bbs {

namespace {

struct Markup {
    const char *name;
    const char *sgr;
};

// Plain names set the colour with normal intensity, names in capitals the
// bright colour, "on-" names the background; 0 resets everything.
const Markup kMarkup[] = {
    {"0", "\x1b[0m"},          {"reset", "\x1b[0m"},       {"bold", "\x1b[1m"},
    {"cls", "\x1b[2J\x1b[H"},
    {"black", "\x1b[0;30m"},   {"red", "\x1b[0;31m"},      {"green", "\x1b[0;32m"},
    {"yellow", "\x1b[0;33m"},  {"blue", "\x1b[0;34m"},     {"magenta", "\x1b[0;35m"},
    {"cyan", "\x1b[0;36m"},    {"white", "\x1b[0;37m"},
    {"BLACK", "\x1b[1;30m"},   {"RED", "\x1b[1;31m"},      {"GREEN", "\x1b[1;32m"},
    {"YELLOW", "\x1b[1;33m"},  {"BLUE", "\x1b[1;34m"},     {"MAGENTA", "\x1b[1;35m"},
    {"CYAN", "\x1b[1;36m"},    {"WHITE", "\x1b[1;37m"},
    {"on-black", "\x1b[40m"},  {"on-red", "\x1b[41m"},     {"on-green", "\x1b[42m"},
    {"on-yellow", "\x1b[43m"}, {"on-blue", "\x1b[44m"},    {"on-magenta", "\x1b[45m"},
    {"on-cyan", "\x1b[46m"},   {"on-white", "\x1b[47m"},
};

const char *markup_sgr(std::string_view name) {
    for (const Markup &m : kMarkup)
        if (name == m.name) return m.sgr;
    return nullptr;
}

// The longest part of an unfinished sequence kept from one piece of output
// for the next: more than any sequence a terminal is sent in practice. A
// longer one is dropped whole; nothing of it is shown.
constexpr size_t kCarryLimit = 512;

bool parameter_byte(unsigned char b) { return b >= 0x20 && b <= 0x3F; }  // parameters and intermediates
bool final_byte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// Where the escape sequence that starts at data[i] ends (one past its last
// byte); `incomplete` when the data ends inside it. A sequence broken off by
// a byte that cannot belong to it ends before that byte: what was read of it
// is dropped and the byte is shown as it is.
size_t sequence_end(std::string_view data, size_t i, bool &incomplete) {
    const size_t n = data.size();
    incomplete = false;
    auto body_of_csi = [&](size_t k) {
        while (k < n && parameter_byte(static_cast<unsigned char>(data[k]))) ++k;
        if (k == n) {
            incomplete = true;
            return n;
        }
        return final_byte(static_cast<unsigned char>(data[k])) ? k + 1 : k;
    };
    unsigned char first = static_cast<unsigned char>(data[i]);
    if (first == 0x9B) return body_of_csi(i + 1);                   // 8-bit CSI
    if (first == 0xC2) {                                            // CSI written in UTF-8 (U+009B)
        if (i + 1 == n) {
            incomplete = true;
            return n;
        }
        return body_of_csi(i + 2);
    }
    size_t j = i + 1;                                               // after ESC
    if (j == n) {
        incomplete = true;
        return n;
    }
    unsigned char b = static_cast<unsigned char>(data[j]);
    if (b == '[') return body_of_csi(j + 1);
    if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        // A string (a window title, a device control): up to BEL or ESC \.
        for (size_t k = j + 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(data[k]);
            if (c == 7) return k + 1;
            if (c == 0x1B) {
                if (k + 1 == n) break;
                return data[k + 1] == '\\' ? k + 2 : k;
            }
        }
        incomplete = true;
        return n;
    }
    if (b == 'N' || b == 'O') {  // a single shift: one more character
        if (j + 1 == n) {
            incomplete = true;
            return n;
        }
        unsigned char c = static_cast<unsigned char>(data[j + 1]);
        return c >= 0x20 && c <= 0x7E ? j + 2 : j + 1;
    }
    if (b >= 0x20 && b <= 0x2F) {  // intermediates, then a final byte (ESC ( B, ESC # 8)
        size_t k = j;
        while (k < n && static_cast<unsigned char>(data[k]) >= 0x20 && static_cast<unsigned char>(data[k]) <= 0x2F) ++k;
        if (k == n) {
            incomplete = true;
            return n;
        }
        unsigned char c = static_cast<unsigned char>(data[k]);
        return c >= 0x30 && c <= 0x7E ? k + 1 : k;
    }
    if (b >= 0x30 && b <= 0x7E) return j + 1;  // ESC and one character (ESC 7, ESC c)
    return j;                                  // ESC alone before a control or an 8-bit byte
}

}  // namespace

std::string ansi_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t at = text.find("{@", i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i));
        size_t close = text.find('}', at + 2);
        if (close != std::string_view::npos && close - at <= 14) {
            std::string_view name = text.substr(at + 2, close - at - 2);
            if (name == "@") {
                out += "{@";
                i = close + 1;
                continue;
            }
            if (const char *sgr = markup_sgr(name)) {
                out += sgr;
                i = close + 1;
                continue;
            }
        }
        out += "{@";  // not markup: shown as written
        i = at + 2;
    }
    out.append(text.substr(i));
    return out;
}

std::string strip_escapes(std::string_view bytes, std::string &carry) {
    std::string data;
    if (!carry.empty()) {
        data.swap(carry);
        data.append(bytes);
        bytes = data;
    }
    std::string out;
    out.reserve(bytes.size());
    int continuation = 0;  // UTF-8 continuation bytes still due: 0x9B among them is text
    size_t lead = 0;       // where in `out` the character they belong to began
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        // 0xC2 is a lead byte, never inside a character: it starts the
        // UTF-8 CSI whatever went before it (a lead byte left unfinished).
        bool starts = b == 0x1B || (b == 0x9B && continuation == 0) ||
                      (b == 0xC2 && (i + 1 == n || static_cast<unsigned char>(bytes[i + 1]) == 0x9B));
        if (starts) {
            bool incomplete = false;
            size_t end = sequence_end(bytes, i, incomplete);
            if (incomplete) {
                if (n - i <= kCarryLimit) carry.assign(bytes.substr(i));
                break;
            }
            i = end;
            continuation = 0;
            continue;
        }
        if (b >= 0xC0 && b <= 0xF7) {
            continuation = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            lead = out.size();
        } else if (b >= 0x80 && b <= 0xBF && continuation > 0) {
            --continuation;
        } else {
            continuation = 0;
        }
        out.push_back(static_cast<char>(b));
        ++i;
    }
    // A character cut at the end waits for its rest too: its next byte
    // could be 0x9B, which is text inside a character.
    if (continuation > 0 && carry.empty()) {
        carry.assign(out.substr(lead));
        out.resize(lead);
    }
    return out;
}

std::string ansi_filter(Line &line, std::string_view bytes) {
    if (!line.call.terminal.profile.ansi) return strip_escapes(bytes, line.call.terminal.ansi_carry);
    // A caller who takes ANSI gets every byte as it was written; what was
    // held back before his terminal was known goes first.
    if (line.call.terminal.ansi_carry.empty()) return std::string(bytes);
    std::string out;
    out.swap(line.call.terminal.ansi_carry);
    out.append(bytes);
    return out;
}

bool terminal_type_tells(std::string_view type) {
    std::string t = lower_cased(type);
    if (t.empty() || t == "unknown" || t == "network") return false;
    Line probe;
    probe.call.terminal.type = std::string(type);
    guess_terminal(probe);
    if (probe.call.terminal.profile.ansi) return true;
    // Types known to take no escape sequences at all.
    static const char *const kPlain[] = {"dumb", "tty", "glasstty", "printer", "hardcopy", "teletype", "lpr"};
    for (const char *p : kPlain)
        if (t == p || t.rfind(std::string(p) + "-", 0) == 0) return true;
    return false;
}

void ask_cursor_positions() {
    Core &c = core();
    if (c.terminal == nullptr || c.clock == nullptr) return;
    int64_t now_ms = c.clock->monotonic_ms();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        Line &line = *c.lines[i];
        if (line.road == Road::Free || line.road == Road::Leaving || line.call.signed_on || line.call.terminal.cursor_asked) continue;
        if (line.call.terminal.profile.chosen || now_ms - line.call.connected_ms < kCursorQueryDelayMs) continue;
        line.call.terminal.cursor_asked = true;
        if (line.call.terminal.profile.ansi || terminal_type_tells(line.call.terminal.type)) continue;
        // Sent as it is, past the filter that would take it out: the query
        // moves nothing on the screen of a terminal that understands it.
        c.terminal->send(static_cast<int>(i), "\x1b[6n");
        line.call.terminal.cursor_query_sent = true;
    }
}

void line_cursor_reported(int n) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || !line->call.terminal.cursor_query_sent || line->call.terminal.profile.chosen) return;
    line->call.terminal.profile.ansi = true;
}

}  // namespace bbs

extern "C" {

// The current line's terminal, once an account has been read into it (a
// check that loads the account itself): the caller's window wins over the
// size stored in the account, the terminal settings kept with the account
// replace the guess. Non-zero when the line then takes ANSI.
int stansi(void) {
    bbs::Line *line = bbs::line_at(usrnum);
    if (line == nullptr) return 0;
    bbs::apply_window(*line);
    if (line->account.user_id[0] != '\0' && line->account.user_id[0] != '(') bbs::load_profile_at_logon(*line);
    return line->call.terminal.profile.ansi ? 1 : 0;
}

// The line's output settings back to what the caller's terminal is: a
// plug-in may have changed its wrap width (btutsw) for a while.
void rstrxf(void) {
    bbs::Line *line = bbs::line_at(usrnum);
    if (line == nullptr) return;
    line->call.terminal.wrap_width = line->account.screen_width;
    bbs::set_plugin_wrap(*line, true);
}

}  // extern "C"
