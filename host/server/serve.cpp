// Serving a BBS: the console, the telnet front end and the host core on one
// thread, one event loop.
#include "serve.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include <systemd/sd-daemon.h>

#include "operator/control.h"
#include "dir_lock.h"
#include "gate/hash_pool.h"
#include "operator/common.h"
#include "operator/operator.h"
#include "terminal/sanitize.h"
#include "config/settings.h"
#include "net/program_runner.h"
#include "net/ssh_server.h"
#include "system_clock.h"
#include "net/telnet_server.h"
#include "net/transport.h"
#include "web/web_server.h"

namespace fs = std::filesystem;

namespace bbs {

namespace {

const char *kFarewell = "\nThe BBS is shutting down now. Please call again later.\n";

std::string clock_text() {
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &local);
    return out;
}

// One line on the operator's console; what a caller sent is shown as text.
void console(const std::string &text) {
    std::printf("%s %s\n", clock_text().c_str(), sanitized(text).c_str());
}

struct Listener {
    std::string what;
    int port;
};

void print_summary(const std::string &dir, const HostSettings &settings, const std::vector<Listener> &listeners) {
    std::printf("BBS directory: %s\n", fs::absolute(dir).lexically_normal().c_str());
    std::printf("Modules, in load order:\n");
    int n = 0;
    for (const LoadedModule &m : loaded_modules())
        std::printf("  %2d %-10s %s\n", ++n, m.dll.c_str(), m.status.c_str());
    if (n == 0) std::printf("  (none)\n");
    for (bool password : {false, true}) {
        std::vector<std::string> chain = check_chain(password);
        std::string text;
        for (const std::string &c : chain) text += (text.empty() ? "" : " -> ") + c;
        std::printf("%s check, first called first: %s\n", password ? "Password" : "User-ID", text.c_str());
    }
    for (const Listener &l : listeners) std::printf("  %-14s %s:%d\n", l.what.c_str(), settings.address.c_str(), l.port);
    // The telnet port comes last: "Listening on" tells that calls are taken.
    std::printf("Listening on %s:%d, %d lines. Stop with Ctrl-C (SIGINT) or SIGTERM.\n", settings.address.c_str(),
                listeners.front().port, settings.lines);
}

// A second SIGINT or SIGTERM while the host shuts down ends it at once: the
// operator wants it gone, and the data files lose nothing a finished call
// wrote. Only async-signal-safe calls here.
void stop_at_once(int) {
    static const char text[] = "bbshost: second signal during the shutdown: stopping at once\n";
    ssize_t ignored = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(1);
}

// A BBS directory served: its lock, the ways in, the core and the event
// loop that runs them all on one thread. Each step says on stderr why it
// cannot go on.
class Serving {
public:
    Serving(const std::string &dir, const HostSettings &settings)
        : dir_(dir), settings_(settings), router_(settings.lines) {}

    bool open_ways_in() { return open_telnet() && open_ssh() && open_web(); }
    bool start_board();
    void announce();
    void watch_signals();
    void run();
    void shut_down();

private:
    bool failed(const std::string &error) {
        std::fprintf(stderr, "bbshost: %s\n", error.c_str());
        return false;
    }
    void add(Transport &t, const std::string &what, int port) {
        transports_.push_back(&t);
        listeners_.push_back({what, port});
    }
    bool open_telnet();
    bool open_ssh();
    bool open_web();
    void on_signal(const asio::error_code &ec, int signal);
    void serve_polling(int64_t next_tick, int64_t next_stall_check);
    size_t open_connections() const {
        size_t n = 0;
        for (Transport *t : transports_) n += t->open_connections();
        return n;
    }

