#include "net/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cp437.h"
#include "runtime/sandbox.h"

namespace bbs {

namespace {

constexpr size_t kChunk = 65536;   // read at most this much at once
constexpr size_t kMinRoom = 2048;  // nor less than this
constexpr int kQuickWaits = 4;
constexpr auto kGrace = std::chrono::milliseconds(500);
// What the caller may send ahead of the program's reading before his call
// is taken for a flood (the program reads far faster than a line sends).
constexpr size_t kInputLimit = 8u << 20;

// The child's side of the fork: only async-signal-safe calls from here to
// execve. Any failure ends it with status 127.
// `tty`: a door's pseudo-terminal (its slave's path); it becomes the
// child's controlling terminal and its standard input, output and error.
// `folders`: the board's folders the sandbox binds (see stage_folders).
[[noreturn]] void exec_child(const ProgramRequest &r, char *const *argv, char *const *envp, int in_fd, int out_fd,
                             const char *tty, const std::vector<const char *> &sources = {},
                             const std::vector<const char *> &stages = {}) {
    if (tty != nullptr) {
        if (setsid() < 0) _exit(127);
        // Nothing of a door outlives the host, however the host ends.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
        int slave = open(tty, O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
        if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) _exit(127);
    } else {
        setpgid(0, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (tty == nullptr) {
        if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0) _exit(127);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd < 0 || dup2(null_fd, 2) < 0) _exit(127);
    }
    for (int fd = 3; fd < 4096; ++fd) close(fd);
    if (!stage_folders(sources, stages)) _exit(127);
    if (chdir(r.folder.c_str()) != 0) _exit(127);
    rlimit cpu{static_cast<rlim_t>(r.cpu_seconds), static_cast<rlim_t>(r.cpu_seconds) + 1};
    // A program that is to write no file may write none.
    rlim_t largest = r.max_file_bytes > 0 ? static_cast<rlim_t>(r.max_file_bytes) : 0;
    rlimit fsize{largest, largest};
    auto memory_limit = static_cast<rlim_t>(r.memory_bytes > 0 ? r.memory_bytes : 1LL << 30);
    rlimit files{64, 64}, core_size{0, 0}, memory{memory_limit, memory_limit};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0 ||
        setrlimit(RLIMIT_CORE, &core_size) != 0 || setrlimit(RLIMIT_AS, &memory) != 0)
        _exit(127);
    if (r.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(r.gid)) != 0)) _exit(127);
    if (r.uid >= 0 && setuid(static_cast<uid_t>(r.uid)) != 0) _exit(127);
    // Counted per user: set once the door's own user is taken.
    rlimit processes{static_cast<rlim_t>(r.processes), static_cast<rlim_t>(r.processes)};
    if (r.processes > 0 && setrlimit(RLIMIT_NPROC, &processes) != 0) _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
}

// Every process of group `pgid` but its leader gets `sig`: a door in its
// box is told to end while the box's own process stays to take it down.
void signal_members(pid_t pgid, int sig) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != 0 || pid == pgid) continue;
        if (getpgid(static_cast<pid_t>(pid)) == pgid) kill(static_cast<pid_t>(pid), sig);
    }
    closedir(proc);
}

