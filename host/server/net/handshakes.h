// Connections that are not calls yet: an SSH key exchange, a web page or a
// WebSocket before its upgrade. Each costs the board a socket and some work
// but no line, so the gate's line limits do not bound them; this does, per
// address and for the way in as a whole, so that one address cannot take
// every place where a real caller's handshake would wait. Used on one
// thread only (the way in's own).
#ifndef BBS_HANDSHAKES_H
#define BBS_HANDSHAKES_H

#include <cstddef>
#include <map>
#include <string>

namespace bbs {

class Handshakes {
public:
    static constexpr size_t kBoardLimit = 64;

    explicit Handshakes(int per_address, size_t board_limit = kBoardLimit)
        : per_address_(per_address > 0 ? per_address : 1), board_limit_(board_limit) {}

    // Whether a new connection from `address` may begin its handshake; it is
    // counted when it may. An address that cannot be read never may. A
    // trusted proxy carries many callers' connections: it is held only to
    // the board's limit (`per_address` false) until its request names the
    // caller, whose own address is then counted in its place.
    bool begin(const std::string &address, bool per_address = true) {
        if (address.empty() || open_ >= board_limit_) return false;
        int &held = by_address_[address];
        if (per_address && held >= per_address_) return false;
        ++held;
        ++open_;
        return true;
    }
    // The connection became a call, or ended, begun or not.
    void end(const std::string &address) {
        auto it = by_address_.find(address);
        if (it == by_address_.end()) return;
        --open_;
        if (--it->second <= 0) by_address_.erase(it);
    }
    size_t open() const { return open_; }
    bool full() const { return open_ >= board_limit_; }

private:
    int per_address_;
    size_t board_limit_;
    size_t open_ = 0;
    std::map<std::string, int> by_address_;
};

}  // namespace bbs

#endif
