// The table of host settings at work: one reader for each kind of value,
// the defaults, and the texts that show the settings to the operator.
//
// Every reader refuses a value rather than bend it: an operator wants a
// clear refusal that names the setting, the value and what is allowed, not
// a value silently moved into range.
#include "config/setting_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "config/key_value.h"
#include "cp437.h"
#include "terminal/date_format.h"

namespace bbs {
namespace {

// Only declared: each kind must have its own specialization below, since the table's lambda for a
// kind with none would find no definition when linked.
template <SettingKind K>
std::string read_as(const Setting &s, std::string_view value, SettingType<K> &out);

// On a refusal the field is not written, so it keeps whatever it held before, such as its default.
template <>
std::string read_as<SettingKind::number>(const Setting &s, std::string_view value, int &out) {
    long long n = 0;
    // read_decimal checks the whole text and the range minimum..maximum in long long, and passes
    // the setting's note so that a range error can carry it.
    std::string why = read_decimal(value, s.key, s.minimum, s.maximum, n, s.note);
    if (why.empty()) out = static_cast<int>(n);
    return why;
}

template <>
std::string read_as<SettingKind::class_name>(const Setting &s, std::string_view value, std::string &out) {
    // check_class_name gives the reason for a refusal, or an empty string; the field is written
    // only on the empty string.
    std::string why = check_class_name(value, s.key);
    if (why.empty()) out = value;
    return why;
}

template <>
std::string read_as<SettingKind::key_name>(const Setting &s, std::string_view value, std::string &out) {
    const std::string key = s.key;
    // An empty value is allowed and skips the name check; only a non-empty one must pass
    // is_key_name.
    if (!value.empty() && !is_key_name(value))
        return key + ": '" + std::string(value) + "' is not a key name (no blanks or commas)";
    // The length is counted in bytes against maximum: with maximum 8, a nine-byte name is refused
    // even when it is a good key name.
    if (value.size() > static_cast<size_t>(s.maximum))
        return key + " is longer than " + std::to_string(s.maximum) + " characters";
    out = value;
    return "";
}

// Shared by the single address reader and the address list reader, so both refuse with the same
// words.
std::string not_an_address(const Setting &s, std::string_view text) {
    return std::string(s.key) + ": '" + std::string(text) + "' is not an IPv4 or IPv6 address such as 127.0.0.1 or ::1";
}

template <>
std::string read_as<SettingKind::address>(const Setting &s, std::string_view value, std::string &out) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton may write.
    unsigned char buffer[16];
    // The copy gives inet_pton the NUL-terminated text it needs, which a string_view need not
    // have.
    std::string text(value);
    // inet_pton returns 1 only for a whole valid address, so IPv4 is tried first and then IPv6.
    // The text is stored as written, not rewritten in a normal form.
    if (inet_pton(AF_INET, text.c_str(), buffer) != 1 && inet_pton(AF_INET6, text.c_str(), buffer) != 1)
        return not_an_address(s, text);
    out = text;
    return "";
}

// Trims spaces and tabs from both ends only; blanks inside the piece stay and make it fail the
// later checks.
std::string_view trim_blanks(std::string_view piece) {
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    return piece;
}

// Addresses (or networks) separated by commas, each written one way.
std::string read_comma_list(const Setting &s, std::string_view value, std::string (*normal)(std::string_view),
                            std::vector<std::string> &out) {
    // The list is built apart from `out`, so a refusal part way leaves the old field unchanged.
    std::vector<std::string> list;
    std::string_view rest = value;
    // An empty value never enters the loop and gives an empty list, which is accepted. A trailing
    // comma leaves `rest` empty, so "a," yields one piece and no extra one.
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view piece = trim_blanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // `normal` returns the piece in its written-one-way form, or an empty string when it does
        // not accept it; that empty string is the refusal.
        std::string address = normal(piece);
        // A network list gets its own message, since a network in ADDRESS/PREFIX form is allowed
        // there too.
        if (address.empty() && s.kind == SettingKind::network_list)
            return std::string(s.key) + ": '" + std::string(piece) +
                   "' is not an IPv4 or IPv6 address or network such as 127.0.0.1, 10.0.0.0/8 or fd00::/8";
        if (address.empty()) return not_an_address(s, piece);
        list.push_back(address);
    }
    // The count is checked only after every piece has been read, so a bad piece is reported before
    // a list that is too long.
    if (list.size() > static_cast<size_t>(s.maximum))
        return std::string(s.key) + " lists " + std::to_string(list.size()) + " addresses, more than " +
               std::to_string(s.maximum);
    out = std::move(list);
    return "";
}