// A charset conversion of a stream: a UTF-8 character cut between two
// pieces is carried to the next.
std::string utf8_piece_to_cp437(std::string &carry, std::string_view bytes) {
    std::string text = carry + std::string(bytes);
    carry.clear();
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (need > 1 && i + need > text.size()) {
            carry = text.substr(i);
            break;
        }
        uint32_t cp = 0;
        int n = bbs_cp437::utf8_sequence(text, i, cp);
        if (n <= 0) {
            out.push_back(bbs_cp437::kFallback);
            ++i;
            continue;
        }
        int byte = bbs_cp437::from_unicode(cp);
        out.push_back(byte >= 0 ? static_cast<char>(byte) : bbs_cp437::kFallback);
        i += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace

namespace {

int pidfd_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Whether bubblewrap is here and may make namespaces: tried once, when
// serving starts, never on a caller's path.
bool sandbox_works() {
    if (access(kSandboxProgram, X_OK) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execl(kSandboxProgram, kSandboxProgram, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "/bin/true",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A protocol program's box: of the BBS directory only its own folder at
// /area, writable only when it may write files at all.
std::vector<std::string> sandboxed(const ProgramRequest &r) {
    SandboxPlan plan;
    plan.folders.push_back({r.folder, "/area", r.max_file_bytes > 0});
    plan.cwd = "/area";
    plan.argv = r.argv;
    std::vector<std::string> words = sandbox_arguments(plan);
    take_folders(words, false);  // the program is the board's own user
    return words;
}

}  // namespace

struct ProgramRunner::Job {
    Job(asio::io_context &io) : to_program(io), from_program(io), exit_watch(io), pace(io), quiet(io) {}
    int line = -1;
    pid_t pid = -1;
    asio::posix::stream_descriptor to_program, from_program, exit_watch;
    asio::steady_timer pace, quiet;
    std::string pending_input, writing;
    std::array<char, kChunk> buffer{};
    bool output_done = false, exited = false, completed = false, over = false;
    int waits = 0;  // times in a row the line had too little room
    bool pacing = false;  // the pace timer is set
    std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
    // A door.
    bool pty = false;
    int master = -1;  // the pseudo-terminal (to_program and from_program hold copies)
    bool door_cp437 = false, caller_cp437 = false;
    std::string in_carry, out_carry;
    int time_limit_seconds = 0, idle_seconds = 0, grace_ms = 2000;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), last_typed = started;
    ProgramEnd why = ProgramEnd::exited;
    bool ending = false, after_cr = false;
    int status = -1;
};

ProgramRunner::ProgramRunner(asio::io_context &io, ProgramLine line, int quiet_seconds, size_t room)
    : io_(io), line_(std::move(line)), quiet_seconds_(quiet_seconds), room_(room), sandbox_(sandbox_works()) {}

ProgramRunner::~ProgramRunner() {
    stop_all();
    // The host is going: no grace is left to give.
    for (pid_t pid : unreaped_) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool ProgramRunner::start(int line, const ProgramRequest &request, std::string &error) {
    if (joined(line) || request.argv.empty()) {
        error = "a program is already on the line";
        return false;
    }
    if (request.pty) return start_door(line, request, error);
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(in_pipe[0]);
        close(in_pipe[1]);
        return false;
    }
    // Everything the child needs is made before the fork.
    std::vector<char *> argv, envp;
    const std::vector<std::string> words = sandbox_ ? sandboxed(request) : request.argv;
    for (const std::string &a : words) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    static char path[] = "PATH=/usr/bin:/bin", lang[] = "LANG=C";
    envp = {path, lang, nullptr};
    pid_t pid = fork();
    if (pid == 0) exec_child(request, argv.data(), envp.data(), in_pipe[0], out_pipe[1], nullptr);
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (pid < 0) {
        error = std::strerror(errno);
        close(in_pipe[1]);
        close(out_pipe[0]);
        return false;
    }
    setpgid(pid, pid);  // also here: the group exists whichever side runs first
    auto job = std::make_shared<Job>(io_);
    job->line = line;
    job->pid = pid;
    job->to_program.assign(in_pipe[1]);
    job->from_program.assign(out_pipe[0]);
    asio::error_code ec;
    job->to_program.non_blocking(true, ec);
    job->from_program.non_blocking(true, ec);
    jobs_[line] = job;
    read_output(job);
    wait_exit(job);
    watch_quiet(job);
    return true;
}

bool ProgramRunner::start_door(int line, const ProgramRequest &request, std::string &error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char tty[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, tty, sizeof tty) != 0) {
        error = std::strerror(errno);
        if (master >= 0) close(master);
        return false;
    }
    winsize size{};
    size.ws_col = static_cast<unsigned short>(request.width > 0 ? request.width : 80);
    size.ws_row = static_cast<unsigned short>(request.height > 0 ? request.height : 24);
    ioctl(master, TIOCSWINSZ, &size);
    int copy = fcntl(master, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = std::strerror(errno);
        close(master);
        return false;
    }
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/games",
                                    "HOME=/tmp",
                                    std::string("LANG=") + (request.door_cp437 ? "C" : "C.UTF-8"),
                                    "TERM=" + (request.term.empty() ? std::string("ansi") : request.term),
                                    "COLUMNS=" + std::to_string(size.ws_col),
                                    "LINES=" + std::to_string(size.ws_row)};
    // The board's folders the box binds ("@path") are staged by the child
    // when it is to take another user.
    std::vector<std::string> words = request.argv;
    SandboxStage stage(words, request.uid >= 0);
    std::vector<char *> argv, envp;
    for (const std::string &a : words) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) exec_child(request, argv.data(), envp.data(), -1, -1, tty, stage.sources, stage.stages);
    if (pid < 0) {
        error = std::strerror(errno);
        close(master);
        close(copy);
        return false;
    }
    auto job = std::make_shared<Job>(io_);
    job->line = line;
    job->pid = pid;
    job->pty = true;
    job->master = master;
    job->to_program.assign(copy);
    job->from_program.assign(master);
    asio::error_code ec;
    job->to_program.non_blocking(true, ec);
    job->from_program.non_blocking(true, ec);
    job->door_cp437 = request.door_cp437;
    job->caller_cp437 = request.caller_cp437;
    job->time_limit_seconds = request.time_limit_seconds;
    job->idle_seconds = request.idle_seconds;
    job->grace_ms = request.grace_ms;
    jobs_[line] = job;
    read_output(job);
    wait_exit(job);
    watch_quiet(job);
    return true;
}

