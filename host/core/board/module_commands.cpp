// The operator's commands that plug-ins register (register_operator_command)
// and the faults plug-ins find in their own files (report_file_fault). The
// operator's command line finds a command here by the name it was
// registered under and runs it on the host's thread.
#include "board/module_commands.h"

#include <strings.h>

#include "core.h"

namespace bbs {

namespace {

// One registered command: its name, matched with case ignored, the help line given back by
// module_commands, and the plug-in's routine.
struct ModuleCommand {
    std::string name, help;
    operator_routine_t routine;
};

// A function-local static is built at its first call, so a plug-in that registers while it loads
// finds the list ready whatever the order of static initialisation.
std::vector<ModuleCommand> &commands() {
    static std::vector<ModuleCommand> list;
    return list;
}

// Where operator_write appends; it is non-null only while run_module_command is running a routine.
std::string *g_answer = nullptr;

}  // namespace

void forget_module_commands() { commands().clear(); }

std::vector<std::pair<std::string, std::string>> module_commands() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ModuleCommand &c : commands()) out.emplace_back(c.name, c.help);
    return out;
}

// The first name that matches, case ignored, is run. Its routine gets writable copies of the
// words, ended by a null pointer as main's argv is. With no match, `found` stays false and the
// status is 1.
int run_module_command(const std::string &name, const std::vector<std::string> &args, const std::string &in,
                       std::string &answer, bool &found) {
    found = false;
    for (const ModuleCommand &c : commands()) {
        if (strcasecmp(c.name.c_str(), name.c_str()) != 0) continue;
        found = true;
        std::vector<std::string> words = args;
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // Saving and restoring the earlier target lets a routine that runs another command get
        // back its own answer once that inner command returns.
        std::string *before = g_answer;
        g_answer = &answer;
        int status = c.routine(static_cast<int>(words.size()), argv.data(), in.c_str());
        g_answer = before;
        return status;
    }
    return 1;
}

}  // namespace bbs

// A null or empty name or a null routine is dropped silently. A name already registered in any
// case, say "who" after "WHO", is reported as a startup error and the first registration stays.
void register_operator_command(const char *name, const char *help, operator_routine_t routine) {
    if (name == nullptr || *name == '\0' || routine == nullptr) return;
    for (auto &c : bbs::commands())
        if (strcasecmp(c.name.c_str(), name) == 0) {
            bbs::report_startup_error(std::string("two plug-ins register the operator's command ") + name);
            return;
        }
    bbs::commands().push_back({name, help != nullptr ? help : "", routine});
}

void operator_write(const char *text) {
    if (bbs::g_answer != nullptr && text != nullptr) *bbs::g_answer += text;
}

// ("MAIN.MSG", 12, "x") gives "MAIN.MSG:12: x"; a line of 0 or less leaves out ":12", and a null
// name shows as "?".
void report_file_fault(const char *file_name, int line, const char *text) {
    std::string where = file_name != nullptr ? file_name : "?";
    if (line > 0) where += ":" + std::to_string(line);
    bbs::report_startup_error(where + ": " + (text != nullptr ? text : "fault"));
}
