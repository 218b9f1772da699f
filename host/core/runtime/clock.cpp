// The BBS clock: the clock port's time with the offset the operator's
// clock setting keeps (or the machine's clock set), and today's date and
// time of day from it.
#include <string>

#include "runtime/dates.h"
#include "runtime/state.h"

namespace bbs {

int64_t local_seconds() {
    Core &c = core();
    int64_t base = c.clock != nullptr ? c.clock->local_seconds() : 0;
    return base + c.clock_offset;
}

}  // namespace bbs

extern "C" {

uint16_t today(void) {
    int y, m, d;
    bbs::civil_from_days(bbs::local_seconds() >= 0 ? bbs::local_seconds() / 86400 : (bbs::local_seconds() - 86399) / 86400, y, m, d);
    if (y < 1980) y = 1980;
    if (y > 2107) y = 2107;
    return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}

uint16_t now(void) {
    int64_t s = bbs::local_seconds() % 86400;
    if (s < 0) s += 86400;
    return static_cast<uint16_t>(((s / 3600) << 11) | (((s / 60) % 60) << 5) | ((s % 60) / 2));
}

int set_time_of_day(int hour, int minute, int second, int hundredths) {
    (void)hundredths;
    bbs::Core &c = bbs::core();
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
    int64_t current = bbs::local_seconds();
    int64_t day_start = current - ((current % 86400) + 86400) % 86400;
    int64_t wanted = day_start + hour * 3600 + minute * 60 + second;
    if (c.settings.clock_mode == bbs::ClockMode::system && c.clock != nullptr) {
        std::string error;
        if (c.clock->set_system_time(wanted - c.clock_offset, error)) return 1;
        bbs::write_audit("CLOCK NOT SET", "The machine's clock could not be set: " + error);
        return 0;
    }
    c.clock_offset += wanted - current;
    return 1;
}

}  // extern "C"
