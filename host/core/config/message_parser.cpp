// The message-file parser.
//
// A message file is text that the operator edits. Each entry starts at the
// beginning of a line:
//
//     # a comment: '#' outside a quoted text runs to the end of the line
//     14 CB_WAIT_NOT_OVER message = "You may call again on %s at %s.\n"
//     20 FBK_HELP message =
//         "First line\n"
//         "Second line\n"
//     2 CB_KEY text "Key whose holders need not wait" = "SYSOP"
//     5 CB_DELAY_SECONDS number 0..7200 "Seconds a caller waits" = 600
//     9 CR_BIG long 0..2000000 "Largest allotment" = 100000
//     3 CB_FIRST_CHANNEL hex 0..FF "First channel of the range" = 0
//     6 CB_AUDIT yesno "Write an audit entry for each refusal" = yes
//
// number NAME kind [range] ["help"] = value
//
// - number: 0 to 32767, each at most once in a file; NAME: letters, digits
//   and '_', not starting with a digit, each at most once in a file.
// - kind: message, text, number (32-bit), long (64-bit), hex (unsigned
//   32-bit, range and value in hexadecimal without a prefix) or yesno.
// - number, long and hex take a range MIN..MAX, the values the operator may
//   give; the plug-in's own range is checked again when it reads the option.
// - every option has one quoted line of help; a message may have one.
// - a message or text is one or more quoted texts, joined. They may go on
//   over the following lines, which are indented; a text may be empty ("").
//   Escapes: \n \t \r \a \\ \" and \xHH (two hexadecimal digits, not 00).
// - a yesno value is yes or no, case ignored.
//
// Blank lines and comment lines are ignored everywhere. A file with any
// error is refused whole, and every error found is reported with the file
// and the line, so that the operator can mend them all in one go.
//
// The host formats message texts with the plug-in's arguments, so each
// printf conversion in a message must be one the plug-ins can only pass
// plain numbers, characters and texts to (see scan_conversions); anything
// else (%n, %*d, %f, %p, ...) is refused when the file is read.
#include "config/message_parser.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <utility>

#include "config/key_value.h"
#include "config/message_conversions.h"
#include "config/message_text.h"

