/*
 * Runs the board's SSH front end: it makes or checks the host key, takes TCP calls with an asio
 * acceptor, and hands each call to libssh on a thread of its own. Host-side methods run on the
 * io_context and find a connection through lines_ by its line number. The connection's thread runs
 * the key exchange and a poll loop, and posts input, window sizes and its own end back to the
 * io_context. Output goes the other way: queue appends to the shared out buffer under the mutex
 * and wakes the thread through an eventfd. pending counts bytes not yet written, so the host can
 * hold back, or drop, a caller who takes nothing.
 */
#include "ssh_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace bbs {

const char *const kSshHostKeyFile = "ssh_host_ed25519_key";

namespace {

std::once_flag g_ssh_init;

void init_libssh() {
    // The constructor, ensure_ssh_host_key and check_ssh_host_key all come here; call_once runs
    // ssh_init a single time, even when threads reach it together.
    std::call_once(g_ssh_init, [] { ssh_init(); });
}

// What a caller's terminal calls itself, fit for the console.
std::string printable(const char *text, size_t limit) {
    std::string s = text != nullptr ? text : "";
    if (s.size() > limit) s.resize(limit);
    for (char &ch : s)
        if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = '?';
    return s;
}

}  // namespace

// Returns true at once when anything exists at the path, without reading it, and made stays false;
// check_ssh_host_key does the checking. Otherwise an Ed25519 key is generated, exported as base64
// private-key text and written out.
bool ensure_ssh_host_key(const std::string &dir, bool &made, std::string &error) {
    made = false;
    std::string path = (std::filesystem::path(dir) / kSshHostKeyFile).string();
    if (::access(path.c_str(), F_OK) == 0) return true;
    init_libssh();
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        error = "cannot make an SSH host key";
        return false;
    }
    char *text = nullptr;
    int rc = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text);
    // Only the exported text is needed from here on.
    ssh_key_free(key);
    if (rc != SSH_OK || text == nullptr) {
        error = "cannot write the SSH host key";
        return false;
    }
    // Made 0600 from the start: the key is never readable by others, not
    // even for a moment.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes open fail if a file appeared at the path after the access() check, so an
    // existing file is never overwritten.
    bool ok = fd >= 0;
    if (ok) {
        size_t n = std::strlen(text);
        // A short write or a failed fsync counts as failure.
        ok = ::write(fd, text, n) == static_cast<ssize_t>(n) && ::fsync(fd) == 0;
        // close runs even when the write failed, so the descriptor is not kept open.
        ok = ::close(fd) == 0 && ok;
        // A partial file is removed, so the next start finds nothing and makes the key again.
        if (!ok) ::unlink(path.c_str());
    }
    ssh_string_free_char(text);
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    made = true;
    return true;
}

// Three checks, in order: the file exists, it has no group or other permission bits (0640 has 040
// in the 077 mask and is refused, 0600 passes), and it loads as a private key with no passphrase.
bool check_ssh_host_key(const std::string &path, std::string &error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = path + " is missing (it is made at the next start)";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        error = path + " may be read by others (make it 0600)";
        return false;
    }
    init_libssh();
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
        error = path + " is not a private key";
        return false;
    }
    ssh_key_free(key);
    return true;
}

// Shared by shared_ptr among lines_, all_, the connection's thread and posted tasks, so it
// outlives whichever of them lets go first.
struct SshServer::Connection {
    explicit Connection(SshServer &s, int input_limit) : server(s), editor(input_limit) {}
    ~Connection() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    SshServer &server;
    // The host's thread only.
    int line = -1;               // -1 once the host has let go of it
    std::string peer;
    LineEditor editor;
    bool password = false;
    bool finished = false;       // the thread is done
    // stalled_since and last_pending are kept by check_stalled.
    int64_t stalled_since = 0;
    size_t last_pending = 0;
    // Shared with the connection's thread.
    std::mutex mutex;
    std::string out;             // output not yet handed to libssh
    bool hang_up = false;        // write what is queued, then end the call
    bool stop = false;           // end at once
    // Cleared by the thread once libssh has closed the socket; cut and hang_up only call shutdown
    // on fd while it is set.
    bool fd_open = true;
    int fd = -1;
    // queue adds to it when it appends, and the thread subtracts each batch after writing it. It
    // is atomic so free_room and check_stalled can read it without the mutex.
    std::atomic<size_t> pending{0};   // queued bytes, those being written included
    std::atomic<bool> shell{false};   // the caller has his shell: output flows
    // eventfd the thread polls on; the destructor closes it when the last shared_ptr goes.
    int wake_fd = -1;
    ssh_session session = nullptr;
    std::thread thread;

