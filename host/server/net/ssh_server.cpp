#include "net/ssh_server.h"

#include <fcntl.h>
#include <strings.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include "terminal/sanitize.h"

namespace bbs {

const char *const kSshHostKeyFile = "ssh_host_ed25519_key";

namespace {

std::once_flag g_ssh_init;

void init_libssh() {
    std::call_once(g_ssh_init, [] { ssh_init(); });
}

}  // namespace

std::string ssh_terminal_name(const char *term) { return printable_name(term != nullptr ? term : "", 40); }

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
    ssh_key_free(key);
    if (rc != SSH_OK || text == nullptr) {
        error = "cannot write the SSH host key";
        return false;
    }
    // Made 0600 from the start: the key is never readable by others, not
    // even for a moment.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        size_t n = std::strlen(text);
        ok = ::write(fd, text, n) == static_cast<ssize_t>(n) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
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

namespace {

// What libssh's callbacks of one connection see, on the SSH thread.
struct Link {
    std::function<void(std::string)> input;
    std::function<void(int, int)> window;
    std::function<void(std::string, std::string)> shell_opened;  // user name and password (direct log-in)
    bool direct = false;
    std::string user, password;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct channel_callbacks;
    ssh_server_callbacks_struct server_callbacks;
    std::string terminal;
    bool shell = false;
    bool ended = false;
};

}  // namespace

// A call: what TransportCall holds is the host's thread's only.
struct SshConnection : TransportCall, std::enable_shared_from_this<SshConnection> {
    explicit SshConnection(SshServer &s, int input_limit) : TransportCall(input_limit), server(s) {}
    SshServer &server;
    // Shared with the SSH thread.
    std::mutex mutex;
    std::string out;             // output not yet handed to libssh
    bool hang_up = false;        // write what is queued, then end the call
    bool stop = false;           // end at once
    bool fd_open = true;
    int fd = -1;
    std::atomic<size_t> pending{0};   // queued bytes, those being written included
    std::atomic<bool> shell{false};   // the caller has his shell: output flows
    std::atomic<bool> joined{false};  // a program is on the line: the host is told as its output leaves
    std::atomic<bool> unflushed{false};  // libssh holds bytes the kernel would not take
    int64_t accepted_ms = 0;     // the handshake's deadline runs from here
    // The host's thread only.
    std::string address;
    // The words of a refusal decided at accept, said once the caller has a
    // screen: before his shell a stock client shows nothing the server says.
    std::string refusal;
    bool counted = false;        // holds a place among the handshakes
    int width = 0, height = 0;   // the window the pty request told, before the line is taken
    // The SSH thread only (and the host's before it is handed over).
    ssh_session session = nullptr;
    Link link;
    bool in_event = false;       // its socket is polled by the SSH thread
    bool kex_done = false;
    ssh_channel channel = nullptr;    // the shell's, once open
    std::string writing;         // taken from `out`, being written
    size_t written = 0;          // of `writing`
    bool logged_terminal = false;
    bool closing = false;        // the channel is closed; its last bytes go out
    std::chrono::steady_clock::time_point closing_since;
    std::string why = kHungUpByCaller;

    // Ends the call at once, from the host's thread.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        if (fd_open) ::shutdown(fd, SHUT_RDWR);
        server.wake();
    }
};

SshServer::SshServer(asio::io_context &io, LineRouter &router, SshOptions options, ClockPort &clock, Log log)
    : CallTable(router, clock, std::move(log), [&io](std::function<void()> f) { asio::post(io, std::move(f)); },
                options),
      io_(io), host_key_(std::move(options.host_key)), direct_login_(options.direct_login), acceptor_(io) {
    init_libssh();
}

SshServer::~SshServer() {
    close_all();
    if (bind_ != nullptr) ssh_bind_free(static_cast<ssh_bind>(bind_));
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void SshServer::wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
}

bool SshServer::listen(std::string &error) {
    ssh_bind bind = ssh_bind_new();
    bind_ = bind;
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, host_key_.c_str()) != SSH_OK ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BANNER, "BBS") != SSH_OK) {
        error = "SSH host key " + host_key_ + ": " + ssh_get_error(bind);
        return false;
    }
    if (std::string why; !check_ssh_host_key(host_key_, why)) {
        error = "SSH host key: " + why;
        return false;
    }
    if (!acceptor_.listen(options_.address, options_.port, "SSH", error)) return false;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        error = std::string("cannot make the SSH thread's wake-up: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void SshServer::start_accepting() {
    if (!acceptor_.listening()) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { ssh_thread(); });
    acceptor_.start([this](asio::ip::tcp::socket socket) { on_accept(std::move(socket)); });
}

