// Cost of a caller's round trip through bbshost against a plain echo server,
// measured in the same run, on the same loopback, by the same client.
//
//   telnet_bench [--clients N] [--rounds N] [--warmup N] [--timeout S] [--keep] [--smoke]
//
// The client is one asio event loop on the main thread holding every socket,
// so its own cost is the same for both servers. Each client runs a closed
// loop: it sends a line, waits for the answer, sends the next.
//
//  1. Echo: an asio echo server on its own thread of this process; the answer
//     is the line itself.
//  2. bbshost: a child serving a fresh BBS (made with `bbshost init` in a
//     temporary directory, the test plug-in KRVTSTA its only module). Every
//     client signs up as a new user, reaches the menu and then types the
//     plug-in's global command `testa x`; the answer is the plug-in's reply
//     "The command had 2 words." (after the echo of what was typed).
//
// Printed: p50/p99 of each, the ratio host/echo, the servers' CPU time per
// round trip, and the host's resident memory idle and with every caller on.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// ------------------------------------------------------------- options

struct Options {
    // The default of 256 equals kMaxLines, the most parse_options accepts for --clients, since
    // configure opens exactly kMaxLines lines on the host and each client holds one for the whole
    // run.
    int clients = 256;
    int rounds = 200;
    int warmup = 20;
    // One value serves as the watchdog deadline of each client wait, the limit for `bbshost init`,
    // the limit for the host to start listening, and the grace time between SIGTERM and SIGKILL.
    int timeout_seconds = 60;  // bound on every single wait
    // main also keeps the temporary directory when the run fails, whatever this says.
    bool keep = false;
};

// Written into WGSERV.CFG as LINES and used as the upper bound of --clients, so a run never asks
// for more concurrent callers than the host is set up to take.
const int kMaxLines = 256;  // bbshost serves at most this many lines

// Printed to stdout by -h or --help, after which the program exits with status 0.
const char *kUsage =
    "usage: telnet_bench [--clients N] [--rounds N] [--warmup N] [--timeout S] [--keep]\n"
    "Round trips through bbshost (the test plug-in's global command) against a plain\n"
    "echo server on the same loopback, the same client and the same number of rounds.\n"
    "\n"
    "  --clients N   concurrent clients, 1..256 (default 256)\n"
    "  --rounds N    measured round trips per client (default 200)\n"
    "  --warmup N    round trips per client before measuring (default 20)\n"
    "  --timeout S   seconds any single wait may take before the run fails (default 60)\n"
    "  --keep        keep the temporary BBS directory (and the host's log)\n"
    "  --smoke       a short run for the tests: 16 clients, 20 rounds, 2 warm-up, 30 s timeout\n";

// Every failure of the options, the setup or a phase is thrown as this; main turns errors from the
// options into status 2 and later ones into status 1 plus a report on the host.
struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `text` is null when the flag was the last argument. strtol is checked four ways: nothing parsed,
// trailing characters ("12x"), overflow through errno, and the range. For example "--clients 300"
// throws "--clients is 300, expected a whole number in 1..256".
int parse_int(const std::string &flag, const char *text, int low, int high) {
    if (text == nullptr) throw BenchError(flag + " needs a number");
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high)
        throw BenchError(flag + " is " + text + ", expected a whole number in " + std::to_string(low) + ".." +
                         std::to_string(high));
    return static_cast<int>(v);
}

// Arguments are applied in order, so later ones win: "--smoke --clients 8" gives 8 clients with
// the other smoke values, while "--clients 8 --smoke" gives 16 clients.
Options parse_options(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // `next` is null past the end, so parse_int can report a flag whose number is missing.
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--clients") {
            o.clients = parse_int(a, next, 1, kMaxLines);
            // Skips the number just consumed, so it is not read again as an argument.
            ++i;
        } else if (a == "--rounds") {
            o.rounds = parse_int(a, next, 1, 1000000);
            ++i;
        } else if (a == "--warmup") {
            o.warmup = parse_int(a, next, 0, 1000000);
            ++i;
        } else if (a == "--timeout") {
            o.timeout_seconds = parse_int(a, next, 1, 3600);
            ++i;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--smoke") {
            // --smoke sets all four numbers but leaves --keep alone.
            o.clients = 16;
            o.rounds = 20;
            o.warmup = 2;
            o.timeout_seconds = 30;
        } else {
            throw BenchError("unknown argument " + a + " (see --help)");
        }
    }
    return o;
}

// ------------------------------------------------------------ helpers

std::string read_file(const std::string &path) {
    // An unopenable file ends with an empty result rather than an exception; callers such as
    // configure and install_test_plugin treat an empty text as unreadable.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The check comes after close so that a failure while flushing the buffered text is reported,
    // not only a failure to open.
    if (!out) throw BenchError("cannot write " + path);
}

// Used only in failure reports. CR and LF become the visible escapes \r and \n, other control
// bytes and DEL become '.', and bytes of 128 and above pass unchanged; for example "ok\r\n"
// followed by ESC "[0m" prints as ok\r\n.[0m.
std::string printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\r') out += "\\r";
        else if (ch == '\n') out += "\\n";
        else if (static_cast<unsigned char>(ch) < 32 || ch == 127) out += '.';
        else out += ch;
    }
    return out;
}

std::string upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 127, which are negative as
    // char.
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    // Strips spaces, tabs and CR but not LF; a line of only such characters gives "".
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline splits on LF only, so a CR at the end of a CRLF line stays in the line. A final line
    // with no newline is still returned, and a trailing newline adds no empty element.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A process's /proc/PID/status field in kB, or -1.