    void wake() {
        uint64_t one = 1;
        // Adding 1 to the eventfd counter makes the thread's poll return; on_wake drains it again.
        ssize_t ignored = ::write(wake_fd, &one, sizeof one);
        (void)ignored;
    }
    // Breaks off the connection's blocking calls.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        // shutdown breaks off libssh's blocking reads and writes, and wake breaks off the poll. It
        // runs under the mutex, so the thread cannot clear fd_open between the check and the call.
        if (fd_open) ::shutdown(fd, SHUT_RDWR);
        wake();
    }
};

SshServer::SshServer(asio::io_context &io, LineRouter &router, SshOptions options, ClockPort &clock, Log log)
    : io_(io), router_(router), options_(std::move(options)), clock_(clock), log_(std::move(log)), acceptor_(io) {
    // An output_limit of 0 is derived from output_room: a room of 8192 gives a limit of 73728.
    // free_room reports against the room, and queue drops the caller past the limit.
    if (options_.output_limit == 0) options_.output_limit = static_cast<size_t>(options_.output_room) + 65536;
    init_libssh();
}

SshServer::~SshServer() {
    // Every thread is joined before the bind is freed.
    close_all();
    if (bind_ != nullptr) ssh_bind_free(static_cast<ssh_bind>(bind_));
}

bool SshServer::listen(std::string &error) {
    ssh_bind bind = ssh_bind_new();
    // bind_ is stored first, so the destructor frees it on every failure path below.
    bind_ = bind;
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, options_.host_key.c_str()) != SSH_OK ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BANNER, "BBS") != SSH_OK) {
        error = "SSH host key " + options_.host_key + ": " + ssh_get_error(bind);
        return false;
    }
    if (std::string why; !check_ssh_host_key(options_.host_key, why)) {
        error = "SSH host key: " + why;
        return false;
    }
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(options_.address, ec);
    if (ec) {
        error = "ADDRESS=" + options_.address + " is not an IP address";
        return false;
    }
    asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(options_.port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen for SSH on " + options_.address + ":" + std::to_string(options_.port) + ": " +
                ec.message();
        return false;
    }
    // With port 0 the system picks the port; this records the one it chose.
    bound_port_ = acceptor_.local_endpoint(ec).port();
    return true;
}

void SshServer::start_accepting() {
    // Does nothing when already accepting, or when the acceptor was never opened or has been
    // closed.
    if (accepting_ || !acceptor_.is_open()) return;
    accepting_ = true;
    accept_next();
}

void SshServer::stop_accepting() {
    accepting_ = false;
    asio::error_code ec;
    // Closing cancels the pending async_accept; its handler then sees accepting_ false and stops.
    acceptor_.close(ec);
}

void SshServer::accept_next() {
    acceptor_.async_accept([this](const asio::error_code &ec, asio::ip::tcp::socket socket) {
        // Checked first, so after stop_accepting no handler accepts or reschedules.
        if (!accepting_) return;
        if (!ec) {
            on_accept(std::move(socket));
        } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
            // When descriptors or buffers run out, the next accept waits 100 ms instead of failing
            // again at once. The handler's own copy of the shared_ptr keeps the timer alive; other
            // errors retry at once.
            auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
            timer->async_wait([this, timer](const asio::error_code &) {
                if (accepting_) accept_next();
            });
            return;
        }
        accept_next();
    });
}

