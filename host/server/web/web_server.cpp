#include "web/web_server.h"

#include <array>
#include <cctype>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>  // before Boost.Asio, whose headers use std::exchange without it
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>
#include <map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "net/acceptor.h"
#include "config/values.h"
#include "net/handshakes.h"
#include "web/forwarded.h"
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
namespace ssl = net::ssl;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// A connection refused before it is read from: a few words, sent without
// waiting (a peer that does not take them gets none), then the close.
void refuse_at_once(tcp::socket &socket, const std::string &told) {
    std::string text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Length: " + std::to_string(told.size()) + "\r\nConnection: close\r\n\r\n" + told;
    ::send(socket.native_handle(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// The host's words of a refusal, as the line of text an HTTP answer holds.
std::string plain_words(const std::string &told) {
    std::string text;
    for (char c : told)
        if (c != '\r' && (c != '\n' || !text.empty())) text += c;
    return text.empty() || text.back() == '\n' ? text : text + "\n";
}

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

// OpenSSL's last word on what failed, for the operator.
std::string tls_error_text(const std::string &what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return code != 0 ? what + " (" + text + ")" : what;
}

// A server context with the operator's certificate chain and key; the
// reason when they do not make one. Old protocol versions are refused.
bool load_tls(ssl::context &context, const std::string &cert, const std::string &key, std::string &error) {
    for (const std::string &path : {cert, key}) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = path + ": cannot be read: " + std::strerror(errno);
            return false;
        }
        close(fd);
    }
    SSL_CTX *ctx = context.native_handle();
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
        error = tls_error_text(cert + ": not a PEM certificate");
        return false;
    }
    // A key with a passphrase is refused, not asked for on a terminal that
    // a served board does not have.
    auto no_passphrase = [](char *, int, int, void *) { return 0; };
    EVP_PKEY *pkey = nullptr;
    if (FILE *f = std::fopen(key.c_str(), "r")) {
        pkey = PEM_read_PrivateKey(f, nullptr, no_passphrase, nullptr);
        std::fclose(f);
    }
    if (pkey == nullptr) {
        error = tls_error_text(key + ": not an unencrypted PEM private key");
        return false;
    }
    bool matches = SSL_CTX_use_PrivateKey(ctx, pkey) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(pkey);
    if (!matches) error = tls_error_text(key + ": the key does not belong to the certificate " + cert);
    return matches;
}

std::string html_escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

bool check_web_tls(const std::string &cert, const std::string &key, std::string &error) {
    ssl::context context(ssl::context::tls_server);
    return load_tls(context, cert, key, error);
}

std::string page_with_title(std::string_view page, const std::string &board_name) {
    std::string out(page);
    const std::string head = "<title>", tail = "</title>";
    size_t at = out.find(head), end = out.find(tail);
    if (at == std::string::npos || end == std::string::npos || end < at) return out;
    out.replace(at + head.size(), end - at - head.size(), html_escaped(board_name.empty() ? "BBS" : board_name));
    return out;
}

// A one-time link: for a download, the file opened when it was offered (so
// that nothing put in its place meanwhile is served), for one GET before
// the deadline; for an upload, the folder it lands in, opened likewise, for
// one PUT or POST.
struct DownloadLink {
    int fd = -1;
    off_t size = 0;
    std::string name;
    std::weak_ptr<WebCall> call;
    uint64_t id = 0;
    std::chrono::steady_clock::time_point deadline;
    bool upload = false;
    int folder_fd = -1;
    long long max_bytes = 0, keep_free_bytes = 0;
    int upload_seconds = 0;
};

void close_link(DownloadLink &link) {
    if (link.fd >= 0) close(link.fd);
    if (link.folder_fd >= 0) close(link.folder_fd);
    link.fd = link.folder_fd = -1;
}

// Links are told apart by number, on the host's thread.
uint64_t next_link_id() {
    static uint64_t next = 0;
    return ++next;
}

// 128 random bits as hex: a link cannot be guessed.
std::string link_token() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return token;
}