long status_kb(pid_t pid, const char *field) {
    // A /proc status line looks like "VmRSS:    1234 kB"; strtol skips the spaces after the colon
    // and stops at " kB". An unreadable file gives an empty text and so -1.
    std::string text = read_file("/proc/" + std::to_string(pid) + "/status");
    for (const std::string &line : split_lines(text))
        if (line.rfind(std::string(field) + ":", 0) == 0) return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    return -1;
}

// CPU seconds a process's threads have run so far (the scheduler's count,
// in nanoseconds, rather than the 10 ms ticks of /proc/PID/stat).
double process_cpu_seconds(pid_t pid) {
    // Sums every thread in the task directory; the first number in each schedstat file is that
    // thread's time on a CPU in nanoseconds.
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    double total = 0;
    int threads = 0;
    // The error_code overload keeps a missing directory, such as a process that has ended, from
    // throwing here; it is reported just below together with the case of no readable thread.
    for (const auto &task : fs::directory_iterator(tasks, ec)) {
        std::istringstream in(read_file((task.path() / "schedstat").string()));
        unsigned long long ns = 0;
        if (in >> ns) {
            total += static_cast<double>(ns) / 1e9;
            ++threads;
        }
    }
    if (ec || threads == 0) throw BenchError("cannot read the CPU time of process " + std::to_string(pid) + " in " + tasks.string());
    return total;
}

double thread_cpu_seconds(pthread_t thread) {
    clockid_t id;
    timespec ts{};
    // Returns 0 when the thread's clock cannot be read, rather than throwing.
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Two sockets per client (ours and the echo server's) and some to spare.
void ensure_descriptors(int clients) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    // Example: 256 clients need 2*256+64 = 576 descriptors, because the echo server's sockets live
    // in this same process as the clients'.
    rlim_t need = static_cast<rlim_t>(2 * clients + 64);
    if (r.rlim_cur >= need) return;
    // Without privilege the soft limit can only rise as far as the hard limit; a hard limit of
    // RLIM_INFINITY puts no bound on it.
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < need)
        throw BenchError("the open-file limit is " + std::to_string(r.rlim_max) + "; " + std::to_string(clients) +
                         " clients need " + std::to_string(need) + " (raise it with ulimit -n)");
    // Only the soft limit is raised, and only to exactly `need`.
    r.rlim_cur = need;
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) throw BenchError("cannot raise the open-file limit");
}

