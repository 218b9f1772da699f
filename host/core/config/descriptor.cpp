// Descriptor files and gmdnam.
//
//     # File Viewer
//     NAME=File Viewer
//     DESCRIPTION=Page through text files on the server
//     MENU=yes
//     MESSAGES=KRVFV.MCV
//     HELP=Read a text file of the board a page at a time
//     HELP_KEY=FV_KEY
//
// NAME is required and not empty; DESCRIPTION is optional; MENU (yes or
// no, default yes) says whether callers pick the module from the menu; a
// letter there (MENU=F) offers it under that letter rather than a number.
// HELP, optional, is the line that the menu's help shows callers; in it
// {OPTION} stands for the value of that option of the plug-in's message
// file, MESSAGES (a command word the operator may change, say), and
// HELP_KEY names the option holding the key a caller needs to be shown it
// (none: every caller). Keys are
// matched with case ignored; other keys are refused, so that a misspelt
// NAME is not taken for a missing one. Comments and blanks as in
// WGSERV.CFG (config_lines.h). The plug-in copies at most 24 characters of
// the name into its descriptor.
#include "config/descriptor.h"

#include <cctype>
#include <deque>
#include <map>
#include <filesystem>
#include <set>

#include "config/key_value.h"
#include "core.h"
#include "config/message_parser.h"

