// The operator's commands of bbshost, other than serving. Each returns the
// process's exit status and writes what it did to stdout, faults to stderr.
#ifndef BBS_OPERATOR_H
#define BBS_OPERATOR_H

#include <string>
#include <vector>

namespace bbs {

// The folder that holds bbshost.
std::string program_directory();
// The folder of the plug-ins (NAME.so): lib/bbshost of an installed tree,
// else the folder of bbshost.
std::string plugin_directory();
// Where `init` takes the demo BBS from: a folder copied as it is, and a
// folder whose message and descriptor files are copied flat (empty: none).
struct DemoSource {
    std::string demo, modules;
};
DemoSource demo_source();

// A ready BBS directory from the demo, with a sysop account. The password is
// asked for on a terminal (twice); otherwise one is made and printed once.
int command_init(const std::string &dir);

// user add | list | show | set | delete, class list, purge, cleanup, check.
// `args` are the words after the command's name.
// With `password_hashed`, `user set ID password HASH` carries the hash of a
// password typed already (the live commands' path).
int command_user(const std::string &dir, const std::vector<std::string> &args, bool password_hashed = false);
int command_class(const std::string &dir, const std::vector<std::string> &args);
int command_purge(const std::string &dir);
int command_cleanup(const std::string &dir);
int command_check(const std::string &dir);
// A consistent copy of every data file into `destination`, while served.
int command_backup(const std::string &dir, const std::string &destination, bool with_files_area);
// Takes the data files as they are (what start-up refused as emptied).
int command_repair(const std::string &dir);

// The work of the commands that change what serving keeps, on files already
// open (by the command line, or by the serving host when the command came
// through the control channel): the same code either way. Output goes
// through say_out() and fail().
struct HostSettings;
int check_user_set(const std::vector<std::string> &args, bool password_hashed);  // 0, or the usage error's status
int user_set_now(const HostSettings &settings, const std::vector<std::string> &args);
int user_delete_now(const std::string &id);
int purge_now();
int cleanup_now();

// who, say, kick, user set, user delete, purge, cleanup: through the
// board's control socket when it is served, else run here. `words` start
// with the command's name.
int command_live(const std::string &dir, std::vector<std::string> words);
// A command that came through the control socket, run by the serving host:
// the answer to send back (control.h).
std::string run_control_command(const std::vector<std::string> &words);

}  // namespace bbs

#endif