int free_port() {
    // Binding port 0 lets the kernel pick a free loopback port; the acceptor closes on return,
    // leaving the port free for bbshost to bind once configure has written it into the
    // configuration.
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// --------------------------------------------------------- child process

// A child with stdin from /dev/null and stdout and stderr to a log file.
// It gets SIGTERM should this program die first.
class Child {
public:
    // args[0] must be a full path, because execv does not search PATH. The argv pointers point
    // into `args` and are built before the fork, so the child only uses memory it already has.
    Child(const std::vector<std::string> &args, const std::string &log) : log_(log) {
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // The parent's pid is taken before the fork so that the child can compare it with getppid
        // after setting the death signal.
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) throw BenchError(std::string("fork failed: ") + std::strerror(errno));
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died between the fork and the prctl call, no SIGTERM would ever
            // arrive, so the child leaves at once.
            if (getppid() != parent) _exit(126);
            int in = open("/dev/null", O_RDONLY);
            int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Setup failures exit with 126 and exec failure with 127, so status_text can tell the
            // two apart from a program that did start.
            if (in < 0 || out < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execv(argv[0], argv.data());
            const char msg[] = "exec failed\n";
            ssize_t ignored = write(2, msg, sizeof msg - 1);
            (void)ignored;
            _exit(127);
        }
    }
    // A child still running when this object goes, for example during a failed run, is killed and
    // reaped; stop() is the gentler way out with SIGTERM first.
    ~Child() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    const std::string &log() const { return log_; }
    // pid_ > 0 means the fork succeeded; exited_ is set only by wait(), so a child that died but
    // was never reaped still counts as running.
    bool running() const { return pid_ > 0 && !exited_; }

    // True once it has exited (status in status()); waits at most `seconds`.
    bool wait(double seconds) {
        // With seconds = 0 this polls once: one waitpid with WNOHANG, then seconds_since(start) >=
        // 0 returns false. The listening loop of measure_host uses it that way.
        Clock::time_point start = Clock::now();
        while (!exited_) {
            int st = 0;
            // WNOHANG makes waitpid return 0 while the child is still running, so the loop sleeps
            // 20 ms and tries again.
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                status_ = st;
                break;
            }
            if (r < 0) throw BenchError(std::string("waitpid failed: ") + std::strerror(errno));
            if (seconds_since(start) >= seconds) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Decodes the status that wait() recorded, so it is meant to be read after wait has returned
    // true.
    std::string status_text() const {
        if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
        if (WIFSIGNALED(status_)) return std::string("killed by signal ") + strsignal(WTERMSIG(status_));
        return "status " + std::to_string(status_);
    }
    bool exited_cleanly() const { return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

    // SIGTERM, then the exit status; SIGKILL when it does not stop in time.
    void stop(double seconds) {
        // Does nothing for a child that never started or has already been reaped.
        if (!running()) return;
        kill(pid_, SIGTERM);
        if (!wait(seconds)) {
            // After SIGKILL it waits up to 5 s to reap the child and then throws in any case, so a
            // host that ignores SIGTERM fails the run.
            kill(pid_, SIGKILL);
            wait(5);
            throw BenchError("bbshost did not stop within " + std::to_string(static_cast<int>(seconds)) +
                             " s of SIGTERM; killed");
        }
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

std::string log_tail(const std::string &path, size_t lines) {
    std::vector<std::string> all = split_lines(read_file(path));
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += "  | " + all[i] + "\n";
    return out.empty() ? "  | (nothing)\n" : out;
}

// ------------------------------------------------------------ the BBS

std::string program_directory() {
    std::error_code ec;
    // /proc/self/exe names this program's binary; bbshost and KRVTSTA.so are looked for in the
    // same directory.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw BenchError("cannot find this program's directory: " + ec.message());
    return p.parent_path().string();
}

// The test plug-in's message file with its timer off (option 3: no ticks).
void install_test_plugin(const std::string &dir) {
    // BBS_TEST_PLUGIN_DIR is given at build time and names the directory that holds the plug-in's
    // source files.
    fs::path src(BBS_TEST_PLUGIN_DIR);
    std::error_code ec;
    // overwrite_existing lets the copy replace a file of the same name already in the directory.
    fs::copy_file(src / "KRVTSTA.MDF", fs::path(dir) / "KRVTSTA.MDF", fs::copy_options::overwrite_existing, ec);
    if (ec) throw BenchError("cannot copy " + (src / "KRVTSTA.MDF").string() + ": " + ec.message());
    std::string mcv = read_file((src / "krvtsta.mcv").string());
    if (mcv.empty()) throw BenchError("cannot read " + (src / "krvtsta.mcv").string());
    std::string out;
    bool set = false;
    // Each line is trimmed for the test, but only a matching line is written back trimmed; every
    // other line is copied exactly.
    for (const std::string &line : split_lines(mcv)) {
        std::string t = trim(line);
        size_t eq = t.rfind('=');
        // A line starting "3 " that contains '=' keeps everything before its last '=' and gets the
        // value 0: "3 timer ticks = 10" becomes "3 timer ticks = 0". Each such line is rewritten.
        if (t.rfind("3 ", 0) == 0 && eq != std::string::npos) {
            out += t.substr(0, eq) + "= 0\n";
            set = true;
        } else {
            out += line + "\n";
        }
    }
    // Without such a line the timer would keep its ticks, so the run stops here instead of
    // measuring with them on.
    if (!set) throw BenchError((src / "krvtsta.mcv").string() + " has no option 3 (the timer's ticks)");
    write_file(dir + "/krvtsta.mcv", out);
}

// WGSERV.CFG of the fresh BBS: the test plug-in alone, our port, every line,
// no idle warning or log-off during the run. SSH and the web terminal are
// off: the demo's fixed ports may be taken (by the demo board itself). Every
// caller comes from loopback, so the gate's limits per address are off.
void configure(const std::string &dir, int port) {
    // The file is the one `bbshost init` wrote; an empty or missing file stops the run.
    const std::string path = dir + "/WGSERV.CFG";
    std::string text = read_file(path);
    if (text.empty()) throw BenchError("cannot read " + path);
    // Every line whose key is in this list is dropped from the file and written again once at the
    // end, so no earlier value of these keys survives the rewrite.
    const std::vector<std::string> ours = {"DLL",          "PORT",           "LINES",
                                           "IDLE_WARN_SECONDS", "IDLE_LIMIT_SECONDS", "SSH_PORT",
                                           "WEB_PORT",     "MAX_LINES_PER_ADDRESS", "CALLS_PER_MINUTE",
                                           "SIGN_UPS_PER_HOUR", "BOARD_SIGN_UPS_PER_HOUR"};
    // DLL=KRVTSTA comes first and any other DLL line is dropped, so the test plug-in is the only
    // module.
    std::string out = "DLL=KRVTSTA\n";
    for (const std::string &line : split_lines(text)) {
        size_t eq = line.find('=');
        // Keys are compared trimmed and upper-cased, so "port = 23" is also dropped; a line with
        // no '=' gets an empty key, which is not in the list, so blank lines and other lines
        // without '=' are kept.
        std::string key = eq == std::string::npos ? "" : upper(trim(line.substr(0, eq)));
        if (std::find(ours.begin(), ours.end(), key) == ours.end()) out += line + "\n";
    }
    // PORT comes from free_port and LINES from kMaxLines; the zeros switch off the timers,
    // services and limits named in the comment above.
    out += "PORT=" + std::to_string(port) + "\nLINES=" + std::to_string(kMaxLines) +
           "\nIDLE_WARN_SECONDS=0\nIDLE_LIMIT_SECONDS=0\nSSH_PORT=0\nWEB_PORT=0\nMAX_LINES_PER_ADDRESS=0"
           "\nCALLS_PER_MINUTE=0\nSIGN_UPS_PER_HOUR=0\nBOARD_SIGN_UPS_PER_HOUR=0\n";
    write_file(path, out);
}

// ------------------------------------------------------------- clients

// Strips telnet commands from what a server sends: negotiations, their
// answers are never sent (the server then echoes, as it does for a caller
// who does not refuse), subnegotiations; IAC IAC is a data byte 255. NULs
// (a CR alone is sent as CR NUL) are dropped.
class TelnetFilter {
public:
    // `state_` persists between calls, so a command split across two reads is still removed whole.
    // Example: 'A', 255, 251, 1, 'B' gives "AB", since WILL takes its option byte with it.
    void feed(const char *data, size_t n, std::string &out) {
        for (size_t i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(data[i]);
            switch (state_) {
            case State::data:
                if (b == 255) state_ = State::iac;
                else if (b != 0) out.push_back(static_cast<char>(b));
                break;
            case State::iac:
                if (b == 255) out.push_back(static_cast<char>(b)), state_ = State::data;
                else if (b >= 251 && b <= 254) state_ = State::option;  // WILL WONT DO DONT
                else if (b == 250) state_ = State::sub;                  // SB
                else state_ = State::data;
                break;
            case State::option:
                state_ = State::data;
                break;
            case State::sub:
                // Inside a subnegotiation every byte is dropped; only IAC followed by SE (240)
                // ends it, and IAC followed by any other byte stays inside.
                if (b == 255) state_ = State::sub_iac;
                break;
            case State::sub_iac:
                // An IAC followed by anything other than SE returns to the subnegotiation, so the
                // bytes after it are still dropped.
                state_ = b == 240 ? State::data : State::sub;  // SE ends it
                break;
            }
        }
    }

private:
    enum class State { data, iac, option, sub, sub_iac } state_ = State::data;
};

class Run;

// One client socket. It reads all the time; `expect` names the text that
// ends the current wait and what to do when it has come.
class Client {
public:
    // Numbers run from 1 and appear in failure messages and in the sign-up user-IDs.
    Client(Run &run, asio::io_context &io, int number) : run_(run), socket_(io), number_(number) {}

    void connect(const tcp::endpoint &to, std::function<void()> then);
    void expect(std::string marker, std::string what, std::function<void()> then);
    void send(const std::string &line);  // sends line + CR LF
    void close() {
        // Closing with an error_code ignores errors; a pending read then ends with
        // operation_aborted, which read() ignores.
        asio::error_code ec;
        socket_.close(ec);
    }

    int number() const { return number_; }
    // A non-empty marker means a wait is open, and only such clients are checked against their
    // deadline by the watchdog.
    bool waiting() const { return !marker_.empty(); }
    Clock::time_point deadline() const { return deadline_; }
    const std::string &what() const { return what_; }
    // At most the last 300 characters received, made printable for a failure message.
    std::string recent() const { return printable(seen_.size() > 300 ? seen_.substr(seen_.size() - 300) : seen_); }

    // The closed loop of round trips.
    int rounds_done = 0;
    // Set just before each line is sent; the answer's arrival minus this is the sample.
    Clock::time_point sent_at;

private:
    void read();
    void check();

    Run &run_;
    tcp::socket socket_;
    int number_;
    TelnetFilter filter_;
    std::array<char, 4096> buffer_;
    // check() erases up to and including the matched marker, so whatever arrived after it stays
    // here for the next wait.
    std::string text_;   // received, not yet matched
    // When it passes 4096 characters only the last 1024 are kept, so it stays small over thousands
    // of rounds.
    std::string seen_;   // the last bytes received, for a failure report
    std::string marker_, what_;
    std::function<void()> then_;
    Clock::time_point deadline_;
};

// The client side of one measurement: every client on one event loop, a
// watchdog for the waits, the first failure stops it all.
class Run {
public:
    // The concurrency hint of 1 on io_ matches the single thread that runs every client.
    Run(int clients, int timeout_seconds) : timeout_(std::chrono::seconds(timeout_seconds)), watchdog_(io_) {
        for (int i = 0; i < clients; ++i) clients_.push_back(std::make_unique<Client>(*this, io_, i + 1));
    }

    asio::io_context &io() { return io_; }
    std::vector<std::unique_ptr<Client>> &clients() { return clients_; }
    Clock::duration timeout() const { return timeout_; }

    void fail(const std::string &why) {
        // Only the first reason is kept; stopping io_ makes run() return so the reason can be
        // thrown.
        if (error_.empty()) error_ = why;
        io_.stop();
    }
    void fail(const Client &c, const std::string &why) {
        fail("client " + std::to_string(c.number()) + ": " + why + " while waiting for " + c.what() +
             "; last text received: \"" + c.recent() + "\"");
    }

    // Runs the loop until every client has called done() or one has failed.
    void run(const std::string &phase) {
        // Each client must call done() once per run, when it finishes its part; the loop stops
        // when the count reaches zero.
        pending_ = static_cast<int>(clients_.size());
        error_.clear();
        // restart is needed because the previous run ended with stop().
        io_.restart();
        arm_watchdog();
        io_.run();
        // Cancelling leaves the watchdog's handler queued with operation_aborted; the poll below
        // runs it, so no stale handler fires in the next run.
        watchdog_.cancel();
        io_.restart();
        io_.poll();  // let the cancelled watchdog's handler finish
        if (!error_.empty()) throw BenchError(phase + ": " + error_);
    }
    void done() {
        // The last client to finish stops the loop, which lets run() return.
        if (--pending_ == 0) io_.stop();
    }
    // Counts successful reads across all phases; closed_loop takes the difference around its loop.
    void count_read() { ++reads_; }
    uint64_t reads() const { return reads_; }

    void close_all() {
        for (auto &c : clients_) c->close();
    }

private:
    void arm_watchdog() {
        // Deadlines are checked every 100 ms, so an overdue wait is noticed up to about 100 ms
        // late.
        watchdog_.expires_after(std::chrono::milliseconds(100));
        // A non-zero ec means the timer was cancelled, and the handler returns without re-arming.
        watchdog_.async_wait([this](const asio::error_code &ec) {
            if (ec) return;
            Clock::time_point now = Clock::now();
            for (auto &c : clients_)
                if (c->waiting() && now > c->deadline())
                    return fail(*c, "no answer within " +
                                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()) +
                                        " s");
            arm_watchdog();
        });
    }

    // The single io_context of this process's clients; every handler runs on the thread that calls
    // run().
    asio::io_context io_{1};
    Clock::duration timeout_;
    asio::steady_timer watchdog_;
    std::vector<std::unique_ptr<Client>> clients_;
    int pending_ = 0;
    uint64_t reads_ = 0;
    std::string error_;
};

void Client::connect(const tcp::endpoint &to, std::function<void()> then) {
    // Any non-empty marker makes waiting() true, so the watchdog also bounds the connection; it is
    // cleared before reading starts, so check never searches for it.
    marker_ = "\x01connect";  // waiting, but for no text
    what_ = "the connection";
    deadline_ = Clock::now() + run_.timeout();
    socket_.async_connect(to, [this, then = std::move(then)](const asio::error_code &ec) {
        if (ec) return run_.fail(*this, "connection refused or failed (" + ec.message() + ")");
        asio::error_code ignored;
        // No Nagle delay, so each short line leaves at once instead of waiting for more data.
        socket_.set_option(tcp::no_delay(true), ignored);
        marker_.clear();
        // Reading starts before then() sends anything, and it goes on for the socket's lifetime,
        // so no answer can come before a read is pending.
        read();
        then();
    });
}

// check() runs at once because the awaited text may already be in text_ from an earlier read.
void Client::expect(std::string marker, std::string what, std::function<void()> then) {
    marker_ = std::move(marker);
    what_ = std::move(what);
    then_ = std::move(then);
    deadline_ = Clock::now() + run_.timeout();
    check();
}

void Client::send(const std::string &line) {
    // The shared_ptr, captured by the handler, keeps the bytes alive until async_write has
    // finished with them.
    auto bytes = std::make_shared<std::string>(line + "\r\n");
    asio::async_write(socket_, asio::buffer(*bytes), [this, bytes](const asio::error_code &ec, size_t) {
        if (ec) run_.fail(*this, "sending failed (" + ec.message() + ")");
    });
}

void Client::read() {
    socket_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code &ec, size_t n) {
        // A read aborted by close() is not a failure and starts no new read.
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            std::string why = ec == asio::error::eof ? "the server closed the connection" : "reading failed (" + ec.message() + ")";
            // If the host wrote its busy message before closing, that message becomes the reason
            // given instead of a bare end of connection.
            if (seen_.find("All lines are busy") != std::string::npos) why = "the call was refused: all lines are busy";
            return run_.fail(*this, why);
        }
        run_.count_read();
        size_t before = text_.size();
        // Only the bytes the filter added in this read are copied into seen_.
        filter_.feed(buffer_.data(), n, text_);
        seen_.append(text_, before, std::string::npos);
        if (seen_.size() > 4096) seen_.erase(0, seen_.size() - 1024);
        // check() may call the next step, which sends and calls expect again; the read is re-armed
        // in any case.
        check();
        read();
    });
}

