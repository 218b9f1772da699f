/*
 * Runs a bbshost server as a child process for benchmarks and talks to it as a telnet caller over
 * loopback. Host makes a temporary directory, runs "bbshost init" there, may install the test
 * plug-in, and rewrites WGSERV.CFG with its own DLL list, a free port and the per-address limits
 * off. start() then launches "serve" and waits for "Listening on" in the console log. stop() sends
 * SIGTERM and waits, and the destructor kills whatever is left and removes the directory unless it
 * is kept. Caller connects to the Host's port, sends CRLF lines and strips telnet commands from
 * what it receives; expect() consumes that text marker by marker, so prompts must be awaited in
 * order, as sign_up does.
 */
#include "bench_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace bench {

namespace {

// An unreadable file gives an empty string rather than a failure, so console() can be read before
// the child has opened its log.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the check makes errors from the final flush show in the stream state.
    out.close();
    if (!out) throw Failure("cannot write " + path);
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces, tabs and CRs at both ends: "  a b \r" gives "a b", and an all-blank line gives
// "".
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Makes received text fit a one-line failure message: CR and LF appear as backslash escapes, and
// other control bytes and DEL appear as dots.
std::string printable(const std::string &text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\r') out += "\\r";
        else if (ch == '\n') out += "\\n";
        else if (static_cast<unsigned char>(ch) < 32 || ch == 127) out += '.';
        else out += ch;
    }
    return out;
}

std::string program_directory() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Failure("cannot find this program's directory: " + ec.message());
    return p.parent_path().string();
}

// Binding with sin_port left zero lets the kernel choose a port, and getsockname reads it back;
// only the number is kept once the socket is closed.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        throw Failure("cannot find a free loopback port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

// A child with stdin from /dev/null and its output to `log`; it gets SIGTERM
// should this program die first.
pid_t spawn(const std::vector<std::string> &args, const std::string &log) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The parent's pid is taken before fork so the child can tell whether its parent has already
    // gone.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw Failure(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never come; the
        // changed parent pid shows this, and the child quits with 126.
        if (getppid() != parent) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        // stdout and stderr share the one log file.
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        // 127 means execv failed, kept apart from 126 for a setup failure in the child.
        _exit(127);
    }
    return pid;
}

// The exit status, or -1 when it has not exited within `seconds`.
int wait_exit(pid_t pid, double seconds) {
    Clock::time_point start = Clock::now();
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        // Death by signal maps to 128 plus the signal, so SIGKILL gives 137. With seconds of 0
        // this checks once and returns -1 if the child is still running.
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        if (r < 0) throw Failure(std::string("waitpid failed: ") + std::strerror(errno));
        if (seconds_since(start) >= seconds) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The test plug-in's message file with its timer off (option 3: no ticks).
void install_test_plugin(const std::string &dir) {
    fs::path src(BBS_TEST_PLUGIN_DIR);
    std::error_code ec;
    fs::copy_file(src / "KRVTSTA.MDF", fs::path(dir) / "KRVTSTA.MDF", fs::copy_options::overwrite_existing, ec);
    if (ec) throw Failure("cannot copy " + (src / "KRVTSTA.MDF").string() + ": " + ec.message());
    std::string out;
    for (const std::string &line : split_lines(read_file((src / "krvtsta.mcv").string()))) {
        std::string t = trim(line);
        size_t eq = t.rfind('=');
        // Only a trimmed line starting with "3 " and holding '=' is rewritten, to its text before
        // the last '=' plus "= 0". Other lines pass through untrimmed.
        out += t.rfind("3 ", 0) == 0 && eq != std::string::npos ? t.substr(0, eq) + "= 0\n" : line + "\n";
    }
    write_file(dir + "/krvtsta.mcv", out);
}

}  // namespace

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // Nearest rank on a sorted copy: p 0.5 over 10 values gives rank 5, so v[4]. A rank of 0 is
    // clamped to 1, the smallest value.
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

