#include "web/web_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>  // before Boost.Asio, whose headers use std::exchange without it
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "web/web_files.h"

namespace bbs {

bool parse_resize(std::string_view frame, int &columns, int &rows) {
    const std::string text(frame);
    char end = 0;
    return std::sscanf(text.c_str(), "resize %d %d%c", &columns, &rows, &end) == 2 && columns > 0 && columns <= 1000 &&
           rows > 0 && rows <= 1000;
}

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Connections still talking HTTP (fetching the page, or not yet upgraded):
// beyond this many a new one is closed at once. Calls are limited by the
// gate and LINES once they upgrade.
constexpr size_t kMaxHttpConnections = 64;
constexpr auto kHttpTimeout = std::chrono::seconds(15);

const char *content_type(const std::string &path) {
    auto ends = [&](const char *ext) {
        std::string e(ext);
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    return "text/plain; charset=utf-8";
}

const WebFile *find_web_file(beast::string_view target) {
    std::string path(target.data(), target.size());
    if (size_t q = path.find('?'); q != std::string::npos) path.resize(q);
    if (path == "/") path = "/index.html";
    for (const WebFile &f : web_files())
        if (path == f.path) return &f;
    return nullptr;
}

}  // namespace

class WebSession;

// One call, as both threads see it.
struct WebCall {
    explicit WebCall(int input_limit) : editor(input_limit) {}
    // The host's thread only.
    int line = -1;  // -1 once the host has let go of it
    std::string peer;
    LineEditor editor;
    bool password = false;
    bool finished = false;
    int64_t stalled_since = 0;
    size_t last_pending = 0;
    // Shared.
    std::mutex mutex;
    std::string out;        // output not yet handed to the WebSocket
    bool hang_up = false;   // write what is queued, then close
    std::atomic<size_t> pending{0};
    std::weak_ptr<WebSession> session;  // set once, before the call is connected
};

struct WebServer::Impl {
    Impl(WebServer &t, Post p, LineRouter &r, WebOptions o, ClockPort &c, Log l)
        : transport(t), post(std::move(p)), router(r), options(std::move(o)), clock(c), log(std::move(l)),
          acceptor(ioc) {
        if (options.output_limit == 0) options.output_limit = static_cast<size_t>(options.output_room) + 65536;
    }
    WebServer &transport;
    Post post;
    LineRouter &router;
    WebOptions options;
    ClockPort &clock;
    Log log;
    net::io_context ioc{1};
    tcp::acceptor acceptor;
    std::thread thread;
    int bound_port = 0;
    std::atomic<bool> accepting{false};
    // The web thread's.
    std::set<std::shared_ptr<WebSession>> sessions;
    size_t http_connections = 0;
    // The host's thread's.
    std::vector<std::shared_ptr<WebCall>> lines;
    std::set<std::shared_ptr<WebCall>> calls;

