// Dates: civil dates and day counts, the packed dates and times of the
// records, and their text.
#ifndef BBS_DATES_H
#define BBS_DATES_H

#include <cstdint>

namespace bbs {

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
void civil_from_days(int64_t days, int &year, int &month, int &day);
// Seconds from 1970-01-01 of a packed date and time.
int64_t seconds_from_packed(uint16_t date, uint16_t time);
// The packed date `days` after `date` (before it when negative), kept
// within what a packed date holds.
uint16_t packed_date_after(uint16_t date, int days);

}  // namespace bbs

#endif
