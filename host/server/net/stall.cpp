/*
 * Judges from repeated looks whether a caller's held output has stopped moving.
 */
#include "net/stall.h"

namespace bbs {

bool StallWatch::stalled(int64_t now_ms, size_t held, size_t draining, int64_t limit_ms) {
    // Nothing held, or a shrinking draining queue, restarts the count.
    if (held == 0 || draining < last_draining_) since_ = now_ms;
    last_draining_ = draining;
    return held > 0 && now_ms - since_ >= limit_ms;
}

std::string stall_reason(int limit_seconds) {
    return "stalled: output not taken for " + std::to_string(limit_seconds) + " s";
}

}  // namespace bbs