void SshServer::on_accept(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? "" : remote.address().to_string();
    std::string told;
    // The router picks the line; a negative number refuses the call.
    int line = router_.open_call(*this, address, told);
    if (line < 0) {
        // Before the key exchange nothing can be shown to the caller: the
        // connection is closed, and the refusal is in the audit trail.
        socket.close(ec);
        return;
    }
    if (line >= static_cast<int>(lines_.size())) lines_.resize(static_cast<size_t>(line) + 1);
    auto c = std::make_shared<Connection>(*this, options_.input_limit);
    c->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c->session = ssh_new();
    if (c->wake_fd < 0 || c->session == nullptr) {
        if (c->session != nullptr) ssh_free(c->session);
        router_.release(line, *this);
        socket.close(ec);
        return;
    }
    // Typed characters and their echo are small packets: they leave at once.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // release takes the descriptor out of asio so libssh owns it. If release itself failed there
    // is no descriptor, and nothing is closed below.
    int fd = socket.release(ec);
    if (ec || ssh_bind_accept_fd(static_cast<ssh_bind>(bind_), c->session, fd) != SSH_OK) {
        if (!ec && fd >= 0) ::close(fd);
        ssh_free(c->session);
        router_.release(line, *this);
        return;
    }
    c->fd = fd;
    c->line = line;
    c->peer = address + ":" + std::to_string(remote.port());
    c->stalled_since = clock_.monotonic_ms();
    // lines_ serves the host's calls by line number, and all_ keeps every connection until
    // on_finished, including those already detached from their line.
    lines_[line] = c;
    all_.insert(c);
    log_("line " + std::to_string(line) + ": SSH call from " + c->peer);
    // The thread holds its own shared_ptr, so the Connection outlives its lines_ entry.
    c->thread = std::thread([this, c] { run(c); });
    // The log-on deadline runs from here: a caller who never finishes the
    // key exchange holds the line no longer than one who never types.
    router_.connected(line, address);
}

std::shared_ptr<SshServer::Connection> SshServer::at_line(int line) const {
    // nullptr both for a line out of range and for a line whose call has been detached.
    if (line < 0 || line >= static_cast<int>(lines_.size())) return nullptr;
    return lines_[line];
}

