// The SSH front end: one SSH session with a shell is one line of the BBS.
// One thread moves the bytes of every connection between its socket and the
// host's event loop; everything the host and its plug-ins do happens on the
// host's thread, reached by posting to its io_context.
#ifndef BBS_SSH_SERVER_H
#define BBS_SSH_SERVER_H

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "core.h"
#include "net/acceptor.h"
#include "net/call_table.h"
#include "net/handshakes.h"

namespace bbs {

// What a caller's terminal calls itself in his pty request, fit for the
// console: printable, at most 40 bytes.
std::string ssh_terminal_name(const char *term);

// The host key's file in the BBS directory.
extern const char *const kSshHostKeyFile;
// Makes the host key (Ed25519, 0600) when the directory has none. False
// with the reason when it cannot be made. `made` tells whether it was.
bool ensure_ssh_host_key(const std::string &dir, bool &made, std::string &error);
// Whether the key file loads as a private key; the reason when it does not.
bool check_ssh_host_key(const std::string &path, std::string &error);

struct SshOptions : TransportOptions {
    std::string host_key;            // path of the private key
    // SSH_LOGIN=direct: the client must give a password; the SSH user name
    // and password are then taken at the board's log-on prompts.
    bool direct_login = false;
};

struct SshConnection;

class SshServer : public CallTable<SshConnection> {
public:
    SshServer(asio::io_context &io, LineRouter &router, SshOptions options, ClockPort &clock, Log log);
    ~SshServer() override;

    bool listen(std::string &error);
    void start_accepting();
    int bound_port() const { return acceptor_.port(); }
    void stop_accepting() override;
    void close_all() override;

    const char *name() const override { return "SSH"; }
    int32_t baud_code() const override { return kSshBaud; }
    void send(int line, std::string_view bytes) override;

private:
    using Connection = SshConnection;
    friend struct SshConnection;
    // CallTable.
    size_t queued(const Connection &c) const override;
    HeldOutput held(Connection &c) override;
    void finish(const std::shared_ptr<Connection> &c) override;
    void cut(const std::shared_ptr<Connection> &c, const std::string &why) override;

    void on_accept(asio::ip::tcp::socket socket);
    void end_handshake(Connection &c);
    bool past_handshake_deadline(const Connection &c) const;
    bool hand_over(const std::shared_ptr<Connection> &c, asio::ip::tcp::socket &socket);
    void on_input(const std::shared_ptr<Connection> &c, const std::string &bytes);
    void on_window(const std::shared_ptr<Connection> &c, int width, int length);
    void on_shell_open(const std::shared_ptr<Connection> &c, const std::string &user, const std::string &password);
    void on_terminal_type(const std::shared_ptr<Connection> &c, const std::string &type);
    void on_finished(const std::shared_ptr<Connection> &c, const std::string &why);
    void queue(Connection &c, std::string_view bytes);
    void wake();                                   // the SSH thread, from any thread
    void prepare(Connection &c);
    // The SSH thread's.
    void ssh_thread();
    bool serve(Connection &c);
    bool carry_key_exchange(Connection &c);
    void take_shell(Connection &c);
    struct Turn;
    Turn take_output(Connection &c);
    bool write_output(Connection &c);
    bool close_channel(Connection &c, bool more);
    bool session_open(Connection &c);
    void release(const std::shared_ptr<Connection> &c, void *event, bool tell_host);

    asio::io_context &io_;
    std::string host_key_;  // the key file's path
    bool direct_login_;
    Acceptor<asio::ip::tcp, asio::steady_timer, asio::error_code> acceptor_;
    void *bind_ = nullptr;  // ssh_bind
    // The one thread that moves every SSH connection's bytes.
    std::thread thread_;
    int wake_fd_ = -1;
    std::mutex thread_mutex_;
    std::vector<std::shared_ptr<Connection>> incoming_;  // handed over by the host's thread
    bool quit_ = false;
    Handshakes handshakes_{options_.handshakes_per_address};  // the host's thread's
};

}  // namespace bbs

#endif
