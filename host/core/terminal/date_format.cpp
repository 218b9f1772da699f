/*
 * Checks and applies a board-wide date pattern made of YYYY or YY, MM and DD tokens with
 * separators. date_format_fault and format_date scan a pattern the same way, trying the longest
 * token first, so the text they accept and the text they print line up. shown_date reads the
 * board's setting and falls back to YYYY-MM-DD, and shown_ncdate parses ncdate's MM/DD/YY text
 * before passing it to shown_date.
 */
#include "terminal/date_format.h"

#include <cstdio>

#include "runtime/state.h"

namespace bbs {

namespace {

bool starts(std::string_view s, size_t i, std::string_view token) { return s.substr(i, token.size()) == token; }

bool separator(char c) { return c == '-' || c == '.' || c == '/' || c == ' ' || c == ','; }

}  // namespace

std::string date_format_fault(std::string_view pattern) {
    int years = 0, months = 0, days = 0;
    for (size_t i = 0; i < pattern.size();) {
        // YYYY is tried before YY; otherwise "YYYY" would count two years and fail the once-each
        // check.
        if (starts(pattern, i, "YYYY")) {
            ++years;
            i += 4;
        } else if (starts(pattern, i, "YY")) {
            ++years;
            i += 2;
        } else if (starts(pattern, i, "MM")) {
            ++months;
            i += 2;
        } else if (starts(pattern, i, "DD")) {
            ++days;
            i += 2;
        } else if (separator(pattern[i])) {
            ++i;
        } else {
            return "'" + std::string(pattern) + "' holds '" + std::string(1, pattern[i]) +
                   "': a date format is made of YYYY or YY, MM and DD, separated by - . / , or blanks";
        }
    }
    // For example, "YY-MM-DD-YY" counts two years and is refused, while "MMDDYYYY" passes because
    // separators are optional.
    if (years != 1 || months != 1 || days != 1)
        return "'" + std::string(pattern) + "' must name the year (YYYY or YY), the month (MM) and the day (DD) once each";
    if (pattern.size() > 20) return "'" + std::string(pattern) + "' is longer than 20 characters";
    return "";
}

std::string format_date(std::string_view pattern, int year, int month, int day) {
    std::string out;
    char b[8];
    for (size_t i = 0; i < pattern.size();) {
        if (starts(pattern, i, "YYYY")) {
            // Each field is reduced with % to at most four digits, so it fits in b with its
            // terminator.
            std::snprintf(b, sizeof b, "%04d", year % 10000);
            i += 4;
        } else if (starts(pattern, i, "YY")) {
            std::snprintf(b, sizeof b, "%02d", year % 100);
            i += 2;
        } else if (starts(pattern, i, "MM")) {
            std::snprintf(b, sizeof b, "%02d", month % 100);
            i += 2;
        } else if (starts(pattern, i, "DD")) {
            std::snprintf(b, sizeof b, "%02d", day % 100);
            i += 2;
        } else {
            // Any other byte is copied as it is, since the pattern is expected to have passed
            // date_format_fault.
            b[0] = pattern[i++];
            b[1] = '\0';
        }
        out += b;
    }
    return out;
}

std::string shown_date(int year, int month, int day) {
    const std::string &pattern = core().settings.date_format;
    return format_date(pattern.empty() ? "YYYY-MM-DD" : pattern, year, month, day);
}

std::string shown_ncdate(std::string_view text) {
    unsigned m = 0, d = 0, y = 0;
    char tail = 0;
    std::string t(text);
    // The count reaches 4 when anything follows the year, so "12/05/2026" reads y=20 with tail '2'
    // and is shown unchanged.
    if (std::sscanf(t.c_str(), "%2u/%2u/%2u%c", &m, &d, &y, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
        return t;
    // Packed dates run from 1980 to 2107: a two-digit year below 80 is of
    // this century.
    return shown_date(static_cast<int>(y < 80 ? 2000 + y : 1900 + y), static_cast<int>(m), static_cast<int>(d));
}

}  // namespace bbs
