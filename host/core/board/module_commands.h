// The operator's commands that plug-ins add (register_operator_command in
// host.h), for the operator's command line and the control socket.
#ifndef BBS_MODULE_COMMANDS_H
#define BBS_MODULE_COMMANDS_H

#include <string>
#include <utility>
#include <vector>

namespace bbs {

// Runs the command registered as `name` (case ignored) with `args` and the
// operator's piped input `in`; what it wrote is appended to `answer`.
// `found` is false when no plug-in registered the name.
int run_module_command(const std::string &name, const std::vector<std::string> &args, const std::string &in,
                       std::string &answer, bool &found);
// Each registered command's name and help line, in registration order.
std::vector<std::pair<std::string, std::string>> module_commands();
// At unloading: the routines go with their plug-ins.
void forget_module_commands();

}  // namespace bbs

#endif
