// The bulletin file read. Nothing here knows a caller: the dialogue shows
// what this gives.
#include "lobby_bulletins.h"

#include <cctype>

namespace {

// parse_bulletins refuses each otherwise valid line once this many are kept, and reports it in
// `faults` with its line number.
constexpr size_t kMostBulletins = 99;  // the list numbers them in two columns
// Counted in bytes, so a UTF-8 title of fewer than 60 letters may still be refused.
constexpr size_t kLongestTitle = 60;

// Only letters, digits, '-' and '_' pass, so a name such as "../x" or "news.txt" is refused; the
// cast keeps bytes above 0x7F from reaching isalnum as negative values.
bool is_screen_name(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF endings reads like
// one with LF; an all-blank string gives "".
std::string trimmed(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Why `line` is no bulletin; empty when it is one, then in `out`.
std::string read_line(const std::string &line, bulletin &out) {
    // The screen's name ends at the first space or tab, e.g. "NEWS   Board news" gives "NEWS" and
    // "Board news"; with no blank the whole line is the name and the title stays empty, which is
    // refused below.
    size_t blank = line.find_first_of(" \t");
    out.screen = line.substr(0, blank);
    out.title = blank == std::string::npos ? "" : trimmed(line.substr(blank));
    if (!is_screen_name(out.screen))
        return "'" + out.screen + "' is no screen's name (letters, digits, '-' and '_')";
    if (out.title.empty()) return "the bulletin " + out.screen + " has no title";
    for (unsigned char c : out.title)
        if (c < 0x20 || c == 0x7F) return "the title of " + out.screen + " holds a control character";
    if (out.title.size() > kLongestTitle)
        return "the title of " + out.screen + " is longer than " + std::to_string(kLongestTitle) + " bytes";
    return "";
}

}  // namespace

std::vector<bulletin> parse_bulletins(const std::string &text, std::vector<std::string> &faults) {
    std::vector<bulletin> out;
    // Counts every line, blank and '#' ones too, so each fault names the line as an editor numbers
    // it.
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        std::string line = trimmed(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        // With no newline left, the rest of the text is the last line and the loop ends; a final
        // newline adds no empty line.
        start = nl == std::string::npos ? text.size() : nl + 1;
        ++number;
        if (line.empty() || line[0] == '#') continue;
        bulletin b;
        std::string why = read_line(line, b);
        // The limit is tested only for lines that are good otherwise, so a bad line past the limit
        // reports its own fault.
        if (why.empty() && out.size() == kMostBulletins)
            why = "more than " + std::to_string(kMostBulletins) + " bulletins";
        if (!why.empty()) {
            faults.push_back(std::to_string(number) + ": " + why);
            continue;
        }
        out.push_back(b);
    }
    return out;
}