namespace bbs {

std::string option_value_text(long long v, bool hex) {
    char buf[32];
    if (hex)
        snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    else
        snprintf(buf, sizeof buf, "%lld", v);
    return buf;
}

std::string option_range_text(long long lo, long long hi, bool hex) {
    return option_value_text(lo, hex) + ".." + option_value_text(hi, hex);
}

namespace {

using message_text::hex_value;
using message_text::is_blank;
using message_text::printable;

constexpr std::string_view kKindList = "message, text, number, long, hex or yesno";

bool is_name(std::string_view s) {
    if (s.empty() || is_digit(s[0])) return false;
    for (char c : s)
        if (!(is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return same_key(a, b); }

bool is_ranged(EntryKind kind) {
    return kind == EntryKind::number || kind == EntryKind::long_number || kind == EntryKind::hex;
}
bool is_textual(EntryKind kind) { return kind == EntryKind::message || kind == EntryKind::text; }

// What the value of each ranged kind must fit: the result type of the
// operation that reads it.
void kind_limits(EntryKind kind, long long &lo, long long &hi) {
    switch (kind) {
    case EntryKind::number: lo = INT_MIN; hi = INT_MAX; break;
    case EntryKind::long_number: lo = LONG_MIN; hi = LONG_MAX; break;
    case EntryKind::hex: lo = 0; hi = UINT_MAX; break;
    default: lo = hi = 0; break;
    }
}

// Reads a number of the kind's notation. The empty string when it is one,
// otherwise the reason it is not.
std::string parse_number(std::string_view w, EntryKind kind, long long &v) {
    long long lo, hi;
    kind_limits(kind, lo, hi);
    const char *kind_word = entry_kind_word(kind);
    if (kind == EntryKind::hex) {
        bool ok = !w.empty();
        for (char c : w) ok = ok && is_hex_digit(c);
        if (!ok) return "'" + printable(w) + "' is not a hexadecimal number";
        unsigned long long u = 0;
        auto r = std::from_chars(w.data(), w.data() + w.size(), u, 16);
        if (r.ec != std::errc() || u > static_cast<unsigned long long>(hi))
            return "'" + std::string(w) + "' is too large for a hex option (at most " + option_value_text(hi, true) + ")";
        v = static_cast<long long>(u);
        return "";
    }
    std::string_view digits = w;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && is_digit(c);
    if (!ok) return "'" + printable(w) + "' is not a decimal number";
    std::string text(w[0] == '+' ? w.substr(1) : w);
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || v < lo || v > hi)
        return "'" + text + "' does not fit a " + kind_word + " option (" + option_range_text(lo, hi, false) + ")";
    return "";
}

// A cursor over one line of the file.
struct Cursor {
    std::string_view s;
    int line = 0;
    size_t pos = 0;

    void skip_blanks() {
        while (pos < s.size() && is_blank(s[pos])) ++pos;
    }
    // At the end of the line or of what precedes a comment.
    bool at_end() const { return pos >= s.size() || s[pos] == '#'; }
    char peek() const { return pos < s.size() ? s[pos] : '\0'; }
    // A run of characters up to a blank, '=', '"' or '#'.
    std::string_view word() {
        size_t start = pos;
        while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '=' && s[pos] != '"' && s[pos] != '#') ++pos;
        return s.substr(start, pos - start);
    }
    // What stands at the cursor, for an error ("'xyz'", "a quoted text").
    std::string describe_next() {
        if (pos >= s.size()) return "the end of the line";
        if (s[pos] == '"') return "a quoted text";
        size_t save = pos;
        std::string_view w = word();
        pos = save;
        return "'" + printable(w.empty() ? s.substr(pos, 1) : w) + "'";
    }
};

// Decodes the quoted text at the cursor (which stands on its opening quote)
// and appends it to `out`. The empty string on success, else the reason.
std::string read_quoted(Cursor &c, std::string &out) {
    ++c.pos;  // the opening quote
    while (c.pos < c.s.size()) {
        char ch = c.s[c.pos++];
        if (ch == '"') return "";
        if (ch == '\0') return "a NUL byte inside a quoted text";
        if (ch != '\\') {
            out += ch;
            continue;
        }
        if (c.pos >= c.s.size()) break;
        char e = c.s[c.pos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            if (c.pos + 2 > c.s.size() || !is_hex_digit(c.s[c.pos]) || !is_hex_digit(c.s[c.pos + 1]))
                return "\\x must be followed by two hexadecimal digits";
            int v = hex_value(c.s[c.pos]) * 16 + hex_value(c.s[c.pos + 1]);
            c.pos += 2;
            if (v == 0) return "\\x00 is not allowed: it would end the text";
            out += static_cast<char>(v);
            break;
        }
        default:
            return "bad escape '\\" + printable(std::string_view(&e, 1)) +
                   "' (known: \\n \\t \\r \\a \\\\ \\\" \\xHH)";
        }
    }
    return "unterminated quoted text (a text that goes on to the next line needs a closing quote "
           "here and a new opening quote there)";
}

struct SourceLine {
    int number;
    std::string_view text;
};

// An entry: its first line and its indented continuation lines.
struct Group {
    SourceLine head;
    std::vector<SourceLine> more;
};

class Parser {
public:
    Parser(const std::string &file, std::vector<std::string> &errors) : file_(file), errors_(errors) {}

    std::optional<MessageFile> parse(std::string_view text) {
        const size_t before = errors_.size();
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
        std::vector<Group> groups;
        for_each_line(text, [&](int number, std::string_view line) {
            size_t first = 0;
            while (first < line.size() && is_blank(line[first])) ++first;
            if (first == line.size() || line[first] == '#') return;
            if (first == 0) {
                groups.push_back(Group{{number, line}, {}});
            } else if (groups.empty()) {
                error(number, "indented line before the first entry (entries start at the beginning of a line)");
            } else {
                groups.back().more.push_back({number, line});
            }
        });
        for (const Group &g : groups) parse_entry(g);
        if (errors_.size() != before) return std::nullopt;
        return std::move(result_);
    }

private:
    void error(int line, const std::string &what) {
        errors_.push_back(file_ + ":" + std::to_string(line) + ": " + what);
    }

    static std::string label(EntryKind kind, int number, const std::string &name) {
        return std::string(kind == EntryKind::message ? "message " : "option ") + std::to_string(number) + " (" +
               name + ")";
    }

    // An entry, step by step: number, name, kind, range, help, '=', value.
    // Each step reports what it finds wrong and stops the entry.
    void parse_entry(const Group &g) {
        Cursor c{g.head.text, g.head.number};
        MessageEntry e;
        e.line = g.head.number;
        if (!read_number(c, e) || !read_name(c, e) || !read_kind(c, e)) return;
        const std::string what = label(e.kind, e.number, e.name);
        if (!read_range(c, e, what) || !read_help(c, e, what) || !read_equals(c, what)) return;
        const bool read = is_textual(e.kind) ? parse_text_value(c, g, e, what) : parse_scalar_value(c, g, e, what);
        if (read) add_entry(std::move(e));
    }

    bool fail(int line, const std::string &what) {
        error(line, what);
        return false;
    }