void Client::check() {
    if (marker_.empty()) return;
    size_t at = text_.find(marker_);
    if (at == std::string::npos) return;
    text_.erase(0, at + marker_.size());
    marker_.clear();
    // then_ is moved out before the call because the callback usually calls expect(), which
    // assigns then_; without the move that assignment would destroy the function object that is
    // still running.
    auto then = std::move(then_);
    then_ = nullptr;
    then();
}

// The closed loop: `warmup` unrecorded round trips, then `rounds` recorded
// ones; each sends `line` and waits for `answer`.
struct Loop {
    // `line` is sent each round, `answer` is the marker that ends the round, and `what` names the
    // wait in failure messages.
    std::string line, answer, what;
    int warmup = 0, rounds = 0;
    // One vector shared by all clients; with a single event-loop thread no lock is needed.
    std::vector<double> *samples = nullptr;  // seconds per recorded round trip
};

void next_round(Run &run, Client &c, const Loop &loop) {
    // Example with warmup 20 and rounds 200: trips 0 to 19 are not recorded, 20 to 219 are, and at
    // 220 the client calls done().
    if (c.rounds_done == loop.warmup + loop.rounds) return run.done();
    c.sent_at = Clock::now();
    c.send(loop.line);
    // The lambda holds `loop` by reference; it lives in closed_loop, which does not return until
    // run() has ended.
    c.expect(loop.answer, loop.what, [&run, &c, &loop] {
        double seconds = std::chrono::duration<double>(Clock::now() - c.sent_at).count();
        // rounds_done is tested before it is incremented, so exactly the trips after the first
        // `warmup` ones are recorded.
        if (c.rounds_done >= loop.warmup) loop.samples->push_back(seconds);
        ++c.rounds_done;
        next_round(run, c, loop);
    });
}

