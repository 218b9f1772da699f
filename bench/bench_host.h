// A real bbshost for a benchmark, and callers that reach it over loopback.
//
// The host is a child process serving a fresh BBS made with `bbshost init` in
// a temporary directory, from the folder this program is built in. A caller
// is one blocking TCP socket that speaks just enough telnet to read the text
// (it answers no negotiation, so the host echoes what it types); every wait
// is bounded, and a wait that runs out fails the run with what was last read.
#ifndef BBS_BENCH_HOST_H
#define BBS_BENCH_HOST_H

#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Host {
public:
    // Makes the BBS: the plug-ins named load in this order; the test plug-in's
    // files are installed when KRVTSTA is among them (its timer off); `lines`
    // lines; no idle warning or log-off.
    Host(const std::vector<std::string> &dlls, int lines, int timeout_seconds, bool keep);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    const std::string &directory() const { return dir_; }
    void start();  // serves; returns once it listens
    // SIGTERM; the console's text once it has stopped (fails when it does
    // not stop cleanly).
    std::string stop();
    std::string console() const;
    int port() const { return port_; }
    int timeout_seconds() const { return timeout_; }

private:
    std::string tmp_, dir_, bin_;
    int port_ = 0;
    int timeout_;
    bool keep_;
    pid_t pid_ = -1;
};

class Caller {
public:
    Caller(const Host &host);
    ~Caller();
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;

    void line(const std::string &text);  // sends text + CR LF
    // Reads until `marker` has come; returns the text before it and drops
    // both (what came after stays for the next wait).
    std::string expect(const std::string &marker);
    // The sign-up road of a new user, from the first prompt to the menu.
    void sign_up(const std::string &user_id, const std::string &password);

private:
    void feed(const char *data, size_t n);

    int fd_ = -1;
    int timeout_;
    std::string text_;
    int state_ = 0;  // of the telnet command filter
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t);
double percentile(std::vector<double> v, double p);  // nearest rank; v not empty

}  // namespace bench

#endif