template <>
std::string read_as<SettingKind::address_list>(const Setting &s, std::string_view value,
                                               std::vector<std::string> &out) {
    return read_comma_list(s, value, normal_address, out);
}

template <>
std::string read_as<SettingKind::network_list>(const Setting &s, std::string_view value,
                                               std::vector<std::string> &out) {
    return read_comma_list(s, value, normal_network, out);
}

template <>
std::string read_as<SettingKind::time_of_day>(const Setting &s, std::string_view value, int &out) {
    const std::string key = s.key;
    // With no colon, `h` is the whole value and `m` is empty, and the size check on `m` then
    // refuses it.
    size_t colon = value.find(':');
    long long hour = 0, minute = 0;
    std::string_view h = value.substr(0, colon);
    std::string_view m = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
    // all_digits runs first, so signs and blanks are refused before read_decimal is asked. Hours
    // take one or two digits and minutes exactly two: "7:05" is accepted, "7:5" is not, and
    // "24:00" fails the 0..23 range.
    if (h.empty() || h.size() > 2 || m.size() != 2 || !all_digits(h) || !all_digits(m) ||
        !read_decimal(h, key, 0, 23, hour).empty() || !read_decimal(m, key, 0, 59, minute).empty())
        return key + ": '" + std::string(value) + "' is not a time of day HH:MM (00:00..23:59)";
    // The result is in minutes after midnight, 0..1439. For example "07:05" gives 7*60+5 = 425.
    out = static_cast<int>(hour * 60 + minute);
    return "";
}

// One of two words, case ignored: the first gives `first`, the second `second`.
template <class T>
std::string read_either(const Setting &s, std::string_view value, const char *word1, T first, const char *word2,
                        T second, T &out) {
    // same_key compares with case ignored, as find_setting does, so "SYSTEM" and "System" both
    // give the second value.
    if (same_key(value, word1)) {
        out = first;
    } else if (same_key(value, word2)) {
        out = second;
    } else {
        return std::string(s.key) + ": '" + std::string(value) + "' is neither " + word1 + " nor " + word2;
    }
    return "";
}

template <>
std::string read_as<SettingKind::clock_mode>(const Setting &s, std::string_view value, ClockMode &out) {
    return read_either(s, value, "offset", ClockMode::offset, "system", ClockMode::system, out);
}

template <>
std::string read_as<SettingKind::ssh_login>(const Setting &s, std::string_view value, bool &out) {
    // "board" gives false and "direct" gives true, the order the SettingKind comment states.
    return read_either(s, value, "board", false, "direct", true, out);
}