void SshServer::stop_accepting() { acceptor_.stop(); }

// A connection takes no line before its caller asks for his shell: the key
// exchange is done beside the lines, with a place among the handshakes of
// its address and a deadline. The gate is asked here (a locked-out
// address) and again for the line.
void SshServer::on_accept(asio::ip::tcp::socket socket) {
    Caller caller = caller_of(socket.native_handle());
    if (caller.address.empty() || !handshakes_.begin(caller.address)) {
        // A flood of connections from one address (or one reset before its
        // address was read) gets no key exchange: that work is what it would
        // take from the others.
        asio::error_code ec;
        socket.close(ec);
        return;
    }
    auto c = std::make_shared<Connection>(*this, options_.input_limit);
    c->address = caller.address;
    c->counted = true;
    c->peer = caller.peer;
    c->refusal = screen_connection(caller.address);
    c->accepted_ms = clock_.monotonic_ms();
    if (!hand_over(c, socket)) {
        end_handshake(*c);
        return;
    }
    prepare(*c);
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        incoming_.push_back(c);
    }
    wake();
}

void SshServer::end_handshake(Connection &c) {
    if (c.counted) handshakes_.end(c.address);
    c.counted = false;
}

// The socket becomes the session's; false (the socket closed) when it
// cannot.
bool SshServer::hand_over(const std::shared_ptr<Connection> &c, asio::ip::tcp::socket &socket) {
    asio::error_code ec;
    c->session = ssh_new();
    if (c->session == nullptr) {
        socket.close(ec);
        return false;
    }
    // Typed characters and their echo are small packets: they leave at once.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    int fd = socket.release(ec);
    if (ec || ssh_bind_accept_fd(static_cast<ssh_bind>(bind_), c->session, fd) != SSH_OK) {
        if (!ec && fd >= 0) ::close(fd);
        ssh_free(c->session);
        c->session = nullptr;
        return false;
    }
    c->fd = fd;
    return true;
}

void SshServer::queue(Connection &c, std::string_view bytes) {
    if (over_limit(c, c.pending.load(), bytes.size())) {
        drop_later(c);
        return;
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.hang_up || c.stop) return;
    c.out.append(bytes.data(), bytes.size());
    c.pending += bytes.size();
    wake();
}

void SshServer::send(int line, std::string_view bytes) {
    if (std::shared_ptr<Connection> c = at_line(line)) queue(*c, terminal_text(bytes));
}

void SshServer::send_raw(int line, std::string_view bytes) {
    if (std::shared_ptr<Connection> c = at_line(line)) queue(*c, bytes);
}

void SshServer::set_binary(int line, bool on) {
    if (std::shared_ptr<Connection> c = at_line(line)) {
        c->joined = on;
        c->transferring = on;
    }
}

void SshServer::finish(const std::shared_ptr<Connection> &c) {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->hang_up = true;
    // Before the shell there is nothing to finish writing.
    if (!c->shell.load() && c->fd_open) ::shutdown(c->fd, SHUT_RDWR);
    wake();
}

size_t SshServer::queued(const Connection &c) const { return c.pending.load(); }

void SshServer::on_input(const std::shared_ptr<Connection> &c, const std::string &bytes) {
    type(*c, bytes, [&](std::string_view echo) { queue(*c, echo); }, [&] { return c->line < 0; });
}

// The shell is open: output flows. With direct log-in, what the client
// authenticated with goes to the log-on prompts now, before anything the
// caller types (both come from the SSH thread, in order).
// Only now is a line taken: a caller refused here is told why on his screen.
void SshServer::on_shell_open(const std::shared_ptr<Connection> &c, const std::string &user, const std::string &password) {
    if (!c->counted) return;  // ended meanwhile
    end_handshake(*c);
    std::string told = c->refusal;
    int line = told.empty() ? take_line(c->address, told) : -1;
    if (line < 0) {
        std::lock_guard<std::mutex> lock(c->mutex);
        std::string text = terminal_text(told);
        c->out += text;
        c->pending += text.size();
        c->hang_up = true;
        wake();
        return;
    }
    seat(c, line, "SSH ");
    connected(line, c->address);
    if (c->width > 0 || c->height > 0) line_set_screen(line, c->width, c->height);
    if (direct_login_) line_offered_logon(line, user, password);
}

