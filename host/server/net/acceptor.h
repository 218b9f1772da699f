// Taking calls on one TCP port, the same for every way in: listen on the
// board's address, then accept for as long as asked. When the process (or
// the machine) runs out of descriptors, the waiting call stays in the
// kernel's queue and accepting again at once would fail again at once:
// the acceptor waits a moment instead of spinning the host's thread.
//
// A template over the networking library, since the web terminal's side
// runs on Boost's flavour of it and the others on the standalone one:
// `Tcp` is its ip::tcp, `Timer` its steady_timer, `ErrorCode` its
// error_code.
#ifndef BBS_ACCEPTOR_H
#define BBS_ACCEPTOR_H

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include <unistd.h>

namespace bbs {

// A bound, listening socket for `address`:`port` (port 0: the system
// chooses one), or -1 with the reason. `way` names the way in in that
// reason ("SSH" gives "cannot listen for SSH on ..."); empty for none.
// `v6` tells the address family.
int open_listener(const std::string &address, int port, const std::string &way, std::string &error, bool &v6);

// Who is calling on a connected socket: his IP address (empty when it
// cannot be known) and, for the console, address:port ("?").
struct Caller {
    std::string address;
    std::string peer;
};
Caller caller_of(int fd);

// Whether an accept failed for want of descriptors or memory, so that it
// is tried again after kAcceptBackOff rather than at once.
bool out_of_descriptors(int error);
constexpr std::chrono::milliseconds kAcceptBackOff{100};

template <class Tcp, class Timer, class ErrorCode>
class Acceptor {
public:
    using Socket = typename Tcp::socket;
    using OnCall = std::function<void(Socket)>;

    template <class Context>
    explicit Acceptor(Context &context) : acceptor_(context), timer_(context) {}

    // False with the reason when the address cannot be had.
    bool listen(const std::string &address, int port, const std::string &way, std::string &error) {
        bool v6 = false;
        int fd = open_listener(address, port, way, error, v6);
        if (fd < 0) return false;
        ErrorCode ec;
        acceptor_.assign(v6 ? Tcp::v6() : Tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            error = "cannot listen on " + address + ": " + ec.message();
            return false;
        }
        port_ = acceptor_.local_endpoint(ec).port();
        return true;
    }
    // Each accepted connection goes to `on_call`, on the context's thread.
    void start(OnCall on_call) {
        if (accepting_ || !acceptor_.is_open()) return;
        on_call_ = std::move(on_call);
        accepting_ = true;
        accept_next();
    }
    // No more calls; the port is closed. On the context's thread.
    void stop() {
        accepting_ = false;
        ErrorCode ec;
        timer_.cancel();
        acceptor_.close(ec);
    }
    bool listening() const { return acceptor_.is_open(); }
    int port() const { return port_; }

private:
    void accept_next() {
        acceptor_.async_accept([this](const auto &ec, Socket socket) {
            if (!accepting_) return;
            if (!ec) {
                on_call_(std::move(socket));
            } else if (out_of_descriptors(ec.value())) {
                timer_.expires_after(kAcceptBackOff);
                timer_.async_wait([this](const auto &wait_error) {
                    if (!wait_error && accepting_) accept_next();
                });
                return;
            }
            accept_next();
        });
    }

    typename Tcp::acceptor acceptor_;
    Timer timer_;
    OnCall on_call_;
    bool accepting_ = false;
    int port_ = 0;
};

}  // namespace bbs

#endif
