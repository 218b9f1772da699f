/*
 * Serves the operator's commands to a running server over a Unix socket in the BBS directory. open
 * makes the socket owner-only and starts the accept loop; each accepted client gets a timed read
 * of one tab-separated, percent-escaped line, which parse_control_request splits into words for
 * the runner, whose text is written back before the socket closes. A count of clients and a queue
 * of weak pointers to the silent ones cap how many connections wait at once, the longest-silent
 * one dropped to make room. Handlers hold a weak pointer to a flag the destructor clears, so
 * callbacks arriving after the channel is gone skip its state.
 */
#include "operator/control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bbs {

using asio::local::stream_protocol;

struct ControlChannel::Client {
    explicit Client(asio::io_context &io) : socket(io), timer(io), buffer(kMaxRequest) {}
    stream_protocol::socket socket;
    asio::steady_timer timer;
    // Sized kMaxRequest, the buffer caps the read, so a line longer than that ends it with
    // not_found.
    asio::streambuf buffer;
    std::string answer;
    bool counted = false;   // holds one of the kMaxClients places
    bool answering = false; // its request came: it is no longer silent
};

// A client's place is given back once, whichever way it ends.
void ControlChannel::release(const std::shared_ptr<Client> &client) {
    // The read's error path, the write's completion and drop_oldest_silent may all reach this for
    // one client; the flag lets only the first decrement clients_.
    if (!client->counted) return;
    client->counted = false;
    --clients_;
}

// Every place is taken: the client that has been silent longest is let go,
// so that clients who never speak cannot keep the operator's next command
// out. One whose command runs or whose answer is leaving keeps its place.
bool ControlChannel::drop_oldest_silent() {
    while (!silent_.empty()) {
        // Entries whose client has gone, lost its place or begun answering are popped and skipped,
        // so the queue shrinks as it is searched.
        std::shared_ptr<Client> oldest = silent_.front().lock();
        silent_.pop_front();
        if (oldest == nullptr || !oldest->counted || oldest->answering) continue;
        release(oldest);
        // Closing makes the client's pending read fail, and that handler's release then finds
        // counted already false.
        oldest->timer.cancel();
        asio::error_code ignored;
        oldest->socket.close(ignored);
        return true;
    }
    return false;
}

std::string control_socket_path(const std::string &directory) { return directory + "/" + kControlSocketName; }

void remove_stale_control_socket(const std::string &directory) {
    std::string path = control_socket_path(directory);
    struct stat st;
    // lstat does not follow links, so only a socket itself is removed; a file or link of that name
    // is left.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
}

std::string control_request(const std::vector<std::string> &words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += '\t';
        for (char c : words[i]) {
            unsigned char u = static_cast<unsigned char>(c);
            // Control bytes and '%' become %XX in uppercase hex, so no word holds a tab or
            // newline: {"purge", "a\tb"} gives "purge\ta%09b\n".
            if (u < 32 || u == 127 || c == '%') {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", u);
                line += escaped;
            } else {
                line += c;
            }
        }
    }
    return line + "\n";
}

bool parse_control_request(const std::string &line, std::vector<std::string> &words) {
    words.clear();
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        // Every tab splits, so two tabs in a row give an empty word.
        std::string raw = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        std::string word;
        for (size_t i = 0; i < raw.size(); ++i) {
            unsigned char u = static_cast<unsigned char>(raw[i]);
            // Raw control characters are refused, a '\r' before the newline among them.
            if (u < 32 || u == 127) return false;
            if (raw[i] != '%') {
                word += raw[i];
                continue;
            }
            // Two hex digits must follow: in "a%4", i + 2 is 3, outside the 3-byte word, so it
            // fails.
            if (i + 2 >= raw.size()) return false;
            int value = 0;
            for (size_t k = i + 1; k <= i + 2; ++k) {
                char h = raw[k];
                // Only uppercase hex digits, as control_request writes them, are accepted.
                int d = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                if (d < 0) return false;
                value = value * 16 + d;
            }
            word += static_cast<char>(value);
            i += 2;
        }
        words.push_back(word);
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    // An empty line yields one empty word and fails, as does a line starting with a tab.
    return !words.empty() && !words[0].empty();
}

ControlChannel::ControlChannel(asio::io_context &io, Runner runner)
    : io_(io), runner_(std::move(runner)), acceptor_(io) {}

ControlChannel::~ControlChannel() {
    *alive_ = false;
    close();
}