void ProgramRunner::resize(int line, int width, int height) {
    auto it = jobs_.find(line);
    if (it == jobs_.end() || !it->second->pty || width <= 0 || height <= 0) return;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = static_cast<unsigned short>(height);
    ioctl(it->second->master, TIOCSWINSZ, &size);  // the door's foreground group gets SIGWINCH
}

void ProgramRunner::end_door(int line, ProgramEnd why) {
    auto it = jobs_.find(line);
    if (it != jobs_.end() && it->second->pty) terminate(it->second, why);
}

// SIGTERM to the door's processes, SIGKILL to its whole group after the
// grace; its exit is then seen as any other.
void ProgramRunner::terminate(const std::shared_ptr<Job> &job, ProgramEnd why) {
    if (job->ending || job->exited) return;
    job->ending = true;
    job->why = why;
    signal_members(job->pid, SIGTERM);
    kill_later(job->pid, job->grace_ms);
}

void ProgramRunner::kill_later(pid_t pid, int grace_ms, std::shared_ptr<Job> terminal) {
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(grace_ms));
    timer->async_wait([this, pid, timer, terminal](const asio::error_code &) {
        if (terminal) {
            asio::error_code ignored;
            terminal->to_program.close(ignored);
            terminal->from_program.close(ignored);
        }
        // Only a group whose leader is not yet reaped: its id is still ours.
        bool ours = false;
        for (auto &entry : jobs_)
            if (entry.second->pid == pid && !entry.second->exited) ours = true;
        for (pid_t p : unreaped_)
            if (p == pid) ours = true;
        if (ours) kill(-pid, SIGKILL);
    });
}

