// Serving a BBS: the console, the telnet front end and the host core on one
// thread, one event loop.
#include "serve.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <systemd/sd-daemon.h>

#include "operator/control.h"
#include "dir_lock.h"
#include "gate/hash_pool.h"
#include "operator/operator.h"
#include "terminal/sanitize.h"
#include "config/settings.h"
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

}  // namespace

int command_serve(const std::string &dir) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);  // a closed terminal or a rotation signal never kills the host
    HostSettings settings;
    std::vector<std::string> errors;
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "bbshost: %s is not a directory (make a BBS with: bbshost init DIR)\n", dir.c_str());
        return 1;
    }
    DirectoryLock lock;
    if (!lock.acquire(dir, "serve")) {
        std::fprintf(stderr, "bbshost: %s\n", lock.error().c_str());
        return 1;
    }
    if (!load_settings(dir, settings, errors)) {
        for (const std::string &e : errors) std::fprintf(stderr, "bbshost: %s\n", e.c_str());
        return 1;
    }
    asio::io_context io(1);
    SystemClock clock;
    TelnetOptions options;
    options.address = settings.address;
    options.port = settings.port;
    options.lines = settings.lines;
    options.output_room = settings.line_output_room;
    options.input_limit = settings.input_limit;
    options.write_stall_seconds = settings.output_stall_seconds;
    LineRouter router(settings.lines);
    TelnetServer server(io, router, options, clock, console);
    std::string error;
    if (!server.listen(error)) {
        std::fprintf(stderr, "bbshost: %s\n", error.c_str());
        return 1;
    }
    std::vector<Transport *> transports{&server};
    std::vector<Listener> listeners{{"telnet", server.bound_port()}};
    std::unique_ptr<SshServer> ssh;
    if (settings.ssh_port > 0) {
        // A BBS made before SSH came gets its host key now.
        bool made = false;
        if (!ensure_ssh_host_key(dir, made, error)) {
            std::fprintf(stderr, "bbshost: %s\n", error.c_str());
            return 1;
        }
        if (made) console(std::string("SSH host key made: ") + kSshHostKeyFile);
        SshOptions o;
        o.address = settings.address;
        o.port = settings.ssh_port;
        o.host_key = (fs::path(dir) / kSshHostKeyFile).string();
        o.output_room = settings.line_output_room;
        o.input_limit = settings.input_limit;
        o.write_stall_seconds = settings.output_stall_seconds;
        o.direct_login = settings.ssh_login_direct;
        ssh = std::make_unique<SshServer>(io, router, o, clock, console);
        if (!ssh->listen(error)) {
            std::fprintf(stderr, "bbshost: %s\n", error.c_str());
            return 1;
        }
        transports.push_back(ssh.get());
        listeners.push_back({"SSH", ssh->bound_port()});
    }
    std::unique_ptr<WebServer> web;
    if (settings.web_port > 0) {
        WebOptions o;
        o.address = settings.address;
        o.port = settings.web_port;
        o.output_room = settings.line_output_room;
        o.input_limit = settings.input_limit;
        o.write_stall_seconds = settings.output_stall_seconds;
        web = std::make_unique<WebServer>([&io](std::function<void()> f) { asio::post(io, std::move(f)); }, router, o,
                                          clock, console);
        if (!web->listen(error)) {
            std::fprintf(stderr, "bbshost: %s\n", error.c_str());
            return 1;
        }
        transports.push_back(web.get());
        listeners.push_back({"web terminal", web->bound_port()});
    }
    set_audit_listener([](const AuditEntry &e) {
        std::printf("%s AUDIT %s %s  %s\n%*s%s\n", clock_text().c_str(), e.date.c_str(), e.time.c_str(),
                    e.summary.c_str(), 15, "", e.detail.c_str());
    });
    bool started = start_host(dir, settings, plugin_directory(), &router, &clock, errors);
    if (!started) {
        for (const LoadedModule &m : loaded_modules()) std::printf("  %-10s %s\n", m.dll.c_str(), m.status.c_str());
        for (const std::string &e : errors) std::fprintf(stderr, "bbshost: %s\n", e.c_str());
        set_audit_listener(nullptr);
        return 1;
    }
    // The control channel is open before "Listening on" is printed, so
    // whoever waits for that line finds the socket there.
    ControlChannel control(io, run_control_command);
    if (control.open(fs::absolute(dir).lexically_normal().string(), error))
        std::printf("Operator's commands (bbshost -d DIR who, say, kick, user, purge, cleanup) reach the board "
                    "through %s\n", control.path().c_str());
    else
        console("warning: " + error);
    // SIGINT and SIGTERM are caught before "Listening on" is printed: whoever
    // stops the host the moment it reads that line gets a clean shutdown.
    asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    print_summary(dir, settings, listeners);
    for (const std::string &w : files_open_to_others(fs::absolute(dir).lexically_normal().string()))
        console("warning: " + w);
    set_console_listener(console);
    // Under systemd (Type=notify) the service counts as started from here;
    // elsewhere NOTIFY_SOCKET is unset and this does nothing.
    sd_notify(0, "READY=1");

    bool stop = false;
    std::function<void(const asio::error_code &, int)> on_signal = [&](const asio::error_code &ec, int signal) {
        if (ec) return;
        if (signal == SIGHUP) {
            // AUDIT.TXT is opened for each entry: a rotation needs nothing more.
            console("signal SIGHUP: ignored (the host keeps serving)");
            signals.async_wait(on_signal);
            return;
        }
        console(std::string("signal ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ": shutting down");
        stop = true;
    };
    signals.async_wait(on_signal);
    server.start_accepting();
    if (ssh) ssh->start_accepting();
    if (web) web->start_accepting();
    // A hash finished beside the host's thread wakes the loop, which hands
    // it over below.
    set_hash_waker([&io] { asio::post(io, [] {}); });

    struct {
        uint64_t rounds = 0, calls = 0, waiting_calls = 0, waits = 0;
    } polling;
    int64_t next_tick = 0, next_stall_check = 0;
    while (!stop) {
        finish_hashes();
        int64_t now = clock.monotonic_ms();
        if (now >= next_tick) {
            host_tick();
            next_tick = now + 250;
            int64_t timer = next_timer_ms();
            if (timer >= 0 && timer < next_tick) next_tick = std::max(timer, now + 1);
        }
        if (now >= next_stall_check) {
            for (Transport *t : transports) t->check_stalled();
            next_stall_check = now + 1000;
        }
        if (polling_pending()) {
            // Rounds of polling run back to back while any routine works,
            // with the network served between them, so that one caller's
            // long search holds the others up by one round at most. When
            // every routine only waits (for output room, or for its caller),
            // nothing but the network or a timer can change that: wait for it.
            io.poll();
            PollingRound round = run_polling_round();
            polling.rounds += 1;
            polling.calls += static_cast<uint64_t>(round.called);
            polling.waiting_calls += static_cast<uint64_t>(round.waiting);
            if (!round.any_working()) {
                polling.waits += 1;
                int64_t wait = std::max<int64_t>(1, std::min(next_tick, next_stall_check) - clock.monotonic_ms());
                io.run_one_for(std::chrono::milliseconds(wait));
            }
        } else {
            int64_t wait = std::max<int64_t>(1, next_tick - clock.monotonic_ms());
            io.run_one_for(std::chrono::milliseconds(wait));
            io.poll();
        }
    }

    sd_notify(0, "STOPPING=1");
    asio::error_code ignored;
    signals.clear(ignored);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, stop_at_once);
    std::signal(SIGTERM, stop_at_once);
    for (Transport *t : transports) t->stop_accepting();
    control.close();
    stop_host(kFarewell);
    set_console_listener(nullptr);
    set_hash_waker(nullptr);
    // The farewell and the last output get a moment to reach the callers.
    auto open = [&] {
        size_t n = 0;
        for (Transport *t : transports) n += t->open_connections();
        return n;
    };
    int64_t deadline = clock.monotonic_ms() + 2000;
    while (open() > 0 && clock.monotonic_ms() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    for (Transport *t : transports) t->close_all();
    set_audit_listener(nullptr);
    console("polling: " + std::to_string(polling.rounds) + " rounds, " + std::to_string(polling.calls) +
            " calls, " + std::to_string(polling.waiting_calls) + " calls that waited, " +
            std::to_string(polling.waits) + " waits for the network");
    console("stopped");
    return 0;
}

}  // namespace bbs
