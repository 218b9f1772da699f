// The operator's control channel: a Unix socket in the BBS directory
// (BBSHOST.SOCK, owner only) on which a serving host takes the operator's
// commands. One request per connection: the command's words separated by
// tabs, ended by a line feed; in a word, a control character and '%' are
// written %XX (an old account's user-ID may hold controls). The answer is lines "o TEXT" (for stdout),
// "e TEXT" (for stderr) and a last line "= STATUS", then the host closes.
//
// Each command runs on the host's thread, between the loop's other work,
// with the same code as the command line offline. A client has a few
// seconds to send its request and take its answer, and a request is at
// most kMaxRequest bytes; a slow or silent client is dropped, never waited
// for, and when kMaxClients are open the one silent longest makes room for
// a new one.
#ifndef BBS_CONTROL_H
#define BBS_CONTROL_H

#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bbs {

constexpr const char *kControlSocketName = "BBSHOST.SOCK";

class ControlChannel {
public:
    static constexpr size_t kMaxRequest = 4096;
    static constexpr int kMaxClients = 8;
    static constexpr int kRequestSeconds = 5;
    static constexpr int kAnswerSeconds = 10;

    using Runner = std::function<std::string(const std::vector<std::string> &words)>;
    ControlChannel(asio::io_context &io, Runner runner);
    ~ControlChannel();
    ControlChannel(const ControlChannel &) = delete;
    ControlChannel &operator=(const ControlChannel &) = delete;

    // Makes the socket in `directory`, in place of a stale one (the caller
    // holds the directory's lock, so no other host serves it), and takes
    // connections. False with the reason.
    bool open(const std::string &directory, std::string &error);
    void close();  // stops taking connections and removes the socket
    const std::string &path() const { return path_; }

private:
    struct Client;
    void accept();
    void serve(const std::shared_ptr<Client> &client);
    void answer(const std::shared_ptr<Client> &client, std::string text);
    void release(const std::shared_ptr<Client> &client);
    bool drop_oldest_silent();

    asio::io_context &io_;
    Runner runner_;
    asio::local::stream_protocol::acceptor acceptor_;
    std::string path_;
    int clients_ = 0;
    std::deque<std::weak_ptr<Client>> silent_;  // in the order they came; pruned as they are dropped
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The socket's path for a BBS directory.
std::string control_socket_path(const std::string &directory);
// Removes the socket of `directory` when it is one that nobody serves.
// Called by whoever holds the directory's lock.
void remove_stale_control_socket(const std::string &directory);

// A request line of words, and its words back; false when it is not one.
std::string control_request(const std::vector<std::string> &words);
bool parse_control_request(const std::string &line, std::vector<std::string> &words);

}  // namespace bbs

#endif
