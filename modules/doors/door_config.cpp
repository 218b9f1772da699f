/*
 * Reads the operator's door list from text and prepares what a door is started with, without
 * calling the host. parse_doors walks the text line by line, opening a Door at each [NAME] header
 * and handing each KEY=VALUE line to take_value, which checks and stores it. A door that collects
 * any fault is dropped when its section closes. door_command fills the %…% placeholders of a
 * door's command from the Caller, and write_drop_files empties a folder and writes the DOOR32.SYS
 * and DOOR.SYS texts that door32_sys and door_sys build.
 */
#include "door_config.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace doors {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF files read like LF ones; an
// all-blank line gives "".
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// True when w has at most `longest` characters, each a letter, digit, _ or -. An empty word
// passes, so callers that need a name check for emptiness themselves.
bool plain_word(const std::string &w, size_t longest) {
    if (w.size() > longest) return false;
    for (char c : w)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// A folder inside the BBS directory, plainly: no leading /, no "..", no
// empty step.
bool plain_folder(const std::string &folder) {
    // A trailing / would end the getline loop below without yielding an empty step, so both ends
    // are checked here; empty steps in the middle, as in "a//b", are caught in the loop.
    if (folder.empty() || folder[0] == '/' || folder.back() == '/') return false;
    std::stringstream in(folder);
    std::string step;
    while (std::getline(in, step, '/'))
        if (step.empty() || step == "." || step == ".." || !plain_word(step, 64)) return false;
    return true;
}

// With a space, the stream splits on any run of whitespace. With any other separator, each piece
// is trimmed and empty pieces are skipped, so "save, scores" gives {"save", "scores"} and "a,,b"
// gives {"a", "b"}.
std::vector<std::string> split(const std::string &text, char by) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string word;
    if (by == ' ') {
        while (in >> word) out.push_back(word);
    } else {
        while (std::getline(in, word, by))
            if (!trim(word).empty()) out.push_back(trim(word));
    }
    return out;
}

// Base-10 strtol must consume the whole value and land within [low, high]: "10" passes, while
// "10x" and "" fail. "-1" parses but falls below the CREDITS range.
bool number(const std::string &value, long low, long high, long &out) {
    char *end = nullptr;
    out = std::strtol(value.c_str(), &end, 10);
    return !value.empty() && *end == '\0' && out >= low && out <= high;
}

// Each fault branch uses `fault = ..., false`, a comma expression that stores the message and then
// returns false; parse_doors records that text against the current line and marks the door broken.
bool take_value(Door &door, const std::string &key, const std::string &value, std::string &fault) {
    long n = 0;
    if (key == "DESCRIPTION") {
        if (value.size() > 60) return fault = "DESCRIPTION is longer than 60 characters", false;
        door.description = value;
    } else if (key == "COMMAND") {
        door.command = split(value, ' ');
        // The words are split on whitespace and the first must begin with /, naming the program by
        // its full path. The empty test comes first, so command[0] is only read when a word
        // exists.
        if (door.command.empty() || door.command[0][0] != '/')
            return fault = "COMMAND=" + value + ": the program's full path, then its arguments", false;
    } else if (key == "FOLDER") {
        if (!plain_folder(value)) return fault = "FOLDER=" + value + ": a folder inside the BBS directory (no leading /, no ..)", false;
        door.folder = value;
    } else if (key == "WRITABLE") {
        // A later WRITABLE line replaces, rather than adds to, an earlier one.
        door.writable.clear();
        for (const std::string &w : split(value, ','))
            if (!plain_folder(w)) return fault = "WRITABLE=" + value + ": folders inside the door's FOLDER, by commas", false;
            else door.writable.push_back(w);
    } else if (key == "KEY") {
        // An empty value passes plain_word and leaves the key empty, which the header treats as
        // open to everyone.
        if (!plain_word(value, 15)) return fault = "KEY=" + value + ": a key name is at most 15 letters, digits, - or _", false;
        door.key = upper(value);
    } else if (key == "CREDITS") {
        if (!number(value, 0, 1000000, n)) return fault = "CREDITS=" + value + ": a number from 0 to 1000000", false;
        door.credits = n;
    } else if (key == "TIME_LIMIT") {
        // Minutes, or seconds with an s.
        bool seconds = !value.empty() && (value.back() == 's' || value.back() == 'S');
        // "90s" drops the s and keeps 90 seconds, allowed up to 86400. "10" is minutes, allowed up
        // to 1440, and is stored as 600 seconds.
        std::string digits = seconds ? value.substr(0, value.size() - 1) : value;
        if (!number(digits, 0, seconds ? 86400 : 1440, n))
            return fault = "TIME_LIMIT=" + value + ": minutes from 0 (none) to 1440, or seconds as 90s", false;
        door.time_limit_seconds = static_cast<int>(seconds ? n : n * 60);
    } else if (key == "CALLERS") {
        std::string v = upper(value);
        if (v != "ONE" && v != "MANY") return fault = "CALLERS=" + value + ": ONE or MANY", false;
        door.single = v == "ONE";
    } else if (key == "CHARSET") {
        std::string v = upper(value);
        if (v != "CP437" && v != "UTF-8") return fault = "CHARSET=" + value + ": CP437 or UTF-8", false;
        door.cp437 = v == "CP437";
    } else if (key == "DROP_FILES") {
        // Both flags start cleared, so only the names listed turn on. NONE, or a value that splits
        // into nothing, leaves the door with no drop files.
        door.door32 = door.doorsys = false;
        for (const std::string &f : split(upper(value), ',')) {
            if (f == "DOOR32.SYS") door.door32 = true;
            else if (f == "DOOR.SYS") door.doorsys = true;
            else if (f != "NONE") return fault = "DROP_FILES=" + value + ": DOOR32.SYS, DOOR.SYS, both by a comma, or NONE", false;
        }
    } else {
        return fault = "unknown setting " + key, false;
    }
    return true;
}

}  // namespace

