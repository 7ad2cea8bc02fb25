// Week-year stepping and counting: weeks in years of 52 seasons, ISO weeks in ISO
// years, years of whole weeks and periods that begin on a working day.
#include "interval_test_support.h"

using namespace itest;

namespace {

class SeasonalTest : public IntervalTest {};

ZINTSEAS seas(const char* name, int32_t length = 0) {
    ZINTSEAS s{};
    s.spec = spec(name);
    s.season_length = length;
    return s;
}

TEST_F(SeasonalTest, SundayWeekDates) {
    EXPECT_EQ(date_text(zint_uweek_to_date(2010, 1, 1)), "2010-01-03");
    EXPECT_EQ(date_text(zint_uweek_to_date(2009, 1, 1)), "2009-01-04");
    EXPECT_EQ(date_text(zint_uweek_to_date(2014, 53, 7)), "2015-01-03");
    EXPECT_EQ(date_text(zint_uweek_to_date(2015, 53, 1)), ".") << "2015 has 52 Sunday weeks";
    EXPECT_EQ(date_text(zint_uweek_to_date(2010, 54, 1)), ".");
    EXPECT_EQ(date_text(zint_uweek_to_date(2010, 1, 8)), ".");
    EXPECT_EQ(date_text(zint_uweek_to_date(2010, 0, 1)), ".");
}

TEST_F(SeasonalTest, WorkedSteps) {
    ZINTSEAS week = seas("WEEK", 52), weekv = seas("WEEKV", 52), year = seas("YEAR"), semimonth = seas("SEMIMONTH");
    ZINTSEAS inner_week = seas("WEEK", 52), inner_weekday = seas("WEEKDAY");
    const struct {
        ZINTSEAS* a;
        double x;
        double n;
        ZINTSEAS* inner;
        const char* expected;
    } cases[] = {
        // week-year 2014 has 53 Sunday weeks: its 53rd week begins the next season year
        {&week, day(2014, 12, 30), 0, nullptr, "2014-12-28"},
        {&week, day(2015, 1, 6), 0, nullptr, "2014-12-28"},  // ...and shares its position with week 1
        {&week, day(2014, 12, 22), 1, nullptr, "2014-12-28"},
        {&week, day(2014, 12, 30), 1, nullptr, "2015-01-11"},
        {&week, day(2014, 12, 23), 0, nullptr, "2014-12-21"},
        {&week, day(2010, 6, 9), -52, nullptr, "2009-06-07"},
        // ISO weeks: the 53rd ISO week of 2009 takes the place of the 52nd
        {&weekv, day(2009, 12, 30), 0, nullptr, "2009-12-21"},
        {&weekv, day(2009, 6, 3), 0, nullptr, "2009-06-01"},
        {&weekv, day(2009, 6, 3), 52, nullptr, "2010-06-07"},
        // years of whole weeks
        {&year, day(2010, 6, 1), 0, &inner_week, "2010-01-03"},
        {&year, day(2015, 6, 1), 0, &inner_week, "2014-12-28"},
        {&year, day(2014, 12, 30), 0, &inner_week, "2014-12-28"},
        {&year, day(2010, 6, 1), 2, &inner_week, "2012-01-01"},
        // periods that begin on a working day
        {&week, day(2024, 1, 7), 0, &inner_weekday, "2024-01-01"},
        {&week, day(2024, 1, 7), 1, &inner_weekday, "2024-01-08"},
        {&semimonth, day(2024, 6, 14), 1, &inner_weekday, "2024-06-17"},
        {&semimonth, day(2024, 6, 3), 0, &inner_weekday, "2024-06-03"},
        {&year, day(2022, 5, 5), 1, &inner_weekday, "2023-01-02"},
        // everything else steps as the calendar does
        {&semimonth, day(2024, 6, 14), 1, nullptr, "2024-06-16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_text(zint_seasonal_advance(c.a, c.x, c.n, c.inner)), c.expected)
            << c.a->spec.name[0] << " " << date_text(c.x) << " n " << c.n;
}

// Stepping never leaves the period that holds x behind, and counting undoes it.
TEST_F(SeasonalTest, StepsAndCountsAgree) {
    for (int32_t length : {52, 53}) {
        ZINTSEAS week = seas("WEEK", length);
        for (double x = day(2008, 1, 1); x < day(2021, 1, 1); x += 1) {
            const double s = zint_seasonal_advance(&week, x, 0, nullptr);
            ASSERT_LE(s, x) << date_text(x) << " length " << length;
            ASSERT_GT(s, x - 14) << date_text(x) << " length " << length;
            if (static_cast<int64_t>(x) % 5 != 0) continue;
            for (double n : {1.0, 7.0, 52.0, 60.0}) {
                const double t = zint_seasonal_advance(&week, s, n, nullptr);
                ASSERT_EQ(zint_seasonal_count(&week, s, t, nullptr), n) << date_text(s) << " n " << n;
            }
        }
    }
}

TEST_F(SeasonalTest, WorkedCounts) {
    ZINTSEAS weekv = seas("WEEKV", 52), week = seas("WEEK", 52), week53 = seas("WEEK", 53), week2 = seas("WEEK2", 26);
    ZINTSEAS year = seas("YEAR"), inner_week = seas("WEEK", 52), month = seas("MONTH");
    const struct {
        ZINTSEAS* a;
        double x;
        double y;
        ZINTSEAS* inner;
        double expected;
    } cases[] = {
        {&weekv, day(2009, 1, 5), day(2010, 1, 4), nullptr, 51},  // ISO 2009 has 53 weeks
        {&week, day(2014, 12, 21), day(2014, 12, 28), nullptr, 1},
        {&week, day(2014, 12, 28), day(2015, 1, 4), nullptr, 0},  // the 53rd week is the next year's first
        {&week53, day(2014, 12, 28), day(2015, 1, 4), nullptr, 1},
        {&week2, day(2010, 1, 3), day(2010, 1, 10), nullptr, 0.5},  // counts divide by the multiplier
        {&year, day(2014, 6, 1), day(2016, 6, 1), &inner_week, 2},
        {&year, day(2014, 12, 30), day(2015, 6, 1), &inner_week, 0},
        {&month, day(2024, 1, 31), day(2024, 3, 1), nullptr, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zint_seasonal_count(c.a, c.x, c.y, c.inner), c.expected) << date_text(c.x) << " " << date_text(c.y);
    EXPECT_TRUE(is_missing(zint_seasonal_count(&week, missing(), 1, nullptr)));
    EXPECT_TRUE(is_missing(zint_seasonal_advance(nullptr, 1, 1, nullptr)));
    EXPECT_TRUE(is_missing(zint_seasonal_advance(&week, day(2014, 6, 1), 1e300, nullptr)));
    ZINTSEAS year_of_weeks = seas("YEAR");
    EXPECT_TRUE(is_missing(zint_seasonal_advance(&year_of_weeks, day(2014, 6, 1), 9e6, &inner_week)));
}

}  // namespace
