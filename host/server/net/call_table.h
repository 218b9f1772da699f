// The calls of one way in, by line, and everything every way in does the
// same for them on the host's thread: taking a line for a new call, the
// core's terminal port for it (hang-up, free room, echo, what is typed),
// typed input through the line editor, the stall rule and the output
// limit, letting the line go. A way in derives from CallTable<ItsCall> and
// writes only how its own bytes move.
#ifndef BBS_CALL_TABLE_H
#define BBS_CALL_TABLE_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "net/stall.h"
#include "net/transport.h"
#include "net/transport_options.h"

namespace bbs {

// What every way in keeps of one call, on the host's thread.
struct TransportCall {
    explicit TransportCall(int input_limit) : editor(input_limit) {}
    int line = -1;           // -1 once the host has let go of it
    std::string peer;        // address:port, for the console
    LineEditor editor;
    bool password = false;   // typed characters are not echoed
    StallWatch stall;
    bool transferring = false;  // a program is on the line (set_binary)
};

// A caller's output as the stall rule sees it (stall.h).
struct HeldOutput {
    size_t held = 0;
    size_t draining = 0;
    bool watched = true;  // false: not counted yet (an SSH caller without his shell)
};

// Why a caller was let go whose output passed what his line holds.
inline constexpr const char *kOutputNotTaken = "output not taken: more than the line holds";
// A call the caller ended himself.
inline constexpr const char *kHungUpByCaller = "hung up by the caller";

template <class C>
class CallTable : public Transport {
public:
    using Log = std::function<void(const std::string &)>;
    // Runs a function on the host's thread, after the event in hand.
    using Post = std::function<void(std::function<void()>)>;

    void hang_up(int line) override {
        std::shared_ptr<C> c = at_line(line);
        if (c == nullptr) return;
        detach(*c, line_end_reason(line));
        finish(c);
    }
    int free_room(int line) override {
        std::shared_ptr<C> c = at_line(line);
        if (c == nullptr) return 0;
        long room = static_cast<long>(options_.output_room) - static_cast<long>(queued(*c));
        return room > 0 ? static_cast<int>(room) : 0;
    }
    void set_echo(int line, bool on) override {
        if (std::shared_ptr<C> c = at_line(line)) c->password = !on;
    }
    // Bytes queued for the line's caller, his kernel's queue left out.
    size_t queued_bytes(int line) override {
        std::shared_ptr<C> c = at_line(line);
        return c == nullptr ? 0 : queued(*c);
    }
    std::string typed(int line) override {
        std::shared_ptr<C> c = at_line(line);
        return c == nullptr || c->password ? std::string() : c->editor.typed();
    }
    // Lets go of every caller whose output has not moved for the limit.
    void check_stalled() override {
        int64_t now = clock_.monotonic_ms();
        int64_t limit_ms = int64_t{options_.write_stall_seconds} * 1000;
        std::vector<std::shared_ptr<C>> stalled;
        for (const auto &c : calls_) {
            HeldOutput output = held(*c);
            if (c->stall.stalled(now, output.held, output.draining, limit_ms) && output.watched) stalled.push_back(c);
        }
        for (const auto &c : stalled) let_go(c, stall_reason(options_.write_stall_seconds));
    }
    // Calls still open (lines in use and calls whose last output is leaving).
    size_t open_connections() const override { return calls_.size(); }

protected:
    CallTable(LineRouter &router, ClockPort &clock, Log log, Post post, const TransportOptions &options)
        : router_(router), clock_(clock), log_(std::move(log)), post_(std::move(post)), options_(options) {
        if (options_.output_limit == 0) options_.output_limit = static_cast<size_t>(options_.output_room) + 65536;
    }

    // ---- what is each way in's own
    // Bytes waiting for the caller that count against his output room.
    virtual size_t queued(const C &c) const = 0;
    virtual HeldOutput held(C &c) = 0;
    // The host hung the line up: the call ends once its last output is sent.
    virtual void finish(const std::shared_ptr<C> &c) = 0;
    // The call ends now.
    virtual void cut(const std::shared_ptr<C> &c, const std::string &why) = 0;

