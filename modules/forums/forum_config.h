// FORUMS.CFG: the public message areas the operator offers. Each area
// starts with an AREA= line and takes the lines after it:
//
//     AREA=General
//     DESCRIPTION=Anything that fits nowhere else
//     READ_KEY=              (empty: every caller)
//     WRITE_KEY=USER
//     MODERATOR_KEY=SYSOP
//     MIN_LENGTH=1           (characters of a post's text)
//     MAX_LENGTH=4000
//
// Lines starting with '#' or ';' are comments. The file is read at start-up;
// a fault stops start-up, and `bbshost check` reports it as FILE:LINE.
#ifndef BBS_FORUM_CONFIG_H
#define BBS_FORUM_CONFIG_H

#include <string>
#include <string_view>
#include <vector>

constexpr int FORUM_NAME_MAX = 24;        // characters of an area's name
constexpr int FORUM_DESCRIPTION_MAX = 60;
constexpr int FORUM_LENGTH_CAP = 16000;   // no area may allow longer posts than this

struct forum_area {
    std::string name;
    std::string description;
    std::string read_key;
    std::string write_key;
    std::string moderator_key = "SYSOP";
    int min_length = 1;
    int max_length = 4000;
    int line = 0;  // where its AREA= line is
};

// The areas of `text`, read as the file `file_name`. Each fault is appended
// to `faults` as "FILE:LINE: what"; the areas are only good when none was.
std::vector<forum_area> parse_forum_config(const std::string &file_name, std::string_view text,
                                           std::vector<std::string> &faults);

#endif