struct LoopResult {
    std::vector<double> samples;
    double wall_seconds = 0;
    double round_trips = 0;  // warm-up included
    double client_cpu_seconds = 0;
    uint64_t reads = 0;      // reads the clients made
};

LoopResult closed_loop(Run &run, const std::string &phase, const Options &o, const std::string &line,
                       const std::string &answer, const std::string &what) {
    LoopResult r;
    r.samples.reserve(static_cast<size_t>(o.clients) * static_cast<size_t>(o.rounds));
    Loop loop{line, answer, what, o.warmup, o.rounds, &r.samples};
    // Counters are reset so a client starts each loop from zero.
    for (auto &c : run.clients()) c->rounds_done = 0;
    Clock::time_point start = Clock::now();
    // The client's CPU time is that of this thread, which runs the event loop for every client.
    double cpu_before = thread_cpu_seconds(pthread_self());
    uint64_t reads_before = run.reads();
    for (auto &c : run.clients()) {
        Client *client = c.get();
        // Posted, not called, so every client starts from inside run(), once the loop and the
        // watchdog are running.
        asio::post(run.io(), [&run, client, &loop] { next_round(run, *client, loop); });
    }
    run.run(phase);
    r.wall_seconds = seconds_since(start);
    r.client_cpu_seconds = thread_cpu_seconds(pthread_self()) - cpu_before;
    r.reads = run.reads() - reads_before;
    // Warm-up trips are counted here, so rate and CPU per trip are taken over every trip, while
    // the latency samples cover only the recorded ones.
    r.round_trips = static_cast<double>(o.clients) * (o.warmup + o.rounds);
    // A mismatch means some client did not finish all its rounds.
    if (r.samples.size() != static_cast<size_t>(o.clients) * static_cast<size_t>(o.rounds))
        throw BenchError(phase + ": " + std::to_string(r.samples.size()) + " round trips recorded, expected " +
                         std::to_string(o.clients * o.rounds));
    return r;
}

