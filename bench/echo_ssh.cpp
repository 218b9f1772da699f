// An SSH echo server for reach_bench: the same library (libssh) and the same
// model as bbshost's SSH front end (one thread polls every non-blocking
// session and a wake-up eventfd in one ssh_event, carries each key exchange
// on and writes with ssh_channel_write after each poll; TCP_NODELAY), but
// what a caller sends on his shell channel comes straight back. Listens on
// 127.0.0.1 with a fresh Ed25519 host key, prints "port N", and serves until
// its standard input closes.
//
//     echo_ssh
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace {

// Per-connection state shared by the libssh callbacks through their userdata pointer: `out` holds
// the bytes waiting to go back, `shell` is set once a shell is asked for, and `ended` once the
// channel reports end of file or closing.
struct State {
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct channel_callbacks;
    std::string out;
    bool shell = false;
    bool ended = false;
};

// Every user is let in, with no credentials or with any password.
int auth_any(ssh_session, const char *, void *) { return SSH_AUTH_SUCCESS; }
int auth_password(ssh_session, const char *, const char *, void *) { return SSH_AUTH_SUCCESS; }

// Only the first session channel of a connection is opened; a later request gets nullptr and is
// refused. Callbacks are attached before the channel is returned, so its data reaches `on_data`
// from the start.
ssh_channel on_channel_open(ssh_session s, void *user) {
    auto *t = static_cast<State *>(user);
    if (t->channel != nullptr) return nullptr;
    t->channel = ssh_channel_new(s);
    if (t->channel != nullptr) ssh_set_channel_callbacks(t->channel, &t->channel_callbacks);
    return t->channel;
}

// Terminal requests are accepted but nothing is done with them; `on_window` ignores size changes
// the same way.
int on_pty(ssh_session, ssh_channel, const char *, int, int, int, int, void *) { return 0; }
// Queues the prompt; like all output it is written by `serve` after the next poll.
int on_shell(ssh_session, ssh_channel, void *user) {
    auto *t = static_cast<State *>(user);
    t->shell = true;
    t->out += "User-ID: ";
    return 0;
}
// Returning `len` tells libssh every byte was taken.
int on_data(ssh_session, ssh_channel, void *data, uint32_t len, int, void *user) {
    static_cast<State *>(user)->out.append(static_cast<const char *>(data), len);
    return static_cast<int>(len);
}
// Used for both end of file and close, so either one ends the connection at its next turn.
void on_eof(ssh_session, ssh_channel, void *user) { static_cast<State *>(user)->ended = true; }
int on_window(ssh_session, ssh_channel, int, int, int, int, void *) { return 0; }

// Held through unique_ptr so that `state` and the callback structs keep their addresses while
// libssh holds pointers to them, even when the vector grows or erases.
struct Connection {
    ssh_session session = nullptr;
    State state;
    ssh_server_callbacks_struct server_callbacks;
    bool kex_done = false;
};

// Each struct is zeroed before its functions are set, and ssh_callbacks_init fills in its size;
// the server callbacks must be in place before the key exchange so that authentication and channel
// requests reach them.
void prepare(Connection &c) {
    State &t = c.state;
    std::memset(&t.channel_callbacks, 0, sizeof t.channel_callbacks);
    t.channel_callbacks.userdata = &t;
    t.channel_callbacks.channel_data_function = on_data;
    t.channel_callbacks.channel_eof_function = on_eof;
    t.channel_callbacks.channel_close_function = on_eof;
    t.channel_callbacks.channel_pty_request_function = on_pty;
    t.channel_callbacks.channel_shell_request_function = on_shell;
    t.channel_callbacks.channel_pty_window_change_function = on_window;
    ssh_callbacks_init(&t.channel_callbacks);
    std::memset(&c.server_callbacks, 0, sizeof c.server_callbacks);
    c.server_callbacks.userdata = &t;
    c.server_callbacks.auth_none_function = auth_any;
    c.server_callbacks.auth_password_function = auth_password;
    c.server_callbacks.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&c.server_callbacks);
    ssh_set_server_callbacks(c.session, &c.server_callbacks);
    ssh_set_auth_methods(c.session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);
    ssh_set_blocking(c.session, 0);
}