// Output is read only as far as the caller's line has room for it: the
// program is paced by the caller, and the host holds no more for him than
// any other output. A line that is short of room is asked again after the
// events in hand (its write finishing among them), and, when it stays
// short, every millisecond: a caller who reads slowly costs no busy loop.
void ProgramRunner::read_output(const std::shared_ptr<Job> &job) {
    if (job->over || job->output_done) return;
    size_t queued = line_.queued(job->line);
    size_t room = queued < room_ ? room_ - queued : 0;
    if (room < kMinRoom) {
        if (job->waits++ < kQuickWaits) {
            asio::post(io_, [this, job] { read_output(job); });
            return;
        }
        job->pacing = true;
        job->pace.expires_after(std::chrono::milliseconds(1));
        job->pace.async_wait([this, job](const asio::error_code &) {
            // Woken early (room) or on time alike; a job stopped meanwhile is over.
            job->pacing = false;
            read_output(job);
        });
        return;
    }
    job->waits = 0;
    size_t want = std::min(job->buffer.size(), room);
    job->from_program.async_read_some(asio::buffer(job->buffer.data(), want), [this, job](const asio::error_code &ec, size_t n) {
        if (job->over) return;
        if (ec) {
            job->output_done = true;
            maybe_done(job);
            return;
        }
        job->last_moved = std::chrono::steady_clock::now();
        std::string_view out(job->buffer.data(), n);
        if (job->pty && job->door_cp437 != job->caller_cp437) {
            std::string converted = job->door_cp437 ? bbs_cp437::to_utf8(out) : utf8_piece_to_cp437(job->out_carry, out);
            line_.send(job->line, converted);
        } else {
            line_.send(job->line, out);
        }
        read_output(job);
    });
}

void ProgramRunner::input(int line, std::string_view bytes) {
    auto it = jobs_.find(line);
    if (it == jobs_.end() || it->second->over) return;
    const std::shared_ptr<Job> &job = it->second;
    if (job->pending_input.size() + bytes.size() > kInputLimit) {
        // The program stopped reading: it is ended, broken.
        job->completed = false;
        kill_group(*job);
        return;
    }
    std::string typed;
    if (job->pty) {
        // Enter is one CR to a terminal program, whether the caller's
        // client sends CR LF or CR NUL.
        for (char ch : bytes) {
            if (job->after_cr && (ch == '\n' || ch == '\0')) {
                job->after_cr = false;
                continue;
            }
            job->after_cr = ch == '\r';
            typed.push_back(ch);
        }
        bytes = typed;
    }
    if (job->pty && job->door_cp437 != job->caller_cp437)
        job->pending_input += job->door_cp437 ? utf8_piece_to_cp437(job->in_carry, bytes) : bbs_cp437::to_utf8(bytes);
    else
        job->pending_input.append(bytes);
    job->last_moved = job->last_typed = std::chrono::steady_clock::now();
    write_input(job);
}

void ProgramRunner::write_input(const std::shared_ptr<Job> &job) {
    if (job->over || !job->writing.empty() || job->pending_input.empty() || !job->to_program.is_open()) return;
    job->writing.swap(job->pending_input);
    asio::async_write(job->to_program, asio::buffer(job->writing), [this, job](const asio::error_code &ec, size_t) {
        job->writing.clear();
        if (job->over) return;
        if (ec) {
            // The program closed its input; what the caller sends is dropped.
            job->pending_input.clear();
            asio::error_code ignored;
            job->to_program.close(ignored);
            return;
        }
        write_input(job);
    });
}

// The program's exit is seen through a pidfd, without SIGCHLD; where the
// kernel has none, by asking every 20 ms.
void ProgramRunner::wait_exit(const std::shared_ptr<Job> &job) {
    auto reap = [this, job] {
        int status = 0;
        pid_t r = waitpid(job->pid, &status, WNOHANG);
        if (r == 0) return false;
        job->exited = true;
        job->completed = r == job->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r == job->pid) job->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // What the program left behind in its group goes with it, and its
        // output pipe then ends once what it wrote has been read.
        kill(-job->pid, SIGKILL);
        maybe_done(job);
        return true;
    };
    if (job->exit_watch.is_open() || job->exited) return;
    int fd = pidfd_of(job->pid);
    if (fd >= 0) {
        job->exit_watch.assign(fd);
        job->exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, [job, reap](const asio::error_code &ec) {
            if (!ec && !job->over) reap();
        });
        return;
    }
    struct Poll {
        static void again(ProgramRunner *self, std::shared_ptr<Job> job, std::function<bool()> reap) {
            auto timer = std::make_shared<asio::steady_timer>(self->io_, std::chrono::milliseconds(20));
            timer->async_wait([self, job, reap, timer](const asio::error_code &ec) {
                if (ec || job->over) return;
                if (!reap()) again(self, job, reap);
            });
        }
    };
    Poll::again(this, job, reap);
}

