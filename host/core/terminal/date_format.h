// Dates as the host shows them to callers (the mail list and reader, the
// who list): a board-wide pattern, DATE_FORMAT, of YYYY or YY, MM and DD with
// separators, 2026-12-12 by default. Plug-ins keep their own formats.
#ifndef BBS_DATE_FORMAT_H
#define BBS_DATE_FORMAT_H

#include <string>
#include <string_view>

namespace bbs {

// What is wrong with a DATE_FORMAT pattern; empty when it may be used.
std::string date_format_fault(std::string_view pattern);
// The date in the pattern (one that date_format_fault accepts).
std::string format_date(std::string_view pattern, int year, int month, int day);
// The date in the board's DATE_FORMAT.
std::string shown_date(int year, int month, int day);
// A date kept as ncdate writes it (MM/DD/YY) in the board's DATE_FORMAT;
// a text that is no such date is shown as it is.
std::string shown_ncdate(std::string_view mm_dd_yy);

}  // namespace bbs

#endif