void SshServer::on_window(const std::shared_ptr<Connection> &c, int width, int length) {
    if (c->line >= 0) {
        line_set_screen(c->line, width, length);
    } else {
        c->width = width;
        c->height = length;
    }
}

void SshServer::on_terminal_type(const std::shared_ptr<Connection> &c, const std::string &type) {
    if (c->line < 0) return;
    log_("line " + std::to_string(c->line) + ": terminal " + type);
    line_set_terminal_type(c->line, type);
}

void SshServer::cut(const std::shared_ptr<Connection> &c, const std::string &) { c->cut(); }

void SshServer::on_finished(const std::shared_ptr<Connection> &c, const std::string &why) {
    end_handshake(*c);
    drop(c, why);
    forget(c);
}

// Output is held while any waits to be handed to libssh or written; a
// caller is not watched before he has his shell (the log-on deadline
// covers him until then).
//
// A caller who stops reading closes his channel window, and then his TCP
// window: what he was sent waits in libssh's buffer and the kernel's send
// queue, out of `pending`; those count too, the kernel's as a queue that
// only his reading drains.
HeldOutput SshServer::held(Connection &c) {
    size_t pending = c.pending.load();
    size_t in_kernel = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        int n = 0;
        if (c.fd_open && ioctl(c.fd, SIOCOUTQ, &n) == 0 && n > 0) in_kernel = static_cast<size_t>(n);
    }
    size_t in_library = c.unflushed.load() ? 1 : 0;
    return {pending + in_kernel + in_library, pending + in_kernel, c.shell.load()};
}

void SshServer::close_all() {
    let_go_all();
    for (const auto &c : calls()) c->cut();
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(thread_mutex_);
            quit_ = true;
        }
        wake();
        thread_.join();
    }
    forget_all();
}

// ------------------------------------------------------ the SSH thread
//
// One thread moves the bytes of every SSH connection: each session is
// non-blocking and polled in one ssh_event with the thread's wake-up; after
// each poll every connection is served in turn (its key exchange carried
// on, its queued output written as far as the caller's window takes it,
// its hang-up finished). It calls nothing of the core or the plug-ins:
// what a caller sends is posted to the host's thread.

namespace {

// Board log-in: any SSH user name, and any or no password, takes the caller
// to the board's own log-on, where the board asks who he is.
//
// Direct log-in: the client must send a password, which is taken as it is
// and answered "accepted" at once; the user name and password are then
// given to the board's log-on on the host's thread, once the shell is
// open, as if typed. The board's answer is the caller's: a wrong password
// is told on his screen and counted by the gate like one typed on telnet,
// and Call Back's or NoGhost's words reach him there too. Deciding inside
// the SSH authentication instead would leave those plug-ins no screen to
// speak to. The SSH session alone never signs anyone on.
// The user name new is the exception: it opens the new-user form, where
// there is no password yet to ask for.
int on_auth_none(ssh_session, const char *name, void *user) {
    auto *t = static_cast<Link *>(user);
    if (!t->direct) return SSH_AUTH_SUCCESS;
    if (name == nullptr || strcasecmp(name, "new") != 0) return SSH_AUTH_DENIED;
    t->user = name;
    t->password.clear();
    return SSH_AUTH_SUCCESS;
}
int on_auth_password(ssh_session, const char *name, const char *password, void *user) {
    auto *t = static_cast<Link *>(user);
    if (t->direct) {
        t->user = name != nullptr ? name : "";
        t->password = password != nullptr ? password : "";
    }
    return SSH_AUTH_SUCCESS;
}

// One session channel per connection; no commands, subsystems or forwarding.
ssh_channel on_channel_open(ssh_session s, void *user) {
    auto *t = static_cast<Link *>(user);
    if (t->channel != nullptr) return nullptr;
    t->channel = ssh_channel_new(s);
    if (t->channel != nullptr) ssh_set_channel_callbacks(t->channel, &t->channel_callbacks);
    return t->channel;
}

int on_pty(ssh_session, ssh_channel, const char *term, int width, int height, int, int, void *user) {
    auto *t = static_cast<Link *>(user);
    t->terminal = ssh_terminal_name(term);
    t->window(width, height);
    return 0;
}

int on_shell(ssh_session, ssh_channel, void *user) {
    auto *t = static_cast<Link *>(user);
    if (t->shell) return -1;
    t->shell = true;
    t->shell_opened(std::move(t->user), std::move(t->password));
    t->user.clear();
    t->password.clear();
    return 0;
}

int on_env(ssh_session, ssh_channel, const char *, const char *, void *) { return 0; }  // taken and ignored

int on_data(ssh_session, ssh_channel, void *data, uint32_t len, int is_stderr, void *user) {
    auto *t = static_cast<Link *>(user);
    if (!is_stderr && len > 0 && t->shell) t->input(std::string(static_cast<const char *>(data), len));
    return static_cast<int>(len);
}

void on_eof(ssh_session, ssh_channel, void *user) { static_cast<Link *>(user)->ended = true; }

int on_window_change(ssh_session, ssh_channel, int width, int height, int, int, void *user) {
    static_cast<Link *>(user)->window(width, height);
    return 0;
}

int on_wake(socket_t fd, int, void *) {
    uint64_t n;
    ssize_t ignored = ::read(fd, &n, sizeof n);
    (void)ignored;
    return 0;
}

}  // namespace

