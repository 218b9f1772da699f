// The operator's commands that reach a serving board: who, say, kick, user
// set, user delete, purge, cleanup. The command line sends them through the
// control socket when the board is served, and runs them itself when it is
// not; the serving host runs them with the same code (operator*.cpp).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/module_commands.h"
#include "operator/control.h"
#include "gate/hash_pool.h"
#include "operator/operator.h"
#include "operator/common.h"
#include "runtime/state.h"

namespace bbs {

namespace {

std::string duration_text(int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

int who_now() {
    std::vector<LineReport> lines = lines_in_use();
    say_out("%-4s %-4s %-29s %-24s %-9s %-5s %-6s %s\n", "Line", "Chan", "User-ID", "Where", "On for", "Pages", "Via",
            "Address");
    for (const LineReport &r : lines)
        say_out("%4d   %02X %-29s %-24.24s %-9s %-5s %-6s %s\n", r.line, r.channel, r.user_id.c_str(), r.where.c_str(),
                duration_text(r.seconds).c_str(), r.pages.c_str(), r.way.c_str(), r.address.c_str());
    say_out("%zu line%s in use\n", lines.size(), lines.size() == 1 ? "" : "s");
    return 0;
}

// A line number as the console and `who` give it.
bool line_number(const std::string &word, int &n) {
    auto r = std::from_chars(word.data(), word.data() + word.size(), n);
    return !word.empty() && r.ec == std::errc() && r.ptr == word.data() + word.size() && n >= 0 && n < MAX_LINES;
}

int say_now(const std::vector<std::string> &args) {
    if (args.size() != 2 || args[1].empty())
        return usage_error("say takes LINE (or all, or room) and one TEXT (quote it)");
    if (args[0] == "room") {
        int n = say_to_room(args[1]);
        if (n == 0) return fail("nobody is in the chat room; nothing said");
        say_out("said in the chat room to %d caller%s\n", n, n == 1 ? "" : "s");
        return 0;
    }
    if (args[0] == "all") {
        int n = say_to_all(args[1]);
        say_out("said to %d line%s\n", n, n == 1 ? "" : "s");
        return 0;
    }
    int n = 0;
    if (!line_number(args[0], n)) return usage_error("say: '" + args[0] + "' is not a line number, all or room");
    if (!say_to_line(n, args[1])) return fail("line " + args[0] + " is not in use; nothing said");
    say_out("said to line %d\n", n);
    return 0;
}

int kick_now(const std::vector<std::string> &args) {
    int n = 0;
    if (args.size() != 1 || !line_number(args[0], n)) return usage_error("kick takes one LINE number");
    Line *line = line_at(n);
    std::string who = line != nullptr ? line->account.user_id : "";
    if (!kick_line(n)) return fail("line " + args[0] + " is not in use; nobody logged off");
    say_out("line %d: %s logged off\n", n, who.c_str());
    return 0;
}

// What was piped to a plug-in's command that goes to a served board: a file
// of the BBS directory's own (the socket takes short requests only), named
// by its second word after an '@'. Only such a name is read.
constexpr const char *kPipedPrefix = "BBSHOST-IN.";

bool read_piped(const std::string &word, std::string &in) {
    in.clear();
    if (word.empty()) return true;
    std::string name = word.substr(1);
    if (word[0] != '@' || name.rfind(kPipedPrefix, 0) != 0 || name.find('/') != std::string::npos) return false;
    FILE *f = std::fopen(name.c_str(), "rb");  // the board runs in its directory
    if (f == nullptr) return false;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) in.append(buffer, n);
    std::fclose(f);
    return true;
}

// A plug-in's command: words are "module", what was piped in (on a served
// board: the name of the file that holds it), the command's name, its words.
int module_now(const std::vector<std::string> &words, bool served) {
    if (words.size() < 3) {
        std::string names;
        for (const auto &[name, help] : module_commands()) names += "\n  " + name + ": " + help;
        return usage_error("module takes NAME and its words; the plug-ins' commands:" + (names.empty() ? " none" : names));
    }
    std::string in = words[1];
    if (served && !read_piped(words[1], in)) return fail("what was piped to the command could not be read");
    std::string answer;
    bool found = false;
    int status = run_module_command(words[2], {words.begin() + 3, words.end()}, in, answer, found);
    if (!found) return fail("no plug-in of this board has the command " + words[2]);
    if (!answer.empty()) say_out("%s%s", answer.c_str(), answer.back() == '\n' ? "" : "\n");
    return status;
}

// Writes `in` to a private file of the BBS directory for the served board
// to read; its name, or "" when it could not be written.
std::string piped_file(const std::string &dir, const std::string &in) {
    std::string path = dir + "/" + kPipedPrefix + "XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return "";
    bool ok = write(fd, in.data(), in.size()) == static_cast<ssize_t>(in.size());
    close(fd);
    if (!ok) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

int not_served(const char *command) {
    if (std::strcmp(command, "who") == 0) {
        say_out("the board is not being served: no line is in use\n");
        return 0;
    }
    return fail(std::string("the board is not being served: no caller is on; nothing done by ") + command);
}

// Runs one command of the operator's; its output goes where say_out() and
// fail() send it.
int run_command(const std::vector<std::string> &words, bool served) {
    const std::string &command = words[0];
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (command == "who" && args.empty()) return served ? who_now() : not_served("who");
    if (command == "say") return served ? say_now(args) : not_served("say");
    if (command == "kick") return served ? kick_now(args) : not_served("kick");
    if (command == "user" && !args.empty() && args[0] == "set") {
        if (int status = check_user_set(args, true); status != 0) return status;
        return user_set_now(core().settings, args);
    }
    if (command == "user" && args.size() == 2 && args[0] == "delete") return user_delete_now(args[1]);
    if (command == "purge" && args.empty()) return purge_now();
    if (command == "cleanup" && args.empty()) return cleanup_now();
    if (command == "module") return module_now(words, served);
    return usage_error("the board takes: who | say LINE|all|room TEXT | kick LINE | user set ID FIELD VALUE | "
                       "user delete ID | purge | cleanup");
}

// Connects to the board's control socket; -1 when nobody serves it.
int connect_to_board(const std::string &dir) {
    std::string path = control_socket_path(dir);
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The command when no board serves the directory: the same, here.
int run_here(const std::string &dir, const std::vector<std::string> &words, bool hashed) {
    if (words[0] == "who" || words[0] == "say" || words[0] == "kick") {
        if (!check_bbs_directory(dir)) return kFailed;
        return run_command(words, false);
    }
    if (words[0] == "user") return command_user(dir, {words.begin() + 1, words.end()}, hashed);
    if (words[0] == "purge" && words.size() == 1) return command_purge(dir);
    if (words[0] == "cleanup" && words.size() == 1) return command_cleanup(dir);
    if (words[0] == "module") {
        DirectoryLock lock;
        HostSettings settings;
        if (!check_bbs_directory(dir) || !lock_directory(lock, dir, "module") || !read_settings(dir, settings, true))
            return kFailed;
        PluginHost host;
        if (!host.start(dir, settings)) return kFailed;
        return module_now(words, false);
    }
    return usage_error("unknown command or wrong arguments: " + words[0]);
}

// Sends the command on the board's control socket `fd` (and closes it);
// `answer` is all the board said until it closed its end.
int ask_board(int fd, const std::vector<std::string> &words, std::string &answer) {
    timeval wait{120, 0};  // a clean-up with many accounts takes a while
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::string request = control_request(words);
    if (request.size() > ControlChannel::kMaxRequest) {
        close(fd);
        return usage_error("the command is longer than " + std::to_string(ControlChannel::kMaxRequest) + " bytes");
    }
    if (send_all(fd, request)) {
        char buffer[4096];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return 0;
}

// The board's answer shown as if the command ran here: "o " lines on
// stdout, "e " lines on stderr, and "= N" its status.
int show_answer(const std::string &answer) {
    int status = -1;
    size_t start = 0;
    while (start < answer.size()) {
        size_t nl = answer.find('\n', start);
        if (nl == std::string::npos) break;
        std::string line = answer.substr(start, nl - start);
        start = nl + 1;
        if (line.rfind("o ", 0) == 0) std::printf("%s\n", line.c_str() + 2);
        if (line.rfind("e ", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str() + 2);
        if (line.rfind("= ", 0) == 0) status = std::atoi(line.c_str() + 2);
    }
    if (status < 0) return fail("the board took the command but gave no answer; see its console or AUDIT.TXT");
    return status;
}

}  // namespace

std::string run_control_command(const std::vector<std::string> &words) {
    CommandOutput out;
    capture_output(&out);
    int status = run_command(words, true);
    capture_output(nullptr);
    std::string text;
    std::string pending[2];
    for (const auto &[error, piece] : out.pieces) {
        std::string &p = pending[error ? 1 : 0];
        p += piece;
        for (size_t nl; (nl = p.find('\n')) != std::string::npos; p.erase(0, nl + 1))
            text += (error ? "e " : "o ") + p.substr(0, nl) + "\n";
    }
    for (int i = 0; i < 2; ++i)
        if (!pending[i].empty()) text += (i ? "e " : "o ") + pending[i] + "\n";
    return text + "= " + std::to_string(status) + "\n";
}

namespace {

// Lines in use on the served board, from its `who`; -1 when it did not say.
int lines_in_use_on(const std::string &dir) {
    int fd = connect_to_board(dir);
    if (fd < 0) return 0;
    std::string answer;
    ask_board(fd, {"who"}, answer);
    size_t at = answer.rfind("\no ");
    if (at == std::string::npos || answer.find(" in use", at) == std::string::npos) return -1;
    return std::atoi(answer.c_str() + at + 3);
}

bool operator_agrees(int callers, int seconds) {
    std::printf("%d caller%s on: %s will be warned and logged off. Run the clean-up in %d seconds? [y/N] ",
                callers, callers == 1 ? " is" : "s are", callers == 1 ? "he" : "they", seconds);
    std::fflush(stdout);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

// The operator's clean-up of a served board logs every caller off, as the
// scheduled one does; it warns them first and asks the operator, unless he
// said --now (at once) or --yes / --in SECONDS (warned, then run).
int cleanup_live(const std::string &dir, const std::vector<std::string> &words) {
    int seconds = 60;
    bool now = false, agreed = false;
    if (words.size() == 2 && words[1] == "--now") {
        now = true;
    } else if (words.size() == 2 && words[1] == "--yes") {
        agreed = true;
    } else if (words.size() == 3 && words[1] == "--in") {
        auto r = std::from_chars(words[2].data(), words[2].data() + words[2].size(), seconds);
        if (r.ec != std::errc() || r.ptr != words[2].data() + words[2].size() || seconds < 0 || seconds > 3600)
            return usage_error("cleanup --in takes seconds from 0 to 3600");
        agreed = true;
    } else if (words.size() != 1) {
        return usage_error("cleanup takes --now, --yes or --in SECONDS");
    }
    const std::vector<std::string> plain = {"cleanup"};
    int probe = connect_to_board(dir);
    if (probe < 0) return run_here(dir, plain, false);  // not served: nobody to warn
    close(probe);
    int callers = now ? 0 : lines_in_use_on(dir);
    if (callers != 0 && !agreed) {
        if (!isatty(STDIN_FILENO))
            return fail((callers < 0 ? std::string("callers may be on") : std::to_string(callers) + " on") +
                        ": they would be logged off. Run cleanup --yes (they are warned, the clean-up runs a "
                        "minute later), --in SECONDS, or --now (at once); nothing done");
        if (!operator_agrees(callers < 0 ? 1 : callers, seconds)) {
            std::printf("nothing done\n");
            return 0;
        }
    }
    if (callers != 0) {
        int minutes = (seconds + 59) / 60;
        std::string warning = "The BBS closes for its daily clean-up in " +
                              (seconds < 60 ? std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                                            : std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes")) +
                              ". Please finish what you are doing.";
        if (int fd = connect_to_board(dir); fd >= 0) {
            std::string answer;
            ask_board(fd, {"say", "all", warning}, answer);
        }
        std::printf("callers warned; the clean-up runs in %d seconds (Ctrl-C stops it)\n", seconds);
        std::fflush(stdout);
        for (int left = seconds; left > 0;) left = static_cast<int>(sleep(static_cast<unsigned>(left)));
    }
    int fd = connect_to_board(dir);
    if (fd < 0) return run_here(dir, plain, false);
    std::string answer;
    if (int status = ask_board(fd, plain, answer); status != 0) return status;
    return show_answer(answer);
}

}  // namespace

int command_live(const std::string &dir, std::vector<std::string> words) {
    if (words[0] == "cleanup") return cleanup_live(dir, words);
    bool setting = words.size() > 1 && words[0] == "user" && words[1] == "set";
    if (setting) {
        if (int status = check_user_set({words.begin() + 1, words.end()}, false); status != 0) return status;
    }
    bool hashed = setting && words.size() == 4 && words[3] == "password";
    if (hashed) {
        // Typed here and hashed here: only the hash goes to the board.
        std::string password, why;
        if (!check_bbs_directory(dir)) return kFailed;
        if (!read_new_password(words[2], password, why)) return fail(why + "; nothing changed");
        words.push_back(crypt_text(password, new_password_setting()));
    }
    std::string in, piped;
    if (words[0] == "module" && !isatty(0)) {
        char buffer[4096];
        for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;) in.append(buffer, static_cast<size_t>(n));
    }
    int fd = connect_to_board(dir);
    if (words[0] == "module") {
        // What is piped to the command goes with it, as its second word.
        if (fd >= 0 && !in.empty()) {
            piped = piped_file(dir, in);
            if (piped.empty()) {
                close(fd);
                return fail("what was piped to the command could not be passed on to the board");
            }
        }
        words.insert(words.begin() + 1, fd < 0 ? in : piped.empty() ? "" : "@" + piped.substr(piped.rfind('/') + 1));
    }
    if (fd < 0) return run_here(dir, words, hashed);
    std::string answer;
    int asked = ask_board(fd, words, answer);
    if (!piped.empty()) unlink(piped.c_str());
    if (asked != 0) return asked;
    return show_answer(answer);
}

}  // namespace bbs
