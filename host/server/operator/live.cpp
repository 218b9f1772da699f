// The operator's commands that reach a serving board: who, say, kick, user
// set, user delete, purge, cleanup. The command line sends them through the
// control socket when the board is served, and runs them itself when it is
// not; the serving host runs them with the same code (operator*.cpp).
#include "runtime/doors.h"
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "operator/control.h"
#include "gate/hash_pool.h"
#include "operator/operator.h"
#include "operator/common.h"
#include "runtime/doors.h"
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
    say_out("%-4s %-4s %-29s %-24s %-9s %s\n", "Line", "Chan", "User-ID", "Where", "On for", "Pages");
    for (const LineReport &r : lines)
        say_out("%4d   %02X %-29s %-24.24s %-9s %s\n", r.line, r.channel, r.user_id.c_str(), r.where.c_str(),
                duration_text(r.seconds).c_str(), r.pages.c_str());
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
    // A caller in a door is taken out of it, back to the menu; a second
    // kick logs him off.
    if (door_running(n)) {
        std::string door = door_name(n);
        end_door(n, DOOR_KICKED);
        finish_drops();
        say_out("line %d: %s taken out of the door %s\n", n, who.c_str(), door.c_str());
        return 0;
    }
    if (!kick_line(n)) return fail("line " + args[0] + " is not in use; nobody logged off");
    say_out("line %d: %s logged off\n", n, who.c_str());
    return 0;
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

int command_live(const std::string &dir, std::vector<std::string> words) {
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
    int fd = connect_to_board(dir);
    if (fd < 0) return run_here(dir, words, hashed);
    std::string answer;
    if (int status = ask_board(fd, words, answer); status != 0) return status;
    return show_answer(answer);
}

}  // namespace bbs
