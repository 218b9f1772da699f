// Descriptor files ("KRVFV.MDF", ...): the name under which a plug-in
// registers, a line describing it and one of help for callers, as KEY=VALUE lines. gmdnam (host.h)
// reads them; `bbshost check` uses parse_descriptor_file.
#ifndef BBS_DESCRIPTOR_H
#define BBS_DESCRIPTOR_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

struct ModuleDescription {
    std::string name;          // NAME=: what gmdnam gives
    std::string description;   // DESCRIPTION=: one line for the operator
    bool on_menu = true;       // MENU=yes|no|LETTER: whether callers pick it from the host's menu
    char menu_letter = 0;      // MENU=F: they pick it by this letter rather than by a number
    std::string messages;      // MESSAGES=: the plug-in's message file, whose options HELP and HELP_KEY name
    std::string help;          // HELP=: one line for callers; {OPTION} stands for that option's value
    std::string help_key;      // HELP_KEY=: the option that holds the key a caller needs to be shown HELP
    int help_line = 0, help_key_line = 0;
};

// A plug-in's help line for callers, its options filled in.
struct ModuleHelp {
    std::string name;  // as the plug-in registered
    std::string help;
    std::string key;   // the key a caller needs to see it; empty: every caller
    bool on_menu = true;
};
// Every plug-in's help line, in the order the plug-ins started.
const std::vector<ModuleHelp> &module_helps();
// The help of the module registered under `name`; null when it has none.
const ModuleHelp *module_help(const std::string &name);
// The help line of a descriptor with the options of its message file put
// in; errors as parse_descriptor_text's. Empty when the descriptor has no
// HELP, or on an error.
std::optional<ModuleHelp> resolve_help(const std::string &file_name, const ModuleDescription &d,
                                       std::vector<std::string> &errors);

// Whether the module registered under `name` is offered on the host's menu
// (a plug-in with no dialogue of its own says MENU=no in its descriptor).
bool offered_on_menu(const std::string &name);
// The letter that picks the module registered under `name` from the menu
// (MENU=F); 0 when it is picked by its number.
char menu_letter(const std::string &name);
void forget_descriptors();

// How many times plug-ins have called gmdnam: the loader tells by it whether
// a plug-in read a descriptor file of its own while it started.
int gmdnam_calls();

// A plug-in that takes its registered name from elsewhere (AFK reads it from
// an option) does not call gmdnam; the loader then reads the descriptor file
// named after its DLL= line, if there is one, for its MENU setting, which
// applies to the modules the plug-in registered (`registered_names`).
void read_descriptor_of_plugin(const std::string &dll, const std::vector<std::string> &registered_names);

// Parses a descriptor file's text. Errors are appended as "FILE:LINE: ..."
// (or "FILE: ..." for a fault of the whole file); the result is empty
// unless there was none.
std::optional<ModuleDescription> parse_descriptor_text(const std::string &file_name, std::string_view text,
                                                       std::vector<std::string> &errors);
std::optional<ModuleDescription> parse_descriptor_file(const std::string &path, std::vector<std::string> &errors);

}  // namespace bbs

#endif
