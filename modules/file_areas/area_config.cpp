/*
 * Turns the text of a file-area configuration into FileArea records, with faults that carry their
 * 1-based line numbers, and works out what a download costs. parse_file_areas reads line by line:
 * a [NAME] header opens an area, and each KEY=VALUE under it is checked by take_value. close_area
 * discards an area that had any fault or never got a FOLDER=, so only wholly valid areas are
 * returned. Faults are collected rather than stopping the parse, so one pass reports them all.
 * download_cost uses an area's cost and cost_per_100k.
 */
#include "area_config.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace file_areas {

namespace {

std::string trim(const std::string &s) {
    // Trimming \r as well as blanks lets files with CRLF line ends parse. A line of only blanks
    // becomes empty and is skipped as a blank line.
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool plain_name(const std::string &name) {
    if (name.empty() || name.size() > 20) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

bool key_name(const std::string &key) {
    // An empty key passes, unlike an area name.
    if (key.size() > 15) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// One KEY=VALUE line of an area; false with the fault's text.
bool take_value(FileArea &area, const std::string &key, const std::string &value, std::string &fault) {
    // The key arrives trimmed and uppercased. A key given twice in one area keeps its last valid
    // value.
    if (key == "FOLDER") {
        if (!plain_folder(value)) {
            fault = "FOLDER=" + value + ": a folder inside the BBS directory (no leading /, no ..)";
            return false;
        }
        area.folder = value;
    } else if (key == "DESCRIPTION") {
        if (value.size() > 60) {
            fault = "DESCRIPTION is longer than 60 characters";
            return false;
        }
        area.description = value;
    } else if (key == "LIST_KEY" || key == "DOWNLOAD_KEY" || key == "UPLOAD_KEY") {
        if (!key_name(value)) {
            fault = key + "=" + value + ": a key name is at most 15 letters, digits, - or _";
            return false;
        }
        (key == "LIST_KEY" ? area.list_key : key == "DOWNLOAD_KEY" ? area.download_key : area.upload_key) = upper(value);
    } else if (key == "COST") {
        char *end = nullptr;
        long cost = std::strtol(value.c_str(), &end, 10);
        // The empty check is needed because strtol on "" leaves end at the terminator. "12x" fails
        // the end check, and "-1" fails the range.
        if (value.empty() || *end != '\0' || cost < 0 || cost > 1000000) {
            fault = "COST=" + value + ": a number of credits from 0 to 1000000";
            return false;
        }
        area.cost = cost;
    } else if (key == "COST_PER") {
        std::string per = upper(value);
        if (per != "FILE" && per != "100KB") {
            fault = "COST_PER=" + value + ": FILE or 100KB";
            return false;
        }
        // The value was uppercased, so "100kb" is accepted too.
        area.cost_per_100k = per == "100KB";
    } else {
        fault = key + ": not a setting of an area (FOLDER, DESCRIPTION, LIST_KEY, DOWNLOAD_KEY, UPLOAD_KEY, COST, COST_PER)";
        return false;
    }
    return true;
}

}  // namespace

bool plain_folder(const std::string &folder) {
    if (folder.empty() || folder[0] == '/' || folder.size() > 200) return false;
    std::stringstream parts(folder);
    std::string part;
    // Splitting on '/' rejects "." or ".." anywhere: "a/../b" fails, while "a//b" passes because
    // its empty part is neither.
    while (std::getline(parts, part, '/'))
        if (part == ".." || part == ".") return false;
    return true;
}

std::vector<FileArea> parse_file_areas(const std::string &text, std::vector<AreaFault> &faults) {
    std::vector<FileArea> areas;
    std::stringstream in(text);
    std::string raw;
    int number = 0, area_line = 0;
    bool current = false, broken = false;
    // A header, a setting line or a missing FOLDER= can each mark the area broken. A missing
    // folder is reported only if the area is not already broken, so an area yields at most one
    // fault from this check.
    auto close_area = [&] {
        if (!current) return;
        if (areas.back().folder.empty() && !broken) {
            faults.push_back({area_line, "[" + areas.back().name + "] has no FOLDER="});
            broken = true;
        }
        if (broken) areas.pop_back();
        current = false;
    };
    while (std::getline(in, raw)) {
        ++number;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            close_area();
            // A header without a closing ']', or "[]", gives an empty name, which plain_name
            // rejects.
            std::string name = line.back() == ']' ? upper(trim(line.substr(1, line.size() - 2))) : std::string();
            area_line = number;
            broken = false;
            if (!plain_name(name)) {
                faults.push_back({number, line + ": an area's name is [NAME], 1 to 20 letters, digits, - or _"});
                // An area with a bad name is still pushed as "?", marked broken, so its settings
                // are read and faulted and the area is then dropped.
                name = "?";
                broken = true;
            }
            // Names are compared after uppercasing, so [Games] after [GAMES] is refused. The later
            // area is dropped, and the first one stays.
            for (const FileArea &a : areas)
                if (a.name == name && !broken) {
                    faults.push_back({number, "[" + name + "] is named twice"});
                    broken = true;
                }
            areas.push_back(FileArea{});
            areas.back().name = name;
            current = true;
            continue;
        }
        size_t eq = line.find('=');
        std::string fault;
        if (!current) {
            // A stray setting before any header is faulted but breaks no area.
            faults.push_back({number, "a setting before the first [AREA]"});
        } else if (eq == std::string::npos) {
            faults.push_back({number, "not KEY=VALUE"});
            broken = true;
        } else if (!take_value(areas.back(), upper(trim(line.substr(0, eq))), trim(line.substr(eq + 1)), fault)) {
            faults.push_back({number, fault});
            broken = true;
        }
    }
    close_area();
    return areas;
}

long download_cost(const FileArea &area, long long bytes) {
    // Per file, the cost is fixed whatever the size.
    if (!area.cost_per_100k) return area.cost;
    // Sizes round up to whole 102400-byte blocks, with at least one. For example, 150000 bytes
    // give (150000 + 102399) / 102400 = 2 blocks, and a cost of 5 gives 10. Zero bytes are still
    // charged one block.
    long long blocks = (bytes + 102399) / 102400;
    if (blocks < 1) blocks = 1;
    long long cost = blocks * area.cost;
    // Costs are capped at 1000000000. At the largest COST of 1000000, 2000 blocks would be
    // 2000000000 and are charged the cap instead.
    return cost > 1000000000 ? 1000000000 : static_cast<long>(cost);
}

}  // namespace file_areas
