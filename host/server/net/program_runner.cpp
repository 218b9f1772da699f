#include "net/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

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
[[noreturn]] void exec_child(const ProgramRequest &r, char *const *argv, char *const *envp, int in_fd, int out_fd) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0) _exit(127);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, 2) < 0) _exit(127);
    for (int fd = 3; fd < 4096; ++fd) close(fd);
    if (chdir(r.folder.c_str()) != 0) _exit(127);
    rlimit cpu{static_cast<rlim_t>(r.cpu_seconds), static_cast<rlim_t>(r.cpu_seconds) + 1};
    // A program that is to write no file may write none.
    rlim_t largest = r.max_file_bytes > 0 ? static_cast<rlim_t>(r.max_file_bytes) : 0;
    rlimit fsize{largest, largest};
    rlimit files{64, 64}, core_size{0, 0}, memory{rlim_t{1} << 30, rlim_t{1} << 30};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0 ||
        setrlimit(RLIMIT_CORE, &core_size) != 0 || setrlimit(RLIMIT_AS, &memory) != 0)
        _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
}

int pidfd_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

constexpr const char *kBwrap = "/usr/bin/bwrap";

// Whether bubblewrap is here and may make namespaces: tried once, when
// serving starts, never on a caller's path.
bool sandbox_works() {
    if (access(kBwrap, X_OK) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execl(kBwrap, kBwrap, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "/bin/true",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program inside a sandbox: the system read-only, no network, no other
// process, a private /tmp, and of the BBS directory only its own folder
// (writable only when it may write files at all).
std::vector<std::string> sandboxed(const ProgramRequest &r) {
    std::vector<std::string> argv = {kBwrap, "--ro-bind", "/usr", "/usr", "--symlink", "usr/bin", "/bin",
                                     "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
                                     "--symlink", "usr/sbin", "/sbin", "--dev", "/dev", "--tmpfs", "/tmp",
                                     r.max_file_bytes > 0 ? "--bind" : "--ro-bind", r.folder, "/area",
                                     "--chdir", "/area", "--unshare-all", "--die-with-parent", "--"};
    argv.insert(argv.end(), r.argv.begin(), r.argv.end());
    return argv;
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
};

ProgramRunner::ProgramRunner(asio::io_context &io, ProgramLine line, int quiet_seconds, size_t room)
    : io_(io), line_(std::move(line)), quiet_seconds_(quiet_seconds), room_(room), sandbox_(sandbox_works()) {}

ProgramRunner::~ProgramRunner() { stop_all(); }

bool ProgramRunner::start(int line, const ProgramRequest &request, std::string &error) {
    if (joined(line) || request.argv.empty()) {
        error = "a program is already on the line";
        return false;
    }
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
    if (pid == 0) exec_child(request, argv.data(), envp.data(), in_pipe[0], out_pipe[1]);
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
        line_.send(job->line, std::string_view(job->buffer.data(), n));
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
    job->pending_input.append(bytes);
    job->last_moved = std::chrono::steady_clock::now();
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
        if (std::chrono::steady_clock::now() - job->last_moved > std::chrono::seconds(quiet_seconds_)) {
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
    job->to_program.close(ignored);
    job->from_program.close(ignored);
    job->exit_watch.close(ignored);
    job->pace.cancel();
    job->quiet.cancel();
    if (!job->exited) {
        kill(-job->pid, SIGKILL);
        unreaped_.push_back(job->pid);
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