    void accept_next();
    std::shared_ptr<WebCall> at_line(int line) const {
        if (line < 0 || line >= static_cast<int>(lines.size())) return nullptr;
        return lines[line];
    }
    // Host's thread.
    void admit(const std::shared_ptr<WebSession> &s, const std::string &address, const std::string &peer);
    void queue(WebCall &c, std::string_view bytes);
    void detach(WebCall &c, const std::string &why);
    void drop(const std::shared_ptr<WebCall> &c, const std::string &why);
    void finished(const std::shared_ptr<WebCall> &c, const std::string &why);
    void input(const std::shared_ptr<WebCall> &c, const std::string &bytes);
};

// A connection on the web thread: HTTP requests until it upgrades to a
// WebSocket on /ws, then one call.
class WebSession : public std::enable_shared_from_this<WebSession> {
public:
    WebSession(WebServer::Impl &server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

    void start() {
        beast::error_code ec;
        auto remote = stream_.socket().remote_endpoint(ec);
        address_ = ec ? "" : remote.address().to_string();
        peer_ = ec ? "?" : address_ + ":" + std::to_string(remote.port());
        ++server_.http_connections;
        counted_ = true;
        read_request();
    }

    // The host has answered: a call, or the words of a refusal.
    void admitted(std::shared_ptr<WebCall> call, std::string told) {
        if (closed_) {
            // Gone while the host took the call: the host lets the line go.
            if (call != nullptr) {
                WebServer::Impl *server = &server_;
                server_.post([server, call] { server->finished(call, "hung up by the caller"); });
            }
            return;
        }
        call_ = std::move(call);
        if (call_ == nullptr) {
            // Refused by the gate, or every line busy: the caller is told why.
            writing_ = std::move(told);
            writing_in_flight_ = true;
            auto self = shared_from_this();
            ws_->async_write(net::buffer(writing_), [self](beast::error_code, size_t) {
                self->writing_in_flight_ = false;
                self->close_normally();
            });
            return;
        }
        upgraded_ = true;
        flush();
        read_frame();
    }

    // Output is waiting (or the host hung up): write it.
    void flush() {
        if (closed_ || !upgraded_ || writing_in_flight_ || closing_) return;
        bool hang_up = false;
        if (call_ != nullptr) {
            std::lock_guard<std::mutex> lock(call_->mutex);
            writing_.swap(call_->out);
            call_->out.clear();
            hang_up = call_->hang_up;
        }
        if (writing_.empty()) {
            if (hang_up || call_ == nullptr) close_normally();
            return;
        }
        writing_in_flight_ = true;
        auto self = shared_from_this();
        ws_->async_write(net::buffer(writing_), [self](beast::error_code ec, size_t) {
            self->writing_in_flight_ = false;
            if (self->call_ != nullptr) self->call_->pending -= self->writing_.size();
            self->writing_.clear();
            if (ec) return self->finish("WebSocket write failed: " + ec.message());
            self->flush();
            self->read_frame();
        });
    }

    // Ends the connection at once.
    void finish(const std::string &why) {
        if (closed_) return;
        closed_ = true;
        if (counted_) --server_.http_connections;
        counted_ = false;
        beast::error_code ec;
        beast::tcp_stream &stream = ws_ ? beast::get_lowest_layer(*ws_) : stream_;
        if (reading_) {
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            stream.close();
        } else {
            // What the peer sent and no one read (the rest of a frame that
            // was too large, junk after a bad request) would make closing
            // reset the connection, and the peer could lose the last words
            // sent to him. His bytes are read and dropped for a moment first.
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            linger();
        }
        if (call_ != nullptr) {
            auto call = call_;
            WebServer::Impl *server = &server_;
            server_.post([server, call, why] { server->finished(call, why); });
        }
        server_.sessions.erase(shared_from_this());
    }

private:
    void linger() {
        beast::tcp_stream &stream = ws_ ? beast::get_lowest_layer(*ws_) : stream_;
        stream.expires_after(std::chrono::seconds(2));
        auto self = shared_from_this();
        stream.async_read_some(net::buffer(discard_), [self, &stream](beast::error_code ec, size_t) {
            if (ec) return stream.close();
            self->linger();
        });
    }

    void read_request() {
        parser_.emplace();
        parser_->header_limit(8192);
        parser_->body_limit(1024);
        stream_.expires_after(kHttpTimeout);
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) { self->on_request(ec); });
    }