    bool read_number(Cursor &c, MessageEntry &e) {
        std::string_view w = c.word();
        bool digits = !w.empty();
        for (char ch : w) digits = digits && is_digit(ch);
        if (!digits) {
            c.pos = 0;
            std::string what = "expected an entry number, found " + c.describe_next();
            if (c.peek() == '"') what += "; a text that goes on from the line before must be indented";
            return fail(c.line, what);
        }
        auto r = std::from_chars(w.data(), w.data() + w.size(), e.number);
        if (r.ec != std::errc() || e.number > kMaxEntryNumber)
            return fail(c.line, "entry number " + std::string(w) + " is outside 0.." + std::to_string(kMaxEntryNumber));
        return true;
    }

    bool read_name(Cursor &c, MessageEntry &e) {
        c.skip_blanks();
        std::string_view w = c.word();
        if (w.empty())
            return fail(c.line, "expected a name after number " + std::to_string(e.number) + ", found " + c.describe_next());
        if (!is_name(w))
            return fail(c.line, "'" + printable(w) + "' is not a name (letters, digits and '_', not starting with a digit)");
        e.name = w;
        return true;
    }

    bool read_kind(Cursor &c, MessageEntry &e) {
        c.skip_blanks();
        std::string_view w = c.word();
        if (w.empty()) return fail(c.line, "missing kind after " + e.name + " (" + std::string(kKindList) + ")");
        static const EntryKind kinds[] = {EntryKind::message, EntryKind::text, EntryKind::number,
                                          EntryKind::long_number, EntryKind::hex, EntryKind::yesno};
        bool known = false;
        for (EntryKind k : kinds) {
            if (equal_ignoring_case(w, entry_kind_word(k))) {
                e.kind = k;
                known = true;
            }
        }
        if (!known) return fail(c.line, "unknown kind '" + printable(w) + "' (" + std::string(kKindList) + ")");
        return true;
    }

    // MIN..MAX after the kind of a number, long or hex; nothing that looks
    // like one after any other kind.
    bool read_range(Cursor &c, MessageEntry &e, const std::string &what) {
        const bool hex = e.kind == EntryKind::hex;
        c.skip_blanks();
        if (is_ranged(e.kind)) {
            std::string example = hex ? "0..FF" : "0..100";
            if (c.at_end() || c.peek() == '"' || c.peek() == '=')
                return fail(c.line, "missing range for " + what + ": write MIN..MAX after the kind, e.g. " + example);
            std::string_view w = c.word();
            size_t dots = w.find("..");
            if (dots == std::string_view::npos)
                return fail(c.line, "bad range '" + printable(w) + "' for " + what + ": write MIN..MAX, e.g. " + example);
            std::string why = parse_number(w.substr(0, dots), e.kind, e.minimum);
            if (why.empty()) why = parse_number(w.substr(dots + 2), e.kind, e.maximum);
            if (!why.empty()) return fail(c.line, "bad range '" + printable(w) + "' for " + what + ": " + why);
            if (e.minimum > e.maximum)
                return fail(c.line, "range " + option_range_text(e.minimum, e.maximum, hex) + " of " + what + " is empty");
            c.skip_blanks();
        } else if (!c.at_end() && c.peek() != '"' && c.peek() != '=') {
            size_t save = c.pos;
            std::string_view w = c.word();
            if (w.find("..") != std::string_view::npos)
                return fail(c.line, what + " is a " + entry_kind_word(e.kind) + " and takes no range");
            c.pos = save;
            return fail(c.line, "unexpected " + c.describe_next() + " after the kind of " + what);
        }
        return true;
    }

    // The one quoted line of help: required for an option, optional for a message.
    bool read_help(Cursor &c, MessageEntry &e, const std::string &what) {
        if (c.peek() == '"') {
            std::string why = read_quoted(c, e.help);
            if (!why.empty()) return fail(c.line, why);
            if (e.help.empty() && e.kind != EntryKind::message) return fail(c.line, "empty help for " + what);
            c.skip_blanks();
        } else if (e.kind != EntryKind::message) {
            return fail(c.line, "missing help for " + what + ": one quoted line saying what it does, before '='");
        }
        return true;
    }

    bool read_equals(Cursor &c, const std::string &what) {
        if (c.peek() != '=') return fail(c.line, "missing '=' before the value of " + what + ", found " + c.describe_next());
        ++c.pos;
        c.skip_blanks();
        return true;
    }

    // A number or a name that an earlier entry took is an error on this one.
    void add_entry(MessageEntry e) {
        if (auto [it, fresh] = result_.entries.try_emplace(e.number); !fresh) {
            return error(e.line, "number " + std::to_string(e.number) + " appears twice (first on line " +
                                     std::to_string(it->second.line) + ")");
        }
        if (auto [it, fresh] = names_.try_emplace(e.name, e.line); !fresh) {
            result_.entries.erase(e.number);
            return error(e.line, "name " + e.name + " appears twice (first on line " + std::to_string(it->second) + ")");
        }
        result_.entries[e.number] = std::move(e);
    }

