// Reading FORUMS.CFG. A fault names its line so that the operator finds it;
// every fault of the file is reported at once, not just the first.
#include "forum_config.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace {

// Bytes are cast to unsigned char because isspace on a negative char is undefined; an all-blank
// line trims to empty and is skipped as blank.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

bool same(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// A name callers type and see: letters, digits, blanks and - _ . only.
bool good_name(const std::string &name) {
    if (name.empty() || name.size() > static_cast<size_t>(FORUM_NAME_MAX)) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != ' ' && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// A key name: no blanks, printable ASCII.
bool good_key(const std::string &key) {
    for (unsigned char c : key)
        if (c <= ' ' || c >= 0x7F) return false;
    // An empty key passes, and that is how READ_KEY= and WRITE_KEY= leave an area open; keys may
    // be at most 15 characters.
    return key.size() < 16;
}

// A whole decimal number in 0..FORUM_LENGTH_CAP, or -1.
int length_value(const std::string &value) {
    // Six digits at most keep atoi far from overflow before the cap test: "016000" gives 16000,
    // while "16001" and "-1" give -1.
    if (value.empty() || value.size() > 6) return -1;
    for (unsigned char c : value)
        if (!std::isdigit(c)) return -1;
    int v = std::atoi(value.c_str());
    return v <= FORUM_LENGTH_CAP ? v : -1;
}

// Holds references, so the file name and the fault list must outlive it; each fault reads
// "FILE:LINE: what".
struct reader {
    const std::string &file;
    std::vector<std::string> &faults;
    void fault(int line, const std::string &what) { faults.push_back(file + ":" + std::to_string(line) + ": " + what); }
};

void check_limits(reader &r, const forum_area &a, int min_line, int max_line) {
    if (a.max_length < 1)
        r.fault(max_line ? max_line : a.line, "MAX_LENGTH of area " + a.name + " must be at least 1");
    else if (a.min_length > a.max_length)
        r.fault(min_line ? min_line : a.line, "MIN_LENGTH of area " + a.name + " (" + std::to_string(a.min_length) +
                                                  ") is above its MAX_LENGTH (" + std::to_string(a.max_length) + ")");
}

}  // namespace

std::vector<forum_area> parse_forum_config(const std::string &file_name, std::string_view text,
                                           std::vector<std::string> &faults) {
    reader r{file_name, faults};
    std::vector<forum_area> areas;
    int line = 0, min_line = 0, max_line = 0;
    size_t start = 0;
    auto finish_area = [&] {
        if (!areas.empty()) check_limits(r, areas.back(), min_line, max_line);
        min_line = max_line = 0;
    };
    // The test is <= so that a last line without '\n' is still read; a text ending in '\n' yields
    // one more empty line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string l = trim(text.substr(start, end - start));
        start = end + 1;
        ++line;
        // A comment marker counts only as the first non-blank character; a '#' later in a line is
        // part of its value.
        if (l.empty() || l[0] == '#' || l[0] == ';') continue;
        size_t eq = l.find('=');
        if (eq == std::string::npos) {
            r.fault(line, "expected KEY=VALUE, found '" + l + "'");
            continue;
        }
        // The split is at the first '=', so a value may itself hold '='.
        std::string key = trim(std::string_view(l).substr(0, eq)), value = trim(std::string_view(l).substr(eq + 1));
        if (same(key, "AREA")) {
            // Checks the limits of the previous area before the new one is pushed and resets the
            // line markers for it.
            finish_area();
            if (!good_name(value))
                r.fault(line, "area name '" + value + "' must be 1 to " + std::to_string(FORUM_NAME_MAX) +
                                  " letters, digits, blanks or - _ .");
            for (const forum_area &a : areas)
                if (strcasecmp(a.name.c_str(), value.c_str()) == 0)
                    r.fault(line, "area " + value + " is named twice (first on line " + std::to_string(a.line) + ")");
            // The area is added even when its name was faulted, so the lines after it still attach
            // to it and their own faults are reported too.
            forum_area a;
            a.name = value;
            a.line = line;
            areas.push_back(a);
            continue;
        }
        if (areas.empty()) {
            r.fault(line, key + "= comes before the first AREA= line");
            continue;
        }
        forum_area &a = areas.back();
        if (same(key, "DESCRIPTION")) {
            if (value.size() > static_cast<size_t>(FORUM_DESCRIPTION_MAX))
                r.fault(line, "DESCRIPTION is longer than " + std::to_string(FORUM_DESCRIPTION_MAX) + " characters");
            // The value is kept even when it is too long; the recorded fault is what makes the
            // result unusable.
            a.description = value;
        } else if (same(key, "READ_KEY") || same(key, "WRITE_KEY") || same(key, "MODERATOR_KEY")) {
            if (!good_key(value)) r.fault(line, key + " '" + value + "' is not a key name");
            if (value.empty() && same(key, "MODERATOR_KEY"))
                r.fault(line, "MODERATOR_KEY may not be empty: every caller would moderate the area");
            (same(key, "READ_KEY") ? a.read_key : same(key, "WRITE_KEY") ? a.write_key : a.moderator_key) = value;
        } else if (same(key, "MIN_LENGTH") || same(key, "MAX_LENGTH")) {
            int v = length_value(value);
            // A bad number leaves the default in place and does not record the line for
            // check_limits.
            if (v < 0) {
                r.fault(line, key + " '" + value + "' is not a number from 0 to " + std::to_string(FORUM_LENGTH_CAP));
                continue;
            }
            bool is_min = same(key, "MIN_LENGTH");
            (is_min ? a.min_length : a.max_length) = v;
            (is_min ? min_line : max_line) = line;
        } else {
            r.fault(line, "unknown key '" + key +
                              "' (known: AREA, DESCRIPTION, READ_KEY, WRITE_KEY, MODERATOR_KEY, MIN_LENGTH, MAX_LENGTH)");
        }
    }
    // The last area has no AREA= line after it, so its limits are checked here.
    finish_area();
    return areas;
}