    // Anything that is not a sound HTTP request closes the connection; it
    // never reaches the host.
    void on_request(beast::error_code ec) {
        if (ec) return finish("not HTTP: " + ec.message());
        request_.emplace(parser_->release());
        const auto &req = *request_;
        if (websocket::is_upgrade(req)) {
            if (req.target() != "/ws") return respond(http::status::not_found, "No such place.\n");
            ws_.emplace(std::move(stream_));
            beast::get_lowest_layer(*ws_).expires_never();
            ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            ws_->read_message_max(server_.options.frame_limit);
            ws_->binary(true);
            auto self = shared_from_this();
            ws_->async_accept(req, [self](beast::error_code ec) { self->on_upgraded(ec); });
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return respond(http::status::method_not_allowed, "Only GET.\n");
        const WebFile *file = find_web_file(req.target());
        if (file == nullptr) return respond(http::status::not_found, "No such page.\n");
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
        res->set(http::field::content_type, content_type(file->path));
        res->set(http::field::cache_control, "no-cache");
        res->set("X-Content-Type-Options", "nosniff");
        if (req.method() == http::verb::get) res->body().assign(file->data, file->size);
        res->content_length(file->size);
        res->keep_alive(req.keep_alive());
        write_response(res);
    }

    void respond(http::status status, const char *text) {
        auto res = std::make_shared<http::response<http::string_body>>(status, request_->version());
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = text;
        res->prepare_payload();
        res->keep_alive(false);
        write_response(res);
    }

    void write_response(std::shared_ptr<http::response<http::string_body>> res) {
        auto self = shared_from_this();
        http::async_write(stream_, *res, [self, res](beast::error_code ec, size_t) {
            if (ec || !res->keep_alive()) return self->finish("page served");
            self->read_request();
        });
    }

    // The WebSocket is open (the protocol checked by the library): now the
    // gate is asked for a line. Nothing is read from the caller meanwhile.
    void on_upgraded(beast::error_code ec) {
        if (counted_) --server_.http_connections;
        counted_ = false;
        if (ec) return finish("WebSocket handshake failed: " + ec.message());
        auto self = shared_from_this();
        WebServer::Impl *server = &server_;
        std::string address = address_, peer = peer_;
        server_.post([server, self, address, peer] { server->admit(self, address, peer); });
    }

    void close_normally() {
        if (closing_ || closed_) return;
        closing_ = true;
        auto self = shared_from_this();
        ws_->async_close(websocket::close_code::normal, [self](beast::error_code) { self->finish("ended by the host"); });
    }

    void read_frame() {
        if (closed_ || closing_ || reading_ || call_ == nullptr) return;
        // A caller whose output piles up is not read from until it drains.
        if (call_->pending.load() >= static_cast<size_t>(server_.options.output_room)) return;
        reading_ = true;
        auto self = shared_from_this();
        ws_->async_read(frame_, [self](beast::error_code ec, size_t) {
            self->reading_ = false;
            if (ec) {
                std::string why = ec == websocket::error::closed ? "hung up by the caller"
                                  : ec == websocket::error::message_too_big ? "frame too large"
                                                                            : ec.message();
                return self->finish(why);
            }
            self->on_frame();
            self->read_frame();
        });
    }

    void on_frame() {
        std::string data = beast::buffers_to_string(frame_.data());
        frame_.consume(frame_.size());
        auto call = call_;
        WebServer::Impl *server = &server_;
        if (ws_->got_text()) {
            int columns = 0, rows = 0;
            if (parse_resize(data, columns, rows))
                server_.post([call, columns, rows] {
                    if (call->line >= 0) line_set_screen(call->line, columns, rows);
                });
            return;
        }
        if (!data.empty()) server_.post([server, call, data] { server->input(call, data); });
    }

    WebServer::Impl &server_;
    beast::tcp_stream stream_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_;
    beast::flat_buffer frame_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::request<http::string_body>> request_;
    std::shared_ptr<WebCall> call_;
    std::string told_;
    std::string writing_;
    std::array<char, 4096> discard_;
    std::string address_, peer_;
    bool writing_in_flight_ = false;
    bool upgraded_ = false;
    bool reading_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool counted_ = false;
};

// ------------------------------------------------------- the web thread

void WebServer::Impl::accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!accepting) return;
        if (!ec) {
            if (http_connections >= kMaxHttpConnections) {
                socket.close(ec);
            } else {
                // Typed characters and their echo are small packets: they leave at once.
                socket.set_option(tcp::no_delay(true), ec);
                auto s = std::make_shared<WebSession>(*this, std::move(socket));
                sessions.insert(s);
                s->start();
            }
        } else if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space) {
            auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(100));
            timer->async_wait([this, timer](beast::error_code) {
                if (accepting) accept_next();
            });
            return;
        }
        accept_next();
    });
}