void SshServer::queue(Connection &c, std::string_view bytes) {
    // The limit check reads pending without the lock. Past it the drop is posted, so it runs after
    // the current host code returns rather than inside it, and these bytes are discarded. With a
    // limit of 73728 and 73000 pending, 1000 more bytes drop the caller.
    if (c.pending.load() + bytes.size() > options_.output_limit) {
        // A caller who takes nothing of what is sent to him would make the
        // host grow without bound: he is let go.
        auto self = at_line(c.line);
        if (self != nullptr) asio::post(io_, [this, self] { drop(self, "output not taken: more than the line holds"); });
        return;
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    // After a hang-up or a stop, nothing more is added.
    if (c.hang_up || c.stop) return;
    c.out.append(bytes.data(), bytes.size());
    c.pending += bytes.size();
    c.wake();
}

void SshServer::send(int line, std::string_view bytes) {
    // The bytes pass through terminal_text before they are queued.
    if (std::shared_ptr<Connection> c = at_line(line)) queue(*c, terminal_text(bytes));
}

void SshServer::hang_up(int line) {
    std::shared_ptr<Connection> c = at_line(line);
    if (c == nullptr) return;
    // Detaching first frees the line and releases it to the router at once, while the thread may
    // still be writing what was queued.
    detach(*c, line_end_reason(line));
    std::lock_guard<std::mutex> lock(c->mutex);
    c->hang_up = true;
    // Before the shell there is nothing to finish writing.
    if (!c->shell.load() && c->fd_open) ::shutdown(c->fd, SHUT_RDWR);
    c->wake();
}

int SshServer::free_room(int line) {
    std::shared_ptr<Connection> c = at_line(line);
    if (c == nullptr) return 0;
    // Signed arithmetic, so more pending than room gives 0 rather than wrapping: a room of 8192
    // with 10000 pending gives -1808, returned as 0.
    long room = static_cast<long>(options_.output_room) - static_cast<long>(c->pending.load());
    return room > 0 ? static_cast<int>(room) : 0;
}

void SshServer::set_echo(int line, bool on) {
    if (std::shared_ptr<Connection> c = at_line(line)) c->password = !on;
}

void SshServer::on_input(const std::shared_ptr<Connection> &c, const std::string &bytes) {
    // Input posted before a hang-up can arrive after it; a detached line ignores it.
    if (c->line < 0) return;
    c->editor.word_wrap_for(c->line);
    c->editor.feed(
        bytes, c->password, [&](std::string_view echo) { queue(*c, echo); },
        [&](const std::string &text) { line_input(c->line, text); },  // may hang this very line up
        [&] { return c->line < 0; });
}

void SshServer::on_window(const std::shared_ptr<Connection> &c, int width, int length) {
    if (c->line >= 0) line_set_screen(c->line, width, length);
}

void SshServer::detach(Connection &c, const std::string &why) {
    // Acts only when lines_ still holds this very connection, since the line number may already
    // belong to a new call. line is set to -1 either way.
    if (c.line >= 0 && c.line < static_cast<int>(lines_.size()) && lines_[c.line].get() == &c) {
        log_("line " + std::to_string(c.line) + ": call ended: " + why);
        lines_[c.line] = nullptr;
        router_.release(c.line, *this);
    }
    c.line = -1;
}

// The caller is gone, or must go now: the host hangs the line up (its
// hang-up routines run) and the connection is cut.
void SshServer::drop(const std::shared_ptr<Connection> &c, const std::string &why) {
    // line_dropped runs only while still attached, so the host's hang-up routines run once; after
    // hang_up has detached the line, drop only cuts.
    if (c->line >= 0) {
        int line = c->line;
        detach(*c, why);
        line_dropped(line);
    }
    c->cut();
}

// The thread posts this as its last act, so the join returns promptly. Erasing from all_ may leave
// this task holding the last shared_ptr.
void SshServer::on_finished(const std::shared_ptr<Connection> &c, const std::string &why) {
    drop(c, why);
    if (c->thread.joinable()) c->thread.join();
    c->finished = true;
    all_.erase(c);
}

void SshServer::check_stalled() {
    int64_t now = clock_.monotonic_ms();
    std::vector<std::shared_ptr<Connection>> stalled;
    for (const auto &c : all_) {
        size_t pending = c->pending.load();
        // The stall clock restarts whenever nothing is pending or pending fell since the last
        // check. With write_stall_seconds at 30, a connection whose pending never falls below a
        // nonzero value for 30 s after its shell is up gets dropped.
        if (pending == 0 || pending < c->last_pending) c->stalled_since = now;
        c->last_pending = pending;
        if (pending > 0 && c->shell.load() &&
            now - c->stalled_since >= int64_t{options_.write_stall_seconds} * 1000)
            stalled.push_back(c);
    }
    // Dropped only after the loop, so host code that drop runs does not run in the middle of
    // iterating all_.
    for (const auto &c : stalled)
        drop(c, "stalled: output not taken for " + std::to_string(options_.write_stall_seconds) + " s");
}

void SshServer::close_all() {
    std::vector<std::shared_ptr<Connection>> all(all_.begin(), all_.end());
    for (const auto &c : all) {
        // With line at -1, tasks the thread still posts do nothing, and detach releases no line.
        c->line = -1;  // the host has already let these lines go, or is gone itself
        c->cut();
    }
    // Every connection is cut before any is joined, so all threads wind down together.
    for (const auto &c : all)
        if (c->thread.joinable()) c->thread.join();
    all_.clear();
}

// ------------------------------------------------- the connection's thread

namespace {

// Lives on the connection thread's stack and reaches the libssh callbacks as userdata; only that
// thread touches it.
struct ThreadState {
    std::function<void(std::string)> input;
    std::function<void(int, int)> window;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct channel_callbacks;
    std::string terminal;
    bool shell = false;
    bool ended = false;
};

// Any SSH user name, and any or no password, takes the caller to the
// board's own log-on: the board asks who he is.
int on_auth_none(ssh_session, const char *, void *) { return SSH_AUTH_SUCCESS; }
int on_auth_password(ssh_session, const char *, const char *, void *) { return SSH_AUTH_SUCCESS; }

// One session channel per connection; no commands, subsystems or forwarding.
ssh_channel on_channel_open(ssh_session s, void *user) {
    auto *t = static_cast<ThreadState *>(user);
    // A second session channel is refused.
    if (t->channel != nullptr) return nullptr;
    t->channel = ssh_channel_new(s);
    if (t->channel != nullptr) ssh_set_channel_callbacks(t->channel, &t->channel_callbacks);
    return t->channel;
}

int on_pty(ssh_session, ssh_channel, const char *term, int width, int height, int, int, void *user) {
    auto *t = static_cast<ThreadState *>(user);
    // The terminal name is cut to 40 bytes and made printable before it is logged and handed to
    // the host.
    t->terminal = printable(term, 40);
    t->window(width, height);
    return 0;
}

int on_shell(ssh_session, ssh_channel, void *user) {
    auto *t = static_cast<ThreadState *>(user);
    // A second shell request is refused.
    if (t->shell) return -1;
    t->shell = true;
    return 0;
}

int on_env(ssh_session, ssh_channel, const char *, const char *, void *) { return 0; }  // taken and ignored

int on_data(ssh_session, ssh_channel, void *data, uint32_t len, int is_stderr, void *user) {
    auto *t = static_cast<ThreadState *>(user);
    // Data before the shell, or on stderr, is taken but dropped; returning len tells libssh every
    // byte was consumed.
    if (!is_stderr && len > 0 && t->shell) t->input(std::string(static_cast<const char *>(data), len));
    return static_cast<int>(len);
}

// Used for both EOF and channel close: either one ends the loop.
void on_eof(ssh_session, ssh_channel, void *user) { static_cast<ThreadState *>(user)->ended = true; }

int on_window_change(ssh_session, ssh_channel, int width, int height, int, int, void *user) {
    static_cast<ThreadState *>(user)->window(width, height);
    return 0;
}

int on_wake(socket_t fd, int, void *) {
    uint64_t n;
    // Draining the counter keeps poll from reporting the same wakes again.
    ssize_t ignored = ::read(fd, &n, sizeof n);
    (void)ignored;
    return 0;
}

}  // namespace

void SshServer::run(std::shared_ptr<Connection> c) {
    ssh_session s = c->session;
    ThreadState t;
    // Input and window sizes are posted, so host state is only touched on the io_context's thread.
    t.input = [this, c](std::string bytes) { asio::post(io_, [this, c, b = std::move(bytes)] { on_input(c, b); }); };
    t.window = [this, c](int w, int h) { asio::post(io_, [this, c, w, h] { on_window(c, w, h); }); };
    // Zeroing leaves every callback not set here empty; ssh_callbacks_init then fills in the
    // struct's size.
    std::memset(&t.channel_callbacks, 0, sizeof t.channel_callbacks);
    t.channel_callbacks.userdata = &t;
    t.channel_callbacks.channel_data_function = on_data;
    t.channel_callbacks.channel_eof_function = on_eof;
    t.channel_callbacks.channel_close_function = on_eof;
    t.channel_callbacks.channel_pty_request_function = on_pty;
    t.channel_callbacks.channel_shell_request_function = on_shell;
    t.channel_callbacks.channel_env_request_function = on_env;
    t.channel_callbacks.channel_pty_window_change_function = on_window_change;
    ssh_callbacks_init(&t.channel_callbacks);
    ssh_server_callbacks_struct server_callbacks;
    std::memset(&server_callbacks, 0, sizeof server_callbacks);
    server_callbacks.userdata = &t;
    server_callbacks.auth_none_function = on_auth_none;
    server_callbacks.auth_password_function = on_auth_password;
    server_callbacks.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&server_callbacks);
    ssh_set_server_callbacks(s, &server_callbacks);
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);

    std::string why = "hung up by the caller";
    bool logged_terminal = false;
    if (ssh_handle_key_exchange(s) != SSH_OK) {
        why = std::string("SSH key exchange failed: ") + ssh_get_error(s);
    } else {
        ssh_event event = ssh_event_new();
        ssh_event_add_session(event, s);
        // Adds the eventfd to the poll, so queue, hang_up and cut can break off ssh_event_dopoll.
        ssh_event_add_fd(event, c->wake_fd, POLLIN, on_wake, nullptr);
        std::string writing;
        ssh_channel channel = nullptr;
        for (;;) {
            // channel is set only once the shell is granted; until then queued output stays in
            // out, since the swap below needs a channel.
            if (t.shell && !c->shell.load()) {
                channel = t.channel;
                c->shell = true;
            }
            if (c->shell.load() && !logged_terminal && !t.terminal.empty()) {
                logged_terminal = true;
                std::string type = t.terminal;
                // Logged on the host's thread, and skipped if the line was let go in the meantime.
                asio::post(io_, [this, c, type] {
                    if (c->line < 0) return;
                    log_("line " + std::to_string(c->line) + ": terminal " + type);
                    line_set_terminal_type(c->line, type);
                });
            }
            bool hang_up;
            {
                std::lock_guard<std::mutex> lock(c->mutex);
                if (c->stop) {
                    why = "ended by the host";
                    break;
                }
                if (channel != nullptr) {
                    // Takes all of out under the lock, then writes outside it, so queue never
                    // waits on a slow caller.
                    writing.swap(c->out);
                    c->out.clear();
                }
                hang_up = c->hang_up;
            }
            // Blocks while the caller's window is full: the host sees the
            // bytes still pending and stops writing more.
            size_t done = 0;
            while (done < writing.size()) {
                int n = ssh_channel_write(channel, writing.data() + done, static_cast<uint32_t>(writing.size() - done));
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // The whole batch leaves pending even when the write failed, since the loop then ends.
            c->pending -= writing.size();
            bool failed = done < writing.size();
            writing.clear();
            if (failed) {
                why = std::string("SSH write failed: ") + ssh_get_error(s);
                break;
            }
            if (hang_up) {
                why = "ended by the host";
                // Without a shell there is nothing to flush, and the call ends at once.
                if (channel == nullptr) break;
                bool more;
                {
                    std::lock_guard<std::mutex> lock(c->mutex);
                    more = !c->out.empty();
                }
                if (more) continue;
                ssh_channel_request_send_exit_status(channel, 0);
                ssh_channel_send_eof(channel);
                ssh_channel_close(channel);
                // Gives the exit status, EOF and close up to 2000 ms to reach the caller before
                // the disconnect.
                ssh_blocking_flush(s, 2000);
                break;
            }
            if (channel != nullptr && (t.ended || !ssh_channel_is_open(channel))) break;
            // Waits up to 1000 ms for session traffic or a wake. An error on a session that is no
            // longer connected keeps the default reason, "hung up by the caller".
            if (ssh_event_dopoll(event, 1000) == SSH_ERROR) {
                if (ssh_is_connected(s) == 0) break;
                why = std::string("SSH error: ") + ssh_get_error(s);
                break;
            }
        }
        ssh_event_remove_fd(event, c->wake_fd);
        ssh_event_remove_session(event, s);
        ssh_event_free(event);
    }
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->fd_open = false;  // no shutdown() from the host from here: the number may be reused
    }
    if (t.channel != nullptr) ssh_channel_free(t.channel);
    ssh_disconnect(s);
    ssh_free(s);
    c->session = nullptr;
    // Posted last, so on_finished's join does not wait on anything further.
    asio::post(io_, [this, c, why] { on_finished(c, why); });
}

}  // namespace bbs