    const std::string &dir_;
    const HostSettings &settings_;
    asio::io_context io_{1};
    SystemClock clock_;
    LineRouter router_;
    std::unique_ptr<ProgramRunner> programs_;  // protocol programs joined to callers' lines
    std::unique_ptr<TelnetServer> telnet_;
    std::unique_ptr<SshServer> ssh_;
    std::unique_ptr<WebServer> web_;
    std::vector<Transport *> transports_;  // the ways in that are open, telnet first
    std::vector<Listener> listeners_;
    std::unique_ptr<ControlChannel> control_;
    std::unique_ptr<asio::signal_set> signals_;
    bool stop_ = false;
    struct {
        uint64_t rounds = 0, calls = 0, waiting_calls = 0, waits = 0;
    } polling_;
};

bool Serving::open_telnet() {
    telnet_ = std::make_unique<TelnetServer>(io_, router_, TelnetOptions{transport_options(settings_, settings_.port)},
                                             clock_, console);
    std::string error;
    if (!telnet_->listen(error)) return failed(error);
    add(*telnet_, "telnet", telnet_->bound_port());
    return true;
}

bool Serving::open_ssh() {
    if (settings_.ssh_port <= 0) return true;
    // A BBS made before SSH came gets its host key now.
    bool made = false;
    std::string error;
    if (!ensure_ssh_host_key(dir_, made, error)) return failed(error);
    if (made) console(std::string("SSH host key made: ") + kSshHostKeyFile);
    SshOptions o{transport_options(settings_, settings_.ssh_port)};
    o.host_key = (fs::path(dir_) / kSshHostKeyFile).string();
    o.direct_login = settings_.ssh_login_direct;
    ssh_ = std::make_unique<SshServer>(io_, router_, o, clock_, console);
    if (!ssh_->listen(error)) return failed(error);
    add(*ssh_, "SSH", ssh_->bound_port());
    return true;
}

bool Serving::open_web() {
    if (settings_.web_port <= 0) return true;
    WebOptions o{transport_options(settings_, settings_.web_port)};
    o.board_name = settings_.board_name;
    o.trusted_proxies = settings_.trusted_proxies;
    if (!settings_.web_tls_cert.empty()) {
        o.tls_cert = (fs::path(dir_) / settings_.web_tls_cert).string();
        o.tls_key = (fs::path(dir_) / settings_.web_tls_key).string();
    }
    web_ = std::make_unique<WebServer>([this](std::function<void()> f) { asio::post(io_, std::move(f)); }, router_,
                                       std::move(o), clock_, console);
    std::string error;
    if (!web_->listen(error)) return failed(error);
    add(*web_, "web terminal", web_->bound_port());
    return true;
}

// The plug-ins loaded and started, the audit trail on the console; the
// control channel open before "Listening on" is printed, so whoever waits
// for that line finds the socket there.
bool Serving::start_board() {
    set_audit_listener([](const AuditEntry &e) {
        std::printf("%s AUDIT %s %s  %s\n%*s%s\n", clock_text().c_str(), e.date.c_str(), e.time.c_str(),
                    e.summary.c_str(), 15, "", e.detail.c_str());
    });
    ProgramLine joined{[this](int line, std::string_view bytes) { router_.program_output(line, bytes); },
                       [this](int line) { return router_.queued_bytes(line); },
                       [this](int line, bool completed) { router_.program_ended(line, completed); },
                       [this](int line, ProgramEnd why, int status) { router_.door_ended(line, why, status); }};
    programs_ = std::make_unique<ProgramRunner>(io_, std::move(joined), settings_.output_stall_seconds,
                                                static_cast<size_t>(settings_.transfer_output_room));
    router_.set_programs(programs_.get());
    std::vector<std::string> errors;
    if (!start_host(dir_, settings_, plugin_directory(), &router_, &clock_, errors)) {
        for (const LoadedModule &m : loaded_modules()) std::printf("  %-10s %s\n", m.dll.c_str(), m.status.c_str());
        for (const std::string &e : errors) std::fprintf(stderr, "bbshost: %s\n", e.c_str());
        set_audit_listener(nullptr);
        return false;
    }
    control_ = std::make_unique<ControlChannel>(io_, run_control_command);
    std::string error;
    if (control_->open(fs::absolute(dir_).lexically_normal().string(), error))
        std::printf("Operator's commands (bbshost -d DIR who, say, kick, user, purge, cleanup) reach the board "
                    "through %s\n", control_->path().c_str());
    else
        console("warning: " + error);
    return true;
}

void Serving::announce() {
    print_summary(dir_, settings_, listeners_);
    for (const std::string &w : files_open_to_others(fs::absolute(dir_).lexically_normal().string()))
        console("warning: " + w);
    set_console_listener(console);
    // Under systemd (Type=notify) the service counts as started from here;
    // elsewhere NOTIFY_SOCKET is unset and this does nothing.
    sd_notify(0, "READY=1");
}

void Serving::watch_signals() {
    signals_ = std::make_unique<asio::signal_set>(io_, SIGINT, SIGTERM, SIGHUP);
    signals_->async_wait([this](const asio::error_code &ec, int signal) { on_signal(ec, signal); });
}

void Serving::on_signal(const asio::error_code &ec, int signal) {
    if (ec) return;
    if (signal == SIGHUP) {
        // AUDIT.TXT is opened for each entry: a rotation needs nothing more.
        console("signal SIGHUP: ignored (the host keeps serving)");
        signals_->async_wait([this](const asio::error_code &e, int s) { on_signal(e, s); });
        return;
    }
    console(std::string("signal ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ": shutting down");
    stop_ = true;
}

// Rounds of polling run back to back while any routine works, with the
// network served between them, so that one caller's long search holds the
// others up by one round at most. When every routine only waits (for output
// room, or for its caller), nothing but the network or a timer can change
// that: wait for it.
void Serving::serve_polling(int64_t next_tick, int64_t next_stall_check) {
    io_.poll();
    PollingRound round = run_polling_round();
    polling_.rounds += 1;
    polling_.calls += static_cast<uint64_t>(round.called);
    polling_.waiting_calls += static_cast<uint64_t>(round.waiting);
    if (!round.any_working()) {
        polling_.waits += 1;
        int64_t wait = std::max<int64_t>(1, std::min(next_tick, next_stall_check) - clock_.monotonic_ms());
        io_.run_one_for(std::chrono::milliseconds(wait));
    }
}

void Serving::run() {
    telnet_->start_accepting();
    if (ssh_) ssh_->start_accepting();
    if (web_) web_->start_accepting();
    // A hash finished beside the host's thread wakes the loop, which hands
    // it over below.
    set_hash_waker([this] { asio::post(io_, [] {}); });
    int64_t next_tick = 0, next_stall_check = 0;
    while (!stop_) {
        finish_hashes();
        int64_t now = clock_.monotonic_ms();
        if (now >= next_tick) {
            host_tick();
            next_tick = now + 250;
            int64_t timer = next_timer_ms();
            if (timer >= 0 && timer < next_tick) next_tick = std::max(timer, now + 1);
        }
        if (now >= next_stall_check) {
            for (Transport *t : transports_) t->check_stalled();
            next_stall_check = now + 1000;
        }
        if (polling_pending()) {
            serve_polling(next_tick, next_stall_check);
        } else {
            int64_t wait = std::max<int64_t>(1, next_tick - clock_.monotonic_ms());
            io_.run_one_for(std::chrono::milliseconds(wait));
            io_.poll();
        }
    }
}

void Serving::shut_down() {
    sd_notify(0, "STOPPING=1");
    asio::error_code ignored;
    signals_->clear(ignored);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, stop_at_once);
    std::signal(SIGTERM, stop_at_once);
    for (Transport *t : transports_) t->stop_accepting();
    control_->close();
    stop_host(kFarewell);
    if (programs_) programs_->stop_all();
    set_console_listener(nullptr);
    set_hash_waker(nullptr);
    // The farewell and the last output get a moment to reach the callers.
    int64_t deadline = clock_.monotonic_ms() + 2000;
    while (open_connections() > 0 && clock_.monotonic_ms() < deadline) io_.run_one_for(std::chrono::milliseconds(50));
    for (Transport *t : transports_) t->close_all();
    set_audit_listener(nullptr);
    console("polling: " + std::to_string(polling_.rounds) + " rounds, " + std::to_string(polling_.calls) +
            " calls, " + std::to_string(polling_.waiting_calls) + " calls that waited, " +
            std::to_string(polling_.waits) + " waits for the network");
    console("stopped");
}

// The directory exists, is ours alone while we serve, and its files read.
bool prepare(const std::string &dir, DirectoryLock &lock, HostSettings &settings) {
    // Not a BBS directory: one clear line, and nothing left behind in it.
    if (!check_bbs_directory(dir)) return false;
    if (!lock.acquire(dir, "serve")) {
        std::fprintf(stderr, "bbshost: %s\n", lock.error().c_str());
        return false;
    }
    std::vector<std::string> errors;
    if (!load_settings(dir, settings, errors)) {
        for (const std::string &e : errors) std::fprintf(stderr, "bbshost: %s\n", e.c_str());
        return false;
    }
    return true;
}

}  // namespace

int command_serve(const std::string &dir) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);  // a closed terminal or a rotation signal never kills the host
    DirectoryLock lock;
    HostSettings settings;
    if (!prepare(dir, lock, settings)) return 1;
    Serving serving(dir, settings);
    if (!serving.open_ways_in() || !serving.start_board()) return 1;
    // SIGINT and SIGTERM are caught before "Listening on" is printed: whoever
    // stops the host the moment it reads that line gets a clean shutdown.
    serving.watch_signals();
    serving.announce();
    serving.run();
    serving.shut_down();
    return 0;
}

}  // namespace bbs