// ----------------------------------------------------- the host's thread

void WebServer::Impl::admit(const std::shared_ptr<WebSession> &s, const std::string &address, const std::string &peer) {
    std::string told;
    int line = accepting ? router.open_call(transport, address, told) : -1;
    if (!accepting && told.empty()) told = "\r\nThe BBS is shutting down.\r\n";
    if (line < 0) {
        net::post(ioc, [s, told] { s->admitted(nullptr, told); });
        return;
    }
    if (line >= static_cast<int>(lines.size())) lines.resize(static_cast<size_t>(line) + 1);
    auto c = std::make_shared<WebCall>(options.input_limit);
    c->line = line;
    c->peer = peer;
    c->session = s;
    c->stalled_since = clock.monotonic_ms();
    lines[line] = c;
    calls.insert(c);
    log("line " + std::to_string(line) + ": web call from " + peer);
    net::post(ioc, [s, c] { s->admitted(c, ""); });
    router.connected(line, address);
    // The page's terminal is ours: it speaks UTF-8 and ANSI as an xterm does.
    line_set_terminal_type(line, "xterm-256color");
}

void WebServer::Impl::queue(WebCall &c, std::string_view bytes) {
    if (c.pending.load() + bytes.size() > options.output_limit) {
        auto self = at_line(c.line);
        if (self != nullptr) post([this, self] { drop(self, "output not taken: more than the line holds"); });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.hang_up) return;
        c.out.append(bytes.data(), bytes.size());
        c.pending += bytes.size();
    }
    std::weak_ptr<WebSession> session = c.session;
    net::post(ioc, [session] {
        if (auto s = session.lock()) s->flush();
    });
}

void WebServer::Impl::input(const std::shared_ptr<WebCall> &c, const std::string &bytes) {
    c->editor.input_for(
        c->line, bytes, c->password, [&](std::string_view echo) { queue(*c, echo); }, [&] { return c->line < 0; },
        clock.monotonic_ms());
}

void WebServer::Impl::detach(WebCall &c, const std::string &why) {
    if (c.line >= 0 && c.line < static_cast<int>(lines.size()) && lines[c.line].get() == &c) {
        log("line " + std::to_string(c.line) + ": call ended: " + why);
        lines[c.line] = nullptr;
        router.release(c.line, transport);
    }
    c.line = -1;
}

// The caller is gone, or must go now: the host hangs the line up (its
// hang-up routines run) and the connection is cut.
void WebServer::Impl::drop(const std::shared_ptr<WebCall> &c, const std::string &why) {
    if (c->line >= 0) {
        int line = c->line;
        detach(*c, why);
        line_dropped(line);
    }
    std::weak_ptr<WebSession> session = c->session;
    net::post(ioc, [session, why] {
        if (auto s = session.lock()) s->finish(why);
    });
}

void WebServer::Impl::finished(const std::shared_ptr<WebCall> &c, const std::string &why) {
    if (c->line >= 0) {
        int line = c->line;
        detach(*c, why);
        line_dropped(line);
    }
    c->finished = true;
    calls.erase(c);
}

WebServer::WebServer(Post post, LineRouter &router, WebOptions options, ClockPort &clock, Log log)
    : impl_(std::make_unique<Impl>(*this, std::move(post), router, std::move(options), clock, std::move(log))) {}

WebServer::~WebServer() { close_all(); }