// One turn for one connection, after a poll. False once it is done.
bool serve(Connection &c) {
    State &t = c.state;
    // In non-blocking mode the key exchange returns SSH_AGAIN until it completes; only SSH_OK
    // marks it done, and an error drops the connection.
    if (!c.kex_done) {
        int rc = ssh_handle_key_exchange(c.session);
        if (rc == SSH_ERROR) return false;
        c.kex_done = rc == SSH_OK;
    }
    // ssh_channel_write may take only part of `out`; what it took is erased and the rest waits for
    // a later turn.
    if (t.shell && !t.out.empty()) {
        int n = ssh_channel_write(t.channel, t.out.data(), static_cast<uint32_t>(t.out.size()));
        if (n < 0) return false;
        t.out.erase(0, static_cast<size_t>(n));
    }
    // A channel that has ended or closed finishes the connection even while the session itself
    // stays open.
    if (t.channel != nullptr && (t.ended || !ssh_channel_is_open(t.channel))) return false;
    return (ssh_get_status(c.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

}  // namespace

int main() {
    ssh_init();
    ssh_key key = nullptr;
    // A fresh key on every run, so no key file is read or written.
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return 1;
    ssh_bind bind = ssh_bind_new();
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
    // `sin_port` stays 0, so the kernel picks a free port, which getsockname reads back for the
    // message below.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 128) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 1;
    // Flushed at once so a parent reading this through a pipe sees the port before any connection.
    std::printf("port %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    // Ends when the benchmark closes our standard input.
    std::thread([] {
        char sink[64];
        while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
        }
        std::_Exit(0);
    }).detach();
    std::mutex mutex;
    std::vector<int> incoming;
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Accepts on its own thread, hands each socket over under the mutex and writes the eventfd so
    // that the poll below wakes up; if that write fails, the thread stops accepting.
    std::thread([&] {
        for (;;) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // TCP_NODELAY so each echo leaves without waiting to be merged with later bytes.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> lock(mutex);
            incoming.push_back(fd);
            uint64_t one = 1;
            if (::write(wake_fd, &one, sizeof one) < 0) return;
        }
    }).detach();
    ssh_event event = ssh_event_new();
    // The eventfd is in the poll only to wake it; the handler reads the counter back to zero so it
    // stops being readable, and returns 0 either way.
    ssh_event_add_fd(
        event, wake_fd, POLLIN,
        [](socket_t f, int, void *) {
            uint64_t n;
            return ::read(f, &n, sizeof n) > 0 ? 0 : 0;
        },
        nullptr);
    std::vector<std::unique_ptr<Connection>> active;
    for (;;) {
        std::vector<int> arrived;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Swapping empties `incoming` while the lock is held, so the slow SSH setup below runs
            // without blocking the accept thread.
            arrived.swap(incoming);
        }
        for (int fd : arrived) {
            auto c = std::make_unique<Connection>();
            c->session = ssh_new();
            // If the bind cannot take the socket, the descriptor is closed here and the session
            // freed.
            if (ssh_bind_accept_fd(bind, c->session, fd) != SSH_OK) {
                ::close(fd);
                ssh_free(c->session);
                continue;
            }
            prepare(*c);
            // The first step of the key exchange runs at once; later steps run in `serve` after
            // each poll.
            if (ssh_handle_key_exchange(c->session) == SSH_ERROR) {
                ssh_free(c->session);
                continue;
            }
            ssh_event_add_session(event, c->session);
            active.push_back(std::move(c));
        }
        // The index advances only for connections kept, because erasing shifts the next one into
        // slot i.
        for (size_t i = 0; i < active.size();) {
            if (serve(*active[i])) {
                ++i;
                continue;
            }
            Connection &c = *active[i];
            // A session is taken out of the event before it is freed, so the poll never touches a
            // freed session.
            ssh_event_remove_session(event, c.session);
            if (c.state.channel != nullptr) ssh_channel_free(c.state.channel);
            ssh_disconnect(c.session);
            ssh_free(c.session);
            active.erase(active.begin() + static_cast<long>(i));
        }
        // The 1000 ms bound makes every connection get a turn at least once a second even when
        // nothing arrives.
        ssh_event_dopoll(event, 1000);
    }
}