// A file name as a header and a URL may carry it.
std::string plain_name(const std::string &name) {
    std::string out;
    for (char ch : name)
        out.push_back(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_' ? ch : '_');
    return out.empty() ? "download" : out;
}

// The web thread's side: HTTP, WebSocket, and the port.
struct WebServer::Impl {
    Impl(WebServer &t, Post p, WebOptions o) : transport(t), post(std::move(p)), options(std::move(o)), acceptor(ioc) {
        const WebFile *index = find_web_file("/index.html");
        if (index != nullptr) page = page_with_title(std::string_view(index->data, index->size), options.board_name);
    }
    WebServer &transport;
    Post post;  // to the host's thread
    WebOptions options;
    std::optional<ssl::context> tls;  // HTTPS and WSS only, when set
    std::string page;                 // index.html with the board's name
    net::io_context ioc{1};
    Acceptor<tcp, net::steady_timer, beast::error_code> acceptor;
    std::thread thread;
    std::atomic<bool> accepting{false};
    // The web thread's.
    std::set<std::shared_ptr<WebSession>> sessions;
    std::map<std::string, DownloadLink> links;  // by token
    std::map<uint64_t, std::weak_ptr<WebSession>> uploads;  // under way, by link

    ~Impl() {
        for (auto &[token, link] : links) close_link(link);
    }
    void drop_link(const std::string &token) {
        auto it = links.find(token);
        if (it == links.end()) return;
        close_link(it->second);
        links.erase(it);
    }
    // Connections that are not calls yet (fetching the page, or not yet
    // upgraded), by address.
    Handshakes handshakes{options.handshakes_per_address};

    void on_connection(tcp::socket socket);
    void screened(const std::shared_ptr<tcp::socket> &socket, const std::string &address, const std::string &peer,
                  const std::string &told);
    bool trusted(const std::string &address) const { return trusted_peer(address, options.trusted_proxies); }
};

// A connection on the web thread: HTTP requests until it upgrades to a
// WebSocket on /ws, then one call.
class WebSession : public std::enable_shared_from_this<WebSession> {
public:
    virtual ~WebSession() = default;
    virtual void start() = 0;
    // The host has answered: a call, or the words of a refusal.
    virtual void admitted(std::shared_ptr<WebCall> call, std::string told) = 0;
    // Output is waiting (or the host hung up): write it.
    virtual void flush() = 0;
    // Ends the connection at once.
    virtual void finish(const std::string &why) = 0;
    // The host withdrew the link (the caller typed, hung up, or the board
    // shuts down): the upload under way ends, nothing of it counting.
    virtual void abort_upload() = 0;
};

// The same over plain TCP or over TLS: `Stream` is beast::tcp_stream or
// TlsStream.
template <class Stream>
class WebSessionOn final : public WebSession {
public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    // `address` holds one of the handshakes' places until the connection
    // upgrades or ends (a trusted proxy's, only the board's: `proxied`).
    WebSessionOn(WebServer::Impl &server, tcp::socket socket, std::string address, std::string peer, bool proxied)
        : server_(server), stream_(open_stream(std::move(socket), server)), address_(std::move(address)),
          peer_(std::move(peer)), proxy_(address_), proxy_peer_(peer_), proxied_(proxied), counted_(true) {}

    ~WebSessionOn() override {
        if (upload_fd_ >= 0) close(upload_fd_);
        close_link(link_);
    }

    // The TLS handshake and the first request share one deadline: a slow
    // peer holds his place no longer than one who speaks plain HTTP.
    void start() override {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(server_.options.handshake_seconds);
        if constexpr (kTls) {
            lowest().expires_at(deadline_);
            reading_ = true;
            auto self = me();
            stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                self->reading_ = false;
                if (ec) return self->finish("TLS handshake failed: " + ec.message());
                self->read_request();
            });
        } else {
            read_request();
        }
    }

    void admitted(std::shared_ptr<WebCall> call, std::string told) override {
        if (closed_) {
            // Gone while the host took the call: the host lets the line go.
            if (call != nullptr) {
                WebServer *server = &server_.transport;
                server_.post([server, call] { server->finished(call, kHungUpByCaller); });
            }
            return;
        }
        call_ = std::move(call);
        if (call_ == nullptr) {
            // Refused by the gate, or every line busy: the caller is told why.
            writing_ = std::move(told);
            writing_in_flight_ = true;
            auto self = me();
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

    void flush() override {
        if (closed_ || !upgraded_ || writing_in_flight_ || closing_) return;
        bool hang_up = false;
        std::string note;
        if (call_ != nullptr) {
            std::lock_guard<std::mutex> lock(call_->mutex);
            note.swap(call_->page_note);
        }
        if (!note.empty()) {
            // A word for the page itself, not the terminal: a text frame.
            writing_in_flight_ = true;
            auto text = std::make_shared<std::string>(std::move(note));
            auto self = me();
            ws_->text(true);
            ws_->async_write(net::buffer(*text), [self, text](beast::error_code ec, size_t) {
                self->writing_in_flight_ = false;
                self->ws_->binary(true);
                if (ec) return self->finish("WebSocket write failed: " + ec.message());
                self->flush();
            });
            return;
        }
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
        auto self = me();
        ws_->async_write(net::buffer(writing_), [self](beast::error_code ec, size_t) {
            self->writing_in_flight_ = false;
            if (self->call_ != nullptr) self->call_->pending -= self->writing_.size();
            self->writing_.clear();
            if (ec) return self->finish("WebSocket write failed: " + ec.message());
            self->flush();
            self->read_frame();
        });
    }

    void finish(const std::string &why) override {
        if (closed_) return;
        closed_ = true;
        uncount();
        beast::error_code ec;
        beast::tcp_stream &stream = lowest();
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
            WebServer *server = &server_.transport;
            server_.post([server, call, why] { server->finished(call, why); });
        }
        server_.sessions.erase(shared_from_this());
    }

private:
    static Stream open_stream(tcp::socket socket, WebServer::Impl &server) {
        if constexpr (kTls)
            return Stream(std::move(socket), *server.tls);
        else
            return Stream(std::move(socket));
    }
    std::shared_ptr<WebSessionOn> me() { return std::static_pointer_cast<WebSessionOn>(shared_from_this()); }
    beast::tcp_stream &lowest() { return ws_ ? beast::get_lowest_layer(*ws_) : beast::get_lowest_layer(stream_); }

    void linger() {
        beast::tcp_stream &stream = lowest();
        stream.expires_after(std::chrono::seconds(2));
        auto self = me();
        stream.async_read_some(net::buffer(discard_), [self, &stream](beast::error_code ec, size_t) {
            if (ec) return stream.close();
            self->linger();
        });
    }

    void read_request() {
        parser_.emplace();
        parser_->header_limit(8192);
        // The head first: an upload's body is not the parser's to hold.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (first_request_)
            lowest().expires_at(deadline_);
        else
            lowest().expires_after(std::chrono::seconds(server_.options.handshake_seconds));
        first_request_ = false;
        // Counted as a read in flight: a connection ended meanwhile (at
        // shutdown) is closed at once, with no second read to linger.
        reading_ = true;
        auto self = me();
        http::async_read_header(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
            self->reading_ = false;
            if (ec) return self->on_request(ec);
            if (self->parser_->get().target().starts_with("/upload/")) return self->take_upload();
            // Any other request carries no more than a small body.
            if (self->parser_->content_length().value_or(0) > kSmallBody)
                return self->on_request(http::error::body_limit);
            self->parser_->body_limit(kSmallBody);
            self->reading_ = true;
            http::async_read(self->stream_, self->buffer_, *self->parser_, [self](beast::error_code ec, size_t) {
                self->reading_ = false;
                self->on_request(ec);
            });
        });
    }
    static constexpr std::uint64_t kSmallBody = 1024;

    // ------------------------------------------------------------ uploads
    //
    // An upload link takes one file as the body of a PUT or POST to
    // /upload/TOKEN/NAME, its length declared: checked against the limit and
    // the free disk before a byte is stored, then streamed to disk a piece
    // at a time. The link is used up by the request that finds it, taken or
    // refused.
    void take_upload() {
        const auto &req = parser_->get();
        std::string rest(req.target().substr(8));
        std::string token = rest.substr(0, rest.find('/'));
        std::string name = rest.size() > token.size() ? rest.substr(token.size() + 1) : std::string();
        // Another method (a browser looking ahead) leaves the link as it is.
        if (req.method() != http::verb::put && req.method() != http::verb::post)
            return refuse_upload(http::status::method_not_allowed, "Send the file by PUT or POST.\n");
        auto it = server_.links.find(token);
        if (it == server_.links.end() || !it->second.upload)
            return refuse_upload(http::status::not_found, "This upload link is unknown or was used already.\n");
        link_ = it->second;
        server_.links.erase(it);
        if (std::chrono::steady_clock::now() > link_.deadline)
            return upload_over(false, http::status::gone, "This upload link has expired.\n");
        // A body without a declared length cannot be checked before it is stored.
        if (parser_->chunked() || !parser_->content_length())
            return upload_over(false, http::status::length_required, "Send the file with its Content-Length.\n");
        long long length = static_cast<long long>(std::min<std::uint64_t>(*parser_->content_length(), 1ULL << 62));
        if (length == 0) return upload_over(false, http::status::bad_request, "The file is empty.\n");
        if (length > link_.max_bytes)
            return upload_over(false, http::status::payload_too_large,
                               "The file is larger than the " + std::to_string(link_.max_bytes) + " bytes you may send.\n");
        struct statvfs fs {};
        if (fstatvfs(link_.folder_fd, &fs) != 0 ||
            static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize) < length + link_.keep_free_bytes)
            return upload_over(false, http::status::insufficient_storage, "The board has no room for the file.\n");
        upload_name_ = upload_name(name);
        upload_fd_ = openat(link_.folder_fd, upload_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (upload_fd_ < 0)
            return upload_over(false, http::status::internal_server_error, "The file could not be stored.\n");
        upload_left_ = length;
        upload_total_ = length;
        upload_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(link_.upload_seconds);
        server_.uploads[link_.id] = weak_from_this();
        if (auto call = link_.call.lock()) {
            WebServer *server = &server_.transport;
            uint64_t id = link_.id;
            server_.post([server, call, id] { server->link_taken(call, id); });
        }
        // What came with the head is the body's start.
        size_t have = std::min<size_t>(buffer_.size(), static_cast<size_t>(upload_left_));
        if (have > 0 && !store(static_cast<const char *>(buffer_.data().data()), have)) return;
        buffer_.consume(buffer_.size());
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            auto self = me();
            net::async_write(stream_, net::buffer(*text), [self, text](beast::error_code ec, size_t) {
                if (ec) return self->upload_over(false, http::status::bad_request, "");
                self->read_upload();
            });
            return;
        }
        read_upload();
    }

    // The link's own name for the file, made plain; the plug-in that keeps
    // it names it again by its own rules.
    static std::string upload_name(const std::string &asked) {
        std::string decoded;
        for (size_t i = 0; i < asked.size(); ++i) {
            if (asked[i] == '%' && i + 2 < asked.size() && std::isxdigit(static_cast<unsigned char>(asked[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(asked[i + 2]))) {
                decoded.push_back(static_cast<char>(std::stoi(asked.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                decoded.push_back(asked[i]);
            }
        }
        // Only the last part of a path names the file.
        if (size_t slash = decoded.find_last_of("/\\"); slash != std::string::npos) decoded.erase(0, slash + 1);
        if (size_t query = decoded.find('?'); query != std::string::npos) decoded.resize(query);
        std::string name = plain_name(decoded.substr(0, 64));
        size_t dots = name.find_first_not_of('.');
        name = dots == std::string::npos ? std::string() : name.substr(dots);
        return name.empty() ? "upload" : name;
    }

    bool store(const char *data, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(upload_fd_, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                upload_over(false, http::status::insufficient_storage, "The file could not be stored.\n");
                return false;
            }
            data += w;
            n -= static_cast<size_t>(w);
            upload_left_ -= w;
        }
        return true;
    }

    // A piece at a time, each within the stall time and all within the
    // upload's deadline.
    void read_upload() {
        if (upload_fd_ < 0) return;
        if (upload_left_ == 0) {
            close(upload_fd_);
            upload_fd_ = -1;
            return upload_over(true, http::status::created,
                               "Received " + std::to_string(upload_total_) + " bytes. The operator will look at the file soon.\n");
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= upload_deadline_)
            return upload_over(false, http::status::request_timeout, "The upload took too long.\n");
        // A timer of our own, not the stream's: the stream's closes the
        // socket, and the sender is to be told why his upload ended.
        auto stall = std::chrono::steady_clock::duration(std::chrono::seconds(server_.options.write_stall_seconds));
        lowest().expires_never();
        upload_timed_out_ = false;
        auto self = me();
        link_timer_.expires_after(std::min(stall, upload_deadline_ - now));
        link_timer_.async_wait([self](beast::error_code ec) {
            if (ec) return;
            self->upload_timed_out_ = true;
            beast::error_code ignored;
            self->lowest().socket().cancel(ignored);
        });
        upload_buffer_.resize(64 * 1024);
        size_t want = static_cast<size_t>(std::min<long long>(upload_left_, static_cast<long long>(upload_buffer_.size())));
        reading_ = true;
        stream_.async_read_some(net::buffer(upload_buffer_.data(), want), [self](beast::error_code ec, size_t n) {
            self->reading_ = false;
            self->link_timer_.cancel();
            if (self->upload_fd_ < 0) return;  // withdrawn meanwhile
            if (ec == net::error::operation_aborted && self->upload_timed_out_)
                return self->upload_over(false, http::status::request_timeout, "The upload stalled or took too long.\n");
            if (ec) return self->upload_over(false, http::status::bad_request, "");
            if (self->store(self->upload_buffer_.data(), n)) self->read_upload();
        });
    }

    // The host withdrew the link (the caller typed, hung up, or the board
    // shuts down): the upload under way ends, nothing of it counting.
    void abort_upload() override {
        if (upload_fd_ >= 0) upload_over(false, http::status::conflict, "The upload was withdrawn.\n");
    }

    // The upload is over: the host is told (unless it withdrew the link),
    // the uploader answered, the connection ended.
    void upload_over(bool completed, http::status status, const std::string &text) {
        if (upload_fd_ >= 0) close(upload_fd_);
        upload_fd_ = -1;
        server_.uploads.erase(link_.id);
        close_link(link_);
        if (auto call = link_.call.lock()) {
            WebServer *server = &server_.transport;
            uint64_t id = link_.id;
            server_.post([server, call, id, completed] { server->link_served(call, id, completed); });
        }
        link_.call.reset();
        if (text.empty()) return finish(completed ? "upload received" : "upload broken");
        refuse_upload(status, text);
    }

    void refuse_upload(http::status status, const std::string &text) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = text;
        res->prepare_payload();
        res->keep_alive(false);
        lowest().expires_after(std::chrono::seconds(server_.options.handshake_seconds));
        write_response(res);
    }


    // Anything that is not a sound HTTP request closes the connection; it
    // never reaches the host.
    void on_request(beast::error_code ec) {
        if (ec) return finish("not HTTP: " + ec.message());
        request_.emplace(parser_->release());
        const auto &req = *request_;
        if (proxied_ && !name_caller(req)) return;
        if (websocket::is_upgrade(req)) {
            if (req.target() != "/ws") return respond(http::status::not_found, "No such place.\n");
            if (!same_origin(req))
                return respond(http::status::forbidden, "The terminal opens only from this board's own page.\n");
            ws_.emplace(std::move(stream_));
            beast::get_lowest_layer(*ws_).expires_never();
            auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
            timeouts.handshake_timeout = std::chrono::seconds(server_.options.handshake_seconds);
            ws_->set_option(timeouts);
            ws_->read_message_max(server_.options.frame_limit);
            ws_->binary(true);
            auto self = me();
            ws_->async_accept(req, [self](beast::error_code ec) { self->on_upgraded(ec); });
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return respond(http::status::method_not_allowed, "Only GET.\n");
        if (req.target().starts_with("/download/")) return serve_link(std::string(req.target().substr(10)));
        const WebFile *file = find_web_file(req.target());
        if (file == nullptr) return respond(http::status::not_found, "No such page.\n");
        std::string_view body(file->data, file->size);
        if (std::string_view(file->path) == "/index.html" && !server_.page.empty()) body = server_.page;
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
        res->set(http::field::content_type, content_type(file->path));
        res->set(http::field::cache_control, "no-cache");
        res->set("X-Content-Type-Options", "nosniff");
        if (req.method() == http::verb::get) res->body().assign(body.data(), body.size());
        res->content_length(body.size());
        res->keep_alive(req.keep_alive());
        write_response(res);
    }

    // A link is used up by the GET that finds it, whatever becomes of the
    // download: a second use is refused.
    void serve_link(std::string token) {
        if (size_t slash = token.find('/'); slash != std::string::npos) token.resize(slash);
        auto it = server_.links.find(token);
        if (request_->method() != http::verb::get || it == server_.links.end() || it->second.upload)
            return respond(http::status::not_found, "This download link is unknown or was used already.\n");
        link_ = it->second;
        server_.links.erase(it);
        if (std::chrono::steady_clock::now() > link_.deadline) {
            close(link_.fd);
            link_.fd = -1;
            return respond(http::status::gone, "This download link has expired.\n");
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(link_.size) + "\r\nContent-Disposition: attachment; filename=\"" +
                           plain_name(link_.name) +
                           "\"\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
        auto text = std::make_shared<std::string>(std::move(head));
        lowest().expires_never();
        if (auto call = link_.call.lock()) {
            WebServer *server = &server_.transport;
            uint64_t id = link_.id;
            server_.post([server, call, id] { server->link_taken(call, id); });
        }
        auto self = me();
        net::async_write(stream_, net::buffer(*text), [self, text](beast::error_code ec, size_t) {
            if (ec) return self->link_over(false, "download broken: " + ec.message());
            self->send_file();
        });
    }

    // The file goes from the page cache to the socket by sendfile, as fast
    // as the caller takes it; a caller who takes nothing for the stall time
    // loses the download.
    void send_file() {
        if constexpr (kTls) return send_file_sealed();
        tcp::socket &socket = lowest().socket();
        beast::error_code ec;
        socket.non_blocking(true, ec);
        while (link_offset_ < link_.size) {
            ssize_t n = sendfile(socket.native_handle(), link_.fd, &link_offset_,
                                 static_cast<size_t>(std::min<off_t>(link_.size - link_offset_, 1 << 20)));
            if (n > 0) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!stall_watched_) watch_stall(link_offset_);
                auto self = me();
                socket.async_wait(tcp::socket::wait_write, [self](beast::error_code ec) {
                    if (ec) return self->link_over(false, "download stalled or broken");
                    self->send_file();
                });
                return;
            }
            return link_over(false, n == 0 ? "the file became shorter" : std::string("download broken: ") + std::strerror(errno));
        }
        link_over(true, "download served");
    }

    // Over TLS every byte passes through OpenSSL: the file goes a piece at a
    // time, each piece under the stall time.
    void send_file_sealed() {
        if (link_offset_ >= link_.size) return link_over(true, "download served");
        piece_.resize(static_cast<size_t>(std::min<off_t>(link_.size - link_offset_, 64 * 1024)));
        ssize_t n = pread(link_.fd, piece_.data(), piece_.size(), link_offset_);
        if (n <= 0)
            return link_over(false, n == 0 ? "the file became shorter" : std::string("download broken: ") + std::strerror(errno));
        piece_.resize(static_cast<size_t>(n));
        link_offset_ += n;
        lowest().expires_after(std::chrono::seconds(server_.options.write_stall_seconds));
        auto self = me();
        net::async_write(stream_, net::buffer(piece_), [self](beast::error_code ec, size_t) {
            if (ec) return self->link_over(false, "download stalled or broken");
            self->send_file_sealed();
        });
    }

    // A trusted proxy's request names its caller. From then on the
    // connection is his: it holds a handshake's place of his address (he
    // is refused when he holds all of his already), and the host takes his
    // call as from him.
    bool name_caller(const http::request<http::string_body> &req) {
        std::optional<std::string> header;
        for (auto [at, end] = req.equal_range("X-Forwarded-For"); at != end; ++at)
            header = header ? *header + "," + std::string(at->value()) : std::string(at->value());
        ForwardedCaller caller = forwarded_caller(proxy_, header, server_.options.trusted_proxies);
        if (!caller.note.empty()) {
            WebServer *server = &server_.transport;
            server_.post([server, note = caller.note] { server->note(note); });
        }
        if (caller.address == address_) return true;
        if (counted_) server_.handshakes.end(address_);
        counted_ = server_.handshakes.begin(caller.address, caller.address != proxy_);
        address_ = caller.address;
        peer_ = caller.address == proxy_ ? proxy_peer_ : caller.address + " via " + proxy_peer_;
        if (!counted_) {
            respond(http::status::service_unavailable, "Too many connections from your address at once.\n");
            return false;
        }
        return true;
    }

    // One timer for the whole download, not one for each wait for room:
    // each stall time it looks whether any byte left meanwhile.
    void watch_stall(off_t sent) {
        stall_watched_ = true;
        auto self = me();
        link_timer_.expires_after(std::chrono::seconds(server_.options.write_stall_seconds));
        link_timer_.async_wait([self, sent](beast::error_code ec) {
            if (ec || self->link_.fd < 0) return;
            if (self->link_offset_ != sent) return self->watch_stall(self->link_offset_);
            beast::error_code ignored;
            self->lowest().socket().cancel(ignored);
        });
    }

    void link_over(bool completed, const std::string &why) {
        link_timer_.cancel();
        close(link_.fd);
        link_.fd = -1;
        if (auto call = link_.call.lock()) {
            WebServer *server = &server_.transport;
            uint64_t id = link_.id;
            server_.post([server, call, id, completed] { server->link_served(call, id, completed); });
        }
        finish(why);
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
        auto self = me();
        http::async_write(stream_, *res, [self, res](beast::error_code ec, size_t) {
            if (ec || !res->keep_alive()) return self->finish("page served");
            self->read_request();
        });
    }

    // The WebSocket is open (the protocol checked by the library): now the
    // gate is asked for a line. Nothing is read from the caller meanwhile.
    void on_upgraded(beast::error_code ec) {
        uncount();
        if (ec) return finish("WebSocket handshake failed: " + ec.message());
        auto self = me();
        WebServer *server = &server_.transport;
        std::string address = address_, peer = peer_;
        server_.post([server, self, address, peer] { server->admit(self, address, peer); });
    }

    void uncount() {
        if (counted_) server_.handshakes.end(address_);
        counted_ = false;
    }

    // A browser names the page that opens a WebSocket in its Origin; one of
    // another site (any page the caller happens to visit) must not reach the
    // board through his browser. A client that is no browser sends none.
    static bool same_origin(const http::request<http::string_body> &req) {
        auto origin = req.find(http::field::origin);
        if (origin == req.end()) return true;
        std::string value(origin->value());
        size_t scheme = value.find("://");
        if (scheme == std::string::npos) return false;
        std::string host(req[http::field::host]);
        return !host.empty() && beast::iequals(value.substr(scheme + 3), host);
    }

    void close_normally() {
        if (closing_ || closed_) return;
        closing_ = true;
        auto self = me();
        ws_->async_close(websocket::close_code::normal, [self](beast::error_code) { self->finish("ended by the host"); });
    }

    void read_frame() {
        if (closed_ || closing_ || reading_ || call_ == nullptr) return;
        // A caller whose output piles up is not read from until it drains.
        if (call_->pending.load() >= static_cast<size_t>(server_.options.output_room)) return;
        reading_ = true;
        auto self = me();
        ws_->async_read(frame_, [self](beast::error_code ec, size_t) {
            self->reading_ = false;
            if (ec) {
                std::string why = ec == websocket::error::closed ? kHungUpByCaller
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
        WebServer *server = &server_.transport;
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
    Stream stream_;
    std::optional<websocket::stream<Stream>> ws_;
    beast::flat_buffer buffer_;
    beast::flat_buffer frame_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::request<http::string_body>> request_;
    std::shared_ptr<WebCall> call_;
    std::string told_;
    std::string writing_;
    DownloadLink link_;
    off_t link_offset_ = 0;
    net::steady_timer link_timer_{stream_.get_executor()};
    std::array<char, 4096> discard_;
    std::string piece_;
    std::string address_, peer_;
    const std::string proxy_, proxy_peer_;  // the connection's own address and address:port
    const bool proxied_;                    // from a trusted proxy
    bool first_request_ = true;
    std::chrono::steady_clock::time_point deadline_;
    bool writing_in_flight_ = false;
    bool upgraded_ = false;
    bool reading_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool counted_ = false;
    int upload_fd_ = -1;
    long long upload_left_ = 0, upload_total_ = 0;
    std::string upload_name_;
    std::chrono::steady_clock::time_point upload_deadline_;
    std::vector<char> upload_buffer_;
    bool upload_timed_out_ = false;
    bool stall_watched_ = false;
};

// ------------------------------------------------------- the web thread

// Before anything is read, the connection's address must have a place among
// the handshakes and the gate must take it (on the host's thread).
void WebServer::Impl::on_connection(tcp::socket socket) {
    if (!accepting) return;
    Caller caller = caller_of(socket.native_handle());
    if (caller.address.empty()) {
        // Reset before its address was read: nothing to count it against.
        beast::error_code ec;
        socket.close(ec);
        return;
    }
    if (!handshakes.begin(caller.address, !trusted(caller.address))) {
        refuse_at_once(socket, handshakes.full() ? "The board is busy. Please try again in a moment.\n"
                                                 : "Too many connections from your address at once.\n");
        return;
    }
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    post([this, held, caller] {
        std::string told = screen_connection(caller.address);
        net::post(ioc, [this, held, caller, told] { screened(held, caller.address, caller.peer, told); });
    });
}

void WebServer::Impl::screened(const std::shared_ptr<tcp::socket> &socket, const std::string &address,
                               const std::string &peer, const std::string &told) {
    if (!accepting || !told.empty()) {
        handshakes.end(address);
        refuse_at_once(*socket, plain_words(told));
        return;
    }
    beast::error_code ec;
    // Typed characters and their echo are small packets: they leave at once.
    socket->set_option(tcp::no_delay(true), ec);
    std::shared_ptr<WebSession> s;
    if (tls)
        s = std::make_shared<WebSessionOn<TlsStream>>(*this, std::move(*socket), address, peer, trusted(address));
    else
        s = std::make_shared<WebSessionOn<beast::tcp_stream>>(*this, std::move(*socket), address, peer, trusted(address));
    sessions.insert(s);
    s->start();
}

// ----------------------------------------------------- the host's thread

void WebServer::admit(const std::shared_ptr<WebSession> &s, const std::string &address, const std::string &peer) {
    std::string told;
    int line = impl_->accepting ? take_line(address, told) : -1;
    if (!impl_->accepting && told.empty()) told = "\r\nThe BBS is shutting down.\r\n";
    if (line < 0) {
        net::post(impl_->ioc, [s, told] { s->admitted(nullptr, told); });
        return;
    }
    auto c = std::make_shared<WebCall>(options_.input_limit);
    c->peer = peer;
    c->session = s;
    seat(c, line, "web ");
    net::post(impl_->ioc, [s, c] { s->admitted(c, ""); });
    connected(line, address);
    // The page's terminal is ours: it speaks UTF-8 and ANSI as an xterm does.
    line_set_terminal_type(line, "xterm-256color");
}

void WebServer::queue(WebCall &c, std::string_view bytes) {
    if (over_limit(c, c.pending.load(), bytes.size())) {
        drop_later(c);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.hang_up) return;
        c.out.append(bytes.data(), bytes.size());
        c.pending += bytes.size();
    }
    flush_later(c);
}

void WebServer::flush_later(const WebCall &c) {
    std::weak_ptr<WebSession> session = c.session;
    net::post(impl_->ioc, [session] {
        if (auto s = session.lock()) s->flush();
    });
}

void WebServer::input(const std::shared_ptr<WebCall> &c, const std::string &bytes) {
    type(*c, bytes, [&](std::string_view echo) { queue(*c, echo); }, [&] { return c->line < 0; });
}

bool WebServer::offer_link(int line, const std::string &path, int seconds, std::string &url, std::string &error) {
    std::shared_ptr<WebCall> c = at_line(line);
    if (c == nullptr) {
        error = "no web call on the line";
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = fd < 0 ? std::strerror(errno) : "not a plain file";
        if (fd >= 0) close(fd);
        return false;
    }
    std::string token = link_token();
    if (token.empty()) {
        close(fd);
        error = "no random bytes for the link";
        return false;
    }
    DownloadLink link;
    link.fd = fd;
    link.size = st.st_size;
    link.name = path.substr(path.find_last_of('/') + 1);
    link.call = c;
    link.id = next_link_id();
    link.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    c->link = link.id;
    url = "/download/" + token + "/" + plain_name(link.name);
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->page_note = "download " + url;
    }
    Impl &w = *impl_;
    net::post(w.ioc, [&w, token, link] { w.links[token] = link; });
    flush_later(*c);
    return true;
}

// The link is withdrawn: a GET that has not come yet finds nothing, and a
// download under way no longer counts.
void WebServer::end_transfer(int line) {
    std::shared_ptr<WebCall> c = at_line(line);
    if (c == nullptr || c->link == 0) return;
    uint64_t id = c->link;
    c->link = 0;
    Impl &w = *impl_;
    net::post(w.ioc, [&w, id] {
        if (auto up = w.uploads.find(id); up != w.uploads.end()) {
            if (auto s = up->second.lock()) s->abort_upload();
            w.uploads.erase(id);
        }
        for (auto it = w.links.begin(); it != w.links.end(); ++it)
            if (it->second.id == id) return w.drop_link(it->first);
    });
}

bool WebServer::offer_upload(int line, const UploadOffer &offer, std::string &url, std::string &error) {
    std::shared_ptr<WebCall> c = at_line(line);
    if (c == nullptr) {
        error = "no web call on the line";
        return false;
    }
    int fd = open(offer.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::string token = link_token();
    if (token.empty()) {
        close(fd);
        error = "no random bytes for the link";
        return false;
    }
    DownloadLink link;
    link.upload = true;
    link.folder_fd = fd;
    link.max_bytes = offer.max_bytes;
    link.keep_free_bytes = offer.keep_free_bytes;
    link.upload_seconds = offer.upload_seconds;
    link.call = c;
    link.id = next_link_id();
    link.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(offer.seconds);
    c->link = link.id;
    url = "/upload/" + token;
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->page_note = "upload " + url;
    }
    Impl &w = *impl_;
    net::post(w.ioc, [&w, token, link] { w.links[token] = link; });
    flush_later(*c);
    return true;
}

void WebServer::link_taken(const std::shared_ptr<WebCall> &c, uint64_t link) {
    if (c->line >= 0 && c->link == link && link != 0) line_link_taken(c->line);
}

void WebServer::link_served(const std::shared_ptr<WebCall> &c, uint64_t link, bool completed) {
    if (c->line < 0 || c->link != link || link == 0) return;
    c->link = 0;
    line_transfer_ended(c->line, completed);
}

void WebServer::cut(const std::shared_ptr<WebCall> &c, const std::string &why) {
    std::weak_ptr<WebSession> session = c->session;
    net::post(impl_->ioc, [session, why] {
        if (auto s = session.lock()) s->finish(why);
    });
}

// The web thread is done with the call.
void WebServer::finished(const std::shared_ptr<WebCall> &c, const std::string &why) {
    end_line(*c, why);
    forget(c);
}

WebServer::WebServer(Post post, LineRouter &router, WebOptions options, ClockPort &clock, Log log)
    : CallTable(router, clock, std::move(log), post, options),
      impl_(std::make_unique<Impl>(*this, std::move(post), std::move(options))) {}

WebServer::~WebServer() { close_all(); }

bool WebServer::listen(std::string &error) {
    Impl &w = *impl_;
    if (!w.options.tls_cert.empty()) {
        w.tls.emplace(ssl::context::tls_server);
        if (!load_tls(*w.tls, w.options.tls_cert, w.options.tls_key, error)) {
            error = "the web terminal's TLS: " + error;
            return false;
        }
    }
    return w.acceptor.listen(options_.address, options_.port, "the web terminal", error);
}

int WebServer::bound_port() const { return impl_->acceptor.port(); }

void WebServer::start_accepting() {
    Impl &w = *impl_;
    if (w.accepting || !w.acceptor.listening() || w.thread.joinable()) return;
    w.accepting = true;
    w.acceptor.start([&w](tcp::socket socket) { w.on_connection(std::move(socket)); });
    w.thread = std::thread([&w] {
        auto guard = net::make_work_guard(w.ioc);
        w.ioc.run();
    });
}

void WebServer::stop_accepting() {
    Impl &w = *impl_;
    w.accepting = false;
    net::post(w.ioc, [&w] { w.acceptor.stop(); });
}

void WebServer::send(int line, std::string_view bytes) {
    if (std::shared_ptr<WebCall> c = at_line(line)) queue(*c, terminal_text(bytes));
}

// A door's output, as it is: the page takes text frames, so a character
// cut at the end of one read waits for its rest.
void WebServer::send_raw(int line, std::string_view bytes) {
    std::shared_ptr<WebCall> c = at_line(line);
    if (c == nullptr) return;
    std::string text = c->raw_carry + std::string(bytes);
    c->raw_carry.clear();
    size_t keep = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        auto b = static_cast<unsigned char>(text[text.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (need > back) keep = text.size() - back;
        break;
    }
    c->raw_carry = text.substr(keep);
    text.resize(keep);
    if (!text.empty()) queue(*c, text);
}

void WebServer::finish(const std::shared_ptr<WebCall> &c) {
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->hang_up = true;
    }
    flush_later(*c);
}

HeldOutput WebServer::held(WebCall &c) {
    size_t pending = c.pending.load();
    return {pending, pending, true};
}

void WebServer::close_all() {
    Impl &w = *impl_;
    let_go_all();
    w.accepting = false;
    if (w.thread.joinable()) {
        net::post(w.ioc, [&w] {
            w.acceptor.stop();
            std::vector<std::shared_ptr<WebSession>> all(w.sessions.begin(), w.sessions.end());
            for (const auto &s : all) s->finish("shutdown");
            w.ioc.stop();
        });
        w.thread.join();
    }
    forget_all();
}

}  // namespace bbs
