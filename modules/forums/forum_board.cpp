// The areas and the board's clock, as the dialogue and the operator's
// commands both use them.
#include "forum_board.h"

#include <strings.h>

#include <cstdio>

#include "host.h"

namespace {

// Days from 1980-01-01 to the given civil date.
int64_t days_since_1980(int year, int month, int day) {
    // Counts days from 1970-01-01 using a year that starts in March, so the leap day comes last;
    // days_from_civil(1980, 1, 1) is 3652, so subtracting it counts from 1980.
    auto days_from_civil = [](int64_t y, int64_t m, int64_t d) {
        y -= m <= 2;
        int64_t era = (y >= 0 ? y : y - 399) / 400;
        int64_t yoe = y - era * 400;
        // Day of the March-based year: March gives (0 + 2) / 5 = 0, and January uses m + 9 = 10,
        // giving (1530 + 2) / 5 = 306, before d - 1 is added.
        int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    return days_from_civil(year, month, day) - days_from_civil(1980, 1, 1);
}

}  // namespace

std::vector<forum_area> &forum_areas() {
    // A single vector for the whole program, made on the first call; pointers that find_area hands
    // out into it are invalidated if it reallocates.
    static std::vector<forum_area> areas;
    return areas;
}

const forum_area *find_area(const std::string &name) {
    for (const forum_area &a : forum_areas())
        if (strcasecmp(a.name.c_str(), name.c_str()) == 0) return &a;
    return nullptr;
}

int64_t board_seconds() {
    uint16_t d = today(), t = now();
    // today() packs the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day
    // below; now() packs hours from bit 11 up, minutes in bits 5 to 10 and halved seconds below,
    // so 12:30:20 is 45020 seconds.
    int64_t days = days_since_1980(1980 + (d >> 9), (d >> 5) & 15, d & 31);
    return days * 86400 + (t >> 11) * 3600 + ((t >> 5) & 63) * 60 + (t & 31) * 2;
}

std::string board_time_text(int64_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Civil date from the day count (the inverse of days_since_1980).
    int64_t z = days + 3652 + 719468;  // 1980-01-01 is day 3652 after 1970-01-01
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    char text[96];
    // Only hours and minutes are printed; the seconds left in `rest` are dropped.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60));
    return text;
}