// The stall rule sees output the caller does not take; this sees a caller
// who sends nothing while the program waits for him.
void ProgramRunner::watch_quiet(const std::shared_ptr<Job> &job) {
    job->quiet.expires_after(std::chrono::seconds(1));
    job->quiet.async_wait([this, job](const asio::error_code &ec) {
        if (ec || job->over) return;
        auto now = std::chrono::steady_clock::now();
        if (job->pty) {
            // A door may sit waiting for its caller while it shows him a
            // screen: its limits are its time and the caller's keystrokes.
            if (job->time_limit_seconds > 0 && now - job->started >= std::chrono::seconds(job->time_limit_seconds))
                terminate(job, ProgramEnd::time_limit);
            else if (job->idle_seconds > 0 && now - job->last_typed >= std::chrono::seconds(job->idle_seconds))
                terminate(job, ProgramEnd::idle);
            watch_quiet(job);
            return;
        }
        if (now - job->last_moved > std::chrono::seconds(quiet_seconds_)) {
            job->completed = false;
            kill_group(*job);
        }
        watch_quiet(job);
    });
}

void ProgramRunner::maybe_done(const std::shared_ptr<Job> &job) {
    if (job->over || !job->exited || !job->output_done) return;
    job->over = true;
    int line = job->line;
    bool completed = job->completed;
    asio::error_code ignored;
    job->to_program.close(ignored);
    job->from_program.close(ignored);
    job->exit_watch.close(ignored);
    job->pace.cancel();
    job->quiet.cancel();
    if (job->pty) {
        // A door's caller is at a terminal: the host speaks again at once.
        jobs_.erase(line);
        if (line_.door_ended) line_.door_ended(line, job->why, job->status);
        return;
    }
    // The caller's own program (rz, sz) reads on a moment after the last
    // byte of the transfer: the host speaks on the line only after a pause,
    // so that its words are not taken into the transfer and lost.
    job->quiet.expires_after(kGrace);
    job->quiet.async_wait([this, job, line, completed](const asio::error_code &ec) {
        auto it = jobs_.find(line);
        if (ec || it == jobs_.end() || it->second != job) return;
        jobs_.erase(it);
        line_.ended(line, completed);
    });
}

void ProgramRunner::kill_group(Job &job) {
    if (job.pid > 0 && !job.exited) kill(-job.pid, SIGKILL);
}

void ProgramRunner::stop(int line) {
    auto it = jobs_.find(line);
    if (it == jobs_.end()) return;
    std::shared_ptr<Job> job = it->second;
    jobs_.erase(it);
    job->over = true;
    asio::error_code ignored;
    job->exit_watch.close(ignored);
    job->pace.cancel();
    job->quiet.cancel();
    // A door keeps its terminal through its grace: closing it would hang
    // up the box's own process and take the door down at once.
    bool graceful = job->pty && !job->exited && !job->ending;
    if (!graceful) {
        job->to_program.close(ignored);
        job->from_program.close(ignored);
    }
    if (!job->exited) {
        unreaped_.push_back(job->pid);
        if (graceful) {
            signal_members(job->pid, SIGTERM);
            kill_later(job->pid, job->grace_ms, job);
        } else {
            kill(-job->pid, SIGKILL);
        }
    }
    reap_stopped();
}

// Programs killed but not yet gone are reaped without waiting for them.
void ProgramRunner::reap_stopped() {
    std::vector<pid_t> left;
    for (pid_t pid : unreaped_)
        if (waitpid(pid, nullptr, WNOHANG) == 0) left.push_back(pid);
    unreaped_.swap(left);
    if (!unreaped_.empty() && !reaping_) {
        reaping_ = true;
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
        timer->async_wait([this, timer](const asio::error_code &ec) {
            reaping_ = false;
            if (!ec) reap_stopped();
        });
    }
}

void ProgramRunner::room(int line) {
    auto it = jobs_.find(line);
    if (it != jobs_.end() && it->second->pacing) it->second->pace.cancel();
}

void ProgramRunner::stop_all() {
    while (!jobs_.empty()) stop(jobs_.begin()->first);
}

}  // namespace bbs
