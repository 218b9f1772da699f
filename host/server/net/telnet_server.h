// The telnet front end: one TCP connection is one line of the BBS. Runs on
// the thread of its io_context, the same thread as the host core.
#ifndef BBS_TELNET_SERVER_H
#define BBS_TELNET_SERVER_H

#include <memory>
#include <functional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "core.h"
#include "net/acceptor.h"
#include "net/call_table.h"

struct telnet_t;
union telnet_event_t;
struct telnet_telopt_t;

namespace bbs {

// What a caller's telnet bytes mean to the host, apart from the socket:
// libtelnet's events made into what the host does. Every connection reads
// through one, and so does the fuzz target.
struct TelnetEvents {
    std::function<void(std::string_view)> typed;     // the caller's text, the protocol taken out
    std::function<void(std::string_view)> to_peer;   // bytes for the caller
    std::function<void(int, int)> window;            // NAWS: columns, rows
    std::function<void(const std::string &)> terminal_type;  // TTYPE IS, printable, at most 40 bytes
    std::function<void(bool)> peer_echoes;           // the caller refused (true) or took our echo
    std::function<void()> broken;                    // not telnet
    // libtelnet gives up a subnegotiation it cannot take (longer than its
    // buffer, or broken by a command) and hands on the rest as data: that
    // rest is dropped up to its IAC SE.
    bool skipping_subnegotiation = false;
};
// The options we offer and accept, for telnet_init.
const telnet_telopt_t *telnet_options();
// One event of libtelnet's, done.
void telnet_event(telnet_t *telnet, const telnet_event_t &ev, TelnetEvents &events);

struct TelnetConnection;

struct TelnetOptions : TransportOptions {};

class TelnetServer : public CallTable<TelnetConnection> {
public:
    TelnetServer(asio::io_context &io, LineRouter &router, TelnetOptions options, ClockPort &clock, Log log);
    ~TelnetServer() override;

    // Binds and listens; false with the reason when the address cannot be had.
    bool listen(std::string &error);
    // Takes calls from now on.
    void start_accepting();
    // Port actually bound (the configured one, or the one the system chose for port 0).
    int bound_port() const { return acceptor_.port(); }
    void stop_accepting() override;
    // Closes every connection at once (after the last output had its chance).
    void close_all() override;

    // The core's terminal port: what telnet does its own way.
    const char *name() const override { return "TELNET"; }
    int32_t baud_code() const override { return kTelnetBaud; }
    void send(int line, std::string_view bytes) override;

private:
    using Connection = TelnetConnection;
    friend struct TelnetConnection;
    // CallTable.
    size_t queued(const Connection &c) const override;
    HeldOutput held(Connection &c) override;
    void finish(const std::shared_ptr<Connection> &c) override;
    void cut(const std::shared_ptr<Connection> &c, const std::string &why) override;

    void on_accept(asio::ip::tcp::socket socket);
    void refuse(asio::ip::tcp::socket socket, const std::string &told);
    void start_read(const std::shared_ptr<Connection> &c);
    TelnetEvents events_of(Connection &c);
    void input_bytes(Connection &c, const char *data, size_t size);
    void echo(Connection &c, std::string_view bytes);
    void queue(Connection &c, const char *data, size_t size);
    void start_write(const std::shared_ptr<Connection> &c);

    asio::io_context &io_;
    Acceptor<asio::ip::tcp, asio::steady_timer, asio::error_code> acceptor_;
};

}  // namespace bbs

#endif
