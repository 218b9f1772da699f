#include "net/telnet_server.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <libtelnet.h>

#include <cstring>

#include "terminal/sanitize.h"

namespace bbs {

namespace {

// What we offer and accept. We echo and suppress go-ahead; we want the
// caller's window size and terminal type.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Dead peers are noticed even when nothing is being sent to them; the
// kernel's send buffer is kept modest, so that a caller who stops reading
// shows in the host's own queue (and btuoba) soon, not after megabytes.
void tune_socket(asio::ip::tcp::socket &s) {
    int fd = s.native_handle();
    int on = 1, idle = 60, interval = 10, count = 3, send_buffer = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    asio::error_code ec;
    s.set_option(asio::ip::tcp::no_delay(true), ec);
}

// Bytes the kernel still holds for the peer: written by us, not yet
// acknowledged by him. A caller who stops reading fills his receive window,
// and what we wrote then stays here, out of the host's own queue.
size_t kernel_queue(asio::ip::tcp::socket &s) {
    int n = 0;
    if (ioctl(s.native_handle(), SIOCOUTQ, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

}  // namespace

struct TelnetConnection : TransportCall, std::enable_shared_from_this<TelnetConnection> {
    TelnetConnection(TelnetServer &s, asio::ip::tcp::socket sock, int input_limit)
        : TransportCall(input_limit), server(s), socket(std::move(sock)) {}
    ~TelnetConnection() {
        if (telnet != nullptr) telnet_free(telnet);
    }
    TelnetServer &server;
    asio::ip::tcp::socket socket;
    telnet_t *telnet = nullptr;
    std::string out;             // encoded bytes waiting for the write in flight
    std::string writing;         // the bytes of the write in flight
    bool write_in_flight = false;
    bool write_posted = false;   // a write will start once the current event is handled
    bool read_in_flight = false;
    bool closing = false;        // write what is queued, then close
    std::string why_closing;     // why, when it is not the host's hang-up
    bool closed = false;
    bool peer_echoes = false;    // the caller refused our echo: his terminal echoes itself
    TelnetEvents events;         // what its telnet events do (events_of)
    std::array<char, 4096> buffer;
};

TelnetServer::TelnetServer(asio::io_context &io, LineRouter &router, TelnetOptions options, ClockPort &clock,
                           Log log)
    : CallTable(router, clock, std::move(log), [&io](std::function<void()> f) { asio::post(io, std::move(f)); },
                options),
      io_(io), acceptor_(io) {}

TelnetServer::~TelnetServer() { close_all(); }

bool TelnetServer::listen(std::string &error) { return acceptor_.listen(options_.address, options_.port, "", error); }

void TelnetServer::start_accepting() {
    acceptor_.start([this](asio::ip::tcp::socket socket) { on_accept(std::move(socket)); });
}

void TelnetServer::stop_accepting() { acceptor_.stop(); }

void TelnetServer::refuse(asio::ip::tcp::socket socket, const std::string &told) {
    auto s = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    auto text = std::make_shared<std::string>(told);
    asio::async_write(*s, asio::buffer(*text), [s, text](const asio::error_code &, size_t) {
        asio::error_code ignored;
        s->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        s->close(ignored);
    });
}

void TelnetServer::on_accept(asio::ip::tcp::socket socket) {
    Caller caller = caller_of(socket.native_handle());
    std::string told;
    int line = take_line(caller.address, told);
    if (line < 0) {
        refuse(std::move(socket), told);
        return;
    }
    tune_socket(socket);
    auto c = std::make_shared<Connection>(*this, std::move(socket), options_.input_limit);
    c->peer = caller.peer;
    c->events = events_of(*c);
    c->telnet = telnet_init(
        kTelopts,
        [](telnet_t *, telnet_event_t *ev, void *user) {
            auto *conn = static_cast<Connection *>(user);
            telnet_event(conn->telnet, *ev, conn->events);
        },
        0, c.get());
    if (c->telnet == nullptr) {
        give_back(line);
        return;  // the socket closes with the connection
    }
    seat(c, line, "");
    telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(c->telnet, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(c->telnet, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(c->telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    connected(line, caller.address);
    start_read(c);
}

size_t TelnetServer::queued(const Connection &c) const { return c.out.size() + c.writing.size(); }

void TelnetServer::start_read(const std::shared_ptr<Connection> &c) {
    if (c->read_in_flight || c->closing || c->closed) return;
    // A caller whose output piles up is not read from until it drains: what
    // he types cannot make the host write more for him.
    if (queued(*c) >= static_cast<size_t>(options_.output_room) + (c->transferring ? options_.transfer_room : 0)) return;
    c->read_in_flight = true;
    c->socket.async_read_some(asio::buffer(c->buffer), [this, c](const asio::error_code &ec, size_t n) {
        c->read_in_flight = false;
        if (c->closed) return;
        if (ec) {
            drop(c, ec == asio::error::eof ? kHungUpByCaller : ec.message());
            return;
        }
        telnet_recv(c->telnet, c->buffer.data(), n);
        start_read(c);
    });
}

const telnet_telopt_t *telnet_options() { return kTelopts; }

namespace {

// libtelnet gives up a subnegotiation whose body outgrows its buffer, or
// holds an IAC with anything but IAC or SE after it, and hands on the rest
// of the body as data. An IAC SB there begins a subnegotiation of its own,
// which ends the other's body.
bool subnegotiation_abandoned(const char *warning) {
    if (std::strstr(warning, "subnegotiation buffer size") != nullptr) return true;
    const char *inside = std::strstr(warning, "unexpected byte after IAC inside SB");
    return inside != nullptr && std::strstr(inside, ": 250") == nullptr;
}

}  // namespace

void telnet_event(telnet_t *telnet, const telnet_event_t &ev, TelnetEvents &events) {
    switch (ev.type) {
    case TELNET_EV_DATA:
        if (!events.skipping_subnegotiation) events.typed(std::string_view(ev.data.buffer, ev.data.size));
        break;
    case TELNET_EV_WARNING:
        // Told by its message: libtelnet 0.21 leaves the error code unset.
        if (ev.error.msg != nullptr && subnegotiation_abandoned(ev.error.msg)) events.skipping_subnegotiation = true;
        break;
    case TELNET_EV_IAC:
        if (ev.iac.cmd == TELNET_SE) events.skipping_subnegotiation = false;
        break;
    case TELNET_EV_SEND:
        events.to_peer(std::string_view(ev.data.buffer, ev.data.size));
        break;
    case TELNET_EV_DONT:
        if (ev.neg.telopt == TELNET_TELOPT_ECHO) events.peer_echoes(true);
        break;
    case TELNET_EV_DO:
        if (ev.neg.telopt == TELNET_TELOPT_ECHO) events.peer_echoes(false);
        break;
    case TELNET_EV_WILL:
        if (ev.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
            auto *b = reinterpret_cast<const unsigned char *>(ev.sub.buffer);
            events.window((b[0] << 8) | b[1], (b[2] << 8) | b[3]);
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name != nullptr) events.terminal_type(printable_name(ev.ttype.name, 40));
        break;
    case TELNET_EV_COMPRESS:
        // libtelnet starts inflating what a peer sends once he says SB
        // COMPRESS2, though we never offered it: such a peer is cut off
        // before a small input can swell into a flood of typing.
        if (ev.compress.state != 0) events.broken();
        break;
    case TELNET_EV_ERROR:
        // Only compression errors are fatal, and we never offer compression;
        // a peer that gets here is not speaking telnet.
        events.broken();
        break;
    default:
        break;
    }
}

TelnetEvents TelnetServer::events_of(Connection &c) {
    TelnetEvents e;
    e.typed = [this, &c](std::string_view bytes) { input_bytes(c, bytes.data(), bytes.size()); };
    e.to_peer = [this, &c](std::string_view bytes) { queue(c, bytes.data(), bytes.size()); };
    e.window = [&c](int width, int height) {
        if (c.line >= 0) line_set_screen(c.line, width, height);
    };
    e.terminal_type = [this, &c](const std::string &name) {
        if (c.line < 0) return;
        log_("line " + std::to_string(c.line) + ": terminal " + name);
        line_set_terminal_type(c.line, name);
    };
    e.peer_echoes = [&c](bool on) { c.peer_echoes = on; };
    e.broken = [this, &c] {
        if (!c.closing) {
            c.closing = true;
            auto self = c.shared_from_this();
            asio::post(io_, [this, self] { let_go(self, "telnet protocol error"); });
        }
    };
    return e;
}

void TelnetServer::echo(Connection &c, std::string_view bytes) {
    if (c.password || c.peer_echoes || c.closing) return;
    telnet_send(c.telnet, bytes.data(), bytes.size());
}

void TelnetServer::input_bytes(Connection &c, const char *data, size_t size) {
    if (c.closing) return;
    type(
        c, std::string_view(data, size), [&](std::string_view bytes) { echo(c, bytes); },
        [&] { return c.closing || c.line < 0; });
}

void TelnetServer::queue(Connection &c, const char *data, size_t size) {
    if (c.closed) return;
    if (over_limit(c, queued(c), size)) {
        if (!c.closing) {
            c.out.clear();
            drop_later(c);
            c.closing = true;
            // A write already posted may close the call before the drop
            // runs: it must say why, too.
            c.why_closing = kOutputNotTaken;
        }
        return;
    }
    if (queued(c) == 0) c.stall.moved(clock_.monotonic_ms());
    c.out.append(data, size);
    // The write starts after the event in hand is done, so that the echo of
    // a line and the answer to it leave in one packet.
    if (!c.write_in_flight && !c.write_posted) {
        c.write_posted = true;
        auto self = c.shared_from_this();
        asio::post(io_, [this, self] {
            self->write_posted = false;
            start_write(self);
        });
    }
}

void TelnetServer::start_write(const std::shared_ptr<Connection> &c) {
    if (c->write_in_flight || c->closed) return;
    if (c->out.empty()) {
        if (c->closing && c->why_closing.empty()) drop(c, "ended by the host");
        else if (c->closing) let_go(c, c->why_closing);
        return;
    }
    c->writing.swap(c->out);
    c->out.clear();
    c->write_in_flight = true;
    asio::async_write(c->socket, asio::buffer(c->writing), [this, c](const asio::error_code &ec, size_t) {
        c->write_in_flight = false;
        c->writing.clear();
        if (c->closed) return;
        if (ec) {
            drop(c, ec.message());
            return;
        }
        c->stall.moved(clock_.monotonic_ms());
        start_write(c);
        start_read(c);
        // A program on the line waiting for room is told now, not at its
        // next look.
        if (c->transferring && c->line >= 0) router_.program_room(c->line);
    });
}

void TelnetServer::send(int line, std::string_view bytes) {
    std::shared_ptr<Connection> c = at_line(line);
    if (c == nullptr || c->closing) return;
    std::string text = terminal_text(bytes, std::string_view("\r\0", 2));
    telnet_send(c->telnet, text.data(), text.size());
}

// libtelnet doubles IAC in what it sends; nothing else is touched.
// A joined program's output has no answer of the host's to wait for: it
// leaves at once, before the host reads the program again, so that a
// keystroke a door echoes is back with the caller without a turn of the
// event loop.
void TelnetServer::send_raw(int line, std::string_view bytes) {
    std::shared_ptr<Connection> c = at_line(line);
    if (c == nullptr || c->closing) return;
    telnet_send(c->telnet, bytes.data(), bytes.size());
    if (!c->closing) start_write(c);
}

// A transfer asks for binary both ways, so that a client passes every
// byte (a CR is not followed by NUL or LF, no byte is taken for a key).
void TelnetServer::set_binary(int line, bool on) {
    std::shared_ptr<Connection> c = at_line(line);
    if (c == nullptr || c->closing) return;
    c->transferring = on;
    telnet_negotiate(c->telnet, on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_BINARY);
    telnet_negotiate(c->telnet, on ? TELNET_DO : TELNET_DONT, TELNET_TELOPT_BINARY);
}

void TelnetServer::finish(const std::shared_ptr<Connection> &c) {
    c->closing = true;
    start_write(c);  // closes once the last output is written
}

void TelnetServer::cut(const std::shared_ptr<Connection> &c, const std::string &) {
    if (c->closed) return;
    c->closed = true;
    asio::error_code ec;
    c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    c->socket.close(ec);
    forget(c);
}

// Output is held while the host's queue or the kernel's send queue holds
// any; it moves when a write completes or the kernel's queue shrinks.
HeldOutput TelnetServer::held(Connection &c) {
    size_t in_kernel = kernel_queue(c.socket);
    return {queued(c) + in_kernel, in_kernel, true};
}

void TelnetServer::close_all() {
    let_go_all();
    std::vector<std::shared_ptr<Connection>> all(calls().begin(), calls().end());
    for (const auto &c : all) cut(c, "shutdown");
}

}  // namespace bbs
