// bbshost: the BBS host server and the operator's command line.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/setting_table.h"
#include "operator/operator.h"
#include "serve.h"

namespace {

// The commands; with `settings`, also every setting of WGSERV.CFG.
int usage(FILE *to, int status, bool settings = false) {
    // Prints the whole text in one call. The status is handed back so that main can return
    // usage(...) as its exit code.
    std::fprintf(to,
        "usage: bbshost [-d DIR] [COMMAND [ARGS]]\n"
        "Serves the BBS directory DIR (default: the current directory) to callers by telnet, SSH and\n"
        "the web terminal.\n"
        "\n"
        "  init DIR               make a ready BBS directory DIR from the demo, with a Sysop account\n"
        "  serve                  serve the BBS until SIGINT or SIGTERM (the default command)\n"
        "  user list              the accounts: user-ID, class, last call, credits, flags\n"
        "  user show ID           one account in full\n"
        "  user add ID [CLASS]    a new account (the password is asked for, or read from stdin)\n"
        "  user set ID FIELD VALUE\n"
        "                         change an account: class, credits, flags (+NAME/-NAME),\n"
        "                         key (+KEY/-KEY), screen-width, screen-length,\n"
        "                         account-date (YYYY-MM-DD: the day the account was made)\n"
        "  user set ID password   a new password (asked for, or read from stdin)\n"
        "  user delete ID         remove an account (every plug-in's account-deletion routine runs)\n"
        "  user accept ID         let a new account that waits for the operator sign on (NEW_USERS_WAIT)\n"
        "  class list             the classes of CLASSES.CFG with their keys\n"
        "  purge                  remove the accounts tagged for deletion\n"
        "  cleanup [--now|--yes|--in SECONDS]\n"
        "                         run the daily clean-up; on a served board with callers on, it\n"
        "                         asks first, then warns them and runs a minute later (--yes: without\n"
        "                         asking; --in: after SECONDS; --now: at once)\n"
        "  who                    the lines in use: line, user-ID, where he is, how long he is on\n"
        "  say LINE|all TEXT      a message from the Sysop to one line, or to every line in use\n"
        "  say room TEXT          the Sysop speaks in the chat room (\"Sysop: TEXT\")\n"
        "  kick LINE              log a caller off (Call Back does not make him wait for it)\n"
        "  check                  validate WGSERV.CFG, CLASSES.CFG, every message and descriptor file,\n"
        "                         and that the data files are not open to other users\n"
        "  backup [--files] DEST  copy the whole board into the directory DEST, also while it is\n"
        "                         served: a consistent copy of every data file, the configuration,\n"
        "                         message and descriptor files, the SSH host key, screens and reports;\n"
        "                         with --files the files area too\n"
        "  repair                 take data files that start-up refused as emptied as they are now\n"
        "  module NAME WORDS...   a command of a plug-in's (module forums areas | post AREA ID SUBJECT |\n"
        "                         delete POST | export AREA | import AREA), with what is piped to it;\n"
        "                         also while the BBS is served\n"
        "\n"
        "While the board is served, who, say, kick, user set, user delete, purge, cleanup and module go\n"
        "to it through its control socket DIR/BBSHOST.SOCK (owner only) and take effect at once;\n"
        "callers whose account is deleted or purged are logged off first. When it is not served\n"
        "they run here (who then lists nobody; say and kick have nobody to reach).\n"
        "\n"
        "  -d, --dir DIR          the BBS directory\n"
        "  -h, --help             this text, and the settings of WGSERV.CFG\n"
        "\n"
        "Installed (cmake --install), bbshost loads the plug-ins from lib/bbshost/ of its prefix and\n"
        "init copies the demo from share/bbshost/demo/. Under systemd, serve tells the service manager\n"
        "when it listens (READY=1) and when it shuts down (STOPPING=1): lib/systemd/system/bbshost.service\n"
        "serves /var/lib/bbs as the user bbs. Callers write mail to one another (M, then W) and change\n"
        "their own password (P) from the main menu.\n");
    // The settings are printed only for -h/--help/help, not after an unknown command.
    if (settings) std::fprintf(to, "\n%s", bbs::settings_help_text().c_str());
    return status;
}

}  // namespace