// --------------------------------------------------------- echo server

// A plain asio echo server: what is read is written back.
class EchoServer {
public:
    // Port 0 lets the kernel pick the port; endpoint() tells the clients which one it is.
    EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        acceptor_.listen(asio::socket_base::max_listen_connections);
        accept();
        // An exception cannot reach main from this thread, so it ends the whole process with
        // status 1 at once.
        thread_ = std::thread([this] {
            try {
                io_.run();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "telnet_bench: echo server: %s\n", e.what());
                std::_Exit(1);
            }
        });
    }
    ~EchoServer() {
        // Stopping io_ makes run() return on the server thread, so the join can finish.
        io_.stop();
        thread_.join();
    }
    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    // Only the server thread's CPU is counted, not the clients' thread.
    double cpu_seconds() { return thread_cpu_seconds(thread_.native_handle()); }

private:
    // Pending handlers hold shared_ptr copies, which keep the session alive; after an error no new
    // operation starts, so the session and its socket are freed.
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(tcp::socket s) : socket(std::move(s)) {}
        void read() {
            auto self = shared_from_this();
            socket.async_read_some(asio::buffer(buffer), [self](const asio::error_code &ec, size_t n) {
                // Reads and writes alternate on one buffer, so the buffer is never overwritten
                // while a write is still using it.
                if (!ec) self->write(n);
            });
        }
        void write(size_t n) {
            auto self = shared_from_this();
            asio::async_write(socket, asio::buffer(buffer, n), [self](const asio::error_code &ec, size_t) {
                if (!ec) self->read();
            });
        }
        tcp::socket socket;
        std::array<char, 4096> buffer;
    };

    void accept() {
        acceptor_.async_accept([this](const asio::error_code &ec, tcp::socket s) {
            if (!ec) {
                asio::error_code ignored;
                s.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Session>(std::move(s))->read();
            }
            // Accepting is re-armed after every result, errors included.
            accept();
        });
    }

    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// ------------------------------------------------------------- report

struct Stats {
    // Latencies are kept in seconds and CPU in seconds per trip; print_row scales them to ms and
    // µs.
    double p50 = 0, p99 = 0, mean = 0, max = 0, rate = 0, cpu_per_trip = 0, client_cpu_per_trip = 0, reads_per_trip = 0;
};