std::vector<Door> parse_doors(const std::string &text, std::vector<DoorFault> &faults) {
    std::vector<Door> doors;
    std::istringstream in(text);
    std::string raw;
    // number counts every physical line from 1, blanks and comments included, so faults point at
    // the line in the file. begun keeps the header line of the open door, where close() reports
    // its faults.
    int number = 0, begun = 0;
    bool current = false, broken = false;
    // Finishes the open door. A missing COMMAND or a WRITABLE without FOLDER is reported at the
    // header line, and only the first of these is reported once the door is broken. A broken door
    // is popped from the back of the list.
    auto close = [&] {
        if (!current) return;
        if (!broken && doors.back().command.empty()) {
            faults.push_back({begun, "[" + doors.back().name + "] has no COMMAND"});
            broken = true;
        }
        // Writable folders hang below the door's own: without one they
        // would name folders from the root.
        if (!broken && !doors.back().writable.empty() && doors.back().folder.empty()) {
            faults.push_back({begun, "[" + doors.back().name + "]: WRITABLE needs a FOLDER"});
            broken = true;
        }
        if (broken) doors.pop_back();
        current = false;
    };
    while (std::getline(in, raw)) {
        ++number;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            close();
            // The inner text is taken only when the line also ends in ], so substr always sees
            // both brackets. Anything else gives an empty name, which is rejected just below.
            std::string name = line.back() == ']' ? upper(trim(line.substr(1, line.size() - 2))) : "";
            // "[A B]" fails on its space. After a rejected header no door is open, so the settings
            // that follow are reported as coming before the first [NAME].
            if (!plain_word(name, 20) || name.empty()) {
                faults.push_back({number, line + ": a door's name is [NAME], at most 20 letters, digits, - or _"});
                continue;
            }
            // A repeated name is reported once for each kept door of that name, and the new
            // section is marked broken. The first door keeps the name and the second is dropped
            // when it closes.
            for (const Door &d : doors)
                if (d.name == name) faults.push_back({number, "[" + name + "] is listed twice"});
            doors.push_back(Door{});
            doors.back().name = name;
            current = true;
            broken = false;
            begun = number;
            for (size_t i = 0; i + 1 < doors.size(); ++i)
                if (doors[i].name == name) broken = true;
            continue;
        }
        // A line that is neither blank, comment nor header must hold =. The key is trimmed and
        // upper-cased and the value only trimmed, so "credits = 5" reads like "CREDITS=5".
        size_t eq = line.find('=');
        if (!current || eq == std::string::npos) {
            faults.push_back({number, current ? "expected KEY=VALUE" : "a setting before the first [NAME]"});
            continue;
        }
        std::string fault;
        if (!take_value(doors.back(), upper(trim(line.substr(0, eq))), trim(line.substr(eq + 1)), fault)) {
            faults.push_back({number, fault});
            broken = true;
        }
    }
    // The last section has no following header, so it is closed here.
    close();
    return doors;
}