// Parses options, picks the command from the first word (serve when there is none), and hands the
// rest to a bbs::command_* routine. A command's result is the exit status. 2 means the command
// line itself was wrong.
int main(int argc, char **argv) {
    // Every file this process makes (data files and their journals, the
    // audit trail, a plug-in's report, a backup) is its owner's alone; the
    // host also asks for that mode wherever it creates a file itself.
    umask(077);
    std::string dir = ".";
    std::vector<std::string> words;
    // A help word anywhere on the line wins at once, even after a command word, and before any
    // other check is made.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help" || a == "help") return usage(stdout, 0, true);
        // -d/--dir counts as an option only before the first command word. After it, it stays a
        // word, so "bbshost module x -d" passes "-d" on to the plug-in.
        if ((a == "-d" || a == "--dir") && words.empty()) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bbshost: %s needs a directory\n", a.c_str());
                return 2;
            }
            // The ++i consumes the directory, so it never becomes a command word.
            dir = argv[++i];
            continue;
        }
        words.push_back(a);
    }
    // The host works in the BBS directory while it runs, so a relative name
    // given here is made absolute first.
    std::error_code ec;
    // The error_code overload does not throw. If it fails, dir stays as typed.
    std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    if (!ec) dir = absolute.lexically_normal().string();
    // Example: "." becomes "/srv/bbs/." and then, normalised, "/srv/bbs/". The trailing '/' is cut
    // to give "/srv/bbs". The size check keeps the root "/" whole.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();  // "." ends in a '/': paths made from it would hold "//"
    std::string command = words.empty() ? "serve" : words[0];
    // Accepting a waiting account is taking its WAITING flag away.
    if (command == "user" && words.size() == 3 && words[1] == "accept") words = {"user", "set", words[2], "flags", "-WAITING"};
    // The command's arguments, without the command word. The guard keeps begin()+1 from running
    // past an empty vector.
    std::vector<std::string> args(words.size() > 1 ? words.begin() + 1 : words.end(), words.end());
    // init makes its own directory from its argument and ignores -d.
    if (command == "init" && args.size() == 1) return bbs::command_init(args[0]);
    if (command == "init") {
        std::fprintf(stderr, "bbshost: init takes one DIR, the BBS directory to make: bbshost init DIR\n");
        return 2;
    }
    // serve takes no arguments. "serve x" ends at the unknown-command message.
    if (command == "serve" && args.empty()) return bbs::command_serve(dir);
    // The commands that, per the usage text, go to a served board through its control socket. They
    // get the whole words, command word included. Of the user commands only set and delete go this
    // way. list, show and add still reach command_user below.
    bool live = command == "module" || command == "who" || command == "say" || command == "kick" || command == "purge" ||
                command == "cleanup" || (command == "user" && !args.empty() && (args[0] == "set" || args[0] == "delete"));
    if (live) return bbs::command_live(dir, words);
    if (command == "user") return bbs::command_user(dir, args);
    if (command == "class") return bbs::command_class(dir, args);
    // check and repair take no arguments; with any they fall through to the error.
    if (command == "check" && args.empty()) return bbs::command_check(dir);
    if (command == "backup" && args.size() == 1) return bbs::command_backup(dir, args[0], false);
    // --files is recognised only before DEST. "backup DEST --files" matches neither form and ends
    // as wrong arguments.
    if (command == "backup" && args.size() == 2 && args[0] == "--files") return bbs::command_backup(dir, args[1], true);
    if (command == "repair" && args.empty()) return bbs::command_repair(dir);
    // The table of settings in docs/configuration.md, made from the host's
    // own table (a test keeps the two the same).
    if (command == "settings-doc" && args.empty()) {
        // The table goes out as is, with no trailing newline added.
        std::fputs(bbs::settings_doc_table().c_str(), stdout);
        return 0;
    }
    // Reached for an unknown command or a known one with the wrong number of arguments. Usage goes
    // to stderr without the settings, and the status is 2.
    std::fprintf(stderr, "bbshost: unknown command or wrong arguments: %s\n", command.c_str());
    return usage(stderr, 2);
}
