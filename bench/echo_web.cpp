// A WebSocket echo server for reach_bench: the same library (Boost.Beast) and
// the same model as bbshost's web terminal (one thread with its own
// io_context; an HTTP request upgraded on /ws; binary frames; the same
// timeouts and frame limit; TCP_NODELAY), but every frame a caller sends
// comes straight back. Listens on 127.0.0.1, prints "port N", and serves
// until its standard input closes.
//
//     echo_web
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>  // before Boost.Asio, whose headers use std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket) : stream_(std::move(socket)) {}

    void start() {
        parser_.emplace();
        parser_->header_limit(8192);
        parser_->body_limit(1024);
        stream_.expires_after(std::chrono::seconds(15));
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) { self->on_request(ec); });
    }

private:
    void on_request(beast::error_code ec) {
        if (ec) return;
        auto req = parser_->release();
        if (!websocket::is_upgrade(req) || req.target() != "/ws") return;
        ws_.emplace(std::move(stream_));
        beast::get_lowest_layer(*ws_).expires_never();
        ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_->read_message_max(4096);
        ws_->binary(true);
        auto self = shared_from_this();
        ws_->async_accept(req, [self](beast::error_code ec) {
            if (ec) return;
            self->out_ = "User-ID: ";
            self->write();
            self->read();
        });
    }

    void read() {
        auto self = shared_from_this();
        ws_->async_read(frame_, [self](beast::error_code ec, size_t) {
            if (ec) return;
            self->out_ += beast::buffers_to_string(self->frame_.data());
            self->frame_.consume(self->frame_.size());
            self->write();
            self->read();
        });
    }

    void write() {
        if (writing_in_flight_ || out_.empty()) return;
        writing_.swap(out_);
        out_.clear();
        writing_in_flight_ = true;
        auto self = shared_from_this();
        ws_->async_write(net::buffer(writing_), [self](beast::error_code ec, size_t) {
            self->writing_in_flight_ = false;
            self->writing_.clear();
            if (!ec) self->write();
        });
    }

    beast::tcp_stream stream_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_, frame_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string out_, writing_;
    bool writing_in_flight_ = false;
};

void accept_next(tcp::acceptor &acceptor) {
    acceptor.async_accept([&acceptor](beast::error_code ec, tcp::socket socket) {
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<Session>(std::move(socket))->start();
        }
        if (ec != net::error::operation_aborted) accept_next(acceptor);
    });
}

}  // namespace

int main() {
    net::io_context ioc(1);
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    std::printf("port %d\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    // Ends when the benchmark closes our standard input.
    net::posix::stream_descriptor input(ioc, ::dup(STDIN_FILENO));
    char sink[64];
    std::function<void()> watch = [&] {
        input.async_read_some(net::buffer(sink), [&](beast::error_code ec, size_t) {
            if (ec) return ioc.stop();
            watch();
        });
    };
    watch();
    accept_next(acceptor);
    ioc.run();
    return 0;
}
