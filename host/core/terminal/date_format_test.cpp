#include "terminal/date_format.h"

#include <gtest/gtest.h>

namespace bbs {
namespace {

TEST(DateFormat, PatternsAndStoredDates) {
    struct Case {
        const char *pattern;
        const char *shown;
    } cases[] = {
        {"YYYY-MM-DD", "2026-12-05"}, {"DD.MM.YYYY", "05.12.2026"}, {"MM/DD/YY", "12/05/26"}, {"YY MM DD", "26 12 05"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(date_format_fault(c.pattern), "") << c.pattern;
        EXPECT_EQ(format_date(c.pattern, 2026, 12, 5), c.shown) << c.pattern;
    }
    // ncdate's MM/DD/YY as the mail store keeps it; packed dates run from
    // 1980, so 26 is 2026 and 99 is 1999.
    EXPECT_EQ(shown_ncdate("12/05/26"), "2026-12-05");
    EXPECT_EQ(shown_ncdate("01/31/99"), "1999-01-31");
    EXPECT_EQ(shown_ncdate("yesterday"), "yesterday");
    EXPECT_EQ(shown_ncdate("13/01/26"), "13/01/26");
}

}  // namespace
}  // namespace bbs