bool ControlChannel::open(const std::string &directory, std::string &error) {
    std::string path = control_socket_path(directory);
    // sun_path must also hold the terminating NUL, hence the >=.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = "the control socket's path " + path + " is too long for a Unix socket; the operator's live "
                "commands are off (serve a BBS directory with a shorter path)";
        return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket; the operator's live commands are off (remove it)";
            return false;
        }
        unlink(path.c_str());  // a stale one: the directory's lock says nobody serves it
    }
    asio::error_code ec;
    acceptor_.open(stream_protocol(), ec);
    // Made owner-only from the start: no moment at which another user could connect.
    mode_t before = umask(0177);
    if (!ec) acceptor_.bind(stream_protocol::endpoint(path), ec);
    umask(before);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot make the control socket " + path + ": " + ec.message();
        acceptor_.close(ec);
        return false;
    }
    // With umask 0177 the bind already gave at most owner read and write; chmod states 0600
    // outright.
    chmod(path.c_str(), 0600);
    // Set only on success, so close unlinks only a socket this channel made.
    path_ = path;
    accept();
    return true;
}

void ControlChannel::close() {
    asio::error_code ec;
    if (acceptor_.is_open()) acceptor_.close(ec);
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

void ControlChannel::accept() {
    auto client = std::make_shared<Client>(io_);
    std::weak_ptr<bool> alive = alive_;
    acceptor_.async_accept(client->socket, [this, client, alive](const asio::error_code &ec) {
        if (alive.expired() || !*alive.lock()) return;
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (!ec) {
            // With every place taken and no silent client to drop, the new connection is closed
            // unanswered.
            if (clients_ >= kMaxClients && !drop_oldest_silent()) {
                asio::error_code ignored;
                client->socket.close(ignored);
            } else {
                ++clients_;
                client->counted = true;
                // Clients that ended or are answering are pruned before this one is queued, so the
                // queue does not grow with them.
                std::erase_if(silent_, [](const std::weak_ptr<Client> &w) {
                    std::shared_ptr<Client> c = w.lock();
                    return c == nullptr || !c->counted || c->answering;
                });
                silent_.push_back(client);
                serve(client);
            }
        }
        // Accepting resumes after every outcome, errors included, except an abort or a closed
        // acceptor.
        accept();
    });
}

void ControlChannel::serve(const std::shared_ptr<Client> &client) {
    // If no full line arrives within kRequestSeconds the timer closes the socket, the read below
    // ends with an error and the place is freed.
    client->timer.expires_after(std::chrono::seconds(kRequestSeconds));
    client->timer.async_wait([client](const asio::error_code &ec) {
        if (ec) return;
        asio::error_code ignored;
        client->socket.close(ignored);  // too slow: the read ends with an error
    });
    std::weak_ptr<bool> alive = alive_;
    asio::async_read_until(client->socket, client->buffer, '\n',
                           [this, client, alive](const asio::error_code &ec, size_t length) {
                               if (alive.expired()) return;
                               // An overlong request gets an answer with status 2; its place is
                               // given back when that write ends.
                               if (ec == asio::error::not_found)
                                   return answer(client, "e bbshost: the request is longer than " +
                                                             std::to_string(kMaxRequest) + " bytes\n= 2\n");
                               if (ec) {
                                   client->timer.cancel();
                                   asio::error_code ignored;
                                   client->socket.close(ignored);
                                   release(client);
                                   return;
                               }
                               // `length` counts through the newline, so length - 1 drops it.
                               std::string line(asio::buffers_begin(client->buffer.data()),
                                                asio::buffers_begin(client->buffer.data()) +
                                                    static_cast<std::ptrdiff_t>(length - 1));
                               std::vector<std::string> words;
                               if (!parse_control_request(line, words))
                                   return answer(client, "e bbshost: not a command\n= 2\n");
                               // runner_ runs the command inside this handler and its returned
                               // text is sent as the answer.
                               answer(client, runner_(words));
                           });
}

void ControlChannel::answer(const std::shared_ptr<Client> &client, std::string text) {
    // Marked answering so drop_oldest_silent leaves this client alone.
    client->answering = true;
    client->answer = std::move(text);
    // Re-arming cancels the read timer's wait, whose handler then sees an error and returns; the
    // new wait closes a client too slow to take its answer.
    client->timer.expires_after(std::chrono::seconds(kAnswerSeconds));
    client->timer.async_wait([client](const asio::error_code &ec) {
        if (ec) return;
        asio::error_code ignored;
        client->socket.close(ignored);
    });
    std::weak_ptr<bool> alive = alive_;
    // Whether the write succeeds or fails, the connection ends: one request and one answer per
    // client.
    asio::async_write(client->socket, asio::buffer(client->answer), [this, client, alive](const asio::error_code &, size_t) {
        client->timer.cancel();
        asio::error_code ignored;
        client->socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
        client->socket.close(ignored);
        // release touches the channel's count, so it is skipped once the channel is destroyed.
        if (!alive.expired()) release(client);
    });
}

}  // namespace bbs
