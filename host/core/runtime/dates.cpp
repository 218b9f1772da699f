// Dates: civil dates and day counts, packed dates and times, and their text
// (ncdate, nctime, dctime).
#include <cstdio>

#include "runtime/dates.h"
#include "runtime/state.h"
#include "runtime/text_util.h"

namespace bbs {

// Counts days from 1970-01-01 in the proleptic Gregorian calendar, taking each year to start in
// March so that the leap day falls last, in eras of 400 years (146097 days) so that negative years
// divide right. For 2000-03-01: era 5, yoe 0, doy 0, so 5*146097 - 719468 = 11017.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. For day 11017: z 730485, era 5, doe 0, mp 0, so d 1, m 3, y
// 2000.
void civil_from_days(int64_t z, int &y, int &m, int &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// The packed date holds years since 1980 in bits 9-15, the month in 5-8 and the day in 0-4. The
// time holds hours in 11-15, minutes in 5-10 and two-second units in 0-4.
int64_t seconds_from_packed(uint16_t date, uint16_t time) {
    int y = 1980 + (date >> 9), m = (date >> 5) & 15, d = date & 31;
    return days_from_civil(y, m, d) * 86400 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + (time & 31) * 2;
}

uint16_t packed_date_after(uint16_t date, int days) {
    int64_t day = seconds_from_packed(date, 0) / 86400 + days;
    int y, m, d;
    civil_from_days(day, y, m, d);
    // Days before or after the packed range are clamped to its ends, 1980-01-01 and 2107-12-31.
    if (y < 1980) return 0x21;  // 1980-01-01
    if (y > 2107) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}

}  // namespace bbs

extern "C" {

char *ncdate(uint16_t date) {
    // Four buffers are used in turn, so up to four results can be held at once; a fifth call
    // overwrites the first.
    static char buffers[4][16];
    static int next = 0;
    char *b = buffers[next];
    next = (next + 1) % 4;
    std::snprintf(b, 16, "%02u/%02u/%02u", (date >> 5) & 15u, date & 31u, (1980u + (date >> 9)) % 100u);
    return b;
}

char *nctime(uint16_t time) {
    static char buffers[4][16];
    static int next = 0;
    char *b = buffers[next];
    next = (next + 1) % 4;
    std::snprintf(b, 16, "%02u:%02u:%02u", (time >> 11) & 31u, (time >> 5) & 63u, (time & 31u) * 2u);
    return b;
}

uint16_t dctime(const char *text) {
    // "H:MM", "HH:MM" or "HH:MM:SS", 24-hour clock.
    if (text == nullptr) return 0xFFFF;
    int field[3] = {0, 0, 0};
    int count = 0;
    const char *p = text;
    while (count < 3) {
        // Reading up to three digits lets a third digit be caught and rejected.
        if (!bbs::is_digit(*p)) return 0xFFFF;
        int value = 0, digits = 0;
        while (bbs::is_digit(*p) && digits < 3) value = value * 10 + (*p++ - '0'), ++digits;
        if (digits > 2) return 0xFFFF;
        field[count++] = value;
        if (*p == ':') { ++p; continue; }
        break;
    }
    // Trailing text fails, and so does a lone number such as "12".
    if (*p != '\0' || count < 2) return 0xFFFF;
    if (field[0] > 23 || field[1] > 59 || field[2] > 59) return 0xFFFF;
    // Seconds are halved, so "9:05:31" packs 15 and reads back as 30.
    return static_cast<uint16_t>((field[0] << 11) | (field[1] << 5) | (field[2] / 2));
}

}  // extern "C"