// Each placeholder is replaced at every place it appears in a word. The search resumes after the
// inserted text, so a value that itself contains a placeholder is not expanded again. Words are
// never re-split, so a user ID with spaces stays one argument. Example: "%COLS%x%ROWS%" with width
// 100 and height 30 gives "100x30".
std::vector<std::string> door_command(const Door &door, const Caller &caller, const std::string &drop) {
    const std::pair<std::string, std::string> subs[] = {
        {"%DROP%", drop},
        {"%DOOR32%", drop + "/DOOR32.SYS"},
        {"%DOORSYS%", drop + "/DOOR.SYS"},
        {"%LINE%", std::to_string(caller.line)},
        {"%USER%", caller.user_id},
        {"%COLS%", std::to_string(caller.width)},
        {"%ROWS%", std::to_string(caller.height)},
    };
    std::vector<std::string> out;
    for (std::string word : door.command) {
        for (const auto &[from, to] : subs)
            for (size_t at = word.find(from); at != std::string::npos; at = word.find(from, at + to.size()))
                word.replace(at, from.size(), to);
        out.push_back(word);
    }
    return out;
}

// The eleven lines most doors of today read: the line is a telnet socket
// whose handle the door does not use (it talks on its terminal).
std::string door32_sys(const Caller &c) {
    // The real name falls back to the user ID, and every line ends in CRLF whatever the platform.
    std::ostringstream o;
    o << "2\r\n"                                     // comm type: telnet
      << "0\r\n"                                     // comm handle
      << "115200\r\n"                                // baud
      << "bbshost 1.0\r\n"                           // the board's software
      << "1\r\n"                                     // the user's record number
      << (c.real_name.empty() ? c.user_id : c.real_name) << "\r\n"
      << c.user_id << "\r\n"
      << c.security << "\r\n"
      << c.minutes_left << "\r\n"
      << (c.ansi ? 1 : 0) << "\r\n"
      << c.line << "\r\n";
    return o.str();
}

// The older file of 52 lines.
std::string door_sys(const Caller &c) {
    std::string name = c.real_name.empty() ? c.user_id : c.real_name;
    // Entry 17, counting from zero, is the time left in seconds and entry 18 the same in minutes.
    // The graphics entry is GR with ANSI and NG without, and the last entry is the caller's
    // credits.
    std::vector<std::string> l = {
        "COM0:", "115200", "8", std::to_string(c.line), "115200", "Y", "Y", "Y", "Y", name, "", "", "", "",
        std::to_string(c.security), "1", "01/01/80", std::to_string(c.minutes_left * 60),
        std::to_string(c.minutes_left), c.ansi ? "GR" : "NG", std::to_string(c.height), "Y", "", "", "01/01/99",
        "1", "Y", "0", "0", "0", "0", "01/01/80", "", "", "", c.user_id, "00:00", "Y", "Y", "Y", "14", "0",
        "01/01/80", "00:00", "00:00", "32768", "0", "0", "0", "", "0", std::to_string(c.credits)};
    std::string out;
    for (const std::string &s : l) out += s + "\r\n";
    return out;
}

bool write_drop_files(const Door &door, const Caller &caller, const std::string &folder, std::string &error) {
    // What an earlier call left is taken away first.
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') unlink((folder + "/" + e->d_name).c_str());
        closedir(d);
    } else if (mkdir(folder.c_str(), 0755) != 0) {
        error = "cannot make " + folder;
        return false;
    }
    // This runs on both paths, so a folder that already existed is also set to 0755.
    chmod(folder.c_str(), 0755);
    auto write = [&](const char *name, const std::string &text) {
        std::string path = folder + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before testing the stream makes a failure during the final flush count as a
        // write failure. The permissions are set either way.
        out.close();
        chmod(path.c_str(), 0644);
        if (!out) error = "cannot write " + path;
        return static_cast<bool>(out);
    };
    // The files are written in order and the first failure ends the call, so DOOR.SYS is not
    // written when DOOR32.SYS fails. A door that wants neither file leaves the folder empty.
    if (door.door32 && !write("DOOR32.SYS", door32_sys(caller))) return false;
    if (door.doorsys && !write("DOOR.SYS", door_sys(caller))) return false;
    return true;
}

}  // namespace doors