bool is_plain_name_char(char c) {
    // Explicit ASCII ranges rather than isalnum keep bytes of 128 and above out whatever the
    // locale.
    return is_digit(c) || c == '_' || c == '-' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A path below the BBS directory: never the directory itself, never above
// it, and plain names only (no blanks, no controls).
bool is_plain_folder(const std::string &text, size_t longest) {
    // Refuses an empty path, one longer than `longest`, and an absolute path.
    if (text.empty() || text.size() > longest || text[0] == '/') return false;
    // Walks the parts between slashes; the last part has no slash after it, so its substr length
    // is npos and the loop breaks after checking it. For "texts/public" the parts are "texts" and
    // "public".
    for (size_t start = 0; start <= text.size();) {
        size_t slash = text.find('/', start);
        std::string_view part = std::string_view(text).substr(start, slash == std::string::npos ? slash : slash - start);
        // An empty part refuses "a//b", and "." or ".." refuse any step onto the directory itself
        // or above it.
        if (part.empty() || part == "." || part == ".." || !std::all_of(part.begin(), part.end(), is_plain_name_char))
            return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

template <>
std::string read_as<SettingKind::folder>(const Setting &s, std::string_view value, std::string &out) {
    std::string text(value);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!is_plain_folder(text, static_cast<size_t>(s.maximum)))
        return std::string(s.key) + ": '" + std::string(value) +
               "' is not a folder of the BBS directory (a relative path of letters, digits, '_', '-' and '.', "
               "without . or .. parts, at most " + std::to_string(s.maximum) + " characters)";
    out = text;
    return "";
}

template <>
std::string read_as<SettingKind::mark>(const Setting &s, std::string_view value, char &out) {
    // Any value that is not exactly one byte becomes 0, which the `<= ' '` test refuses along with
    // blanks and controls.
    unsigned char ch = value.size() == 1 ? static_cast<unsigned char>(value[0]) : 0;
    // ch is at most 126 here, so isalnum gets a value in its valid range. "/" passes; "a", "7" and
    // "é" do not.
    if (ch <= ' ' || ch >= 127 || std::isalnum(ch))
        return std::string(s.key) + ": '" + std::string(value) +
               "' is not one printable character other than a letter, a digit or a blank (such as / or .)";
    out = static_cast<char>(ch);
    return "";
}

template <>
std::string read_as<SettingKind::date_format>(const Setting &s, std::string_view value, std::string &out) {
    // date_format_fault returns what is wrong, or an empty string; the key is put in front of any
    // reason.
    std::string why = date_format_fault(value);
    if (!why.empty()) return std::string(s.key) + ": " + why;
    out = value;
    return "";
}

bool valid_utf8_text(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        // utf8_sequence gives the byte length of the sequence at `i`, and a value of 0 or less is
        // taken as invalid; each step moves past one whole character.
        int n = bbs_cp437::utf8_sequence(text, i, cp);
        if (n <= 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

template <>
std::string read_as<SettingKind::text>(const Setting &s, std::string_view value, std::string &out) {
    size_t characters = 0;
    for (unsigned char c : value) {
        // Control bytes are refused before the UTF-8 check, so their message comes first.
        if (c < 0x20 || c == 0x7F) return std::string(s.key) + ": a control character is no part of a name";
        // Counts characters, not bytes: every byte that is not a continuation byte (10xxxxxx)
        // starts a character. "é", written as the bytes C3 A9, counts as one.
        if ((c & 0xC0) != 0x80) ++characters;
    }
    if (!valid_utf8_text(value)) return std::string(s.key) + ": '" + std::string(value) + "' is not UTF-8 text";
    // `maximum` limits characters here, unlike the byte limits of key names and screen names.
    if (characters > static_cast<size_t>(s.maximum))
        return std::string(s.key) + ": longer than " + std::to_string(s.maximum) + " characters";
    out = value;
    return "";
}

template <>
std::string read_as<SettingKind::screen_name>(const Setting &s, std::string_view value, std::string &out) {
    // An empty value is accepted, since all_of holds on no characters. Refusing '.' keeps an
    // extension such as .ANS from being written into the name. The length limit is in bytes.
    bool plain = value.size() <= static_cast<size_t>(s.maximum) &&
                 std::all_of(value.begin(), value.end(), [](char c) { return c != '.' && is_plain_name_char(c); });
    if (!plain)
        return std::string(s.key) + ": '" + std::string(value) + "' is not a screen name (letters, digits, '_' and "
               "'-', at most " + std::to_string(s.maximum) + " characters, without the .ANS or .ASC)";
    out = value;
    return "";
}

std::string hex2(int v) {
    const char *digits = "0123456789ABCDEF";
    // The two upper-case hex digits of the low byte: 32 gives "20".
    return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// "20" or "20-27": the first and last channel of one piece of CHANNELS.
std::string read_channel_range(std::string_view piece, int &lo, int &hi) {
    size_t dash = piece.find('-');
    std::string_view first = piece.substr(0, dash);
    // Without a dash, both ends are the same number, so "20" means 20-20.
    std::string_view last = dash == std::string_view::npos ? first : piece.substr(dash + 1);
    // Each end is checked and parsed through a pointer to `lo` or `hi`. A second dash, as in
    // "20-27-30", leaves a non-hex character in the last part, and "20-" leaves it empty; both are
    // refused.
    for (auto [text, number] : {std::pair{first, &lo}, std::pair{last, &hi}}) {
        if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), is_hex_digit))
            return "CHANNELS: '" + std::string(piece) +
                   "' is not a hexadecimal channel number 00..FF or a range such as 20-27";
        // At most two hex digits have passed the check, so the parse reads the whole text and the
        // value stays within 0..FF.
        std::from_chars(text.data(), text.data() + text.size(), *number, 16);
    }
    // A backward range such as "27-20" is refused.
    if (lo > hi) return "CHANNELS: the range " + std::string(piece) + " runs backwards";
    return "";
}

// "00-0F,20-27": each piece a hexadecimal number or range within 0..FF.
template <>
std::string read_as<SettingKind::channels>(const Setting &, std::string_view value, std::vector<int> &out) {
    // Unlike the address lists, an empty CHANNELS is refused.
    if (value.empty()) return "CHANNELS is empty";
    std::vector<int> channels;
    // One flag for each of the 256 possible channels; the range check keeps every index below 256.
    std::vector<bool> seen(256, false);
    while (true) {
        size_t comma = value.find(',');
        int lo = -1, hi = -1;
        // A trailing comma leaves an empty piece for the next pass, which read_channel_range
        // refuses.
        if (std::string why = read_channel_range(trim_blanks(value.substr(0, comma)), lo, hi); !why.empty())
            return why;
        for (int c = lo; c <= hi; ++c) {
            // A duplicate is found across pieces too: in "20-27,25", channel 25 is caught in the
            // second piece.
            if (seen[static_cast<size_t>(c)]) return "CHANNELS: channel " + hex2(c) + " is given twice";
            seen[static_cast<size_t>(c)] = true;
            // Channels are kept in the order written, not sorted.
            channels.push_back(c);
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    out = std::move(channels);
    return "";
}

// The table itself, made of the entries of setting_table.def. Constant, so
// that it is whole before any other file's objects are made.
#define HOST_SETTING(KEY, field, kind, default_text, minimum, maximum, note, help, more)                         \
    Setting{#KEY, SettingKind::kind, default_text, minimum, maximum, note, help, more,                             \
            [](const Setting &s, std::string_view v, SettingValues &into) {                                        \
                return read_as<SettingKind::kind>(s, v, into.field);                                               \
            }},
// Each row's lambda captures nothing, so it converts to the `read` pointer. SettingType makes the
// field's type match the reader the kind picks, so a mismatch in the .def file fails to compile.
constexpr Setting kTable[] = {
#include "config/setting_table.def"
};
#undef HOST_SETTING

// Greedy word wrap of `text` into lines of at most `width`, each after `indent`.
std::string wrapped(std::string_view text, size_t width, const std::string &indent) {
    // `row` gathers words until the next one would pass `width`, counting the indent and one
    // joining blank.
    std::string out, row;
    while (!text.empty()) {
        // Splits on single spaces, so two spaces in a row make an empty word that adds one extra
        // blank.
        size_t blank = text.find(' ');
        std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        // A row is flushed only when it is not empty, so a word longer than the width still gets a
        // row of its own. For example, with indent 6 and a row of 70, a word of 4 gives 6+70+1+4 =
        // 81 > 80, so a new row starts.
        if (!row.empty() && indent.size() + row.size() + 1 + word.size() > width) {
            out += indent + row + "\n";
            row.clear();
        }
        row += (row.empty() ? "" : " ") + std::string(word);
    }
    if (!row.empty()) out += indent + row + "\n";
    return out;
}

std::string shown_default(const Setting &s) {
    // CHANNELS has no fixed default in the documentation table; its channels follow the line
    // numbers.
    if (s.kind == SettingKind::channels) return "line n gets n";
    return *s.default_text ? s.default_text : "(none)";
}

}  // namespace

// Faults of the table are dropped here (nullptr). CHANNELS stays empty until a file is read.
SettingValues::SettingValues() { set_defaults(*this, nullptr); }

std::span<const Setting> setting_table() { return kTable; }

const Setting *find_setting(std::string_view key) {
    // Linear search in table order; the first key that matches with case ignored wins.
    for (const Setting &s : kTable)
        if (same_key(key, s.key)) return &s;
    return nullptr;
}

std::string allowed_text(const Setting &s) {
    switch (s.kind) {
    case SettingKind::number: return std::to_string(s.minimum) + ".." + std::to_string(s.maximum);
    case SettingKind::class_name: return "a class name of 1 to " + std::to_string(s.maximum) + " characters";
    case SettingKind::key_name: return "a key name (no blanks or commas), or empty";
    case SettingKind::address: return "an IPv4 or IPv6 address";
    case SettingKind::address_list: return "IPv4 or IPv6 addresses separated by commas, or empty";
    case SettingKind::network_list:
        return "IPv4 or IPv6 addresses or networks (ADDRESS/PREFIX) separated by commas, or empty";
    case SettingKind::time_of_day: return "00:00..23:59";
    case SettingKind::clock_mode: return "offset or system";
    case SettingKind::ssh_login: return "board or direct";
    case SettingKind::channels: return "hexadecimal 00..FF, at least LINES of them";
    case SettingKind::folder: return "a folder of the BBS directory, such as files or texts/public";
    case SettingKind::mark: return "one printable character that is not a letter, a digit or a blank, such as / or .";
    case SettingKind::date_format: return "YYYY or YY, MM and DD with separators, such as YYYY-MM-DD";
    case SettingKind::text: return "text of at most " + std::to_string(s.maximum) + " characters";
    case SettingKind::screen_name: return "a screen name such as WELCOME, or empty";
    }
    // Reached only for a value outside the listed kinds.
    return "";
}

void set_defaults(SettingValues &values, std::vector<std::string> *faults) {
    for (const Setting &s : kTable) {
        if (s.kind == SettingKind::channels) continue;
        // Defaults go through the same readers as file values, so a default that is out of range
        // or badly written shows up as a fault here.
        std::string why = s.read(s, s.default_text, values);
        // `why` begins with the key, so this reads "default of LINES is ...".
        if (!why.empty() && faults != nullptr) faults->push_back("default of " + why);
    }
}

std::vector<SettingInfo> host_settings() {
    std::vector<SettingInfo> out;
    // `allowed` is built as text now; the other three fields point at the table's constant
    // strings.
    for (const Setting &s : kTable) out.push_back({s.key, s.default_text, allowed_text(s), s.help});
    return out;
}

std::string settings_help_text() {
    std::string out = "Settings: KEY=VALUE lines of WGSERV.CFG (docs/configuration.md tells more):\n";
    for (const Setting &s : kTable) {
        // The default is written as in the file, so an empty default shows as "KEY=" with nothing
        // after it.
        out += "  " + std::string(s.key) + "=" + s.default_text + "  (" + allowed_text(s) + ")\n";
        out += wrapped(s.help, 80, "      ");
    }
    return out;
}

std::string settings_doc_table() {
    std::string out = "| Setting | Default | Allowed | Meaning |\n|---|---|---|---|\n";
    for (const Setting &s : kTable) {
        std::string meaning = s.help;
        // The note is joined with "; ", but `more` is appended with nothing between, so its own
        // text must begin with whatever space or punctuation it needs.
        if (s.note != nullptr) meaning += std::string("; ") + s.note;
        meaning += s.more;
        out += "| `" + std::string(s.key) + "` | " + shown_default(s) + " | " + allowed_text(s) + " | " + meaning +
               " |\n";
    }
    return out;
}

}  // namespace bbs