double percentile(const std::vector<double> &sorted, double p) {
    // Nearest rank.
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    // Nearest rank: rank = ceil(p*n), clamped to 1..n. With n = 4000 and p = 0.99 the rank is
    // 3960, the element at index 3959. The vector must be sorted and non-empty.
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

Stats summarize(LoopResult r, double cpu_seconds) {
    Stats s;
    // r is taken by value, so sorting does not touch the caller's samples.
    std::sort(r.samples.begin(), r.samples.end());
    s.p50 = percentile(r.samples, 0.50);
    s.p99 = percentile(r.samples, 0.99);
    double sum = 0;
    for (double v : r.samples) sum += v;
    s.mean = sum / static_cast<double>(r.samples.size());
    s.max = r.samples.back();
    s.rate = r.round_trips / r.wall_seconds;
    // The server CPU was measured over the whole loop, warm-up included, matching the round_trips
    // divisor.
    s.cpu_per_trip = cpu_seconds / r.round_trips;
    s.client_cpu_per_trip = r.client_cpu_seconds / r.round_trips;
    s.reads_per_trip = static_cast<double>(r.reads) / r.round_trips;
    return s;
}

void print_row(const char *name, const Stats &s) {
    // Seconds times 1e3 give ms for the latencies; seconds times 1e6 give µs for the CPU columns.
    std::printf("  %-24s %9.3f %9.3f %9.3f %9.3f %9.0f %9.1f %9.1f %9.2f\n", name, s.p50 * 1e3, s.p99 * 1e3,
                s.mean * 1e3, s.max * 1e3, s.rate, s.cpu_per_trip * 1e6, s.client_cpu_per_trip * 1e6, s.reads_per_trip);
}

std::string kb(long v) { return v < 0 ? "?" : std::to_string(v) + " kB"; }

// ------------------------------------------------------------- phases

Stats measure_echo(const Options &o) {
    // All clients connect first, as a phase of their own, so the connections are outside the
    // measured loop and its CPU figures.
    EchoServer server;
    Run run(o.clients, o.timeout_seconds);
    for (auto &c : run.clients()) c->connect(server.endpoint(), [&run] { run.done(); });
    run.run("echo server: connecting");
    double cpu_before = server.cpu_seconds();
    // The server returns the line exactly as sent, CR LF included, so the echo itself is the
    // marker.
    LoopResult r = closed_loop(run, "echo server: round trips", o, "testa x", "testa x\r\n", "the echo of the line");
    double cpu = server.cpu_seconds() - cpu_before;
    run.close_all();
    return summarize(std::move(r), cpu);
}

struct HostResult {
    Stats stats;
    double signup_seconds = 0;
    // -1 means not read; kb() prints it as "?".
    long rss_idle = -1, hwm_idle = -1, rss_on = -1, hwm_on = -1, rss_after = -1, hwm_after = -1;
};

// The sign-up road of one caller, from the first prompt to the menu.
void sign_up(Run &run, Client &c) {
    // Client 7 becomes "Bench 007" with password "pw7bench", so every caller signs up under its
    // own name.
    char id[32];
    std::snprintf(id, sizeof id, "Bench %03d", c.number());
    std::string user_id = id;
    std::string password = "pw" + std::to_string(c.number()) + "bench";
    // Each reply is sent only after its prompt has arrived; the chain ends at the menu prompt with
    // done().
    c.expect("User-ID (or NEW to sign up): ", "the user-ID prompt", [&run, &c, user_id, password] {
        c.send("NEW");
        c.expect("Choose a user-ID", "the new user-ID prompt", [&run, &c, user_id, password] {
            c.send(user_id);
            c.expect("Choose a password", "the password prompt", [&run, &c, password] {
                c.send(password);
                c.expect("Type it again", "the second password prompt", [&run, &c, password] {
                    c.send(password);
                    c.expect("Your choice: ", "the menu", [&run] { run.done(); });
                });
            });
        });
    });
}

HostResult measure_host(const Options &o, const std::string &tmp, std::unique_ptr<Child> &child) {
    HostResult h;
    const std::string bin = program_directory();
    const std::string bbshost = bin + "/bbshost";
    // Both binaries are checked before anything starts, so a missing build target fails with a
    // clear message.
    if (access(bbshost.c_str(), X_OK) != 0) throw BenchError(bbshost + " is missing (build the bbshost target)");
    if (access((bin + "/KRVTSTA.so").c_str(), R_OK) != 0)
        throw BenchError(bin + "/KRVTSTA.so is missing (build the KRVTSTA target)");

    const std::string dir = tmp + "/bbs";
    {
        // The init child lives only in this block; if a throw leaves the block, its destructor
        // kills a still-running init.
        Child init({bbshost, "init", dir}, tmp + "/init.txt");
        if (!init.wait(o.timeout_seconds)) throw BenchError("bbshost init did not finish in time");
        if (!init.exited_cleanly())
            throw BenchError("bbshost init failed (" + init.status_text() + "):\n" + log_tail(init.log(), 20));
    }
    // Plug-in and configuration must change after init has made the directory and before serve
    // reads it.
    install_test_plugin(dir);
    int port = free_port();
    configure(dir, port);

    // `child` belongs to main, so main can still stop it and show its log after any failure here.
    child = std::make_unique<Child>(std::vector<std::string>{bbshost, "-d", dir, "serve"}, tmp + "/bbshost.log");
    Clock::time_point start = Clock::now();
    // The log is polled every 20 ms until the host writes that it is listening; wait(0) catches a
    // host that exited first.
    while (read_file(child->log()).find("Listening on") == std::string::npos) {
        if (child->wait(0)) throw BenchError("bbshost stopped before it listened (" + child->status_text() + ")");
        if (seconds_since(start) > o.timeout_seconds) throw BenchError("bbshost did not listen within the timeout");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Idle memory is read once the host is listening and before any caller connects.
    h.rss_idle = status_kb(child->pid(), "VmRSS");
    h.hwm_idle = status_kb(child->pid(), "VmHWM");

    Run run(o.clients, o.timeout_seconds);
    tcp::endpoint to(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    start = Clock::now();
    // All clients connect at once, and each starts signing up as soon as it is connected.
    for (auto &c : run.clients()) {
        Client *client = c.get();
        client->connect(to, [&run, client] { sign_up(run, *client); });
    }
    run.run("bbshost: signing up " + std::to_string(o.clients) + " callers");
    // Covers connecting and signing up every caller, until the last one reaches the menu.
    h.signup_seconds = seconds_since(start);
    h.rss_on = status_kb(child->pid(), "VmRSS");
    h.hwm_on = status_kb(child->pid(), "VmHWM");

    // CPU of every bbshost thread, taken only around the round-trip loop.
    double cpu_before = process_cpu_seconds(child->pid());
    // The echo of what was typed comes before the reply; check() erases it together with the
    // marker.
    LoopResult r = closed_loop(run, "bbshost: round trips", o, "testa x", "The command had 2 words.\r\n",
                               "the answer to \"testa x\"");
    double cpu = process_cpu_seconds(child->pid()) - cpu_before;
    h.rss_after = status_kb(child->pid(), "VmRSS");
    h.hwm_after = status_kb(child->pid(), "VmHWM");
    h.stats = summarize(std::move(r), cpu);

    // Client sockets are closed before SIGTERM, and a zero exit status is then required of the
    // host.
    run.close_all();
    child->stop(o.timeout_seconds);
    if (!child->exited_cleanly())
        throw BenchError("bbshost ended with " + child->status_text() + " after SIGTERM");
    return h;
}

// The figures of both servers side by side, and the host's memory.
void print_report(const Options &o, const Stats &echo, const HostResult &host) {
    // Prints the figures gathered by measure_echo and measure_host.
    std::printf("\nRound trip, from sending the line to the whole answer, %d x %d samples each\n", o.clients,
                o.rounds);
    std::printf("(ms; trips/s of the whole loop; CPU us per round trip of the server and of the client;\n"
                " reads the client made per round trip)\n");
    std::printf("  %-24s %9s %9s %9s %9s %9s %9s %9s %9s\n", "", "p50", "p99", "mean", "max", "trips/s",
                "srv cpu", "cli cpu", "reads");
    print_row("echo (asio, \"testa x\")", echo);
    print_row("bbshost (\"testa x\")", host.stats);
    // Each column is host over echo, so above 1 means the host costs more or, for trips/s, runs
    // faster.
    std::printf("  %-24s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", "ratio host/echo",
                host.stats.p50 / echo.p50, host.stats.p99 / echo.p99, host.stats.mean / echo.mean,
                host.stats.max / echo.max, host.stats.rate / echo.rate, host.stats.cpu_per_trip / echo.cpu_per_trip,
                host.stats.client_cpu_per_trip / echo.client_cpu_per_trip,
                host.stats.reads_per_trip / echo.reads_per_trip);
    std::printf("\nbbshost: %d callers signed up (NEW) and at the menu in %.2f s\n", o.clients, host.signup_seconds);
    std::printf("bbshost memory             %12s %12s\n", "VmRSS", "VmHWM");
    std::printf("  listening, no caller     %12s %12s\n", kb(host.rss_idle).c_str(), kb(host.hwm_idle).c_str());
    std::printf("  %3d callers at the menu  %12s %12s\n", o.clients, kb(host.rss_on).c_str(), kb(host.hwm_on).c_str());
    std::printf("  %3d callers, after loop  %12s %12s\n", o.clients, kb(host.rss_after).c_str(),
                kb(host.hwm_after).c_str());
    // Example: 256 callers and 25600 kB more resident memory than idle give 100.0 kB per caller.
    if (host.rss_on >= 0 && host.rss_idle >= 0)
        std::printf("  per caller (at the menu, less idle): %.1f kB\n",
                    static_cast<double>(host.rss_on - host.rss_idle) / o.clients);
}

// What is left to say of the host after a failed run: how it stopped, and
// the end of its output.
void report_host_after_failure(Child *child) {
    // Null when the failure came before the host was started.
    if (child == nullptr) return;
    try {
        // A host that will not stop is reported here, not rethrown, so the log tail is still
        // printed.
        child->stop(10);
        std::fprintf(stderr, "telnet_bench: bbshost stopped: %s\n", child->status_text().c_str());
    } catch (const std::exception &stop_error) {
        std::fprintf(stderr, "telnet_bench: %s\n", stop_error.what());
    }
    std::fprintf(stderr, "telnet_bench: the host's output (%s), last lines:\n%s", child->log().c_str(),
                 log_tail(child->log(), 40).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    // Line buffering makes each progress line appear at once, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // With SIGPIPE ignored, writing to a closed socket returns an error to the caller instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    Options o;
    try {
        o = parse_options(argc, argv);
        ensure_descriptors(o.clients);
    } catch (const BenchError &e) {
        std::fprintf(stderr, "telnet_bench: %s\n", e.what());
        // Status 2 marks a usage error, before anything has started.
        return 2;
    }

    // mkdtemp replaces the XXXXXX in place inside the string's own buffer.
    std::string tmp_template = (fs::temp_directory_path() / "telnet_bench.XXXXXX").string();
    if (mkdtemp(tmp_template.data()) == nullptr) {
        std::fprintf(stderr, "telnet_bench: cannot make a temporary directory: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string tmp = tmp_template;

    // Declared outside the try so the catch can still reach the host; it is destroyed when main
    // returns.
    std::unique_ptr<Child> child;
    int status = 0;
    try {
        std::printf("telnet_bench: %d clients, %d round trips each after %d warm-up, one client event loop\n",
                    o.clients, o.rounds, o.warmup);
        std::printf("echo server ...\n");
        Stats echo = measure_echo(o);
        std::printf("bbshost ...\n");
        HostResult host = measure_host(o, tmp, child);

        print_report(o, echo, host);
        std::printf("bbshost stopped by SIGTERM: %s\n", child->status_text().c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "telnet_bench: FAILED: %s\n", e.what());
        report_host_after_failure(child.get());
        status = 1;
    }

    // On failure the directory is kept so the host's files and log can be looked at.
    if (o.keep || status != 0) {
        std::printf("temporary directory kept: %s\n", tmp.c_str());
    } else {
        std::error_code ec;
        // Errors while removing are ignored; the exit status depends only on the run.
        fs::remove_all(tmp, ec);
    }
    return status;
}
