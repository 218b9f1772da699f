// The host's settings of WGSERV.CFG, made from the one table of them
// (setting_table.def): the values the host runs with, how each is read and
// checked, and how each is shown to the operator (--help, the docs).
#ifndef BBS_SETTING_TABLE_H
#define BBS_SETTING_TABLE_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/values.h"

namespace bbs {

enum class ClockMode { offset, system };

// How a setting's value is written in the file; the kind gives the type of
// its field.
enum class SettingKind {
    number,        // int: a decimal number within minimum..maximum
    class_name,    // std::string: a class name (of CLASSES.CFG)
    key_name,      // std::string: a key name, or empty
    address,       // std::string: an IP address
    address_list,  // std::vector<std::string>: IP addresses separated by commas, each as normal_address gives it
    network_list,  // std::vector<std::string>: addresses or ADDRESS/PREFIX networks separated by commas, each as
                   // normal_network gives it
    time_of_day,   // int: HH:MM, kept as minutes after midnight
    clock_mode,    // ClockMode: offset or system
    ssh_login,     // bool: board (false) or direct (true)
    channels,      // std::vector<int>: hexadecimal numbers and ranges
    folder,        // std::string: a folder below the BBS directory, without a trailing '/'
    mark,          // char: one printable character, not a letter, digit or blank
    date_format,   // std::string: date_format.h
    text,          // std::string: one line of printable UTF-8, at most `maximum` characters
    screen_name,   // std::string: the name of a screen of the screens folder (letters, digits, '_', '-'), or empty
};

template <SettingKind> struct SettingTypeOf { using type = std::string; };
template <> struct SettingTypeOf<SettingKind::number> { using type = int; };
template <> struct SettingTypeOf<SettingKind::time_of_day> { using type = int; };
template <> struct SettingTypeOf<SettingKind::address_list> { using type = std::vector<std::string>; };
template <> struct SettingTypeOf<SettingKind::network_list> { using type = std::vector<std::string>; };
template <> struct SettingTypeOf<SettingKind::clock_mode> { using type = ClockMode; };
template <> struct SettingTypeOf<SettingKind::ssh_login> { using type = bool; };
template <> struct SettingTypeOf<SettingKind::channels> { using type = std::vector<int>; };
template <> struct SettingTypeOf<SettingKind::mark> { using type = char; };
template <SettingKind K> using SettingType = typename SettingTypeOf<K>::type;

// One field for each setting, named in the table. A new object holds every
// default; CHANNELS then holds none (line n is channel n) until a file is read.
struct SettingValues {
    SettingValues();
#define HOST_SETTING(KEY, field, kind, ...) SettingType<SettingKind::kind> field{};
#include "config/setting_table.def"
#undef HOST_SETTING
};

// One row of the table.
struct Setting {
    const char *key;
    SettingKind kind;
    const char *default_text;
    long long minimum, maximum;   // number: the range; names and lists: the length
    const char *note;             // shown with a range error, or nullptr
    const char *help;
    const char *more;             // the documentation's words beyond `help`
    // Puts `value` into the setting's field: the empty string when it did,
    // else what is wrong with it ("LINES is 300, outside 1..256 ...").
    std::string (*read)(const Setting &self, std::string_view value, SettingValues &into);
};

// Every setting, in the table's order.
std::span<const Setting> setting_table();
// The setting named `key`, case ignored; nullptr when none is.
const Setting *find_setting(std::string_view key);
// "1..65535", "offset or system", ...
std::string allowed_text(const Setting &s);
// Every default put into `values`; faults of the table itself (a default
// that does not read) are added to `faults`. CHANNELS is left alone: its
// default follows LINES.
void set_defaults(SettingValues &values, std::vector<std::string> *faults);

// A setting as the operator sees it, for help and templates.
struct SettingInfo {
    const char *key;
    const char *default_text;   // as written in the file ("" for none)
    std::string allowed;        // "1..65535", "offset or system", ...
    const char *help;
};
std::vector<SettingInfo> host_settings();

// The list of settings that `bbshost --help` ends with.
std::string settings_help_text();
// The Markdown table of settings in docs/configuration.md, header included.
std::string settings_doc_table();

}  // namespace bbs

#endif
