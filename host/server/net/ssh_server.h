// The SSH front end: one SSH session with a shell is one line of the BBS.
// One thread moves the bytes of every connection between its socket and the
// host's event loop; everything the host and its plug-ins do happens on the
// host's thread, reached by posting to its io_context.
#ifndef BBS_SSH_SERVER_H
#define BBS_SSH_SERVER_H

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "core.h"
#include "net/transport.h"
#include "net/transport_options.h"

namespace bbs {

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

class SshServer : public Transport {
public:
    using Log = std::function<void(const std::string &)>;
    SshServer(asio::io_context &io, LineRouter &router, SshOptions options, ClockPort &clock, Log log);
    ~SshServer() override;

    bool listen(std::string &error);
    void start_accepting();
    int bound_port() const { return bound_port_; }

    const char *name() const override { return "SSH"; }
    int32_t baud_code() const override { return kSshBaud; }
    void send(int line, std::string_view bytes) override;
    void hang_up(int line) override;
    int free_room(int line) override;
    void set_echo(int line, bool on) override;
    std::string typed(int line) override;
    void check_stalled() override;
    void stop_accepting() override;
    size_t open_connections() const override { return all_.size(); }
    void close_all() override;

    struct Connection;

private:
    void accept_next();
    void on_accept(asio::ip::tcp::socket socket);
    void on_input(const std::shared_ptr<Connection> &c, const std::string &bytes);
    void on_window(const std::shared_ptr<Connection> &c, int width, int length);
    void on_shell_open(const std::shared_ptr<Connection> &c, const std::string &user, const std::string &password);
    void on_finished(const std::shared_ptr<Connection> &c, const std::string &why);
    void queue(Connection &c, std::string_view bytes);
    void detach(Connection &c, const std::string &why);
    void drop(const std::shared_ptr<Connection> &c, const std::string &why);
    std::shared_ptr<Connection> at_line(int line) const;
    void wake();                                   // the SSH thread, from any thread
    void prepare(Connection &c);
    // The SSH thread's.
    void ssh_thread();
    bool serve(Connection &c);
    void release(const std::shared_ptr<Connection> &c, void *event, bool tell_host);

    asio::io_context &io_;
    LineRouter &router_;
    SshOptions options_;
    ClockPort &clock_;
    Log log_;
    asio::ip::tcp::acceptor acceptor_;
    void *bind_ = nullptr;  // ssh_bind
    int bound_port_ = 0;
    bool accepting_ = false;
    std::vector<std::shared_ptr<Connection>> lines_;
    std::set<std::shared_ptr<Connection>> all_;
    // The one thread that moves every SSH connection's bytes.
    std::thread thread_;
    int wake_fd_ = -1;
    std::mutex thread_mutex_;
    std::vector<std::shared_ptr<Connection>> incoming_;  // handed over by the host's thread
    bool quit_ = false;
};

}  // namespace bbs

#endif
