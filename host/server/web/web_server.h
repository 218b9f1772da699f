// The web terminal: GET / serves a page with a terminal in it, which opens a
// WebSocket to /ws; one WebSocket is one line of the BBS. HTTP and WebSocket
// run on a thread of their own that only moves bytes; everything the host
// and its plug-ins do happens on the host's thread, reached through `post`.
// With the operator's certificate and key it speaks HTTPS and WSS itself;
// behind a reverse proxy it trusts, the caller is the one the proxy names.
#ifndef BBS_WEB_SERVER_H
#define BBS_WEB_SERVER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "net/call_table.h"

namespace bbs {

// The web terminal's one control message, a text frame "resize COLUMNS
// ROWS", each 1..1000; false for any other text (the frame is ignored).
bool parse_resize(std::string_view frame, int &columns, int &rows);

struct WebOptions : TransportOptions {
    size_t frame_limit = 4096;       // a larger frame from the browser ends the call
    std::string board_name;          // BOARD_NAME: the page's title
    std::string tls_cert, tls_key;   // WEB_TLS_CERT, WEB_TLS_KEY as paths to open; empty: plain HTTP
    std::vector<std::string> trusted_proxies;  // TRUSTED_PROXIES, as normal_network writes them
};

// Whether the certificate chain and key files make a TLS server: both read,
// and the key the certificate's. False with the reason otherwise.
bool check_web_tls(const std::string &cert, const std::string &key, std::string &error);

// The page as served: its title the board's name.
std::string page_with_title(std::string_view page, const std::string &board_name);

class WebSession;
template <class Stream>
class WebSessionOn;

// One call, as both threads see it: what TransportCall holds is the host's thread's.
struct WebCall : TransportCall {
    explicit WebCall(int input_limit) : TransportCall(input_limit) {}
    // Shared with the web thread.
    std::mutex mutex;
    std::string out;        // output not yet handed to the WebSocket
    bool hang_up = false;   // write what is queued, then close
    std::atomic<size_t> pending{0};
    std::weak_ptr<WebSession> session;  // set once, before the call is connected
    std::string page_note;  // a text frame for the page (the link to open), sent before `out`
    // The host's thread's: the link on offer (0: none); a download of an
    // older one no longer counts for the call.
    uint64_t link = 0;
    std::string raw_carry;  // a door's UTF-8 character cut between two reads
};

class WebServer : public CallTable<WebCall> {
public:
    // `post` runs a function on the host's thread (asio::post to its loop).
    WebServer(Post post, LineRouter &router, WebOptions options, ClockPort &clock, Log log);
    ~WebServer() override;

    bool listen(std::string &error);
    void start_accepting();  // starts the web thread
    int bound_port() const;
    void stop_accepting() override;
    void close_all() override;

    const char *name() const override { return "WEB"; }
    int32_t baud_code() const override { return kWebBaud; }
    void send(int line, std::string_view bytes) override;
    int transfer_way(int) override { return TRANSFER_BY_LINK; }
    void send_raw(int line, std::string_view bytes) override;
    bool offer_link(int line, const std::string &path, int seconds, std::string &url, std::string &error) override;
    bool offer_upload(int line, const UploadOffer &offer, std::string &url, std::string &error) override;
    void end_transfer(int line) override;

    struct Impl;

private:
    friend class WebSession;
    template <class Stream>
    friend class WebSessionOn;
    // CallTable.
    size_t queued(const WebCall &c) const override { return c.pending.load(); }
    HeldOutput held(WebCall &c) override;
    void finish(const std::shared_ptr<WebCall> &c) override;
    void cut(const std::shared_ptr<WebCall> &c, const std::string &why) override;

    // The host's thread.
    void admit(const std::shared_ptr<WebSession> &s, const std::string &address, const std::string &peer);
    void queue(WebCall &c, std::string_view bytes);
    void input(const std::shared_ptr<WebCall> &c, const std::string &bytes);
    void finished(const std::shared_ptr<WebCall> &c, const std::string &why);
    // A word for the console from the web thread.
    void note(const std::string &text) { log_(text); }
    // Has the web thread write what waits for the call.
    void flush_later(const WebCall &c);
    // The web thread served a link of the call's (completed: every byte).
    void link_served(const std::shared_ptr<WebCall> &c, uint64_t link, bool completed);
    // The web thread took a link of the call's (its request came).
    void link_taken(const std::shared_ptr<WebCall> &c, uint64_t link);

    std::unique_ptr<Impl> impl_;
};

}  // namespace bbs

#endif