Host::Host(const std::vector<std::string> &dlls, int lines, int timeout_seconds, bool keep)
    : bin_(program_directory()), timeout_(timeout_seconds), keep_(keep) {
    std::string pattern = (fs::temp_directory_path() / "bbs-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw Failure("cannot make a temporary directory");
    tmp_ = pattern;
    dir_ = tmp_ + "/bbs";
    const std::string bbshost = bin_ + "/bbshost";
    // The binary is checked before anything is spawned so that a missing build gives a clear
    // message.
    if (access(bbshost.c_str(), X_OK) != 0) throw Failure(bbshost + " is missing (build the bbshost target)");
    pid_t init = spawn({bbshost, "init", dir_}, tmp_ + "/init.txt");
    // A timed-out init yields -1 and fails here like a nonzero exit.
    if (wait_exit(init, timeout_) != 0) throw Failure("bbshost init failed: " + read_file(tmp_ + "/init.txt"));
    for (const std::string &d : dlls)
        if (upper(d) == "KRVTSTA") install_test_plugin(dir_);
    port_ = free_port();
    const std::string cfg = dir_ + "/WGSERV.CFG";
    // Every caller of a benchmark comes from loopback: the gate's limits per
    // address are off. SSH and the web terminal are off: the demo's fixed
    // ports may be taken (by the demo board itself).
    const std::vector<std::string> ours = {"DLL",      "PORT",     "LINES", "IDLE_WARN_SECONDS", "IDLE_LIMIT_SECONDS",
                                           "SSH_PORT", "WEB_PORT", "MAX_LINES_PER_ADDRESS", "CALLS_PER_MINUTE",
                                           "SIGN_UPS_PER_HOUR", "BOARD_SIGN_UPS_PER_HOUR"};
    // The new file lists our DLL lines first, then every old line whose key is not in ours (lines
    // with no '=' are kept), then our values. Each owned key thus appears once.
    std::string out;
    for (const std::string &d : dlls) out += "DLL=" + d + "\n";
    for (const std::string &line : split_lines(read_file(cfg))) {
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? "" : upper(trim(line.substr(0, eq)));
        if (std::find(ours.begin(), ours.end(), key) == ours.end()) out += line + "\n";
    }
    out += "PORT=" + std::to_string(port_) + "\nLINES=" + std::to_string(lines) +
           "\nIDLE_WARN_SECONDS=0\nIDLE_LIMIT_SECONDS=0\nSSH_PORT=0\nWEB_PORT=0\nMAX_LINES_PER_ADDRESS=0"
           "\nCALLS_PER_MINUTE=0\nSIGN_UPS_PER_HOUR=0\nBOARD_SIGN_UPS_PER_HOUR=0\n";
    write_file(cfg, out);
}

Host::~Host() {
    if (pid_ > 0) {
        // Reached for a host that was started and never stopped, or whose stop timed out; waitpid
        // reaps it.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (keep_) {
        std::printf("temporary directory kept: %s\n", tmp_.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }
}

std::string Host::console() const { return read_file(tmp_ + "/console.txt"); }

void Host::start() {
    pid_ = spawn({bin_ + "/bbshost", "-d", dir_, "serve"}, tmp_ + "/console.txt");
    Clock::time_point start = Clock::now();
    // The whole log is reread every 20 ms until the marker appears.
    while (console().find("Listening on") == std::string::npos) {
        int status = wait_exit(pid_, 0);
        if (status >= 0) {
            // The child was reaped by wait_exit, so clearing pid_ keeps the destructor from
            // signalling a pid that may be reused.
            pid_ = -1;
            throw Failure("bbshost stopped before it listened (status " + std::to_string(status) + "):\n" + console());
        }
        if (seconds_since(start) > timeout_) throw Failure("bbshost did not listen within the timeout");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Host::stop() {
    // With no server running there is nothing to stop, and only the log is returned.
    if (pid_ <= 0) return console();
    kill(pid_, SIGTERM);
    int status = wait_exit(pid_, timeout_);
    // pid_ is kept here, so the destructor still kills the server.
    if (status < 0) throw Failure("bbshost did not stop within the timeout of SIGTERM");
    pid_ = -1;
    if (status != 0) throw Failure("bbshost ended with status " + std::to_string(status) + ":\n" + console());
    return console();
}

Caller::Caller(const Host &host) : timeout_(host.timeout_seconds()) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(host.port()));
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        throw Failure(std::string("cannot call the host: ") + std::strerror(errno));
    int on = 1;
    // Short lines go out at once instead of being held for batching.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Caller::~Caller() {
    if (fd_ >= 0) close(fd_);
}

void Caller::line(const std::string &text) {
    std::string bytes = text + "\r\n";
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill this
        // program. The loop resends whatever a partial send left over.
        ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure(std::string("sending failed: ") + std::strerror(errno));
        sent += static_cast<size_t>(n);
    }
}

// Telnet commands are taken out: negotiations, subnegotiations; IAC IAC is
// the data byte 255; NULs (CR alone is sent as CR NUL) are dropped.
void Caller::feed(const char *data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        // state_ lives in the object, so a command split across two recv calls is still decoded: 0
        // is data, 1 after IAC, 2 the option byte, 3 inside SB, 4 IAC inside SB. For example 255
        // 251 1 'A' leaves only 'A'.
        switch (state_) {
        case 0:
            if (b == 255) state_ = 1;
            else if (b != 0) text_.push_back(static_cast<char>(b));
            break;
        case 1:  // after IAC
            if (b == 255) text_.push_back(static_cast<char>(b)), state_ = 0;
            else if (b >= 251 && b <= 254) state_ = 2;
            else state_ = b == 250 ? 3 : 0;
            break;
        case 2: state_ = 0; break;                       // the option of WILL/WONT/DO/DONT
        case 3: if (b == 255) state_ = 4; break;          // inside SB
        default: state_ = b == 240 ? 0 : 3; break;        // IAC inside SB; SE ends it
        }
    }
}

std::string Caller::expect(const std::string &marker) {
    Clock::time_point start = Clock::now();
    char buffer[16384];
    for (;;) {
        size_t at = text_.find(marker);
        if (at != std::string::npos) {
            std::string before = text_.substr(0, at);
            // The marker and all text before it are consumed, and text after it stays for the next
            // expect.
            text_.erase(0, at + marker.size());
            return before;
        }
        // The timeout runs from the start of this call, not per read.
        double left = timeout_ - seconds_since(start);
        pollfd p{fd_, POLLIN, 0};
        // The added millisecond keeps a remainder under 1 ms from becoming a zero-wait poll. Once
        // no time is left, r is 0 and the failure shows the last 300 characters received.
        int r = left > 0 ? ::poll(&p, 1, static_cast<int>(left * 1000) + 1) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            std::string tail = text_.size() > 300 ? text_.substr(text_.size() - 300) : text_;
            throw Failure("no \"" + marker + "\" within " + std::to_string(timeout_) + " s; last text: \"" +
                          printable(tail) + "\"");
        }
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("the host closed the call while waiting for \"" + marker + "\"");
        feed(buffer, static_cast<size_t>(n));
    }
}

// Each answer is sent only after its prompt arrives; the call returns with the buffer just past
// "Your choice: ".
void Caller::sign_up(const std::string &user_id, const std::string &password) {
    expect("User-ID (or NEW to sign up): ");
    line("NEW");
    expect("Choose a user-ID");
    line(user_id);
    expect("Choose a password");
    line(password);
    expect("Type it again");
    line(password);
    expect("Your choice: ");
}

}  // namespace bench
