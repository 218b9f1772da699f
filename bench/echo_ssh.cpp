// An SSH echo server for reach_bench: the same library (libssh) and the same
// model as bbshost's SSH front end (a connection thread that runs the key
// exchange and an ssh_event loop over the session and a wake-up eventfd,
// writing with ssh_channel_write after each poll; TCP_NODELAY; the same
// thread stack), but what a caller sends on his shell channel comes straight
// back. Listens on 127.0.0.1 with a fresh Ed25519 host key, prints
// "port N", and serves until its standard input closes.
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
#include <string>
#include <thread>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace {

struct State {
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct channel_callbacks;
    std::string out;
    bool shell = false;
    bool ended = false;
};

int auth_any(ssh_session, const char *, void *) { return SSH_AUTH_SUCCESS; }
int auth_password(ssh_session, const char *, const char *, void *) { return SSH_AUTH_SUCCESS; }

ssh_channel on_channel_open(ssh_session s, void *user) {
    auto *t = static_cast<State *>(user);
    if (t->channel != nullptr) return nullptr;
    t->channel = ssh_channel_new(s);
    if (t->channel != nullptr) ssh_set_channel_callbacks(t->channel, &t->channel_callbacks);
    return t->channel;
}

int on_pty(ssh_session, ssh_channel, const char *, int, int, int, int, void *) { return 0; }
int on_shell(ssh_session, ssh_channel, void *user) {
    auto *t = static_cast<State *>(user);
    t->shell = true;
    t->out += "User-ID: ";
    return 0;
}
int on_data(ssh_session, ssh_channel, void *data, uint32_t len, int, void *user) {
    static_cast<State *>(user)->out.append(static_cast<const char *>(data), len);
    return static_cast<int>(len);
}
void on_eof(ssh_session, ssh_channel, void *user) { static_cast<State *>(user)->ended = true; }
int on_window(ssh_session, ssh_channel, int, int, int, int, void *) { return 0; }

void serve(ssh_bind bind, int fd) {
    ssh_session s = ssh_new();
    if (ssh_bind_accept_fd(bind, s, fd) != SSH_OK) {
        ::close(fd);
        ssh_free(s);
        return;
    }
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    State t;
    std::memset(&t.channel_callbacks, 0, sizeof t.channel_callbacks);
    t.channel_callbacks.userdata = &t;
    t.channel_callbacks.channel_data_function = on_data;
    t.channel_callbacks.channel_eof_function = on_eof;
    t.channel_callbacks.channel_close_function = on_eof;
    t.channel_callbacks.channel_pty_request_function = on_pty;
    t.channel_callbacks.channel_shell_request_function = on_shell;
    t.channel_callbacks.channel_pty_window_change_function = on_window;
    ssh_callbacks_init(&t.channel_callbacks);
    ssh_server_callbacks_struct server_callbacks;
    std::memset(&server_callbacks, 0, sizeof server_callbacks);
    server_callbacks.userdata = &t;
    server_callbacks.auth_none_function = auth_any;
    server_callbacks.auth_password_function = auth_password;
    server_callbacks.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&server_callbacks);
    ssh_set_server_callbacks(s, &server_callbacks);
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);
    if (ssh_handle_key_exchange(s) == SSH_OK) {
        ssh_event event = ssh_event_new();
        ssh_event_add_session(event, s);
        ssh_event_add_fd(
            event, wake_fd, POLLIN,
            [](socket_t f, int, void *) {
                uint64_t n;
                return ::read(f, &n, sizeof n) > 0 ? 0 : 0;
            },
            nullptr);
        for (;;) {
            if (t.shell && !t.out.empty()) {
                std::string writing;
                writing.swap(t.out);
                if (ssh_channel_write(t.channel, writing.data(), static_cast<uint32_t>(writing.size())) < 0) break;
            }
            if (t.channel != nullptr && (t.ended || !ssh_channel_is_open(t.channel))) break;
            if (ssh_event_dopoll(event, 1000) == SSH_ERROR) break;
        }
        ssh_event_remove_fd(event, wake_fd);
        ssh_event_remove_session(event, s);
        ssh_event_free(event);
    }
    if (t.channel != nullptr) ssh_channel_free(t.channel);
    ssh_disconnect(s);
    ssh_free(s);
    ::close(wake_fd);
}

}  // namespace

int main() {
    ssh_init();
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return 1;
    ssh_bind bind = ssh_bind_new();
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 128) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 1;
    std::printf("port %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    // Ends when the benchmark closes our standard input.
    std::thread([] {
        char sink[64];
        while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
        }
        std::_Exit(0);
    }).detach();
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([bind, fd] { serve(bind, fd); }).detach();
    }
}
