// The board's clock as the Lobby counts and shows it.
#include <cstdio>

#include "lobby_parts.h"

namespace {

// Days from 1980-01-01 to the given civil date.
int64_t days_since_1980(int64_t y, int64_t m, int64_t d) {
    // Counts days from 1970-01-01 in the Gregorian calendar, with the year starting in March so a
    // leap day falls at its end; the difference of two counts cancels that epoch.
    auto days_from_civil = [](int64_t year, int64_t month, int64_t day) {
        year -= month <= 2;
        int64_t era = (year >= 0 ? year : year - 399) / 400;
        int64_t yoe = year - era * 400;
        int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    return days_from_civil(y, m, d) - days_from_civil(1980, 1, 1);
}

}  // namespace

int64_t board_seconds() {
    uint16_t d = today(), t = now();
    // The packed date holds the year less 1980 in its top seven bits, the month in bits 5 to 8 and
    // the day in bits 0 to 4.
    int64_t days = days_since_1980(1980 + (d >> 9), (d >> 5) & 15, d & 31);
    // Seconds are packed halved, hence the *2: t = (13<<11)|(5<<5)|10 gives 13*3600 + 5*60 + 20 =
    // 47120.
    return days * 86400 + (t >> 11) * 3600 + ((t >> 5) & 63) * 60 + (t & 31) * 2;
}

std::string shown_date(uint16_t date) { return board_date_text(date); }

std::string shown_time(uint16_t time) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u:%02u", (time >> 11) & 31u, (time >> 5) & 63u);
    return text;
}
