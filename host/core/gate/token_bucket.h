// A token bucket: at most `burst` events at once, then `per_minute` on
// average. The gate counts calls from an address with one; the host's
// paging and its teleconference count what one caller sends with others.
#ifndef BBS_TOKEN_BUCKET_H
#define BBS_TOKEN_BUCKET_H

#include <algorithm>
#include <cstdint>

namespace bbs {

struct TokenBucket {
    double tokens = 0;
    int64_t last_ms = 0;
    bool started = false;

    // Fills the bucket for the time since it was last asked (a new bucket
    // starts full) and takes one token if there is one. Times are the clock
    // port's monotonic milliseconds.
    bool take(int64_t now_ms, double burst, double per_minute) {
        if (!started) {
            tokens = burst;
            started = true;
        } else if (now_ms > last_ms) {
            tokens = std::min(burst, tokens + static_cast<double>(now_ms - last_ms) * per_minute / 60000.0);
        }
        last_ms = std::max(last_ms, now_ms);
        if (tokens < 1) return false;
        tokens -= 1;
        return true;
    }
};

}  // namespace bbs

#endif
