// The web terminal: GET / serves a page with a terminal in it, which opens a
// WebSocket to /ws; one WebSocket is one line of the BBS. HTTP and WebSocket
// run on a thread of their own that only moves bytes; everything the host
// and its plug-ins do happens on the host's thread, reached through `post`.
// TLS is left to a reverse proxy in front.
#ifndef BBS_WEB_SERVER_H
#define BBS_WEB_SERVER_H

#include <functional>
#include <memory>
#include <string>

#include "core.h"
#include "net/transport.h"
#include "net/transport_options.h"

namespace bbs {

struct WebOptions : TransportOptions {
    size_t frame_limit = 4096;       // a larger frame from the browser ends the call
};

class WebServer : public Transport {
public:
    using Log = std::function<void(const std::string &)>;
    // `post` runs a function on the host's thread (asio::post to its loop).
    using Post = std::function<void(std::function<void()>)>;
    WebServer(Post post, LineRouter &router, WebOptions options, ClockPort &clock, Log log);
    ~WebServer() override;

    bool listen(std::string &error);
    void start_accepting();  // starts the web thread
    int bound_port() const;

    const char *name() const override { return "WEB"; }
    int32_t baud_code() const override { return kWebBaud; }
    void send(int line, std::string_view bytes) override;
    void hang_up(int line) override;
    int free_room(int line) override;
    void set_echo(int line, bool on) override;
    std::string typed(int line) override;
    void check_stalled() override;
    void stop_accepting() override;
    size_t open_connections() const override;
    void close_all() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace bbs

#endif