    // ---- shared by every way in
    // A line for a new call from `address`: the gate is asked, then a free
    // line taken. -1 with the words to tell the caller when refused (a
    // call past `lines` is told every line is busy).
    int take_line(const std::string &address, std::string &told) {
        int line = router_.open_call(*this, address, told);
        if (line >= 0 && (at_line(line) != nullptr || (options_.lines > 0 && line >= options_.lines))) {
            router_.release(line, *this);
            told = "\r\nAll lines are busy. Please call again later.\r\n";
            return -1;
        }
        return line;
    }
    // A line taken for a call that could not begin.
    void give_back(int line) { router_.release(line, *this); }
    // The call is on its line from now on; `way` begins the console's
    // words ("SSH ", "web ", or none).
    void seat(const std::shared_ptr<C> &c, int line, const std::string &way) {
        if (line >= static_cast<int>(lines_.size())) lines_.resize(static_cast<size_t>(line) + 1);
        c->line = line;
        c->stall.moved(clock_.monotonic_ms());
        lines_[line] = c;
        calls_.insert(c);
        log_("line " + std::to_string(line) + ": " + way + "call from " + c->peer);
    }
    // The host greets the caller.
    void connected(int line, const std::string &address) { router_.connected(line, address); }
    std::shared_ptr<C> at_line(int line) const {
        if (line < 0 || line >= static_cast<int>(lines_.size())) return nullptr;
        return lines_[line];
    }
    // The line is free for the next call; the call may still be sending.
    void detach(C &c, const std::string &why) {
        if (c.line >= 0 && c.line < static_cast<int>(lines_.size()) && lines_[c.line].get() == &c) {
            log_("line " + std::to_string(c.line) + ": call ended: " + why);
            lines_[c.line] = nullptr;
            router_.release(c.line, *this);
        }
        c.line = -1;
    }
    // The caller is gone: the host hangs his line up (its hang-up routines run).
    // `ours`: the way in ends the call for a reason of its own, which the
    // host then gives at the caller's log-off in place of a hang-up.
    void end_line(C &c, const std::string &why, bool ours = false) {
        if (c.line < 0) return;
        int line = c.line;
        detach(c, why);
        line_dropped(line, ours ? why : std::string());
    }
    // The caller is gone, or must go now: his line is hung up and the call cut.
    void drop(const std::shared_ptr<C> &c, const std::string &why) {
        end_line(*c, why);
        cut(c, why);
    }
    // The way in lets the caller go (he stalled, or took too little of his
    // output): the same, and the host is told why.
    void let_go(const std::shared_ptr<C> &c, const std::string &why) {
        end_line(*c, why, true);
        cut(c, why);
    }
    void forget(const std::shared_ptr<C> &c) { calls_.erase(c); }
    void forget_all() { calls_.clear(); }
    // At shutdown: the host has let every line go already, or is gone itself.
    void let_go_all() {
        for (const auto &c : calls_) c->line = -1;
    }
    const std::set<std::shared_ptr<C>> &calls() const { return calls_; }

    // A caller who takes nothing of what is sent to him would make the host
    // grow without bound: past the limit, he is let go (after the event in
    // hand, which may be the host writing to him).
    // A line with a program on it may hold its transfer's room as well.
    bool over_limit(const C &c, size_t held_now, size_t more) const {
        size_t limit = options_.output_limit + (c.transferring ? options_.transfer_room : 0);
        return held_now + more > limit;
    }
    void drop_later(const C &c) {
        if (std::shared_ptr<C> self = at_line(c.line)) post_([this, self] { let_go(self, kOutputNotTaken); });
    }

    // What the caller typed, through his line editor to the core. `stop`
    // turns true when the host hangs the line up meanwhile.
    template <class Echo, class Stop>
    void type(C &c, std::string_view bytes, Echo &&echo, Stop &&stop) {
        if (router_.program_input(c.line, bytes)) return;
        c.editor.input_for(c.line, bytes, c.password, echo, stop, clock_.monotonic_ms());
    }

    LineRouter &router_;
    ClockPort &clock_;
    Log log_;
    Post post_;
    TransportOptions options_;  // what every way in shares; output_limit filled in

private:
    std::vector<std::shared_ptr<C>> lines_;  // by line number
    std::set<std::shared_ptr<C>> calls_;
};

}  // namespace bbs

#endif