bool WebServer::listen(std::string &error) {
    Impl &w = *impl_;
    beast::error_code ec;
    auto address = net::ip::make_address(w.options.address, ec);
    if (ec) {
        error = "ADDRESS=" + w.options.address + " is not an IP address";
        return false;
    }
    tcp::endpoint endpoint(address, static_cast<unsigned short>(w.options.port));
    w.acceptor.open(endpoint.protocol(), ec);
    if (!ec) w.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) w.acceptor.bind(endpoint, ec);
    if (!ec) w.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen for the web terminal on " + w.options.address + ":" + std::to_string(w.options.port) +
                ": " + ec.message();
        return false;
    }
    w.bound_port = w.acceptor.local_endpoint(ec).port();
    return true;
}

int WebServer::bound_port() const { return impl_->bound_port; }

void WebServer::start_accepting() {
    Impl &w = *impl_;
    if (w.accepting || !w.acceptor.is_open() || w.thread.joinable()) return;
    w.accepting = true;
    w.accept_next();
    w.thread = std::thread([&w] {
        auto guard = net::make_work_guard(w.ioc);
        w.ioc.run();
    });
}

void WebServer::stop_accepting() {
    Impl &w = *impl_;
    w.accepting = false;
    net::post(w.ioc, [&w] {
        beast::error_code ec;
        w.acceptor.close(ec);
    });
}

size_t WebServer::open_connections() const { return impl_->calls.size(); }

void WebServer::send(int line, std::string_view bytes) {
    if (std::shared_ptr<WebCall> c = impl_->at_line(line)) impl_->queue(*c, terminal_text(bytes));
}

void WebServer::hang_up(int line) {
    std::shared_ptr<WebCall> c = impl_->at_line(line);
    if (c == nullptr) return;
    impl_->detach(*c, line_end_reason(line));
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->hang_up = true;
    }
    std::weak_ptr<WebSession> session = c->session;
    net::post(impl_->ioc, [session] {
        if (auto s = session.lock()) s->flush();
    });
}

int WebServer::free_room(int line) {
    std::shared_ptr<WebCall> c = impl_->at_line(line);
    if (c == nullptr) return 0;
    long room = static_cast<long>(impl_->options.output_room) - static_cast<long>(c->pending.load());
    return room > 0 ? static_cast<int>(room) : 0;
}

std::string WebServer::typed(int line) {
    std::shared_ptr<WebCall> c = impl_->at_line(line);
    return c == nullptr || c->password ? std::string() : c->editor.typed();
}

void WebServer::set_echo(int line, bool on) {
    if (std::shared_ptr<WebCall> c = impl_->at_line(line)) c->password = !on;
}

void WebServer::check_stalled() {
    Impl &w = *impl_;
    int64_t now = w.clock.monotonic_ms();
    std::vector<std::shared_ptr<WebCall>> stalled;
    for (const auto &c : w.calls) {
        size_t pending = c->pending.load();
        if (pending == 0 || pending < c->last_pending) c->stalled_since = now;
        c->last_pending = pending;
        if (pending > 0 && now - c->stalled_since >= int64_t{w.options.write_stall_seconds} * 1000) stalled.push_back(c);
    }
    for (const auto &c : stalled)
        w.drop(c, "stalled: output not taken for " + std::to_string(w.options.write_stall_seconds) + " s");
}

void WebServer::close_all() {
    Impl &w = *impl_;
    for (const auto &c : w.calls) c->line = -1;  // the host has let these lines go, or is gone itself
    w.accepting = false;
    if (w.thread.joinable()) {
        net::post(w.ioc, [&w] {
            beast::error_code ec;
            w.acceptor.close(ec);
            std::vector<std::shared_ptr<WebSession>> all(w.sessions.begin(), w.sessions.end());
            for (const auto &s : all) s->finish("shutdown");
            w.ioc.stop();
        });
        w.thread.join();
    }
    w.calls.clear();
}

}  // namespace bbs