// On the host's thread, before the connection is handed to the SSH thread.
void SshServer::prepare(Connection &c) {
    Connection *raw = &c;
    Link &t = c.link;
    t.input = [this, raw](std::string bytes) {
        asio::post(io_, [this, c = raw->shared_from_this(), b = std::move(bytes)] { on_input(c, b); });
    };
    t.window = [this, raw](int w, int h) {
        asio::post(io_, [this, c = raw->shared_from_this(), w, h] { on_window(c, w, h); });
    };
    t.shell_opened = [this, raw](std::string user, std::string password) {
        asio::post(io_, [this, c = raw->shared_from_this(), u = std::move(user), p = std::move(password)] {
            on_shell_open(c, u, p);
        });
    };
    t.direct = direct_login_;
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
    std::memset(&t.server_callbacks, 0, sizeof t.server_callbacks);
    t.server_callbacks.userdata = &t;
    t.server_callbacks.auth_none_function = on_auth_none;
    t.server_callbacks.auth_password_function = on_auth_password;
    t.server_callbacks.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&t.server_callbacks);
    ssh_set_server_callbacks(c.session, &t.server_callbacks);
    ssh_set_auth_methods(c.session, direct_login_ ? SSH_AUTH_METHOD_PASSWORD
                                                          : SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);
    ssh_set_blocking(c.session, 0);
}

// What the host asked of the connection since the last turn.
struct SshServer::Turn {
    bool stop = false;     // end at once
    bool hang_up = false;  // end once the output is written
    bool more = false;     // output waits beyond what is being written
};

// One turn for one connection, after a poll. False once it is done (with
// the reason in `why`).
bool SshServer::serve(Connection &c) {
    if (!carry_key_exchange(c)) return false;
    if (!c.shell.load() && past_handshake_deadline(c)) {
        c.why = "SSH handshake not finished in time";
        return false;
    }
    take_shell(c);
    Turn turn = take_output(c);
    if (turn.stop) {
        c.why = "ended by the host";
        return false;
    }
    if (!write_output(c)) return false;
    if (turn.hang_up) return close_channel(c, turn.more);
    return session_open(c);
}

// Until he has his shell a caller has HANDSHAKE_SECONDS, or, once the key
// exchange is done, the log-on deadline when his client asks him for a
// password (SSH_LOGIN=direct: a person types it).
bool SshServer::past_handshake_deadline(const Connection &c) const {
    int seconds = options_.handshake_seconds;
    if (c.kex_done && direct_login_ && options_.logon_timeout_seconds > seconds) seconds = options_.logon_timeout_seconds;
    return clock_.monotonic_ms() - c.accepted_ms >= int64_t{seconds} * 1000;
}

// The key exchange goes on as the caller's packets come; false when it failed.
bool SshServer::carry_key_exchange(Connection &c) {
    if (c.kex_done) return true;
    int rc = ssh_handle_key_exchange(c.session);
    if (rc == SSH_ERROR) {
        c.why = std::string("SSH key exchange failed: ") + ssh_get_error(c.session);
        return false;
    }
    c.kex_done = rc == SSH_OK;
    return true;
}

// The caller asked for his shell: output flows from now on, and the host
// learns his terminal's name.
void SshServer::take_shell(Connection &c) {
    if (c.link.shell && c.channel == nullptr) {
        c.channel = c.link.channel;
        c.shell = true;
    }
    if (c.channel != nullptr && !c.logged_terminal && !c.link.terminal.empty()) {
        c.logged_terminal = true;
        asio::post(io_, [this, self = c.shared_from_this(), type = c.link.terminal] { on_terminal_type(self, type); });
    }
}

SshServer::Turn SshServer::take_output(Connection &c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.stop) return {true, false, false};
    if (c.channel != nullptr && c.writing.empty()) {
        c.writing.swap(c.out);
        c.written = 0;
    }
    return {false, c.hang_up, !c.out.empty()};
}

