// The host's configuration: WGSERV.CFG (the plug-ins to load and the host's
// settings) and CLASSES.CFG (the BBS's user classes). Formats:
// docs/configuration.md and the heads of config_files.cpp.
#ifndef BBS_CONFIG_H
#define BBS_CONFIG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/setting_table.h"

namespace bbs {

// A plug-in named by a DLL= line.
struct DllLine {
    std::string name;   // as written ("KRVFV")
    int line = 0;
};

// WGSERV.CFG read. Every setting holds its value from the file, or its
// default (setting_table.def) when the file does not set it; CHANNELS gives
// each line its channel.
struct HostConfig : SettingValues {
    std::vector<DllLine> dlls;              // in load order
    std::vector<std::string> errors;        // "WGSERV.CFG:LINE: ..."; the host serves only when empty
};

// Reads the file at `path`; a file that cannot be read gives the defaults
// and one error.
HostConfig load_host_config(const std::string &path);
// The same from text; errors name `file_name`.
HostConfig parse_host_config(const std::string &file_name, std::string_view text);

// One class of CLASSES.CFG.
struct ClassDefinition {
    std::string name;                 // [NAME]
    std::string description;          // DESCRIPTION: at most 39 characters
    std::vector<std::string> keys;    // KEYS: the keys its members hold
    std::string auto_switch;          // AUTO_SWITCH: a class of the file, or empty
    uint8_t flags = 0;                // FLAGS: class_flags (hexadecimal in the file)
    int32_t credits = 0;              // CREDITS: credits a new account starts with
    int line = 0;                     // line of its [NAME]
};

struct ClassesConfig {
    std::vector<ClassDefinition> classes;   // in file order
    std::vector<std::string> errors;
};

ClassesConfig load_classes(const std::string &path);
ClassesConfig parse_classes(const std::string &file_name, std::string_view text);

}  // namespace bbs

#endif
