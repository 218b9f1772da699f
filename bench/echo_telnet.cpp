// A telnet echo server for reach_bench: the same library (libtelnet) and the
// same model as bbshost's telnet front end (one thread, one Asio event loop,
// the same options negotiated, TCP_NODELAY), but every byte a caller sends
// comes straight back. Listens on 127.0.0.1, prints "port N", and serves
// until its standard input closes.
//
//     echo_telnet
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <asio.hpp>
#include <libtelnet.h>

namespace {

// Options answered by libtelnet: this end will echo and suppress go-ahead, and it asks the caller
// for suppress go-ahead, window size and terminal type; the -1 entry ends the table.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// Kept alive by the shared_ptr that each pending read or write handler captures; once neither is
// pending, the last copy goes away and the destructor frees the telnet state.
struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    ~Connection() {
        if (telnet != nullptr) telnet_free(telnet);
    }
    asio::ip::tcp::socket socket;
    telnet_t *telnet = nullptr;
    std::string out, writing;
    bool write_in_flight = false;
    bool closed = false;
    std::array<char, 4096> buffer;

    // Must be called on an object already owned by a shared_ptr, since `read` and `write` use
    // shared_from_this. The negotiations and the prompt go through libtelnet, which passes them
    // back as SEND events into `out`.
    void start() {
        asio::error_code ec;
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        telnet = telnet_init(
            kTelopts,
            [](telnet_t *, telnet_event_t *ev, void *user) { static_cast<Connection *>(user)->on_event(ev); }, 0,
            this);
        telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_NAWS);
        telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
        telnet_send(telnet, "User-ID: ", 9);
        read();
    }

    // DATA events carry the caller's bytes with telnet commands already taken out; sending them
    // back through telnet_send makes libtelnet escape them again and raise a SEND event.
    void on_event(telnet_event_t *ev) {
        if (ev->type == TELNET_EV_DATA) {
            telnet_send(telnet, ev->data.buffer, ev->data.size);
        } else if (ev->type == TELNET_EV_SEND) {
            out.append(ev->data.buffer, ev->data.size);
            write();
        }
    }

    // Each completed read feeds libtelnet and then starts the next read; on an error the socket is
    // closed and no new read is started.
    void read() {
        auto self = shared_from_this();
        socket.async_read_some(asio::buffer(buffer), [self](const asio::error_code &ec, size_t n) {
            if (ec) return self->close();
            telnet_recv(self->telnet, self->buffer.data(), n);
            self->read();
        });
    }

    // Only one async_write runs at a time: bytes produced meanwhile gather in `out`, and the
    // completion handler calls `write` again to send them.
    void write() {
        if (write_in_flight || out.empty() || closed) return;
        writing.swap(out);
        out.clear();
        write_in_flight = true;
        auto self = shared_from_this();
        asio::async_write(socket, asio::buffer(writing), [self](const asio::error_code &ec, size_t) {
            self->write_in_flight = false;
            self->writing.clear();
            if (ec) return self->close();
            self->write();
        });
    }

    // Can be called more than once; only the first call closes the socket, and `write` checks
    // `closed` so it starts nothing afterwards.
    void close() {
        if (closed) return;
        closed = true;
        asio::error_code ec;
        socket.close(ec);
    }
};

void accept_next(asio::ip::tcp::acceptor &acceptor) {
    acceptor.async_accept([&acceptor](const asio::error_code &ec, asio::ip::tcp::socket socket) {
        if (!ec) std::make_shared<Connection>(std::move(socket))->start();
        // Starts another accept after every result except cancellation, so an error on a single
        // accept does not stop the server.
        if (ec != asio::error::operation_aborted) accept_next(acceptor);
    });
}

}  // namespace

int main() {
    // The concurrency hint of 1 matches the single thread that runs `io.run()`.
    asio::io_context io(1);
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::printf("port %d\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    // Ends when the benchmark closes our standard input.
    asio::posix::stream_descriptor input(io, ::dup(STDIN_FILENO));
    std::array<char, 64> sink;
    std::function<void()> watch = [&] {
        input.async_read_some(asio::buffer(sink), [&](const asio::error_code &ec, size_t) {
            if (ec) return io.stop();
            watch();
        });
    };
    watch();
    accept_next(acceptor);
    io.run();
    return 0;
}