// As much as the caller's window takes, once libssh has handed what it
// holds to the kernel; the rest waits for his window to open, and the host
// sees it still pending meanwhile. So a caller who stops reading holds no
// more here than the host let pend for him. False when the write failed.
bool SshServer::write_output(Connection &c) {
    bool unflushed = ssh_blocking_flush(c.session, 0) == SSH_AGAIN;
    c.unflushed = unflushed;
    if (c.written >= c.writing.size() || unflushed) return true;
    int n = ssh_channel_write(c.channel, c.writing.data() + c.written,
                              static_cast<uint32_t>(c.writing.size() - c.written));
    if (n < 0) {
        c.why = std::string("SSH write failed: ") + ssh_get_error(c.session);
        return false;
    }
    c.written += static_cast<size_t>(n);
    c.pending -= static_cast<size_t>(n);
    // A program on the line waits for room; it is told at once, not at its
    // next look.
    if (c.joined.load() && n > 0)
        post_([this, self = c.shared_from_this()] {
            if (self->line >= 0) router_.program_room(self->line);
        });
    if (c.written == c.writing.size()) {
        c.writing.clear();
        c.written = 0;
    }
    return true;
}

// The host hung up: once the last output is written the channel is closed,
// and its last words get two seconds to leave. False once it is done.
bool SshServer::close_channel(Connection &c, bool more) {
    c.why = "ended by the host";
    if (c.channel == nullptr) return false;
    if (!c.writing.empty() || more) return true;
    auto now = std::chrono::steady_clock::now();
    if (!c.closing) {
        c.closing = true;
        c.closing_since = now;
        ssh_channel_request_send_exit_status(c.channel, 0);
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
    }
    return ssh_blocking_flush(c.session, 0) == SSH_AGAIN && now - c.closing_since < std::chrono::seconds(2);
}

// False once the caller closed his channel or the session ended.
bool SshServer::session_open(Connection &c) {
    if (c.channel != nullptr && (c.link.ended || !ssh_channel_is_open(c.channel))) return false;
    int status = ssh_get_status(c.session);
    if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
        if ((status & SSH_CLOSED_ERROR) != 0 && c.kex_done) c.why = std::string("SSH error: ") + ssh_get_error(c.session);
        return false;
    }
    return true;
}

void SshServer::release(const std::shared_ptr<Connection> &c, void *event, bool tell_host) {
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->fd_open = false;  // no shutdown() from the host from here: the number may be reused
    }
    ssh_session s = c->session;
    if (c->in_event) ssh_event_remove_session(static_cast<ssh_event>(event), s);
    if (c->link.channel != nullptr) ssh_channel_free(c->link.channel);
    c->link.channel = c->channel = nullptr;
    ssh_disconnect(s);
    ssh_free(s);
    c->session = nullptr;
    if (tell_host) asio::post(io_, [this, c, why = c->why] { on_finished(c, why); });
}

void SshServer::ssh_thread() {
    ssh_event event = ssh_event_new();
    ssh_event_add_fd(event, wake_fd_, POLLIN, on_wake, nullptr);
    std::vector<std::shared_ptr<Connection>> active;
    for (;;) {
        std::vector<std::shared_ptr<Connection>> arrived;
        bool quit;
        {
            std::lock_guard<std::mutex> lock(thread_mutex_);
            arrived.swap(incoming_);
            quit = quit_;
        }
        for (auto &c : arrived) {
            // Sends our banner; the rest of the key exchange goes on as the
            // caller's packets come.
            if (ssh_handle_key_exchange(c->session) == SSH_ERROR) {
                c->why = std::string("SSH key exchange failed: ") + ssh_get_error(c->session);
                release(c, event, !quit);
                continue;
            }
            c->in_event = ssh_event_add_session(event, c->session) == SSH_OK;
            active.push_back(std::move(c));
        }
        if (quit) break;
        for (size_t i = 0; i < active.size();) {
            if (serve(*active[i])) {
                ++i;
                continue;
            }
            release(active[i], event, true);
            active.erase(active.begin() + static_cast<long>(i));
        }
        bool closing = false;
        for (const auto &c : active) closing = closing || c->closing;
        ssh_event_dopoll(event, closing ? 50 : 1000);
    }
    for (const auto &c : active) release(c, event, false);
    ssh_event_remove_fd(event, wake_fd_);
    ssh_event_free(event);
}

}  // namespace bbs
