// Whether a caller still takes his output. Every way in holds bytes for a
// caller in queues of its own (the host's, the kernel's send queue, the SSH
// library's, the WebSocket's); the caller is reading while what they hold
// moves. One whose output has not moved for the limit is gone or no longer
// reading, however little was sent to him, and his line is let go.
#ifndef BBS_STALL_H
#define BBS_STALL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bbs {

class StallWatch {
public:
    explicit StallWatch(int64_t now_ms = 0) : since_(now_ms) {}

    // The output moved: a write finished, or bytes were queued for a caller
    // who had none waiting.
    void moved(int64_t now_ms) { since_ = now_ms; }

    // One look at the caller's output: `held` bytes wait for him in all,
    // `draining` of them sit where only his reading takes them away (a
    // queue that shrinks moved; one that grows did not). True when he has
    // held output and it has not moved for `limit_ms`.
    bool stalled(int64_t now_ms, size_t held, size_t draining, int64_t limit_ms);

private:
    int64_t since_;            // when the output last moved, or last was empty
    size_t last_draining_ = 0;  // at the last look
};

// What the console and the audit say of a caller let go for it.
std::string stall_reason(int limit_seconds);

}  // namespace bbs

#endif