namespace bbs {

std::optional<ModuleDescription> parse_descriptor_text(const std::string &file_name, std::string_view text,
                                                       std::vector<std::string> &errors) {
    const size_t before = errors.size();
    auto error = [&](int line, const std::string &what) {
        errors.push_back(file_name + ":" + std::to_string(line) + ": " + what);
    };
    ModuleDescription out;
    int name_line = 0, description_line = 0, menu_line = 0, messages_line = 0;
    for (const ConfigLine &l : read_config_lines(text)) {
        if (l.type == ConfigLine::section) {
            error(l.number, "sections are not used in a descriptor file");
        } else if (l.type == ConfigLine::malformed) {
            error(l.number, "expected KEY=VALUE, found '" + l.value + "'");
        } else if (same_key(l.key, "NAME") || same_key(l.key, "DESCRIPTION")) {
            bool is_name = same_key(l.key, "NAME");
            int &seen = is_name ? name_line : description_line;
            if (seen != 0) {
                error(l.number, (is_name ? "NAME" : "DESCRIPTION") + std::string(" is set twice (first on line ") +
                                    std::to_string(seen) + ")");
                continue;
            }
            seen = l.number;
            if (is_name && l.value.empty()) error(l.number, "NAME is empty");
            (is_name ? out.name : out.description) = l.value;
        } else if (same_key(l.key, "MESSAGES") || same_key(l.key, "HELP") || same_key(l.key, "HELP_KEY")) {
            std::string key = same_key(l.key, "MESSAGES") ? "MESSAGES" : same_key(l.key, "HELP") ? "HELP" : "HELP_KEY";
            int &seen = key == "MESSAGES" ? messages_line : key == "HELP" ? out.help_line : out.help_key_line;
            if (seen != 0) {
                error(l.number, key + " is set twice (first on line " + std::to_string(seen) + ")");
                continue;
            }
            seen = l.number;
            (key == "MESSAGES" ? out.messages : key == "HELP" ? out.help : out.help_key) = l.value;
            if (key != "HELP" && l.value.empty()) error(l.number, key + " is empty");
        } else if (same_key(l.key, "MENU")) {
            if (menu_line != 0) {
                error(l.number, "MENU is set twice (first on line " + std::to_string(menu_line) + ")");
                continue;
            }
            menu_line = l.number;
            if (same_key(l.value, "yes") || same_key(l.value, "no"))
                out.on_menu = same_key(l.value, "yes");
            else if (l.value.size() == 1 && std::isalpha(static_cast<unsigned char>(l.value[0])) &&
                     std::string("MCPTWG").find(static_cast<char>(std::toupper(static_cast<unsigned char>(l.value[0])))) == std::string::npos)
                out.menu_letter = static_cast<char>(std::toupper(static_cast<unsigned char>(l.value[0])));
            else
                error(l.number, "MENU is '" + l.value + "', not yes, no or a letter the host's menu does not use (M C P T W G)");
        } else {
            error(l.number, "unknown key '" + l.key + "' (known: NAME, DESCRIPTION, MENU, MESSAGES, HELP, HELP_KEY)");
        }
    }
    if (name_line == 0) errors.push_back(file_name + ": no NAME= line");
    bool names_options = out.help.find('{') != std::string::npos || out.help_key_line != 0;
    if (names_options && messages_line == 0)
        error(out.help_key_line != 0 ? out.help_key_line : out.help_line,
              "HELP and HELP_KEY name options of the plug-in's message file: MESSAGES= must name it");
    if (errors.size() != before) return std::nullopt;
    return out;
}

std::optional<ModuleDescription> parse_descriptor_file(const std::string &path, std::vector<std::string> &errors) {
    std::string text, why;
    if (!read_whole_file(path, text, why)) {
        errors.push_back(cannot_read(path, why));
        return std::nullopt;
    }
    return parse_descriptor_text(base_name(path), text, errors);
}

std::optional<ModuleHelp> resolve_help(const std::string &file_name, const ModuleDescription &d,
                                       std::vector<std::string> &errors) {
    if (d.help.empty()) return std::nullopt;
    ModuleHelp out{d.name, "", "", d.on_menu};
    std::optional<MessageFile> messages;
    if (!d.messages.empty()) {
        std::vector<std::string> ignored;  // a faulty message file is reported when its plug-in opens it
        messages = parse_message_file(find_file_ignoring_case(d.messages), ignored);
        if (!messages) return std::nullopt;
    }
    const size_t before = errors.size();
    // The option named `name`, by its name or its number.
    auto option = [&](const std::string &name, int line, bool key) -> std::string {
        for (const auto &[number, e] : messages->entries) {
            if (!same_key(e.name, name) && std::to_string(number) != name) continue;
            if (e.kind == EntryKind::text) return e.text;
            if (!key && e.kind == EntryKind::yesno) return e.value ? "yes" : "no";
            if (!key && e.kind != EntryKind::message) return std::to_string(e.value);
            break;
        }
        errors.push_back(file_name + ":" + std::to_string(line) + ": " + d.messages + " has no " +
                         (key ? "text option " : "option ") + name + (key ? " to hold a key" : ""));
        return "";
    };
    for (size_t i = 0; i < d.help.size(); ++i) {
        size_t close = d.help[i] == '{' ? d.help.find('}', i) : std::string::npos;
        if (close == std::string::npos || !messages) {
            out.help.push_back(d.help[i]);
            continue;
        }
        out.help += option(d.help.substr(i + 1, close - i - 1), d.help_line, false);
        i = close;
    }
    if (!d.help_key.empty() && messages) out.key = option(d.help_key, d.help_key_line, true);
    if (errors.size() != before) return std::nullopt;
    return out;
}

namespace {
std::vector<ModuleHelp> &helps() {
    static std::vector<ModuleHelp> list;
    return list;
}

void remember_help(const std::string &file_name, const ModuleDescription &d, const std::string &registered_name) {
    std::vector<std::string> errors;
    std::optional<ModuleHelp> help = resolve_help(file_name, d, errors);
    for (const std::string &e : errors) report_startup_error(e);
    if (!help) return;
    help->name = registered_name;
    helps().push_back(*help);
}

std::set<std::string> &names_off_menu() {
    static std::set<std::string> names;
    return names;
}

std::map<std::string, char> &menu_letters() {
    static std::map<std::string, char> letters;
    return letters;
}

void remember_menu_place(const ModuleDescription &d, const std::string &name) {
    if (!d.on_menu) names_off_menu().insert(name);
    if (d.menu_letter != 0) menu_letters()[name] = d.menu_letter;
}
}  // namespace

char menu_letter(const std::string &name) {
    for (const auto &[registered, letter] : menu_letters())
        if (!name.empty() && registered.compare(0, name.size(), name) == 0) return letter;
    return 0;
}

bool offered_on_menu(const std::string &name) {
    // The plug-in may have cut the name short when it copied it.
    for (const std::string &off : names_off_menu())
        if (!name.empty() && off.compare(0, name.size(), name) == 0) return false;
    return true;
}

void forget_descriptors() {
    names_off_menu().clear();
    menu_letters().clear();
    helps().clear();
}

const std::vector<ModuleHelp> &module_helps() { return helps(); }

const ModuleHelp *module_help(const std::string &name) {
    // The plug-in may have cut the name short when it copied it.
    for (const ModuleHelp &h : helps())
        if (!name.empty() && h.name.compare(0, name.size(), name) == 0) return &h;
    return nullptr;
}

namespace {
int g_gmdnam_calls = 0;
}

int gmdnam_calls() { return g_gmdnam_calls; }

void read_descriptor_of_plugin(const std::string &dll, const std::vector<std::string> &registered_names) {
    std::string path = find_file_ignoring_case(dll + ".MDF");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    std::vector<std::string> errors;
    std::optional<ModuleDescription> found = parse_descriptor_file(path, errors);
    for (const std::string &e : errors) report_startup_error(e);
    if (!found) return;
    for (const std::string &name : registered_names) {
        remember_menu_place(*found, name);
        remember_help(base_name(path), *found, name);
    }
}

}  // namespace bbs

// A name the plug-in may keep: gmdnam's texts live as long as the process.
const char *gmdnam(const char *descriptor_file) {
    static std::deque<std::string> names;
    ++bbs::g_gmdnam_calls;
    std::string requested = descriptor_file ? descriptor_file : "";
    if (requested.empty()) {
        bbs::report_startup_error("gmdnam called without a file name");
        return names.emplace_back().c_str();
    }
    std::vector<std::string> errors;
    std::optional<bbs::ModuleDescription> found =
        bbs::parse_descriptor_file(bbs::find_file_ignoring_case(requested), errors);
    for (const std::string &e : errors) bbs::report_startup_error(e);
    if (found) {
        bbs::remember_menu_place(*found, found->name);
        bbs::remember_help(bbs::base_name(requested), *found, found->name);
        return names.emplace_back(found->name).c_str();
    }
    // The file's stem, so that the plug-in still registers under a name the
    // operator recognises while the fault above stops the start.
    std::string stem = bbs::base_name(requested);
    if (size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    return names.emplace_back(stem).c_str();
}