    // The quoted texts after '=' and on the continuation lines, joined.
    bool parse_text_value(Cursor &c, const Group &g, MessageEntry &e, const std::string &what) {
        // Where each piece starts in the joined text, and its line, so that a
        // bad conversion is reported on the line where it stands.
        std::vector<std::pair<size_t, int>> pieces;
        bool any = false;
        auto read_line = [&](Cursor &lc) {
            for (;;) {
                lc.skip_blanks();
                if (lc.at_end()) return true;
                if (lc.peek() != '"') {
                    error(lc.line, "expected a quoted text in " + what + ", found " + lc.describe_next());
                    return false;
                }
                pieces.emplace_back(e.text.size(), lc.line);
                std::string why = read_quoted(lc, e.text);
                if (!why.empty()) {
                    error(lc.line, why);
                    return false;
                }
                any = true;
            }
        };
        if (!read_line(c)) return false;
        for (const SourceLine &more : g.more) {
            Cursor mc{more.text, more.number};
            if (!read_line(mc)) return false;
        }
        if (!any) {
            error(c.line, "missing text after '=' for " + what + " (write \"\" for an empty text)");
            return false;
        }
        if (e.kind == EntryKind::message) {
            std::vector<Conversion> conversions;
            std::string why;
            size_t offset = 0;
            if (!scan_conversions(e.text, conversions, why, offset)) {
                int line = pieces.front().second;
                for (const auto &[start, piece_line] : pieces)
                    if (start <= offset) line = piece_line;
                error(line, what + ": " + why);
                return false;
            }
        }
        return true;
    }

    bool parse_scalar_value(Cursor &c, const Group &g, MessageEntry &e, const std::string &what) {
        const bool hex = e.kind == EntryKind::hex;
        std::string_view w = c.word();
        if (w.empty()) {
            error(c.line, "missing value after '=' for " + what + ", found " + c.describe_next());
            return false;
        }
        if (e.kind == EntryKind::yesno) {
            if (equal_ignoring_case(w, "yes")) {
                e.value = 1;
            } else if (equal_ignoring_case(w, "no")) {
                e.value = 0;
            } else {
                error(c.line, what + " is yes or no, not '" + printable(w) + "'");
                return false;
            }
        } else {
            std::string why = parse_number(w, e.kind, e.value);
            if (!why.empty()) {
                error(c.line, what + ": " + why);
                return false;
            }
            if (e.value < e.minimum || e.value > e.maximum) {
                error(c.line, what + " is " + option_value_text(e.value, hex) + ", outside its range " +
                                  option_range_text(e.minimum, e.maximum, hex));
                return false;
            }
        }
        c.skip_blanks();
        if (!c.at_end()) {
            error(c.line, "unexpected " + c.describe_next() + " after the value of " + what);
            return false;
        }
        if (!g.more.empty()) {
            error(g.more.front().number, "unexpected indented line: " + what + " is a " + entry_kind_word(e.kind) +
                                             ", and only a text goes on over several lines");
            return false;
        }
        return true;
    }

    const std::string &file_;
    std::vector<std::string> &errors_;
    MessageFile result_;
    std::map<std::string, int> names_;
};

}  // namespace

const char *entry_kind_word(EntryKind kind) {
    switch (kind) {
    case EntryKind::message: return "message";
    case EntryKind::text: return "text";
    case EntryKind::number: return "number";
    case EntryKind::long_number: return "long";
    case EntryKind::hex: return "hex";
    case EntryKind::yesno: return "yesno";
    }
    return "?";
}

const MessageEntry *MessageFile::find(int number) const {
    auto it = entries.find(number);
    return it == entries.end() ? nullptr : &it->second;
}

std::optional<MessageFile> parse_message_text(const std::string &file_name, std::string_view text,
                                              std::vector<std::string> &errors) {
    std::optional<MessageFile> file = Parser(file_name, errors).parse(text);
    if (file) file->name = file_name;
    return file;
}

std::optional<MessageFile> parse_message_file(const std::string &path, std::vector<std::string> &errors) {
    std::string text, why;
    if (!read_whole_file(path, text, why)) {
        errors.push_back(cannot_read(path, why));
        return std::nullopt;
    }
    return parse_message_text(base_name(path), text, errors);
}

std::vector<std::string> check_message_file(const std::string &path) {
    std::vector<std::string> errors;
    parse_message_file(path, errors);
    return errors;
}

}  // namespace bbs
