// The host's date services against std::chrono's calendar, at the ends of the
// supported years and beyond them.
#include <chrono>

#include "quelmira/intervals/interval_test_support.h"

using namespace itest;

namespace {

class HostDatesTest : public IntervalTest {};

// Days are counted from 1960-01-01, so dates before it are negative. The stride of 97 is one short
// of a multiple of 7, so the weekday moves back by one at each check and all seven come up.
TEST_F(HostDatesTest, SplitAndMakeRoundTripAcrossTheYears) {
    using namespace std::chrono;
    const sys_days epoch = sys_days{year{1960} / January / 1};
    // Every 97th day from 1581-01-01 to 20001-12-31, and the ends themselves.
    const int64_t first = (sys_days{year{1581} / January / 1} - epoch).count();
    const int64_t last = (sys_days{year{20001} / December / 31} - epoch).count();
    int checked = 0;
    for (int64_t d = first;; d += 97) {
        // Clamping the last stride puts the final day itself under test, and the break below then
        // ends the loop.
        if (d > last) d = last;
        year_month_day ymd{epoch + days{d}};
        int m = 0, dd = 0, y = 0;
        // The added 0.75 must be floored away, not truncated: for d = -1 the argument is -0.25,
        // which still belongs to 1959-12-31.
        ASSERT_EQ(host_date_split(&m, &dd, &y, static_cast<double>(d) + 0.75), 0) << d;
        ASSERT_EQ(y, static_cast<int>(ymd.year())) << d;
        ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(ymd.month()))) << d;
        ASSERT_EQ(dd, static_cast<int>(static_cast<unsigned>(ymd.day()))) << d;
        ASSERT_EQ(host_date_make(m, dd, y), static_cast<double>(d));
        ASSERT_EQ(host_date_year(static_cast<double>(d)), y);
        // c_encoding counts Sunday as 0, so the host's weekdays run from 1 for Sunday to 7 for
        // Saturday. Day 0, a Friday, gives 6.
        ASSERT_EQ(host_date_weekday(static_cast<double>(d)),
                  static_cast<int>(weekday{epoch + days{d}}.c_encoding()) + 1);
        ++checked;
        if (d == last) break;
    }
    // The range holds 69,364 checks, so a loop that stopped early fails here.
    EXPECT_GT(checked, 60000);
    int m, dd, y;
    EXPECT_NE(host_date_split(&m, &dd, &y, static_cast<double>(first - 1)), 0);
    EXPECT_NE(host_date_split(&m, &dd, &y, static_cast<double>(last + 1)), 0);
    EXPECT_NE(host_date_split(&m, &dd, &y, missing()), 0);
    // 0 lies outside 1 to 7, so it can't be mistaken for a weekday.
    EXPECT_EQ(host_date_weekday(missing()), 0);
}

TEST_F(HostDatesTest, MakeRejectsInvalidDates) {
    EXPECT_EQ(host_date_make(2, 29, 2024), day(2024, 2, 29));
    EXPECT_TRUE(is_missing(host_date_make(2, 29, 2023)));
    // 1900 divides by 100 but not by 400 and has no leap day, while 2000 has one.
    EXPECT_TRUE(is_missing(host_date_make(2, 29, 1900)));
    EXPECT_EQ(host_date_make(2, 29, 2000), day(2000, 2, 29));
    EXPECT_TRUE(is_missing(host_date_make(13, 1, 2000)));
    EXPECT_TRUE(is_missing(host_date_make(4, 31, 2000)));
    EXPECT_TRUE(is_missing(host_date_make(1, 0, 2000)));
    EXPECT_TRUE(is_missing(host_date_make(1, 1, 1580)));
    EXPECT_TRUE(is_missing(host_date_make(1, 1, 20002)));
    EXPECT_EQ(host_date_make(1, 4, 1581), day(1581, 1, 4));
    EXPECT_EQ(host_date_make(12, 31, 20001), day(20001, 12, 31));
    EXPECT_EQ(host_date_from_parts(1, 1, 2024), day(2024, 1, 1));
    // The parts may be fractional or missing numbers, and a year with a fraction gives missing
    // instead of being rounded.
    EXPECT_TRUE(is_missing(host_date_from_parts(1, 1, 2024.5)));
    EXPECT_TRUE(is_missing(host_date_from_parts(1, 1, missing())));
}

TEST_F(HostDatesTest, TimeOfDay) {
    EXPECT_EQ(host_datetime_time(0), 0);
    EXPECT_EQ(host_datetime_time(86400.0 * 5 + 3723.5), 3723.5);
    // One second before the epoch is 23:59:59 of the day before, so the remainder is taken towards
    // the earlier midnight and is never negative.
    EXPECT_EQ(host_datetime_time(-1), 86399);
    EXPECT_EQ(host_datetime_time(-86400.0 * 3), 0);
    EXPECT_TRUE(is_missing(host_datetime_time(missing())));
}

}  // namespace
