// DOORS.CFG, the doors the operator offers, and the drop files a door is
// handed: read and written with no host, so that the plug-in, `bbshost
// door test` and the tests do it the same way.
#ifndef KRVDOORS_DOOR_CONFIG_H
#define KRVDOORS_DOOR_CONFIG_H

#include <string>
#include <vector>

namespace doors {

constexpr const char *kConfigFile = "DOORS.CFG";
constexpr const char *kDropRoot = "doorwork";  // the lines' private folders of drop files

struct Door {
    std::string name;                  // as the caller types it, upper case
    std::string description;
    std::vector<std::string> command;  // words, with %SUBSTITUTIONS%
    std::string folder;                // its own folder in the BBS directory ("" none)
    std::vector<std::string> writable; // folders inside `folder` it may write
    std::string key;                   // empty: everyone
    long credits = 0;                  // what a call of it costs
    int time_limit_seconds = 0;        // 0: none of its own
    bool single = false;               // one caller at a time
    bool cp437 = false;                // the character set it speaks
    bool door32 = true, doorsys = true;  // the drop files it wants
};

struct DoorFault {
    int line = 0;                      // 0: the file as a whole
    std::string text;
};

// The doors of the file's text, in its order: [NAME] begins one, KEY=VALUE
// lines follow. A door with a fault is left out and the fault named.
std::vector<Door> parse_doors(const std::string &text, std::vector<DoorFault> &faults);

// Who runs a door and on what: the substitutions and the drop files.
struct Caller {
    std::string user_id, real_name;
    int line = 0;
    int width = 80, height = 24;
    int minutes_left = 60;
    int security = 10;
    bool ansi = true;
    long credits = 0;
};

// The door's command with %DROP% (the drop folder as the door sees it),
// %DOOR32% and %DOORSYS% (its files), %LINE%, %USER%, %COLS%, %ROWS% put in.
std::vector<std::string> door_command(const Door &door, const Caller &caller, const std::string &drop);

std::string door32_sys(const Caller &caller);
std::string door_sys(const Caller &caller);

// Makes `folder` hold only the door's drop files for `caller`; false with
// the reason.
bool write_drop_files(const Door &door, const Caller &caller, const std::string &folder, std::string &error);

}  // namespace doors

#endif
