// Protocol programs joined to callers' lines. The program's standard input
// and output are pipes that the host's event loop serves: what the caller
// sends is written to the program, what the program writes is read only as
// fast as the caller's line takes it (its free output room). The program
// runs in a process group of its own under resource limits; the whole group
// is killed when the transfer ends for any reason, and the host never waits
// for it on its thread. Every call here is made on the host's thread.
#ifndef BBS_PROGRAM_RUNNER_H
#define BBS_PROGRAM_RUNNER_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <asio.hpp>

#include "core.h"

namespace bbs {

// Where a joined program's bytes go and how much its line can take.
struct ProgramLine {
    std::function<void(int line, std::string_view bytes)> send;  // to the caller, as they are
    std::function<size_t(int line)> queued;                      // bytes waiting for the caller
    std::function<void(int line, bool completed)> ended;         // the program is gone
    std::function<void(int line, ProgramEnd why, int status)> door_ended;  // a door is gone
};

class ProgramRunner {
public:
    // `quiet_seconds`: a transfer in which no byte moved either way this
    // long is ended (the caller's side stalled).
    // `room`: what the program's output may hold queued for the line.
    ProgramRunner(asio::io_context &io, ProgramLine line, int quiet_seconds, size_t room);
    ~ProgramRunner();

    // Where bubblewrap works, the program runs in its sandbox (see sandboxed()).
    bool start(int line, const ProgramRequest &request, std::string &error);
    bool joined(int line) const { return jobs_.count(line) != 0; }
    // The caller's bytes, for the program's standard input.
    void input(int line, std::string_view bytes);
    // Ends the line's program, group and all; `ended` is not called.
    void stop(int line);
    void stop_all();
    // A door's window changed.
    void resize(int line, int width, int height);
    // Ends the line's door for `why`: SIGTERM, SIGKILL after its grace; the
    // door's end is reported as usual once it is gone.
    void end_door(int line, ProgramEnd why);
    // The line's output moved: a program waiting for room is read at once.
    void room(int line);

    struct Job;

private:
    bool start_door(int line, const ProgramRequest &request, std::string &error);
    void read_output(const std::shared_ptr<Job> &job);
    void write_input(const std::shared_ptr<Job> &job);
    void wait_exit(const std::shared_ptr<Job> &job);
    void watch_quiet(const std::shared_ptr<Job> &job);
    void maybe_done(const std::shared_ptr<Job> &job);
    void kill_group(Job &job);
    void terminate(const std::shared_ptr<Job> &job, ProgramEnd why);
    // SIGKILL to the group after the grace, then the door's terminal closed.
    void kill_later(pid_t pid, int grace_ms, std::shared_ptr<Job> terminal = nullptr);
    void reap_stopped();

    asio::io_context &io_;
    ProgramLine line_;
    int quiet_seconds_;
    size_t room_;
    bool sandbox_;  // bubblewrap is here and works: every program runs in it
    std::map<int, std::shared_ptr<Job>> jobs_;
    std::vector<pid_t> unreaped_;
    bool reaping_ = false;
};

}  // namespace bbs

#endif
