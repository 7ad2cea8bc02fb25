// Calendar arithmetic: counting and stepping by table, the ISO week and retail
// helpers, the range ends, the step guards and the traces of unknown codes.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "interval_test_support.h"
#include "intervals/zint_util.h"

using namespace itest;

namespace {

class CalendarTest : public IntervalTest {};

struct StepCase {
    const char* interval;
    double x;
    double n;
    double expected;  // missing() for a missing result
};

TEST_F(CalendarTest, Stepping) {
    const StepCase cases[] = {
        {"WEEK", day(1960, 1, 1), 0, day(1959, 12, 27)},
        {"WEEKV", day(1960, 1, 1), 0, day(1959, 12, 28)},
        {"WEEK.2", day(1960, 1, 1), 0, day(1959, 12, 28)},
        {"MONTH", day(1960, 2, 15), 0, 31},
        {"YEAR.7", day(1960, 3, 1), 0, day(1959, 7, 1)},
        {"YEAR.7", day(1960, 8, 1), 0, day(1960, 7, 1)},
        {"QTR.2", day(1960, 1, 15), 0, day(1959, 11, 1)},
        {"TENDAY", day(1960, 1, 15), 0, day(1960, 1, 11)},
        {"TENDAY", day(1960, 1, 31), 1, day(1960, 2, 1)},
        {"TENDAY", day(2023, 2, 21), 1, day(2023, 3, 1)},
        {"SEMIMONTH", day(1960, 2, 20), 1, day(1960, 3, 1)},
        {"SEMIMONTH", day(1960, 2, 10), 1, day(1960, 2, 16)},
        {"DAY3", day(1960, 1, 5), 0, day(1960, 1, 4)},
        {"R445MON", day(1960, 1, 15), 0, day(1960, 1, 4)},
        {"R445MON", day(1960, 1, 15), 1, day(1960, 2, 1)},
        {"R445MON", day(1960, 1, 15), 2, day(1960, 2, 29)},
        {"R445YR", day(1960, 6, 15), 0, day(1960, 1, 4)},
        {"R445YR", day(1960, 6, 15), 1, day(1961, 1, 2)},
        {"WEEKDAY", day(1960, 1, 2), 0, day(1960, 1, 1)},
        {"WEEKDAY", day(1960, 1, 2), 1, day(1960, 1, 4)},
        {"WEEKDAY", day(1960, 1, 1), 5, day(1960, 1, 8)},
        {"YEARV", day(1960, 1, 1), 0, day(1958, 12, 29)},
        {"YEARV", day(1960, 1, 1), 1, day(1960, 1, 4)},
        {"MONTH", day(1582, 1, 1), -1, missing()},
        {"DAY", 0, 2147483648.0, missing()},
        {"DAY", 0, missing(), missing()},
        {"DAY", missing(), 1, missing()},
        // Worked cases of the calendar rules.
        {"WEEKDAY", day(2024, 1, 3), 3, day(2024, 1, 8)},
        {"WEEKDAY", day(2024, 1, 7), 0, day(2024, 1, 5)},
        {"WEEKDAY", day(2024, 1, 7), -1, day(2024, 1, 4)},
        {"WEEKDAY67W", day(2024, 1, 4), 1, day(2024, 1, 7)},
        {"WEEKDAY3.2", day(2024, 1, 10), 0, day(2024, 1, 9)},
        {"YEARV", day(2021, 1, 1), 0, day(2019, 12, 30)},
        {"YEARV", day(2021, 1, 1), 1, day(2021, 1, 4)},
        {"YEARV2.53", day(2021, 1, 1), 0, day(2018, 12, 31)},
        {"R445MON", day(2024, 3, 15), 0, day(2024, 2, 26)},
        {"R445MON", day(2024, 3, 15), 1, day(2024, 4, 1)},
        {"R454QTR", day(2015, 12, 30), 0, day(2015, 9, 28)},
        {"R454QTR", day(2015, 12, 30), 1, day(2016, 1, 4)},
        {"QTR3.2", day(2024, 5, 10), 0, day(2023, 11, 1)},
        {"YEAR.4", day(2024, 2, 10), 0, day(2023, 4, 1)},
        {"WEEK2", day(2024, 1, 10), 0, day(2023, 12, 31)},
        {"DAY7", day(2024, 1, 1), 0, day(2023, 12, 29)},
        {"DTHOUR2.2", 0, 0, -3600},
        {"DTHOUR2.2", 5400, 1, 10800},
        {"DTMINUTE15", 1000, 0, 900},
        {"DTDAY", 86400.0 * 3 + 5, 1, 86400.0 * 4},
        {"DTMONTH", 86400.0 * day(1960, 2, 15) + 100, -1, 0},
        {"DAY", 6589335, 1, missing()},
        {"DAY", 6589335, 0, 6589335},
        {"DAY", -138061, 0, -138061},
        {"DAY", -138062, 0, missing()},
        {"WEEK", day(1582, 1, 1), 0, missing()},
        {"WEEK", day(1582, 1, 1), 1, day(1582, 1, 3)},
        {"NONE", 2.5, 3, 5},
        {"1", 10, -4, 6},
        {"OBS5.3", 5, 0, 2},
        {"OBS5.3", 7, 0, 7},
        {"OBS5.3", 6, 2, 12},
        {"OBS5", 9, 1, 10},
        // Values are floored, with a little tolerance for the step count.
        {"DAY", 10.75, 0.9999999999999, 11},
        {"MONTH", day(2024, 1, 31) + 0.5, 1, day(2024, 2, 1)},
    };
    for (const StepCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        double r = zintnx2(&d, c.x, c.n);
        if (is_missing(c.expected))
            EXPECT_TRUE(is_missing(r)) << c.interval << " " << c.x << " " << c.n << " gave " << r;
        else
            EXPECT_EQ(r, c.expected) << c.interval << " " << date_text(c.x) << " " << c.n << " gave " << date_text(r);
    }
}

struct CountCase {
    const char* interval;
    double a, b;
    double expected;
};

TEST_F(CalendarTest, Counting) {
    const CountCase cases[] = {
        {"MONTH", day(1960, 1, 31), day(1960, 2, 1), 1},
        {"WEEKDAY", day(1960, 1, 1), day(1960, 1, 4), 1},
        {"YEARV", day(1959, 12, 31), day(1960, 1, 4), 1},
        {"DTHOUR", 0, 3600, 1},
        {"HOUR", 0, 3599, 0},
        {"MONTH", missing(), 0, missing()},
        {"MONTH", 0, missing(), missing()},
        {"MONTH", day(1999, 12, 31), day(2000, 3, 1), 3},
        {"QTR", day(2023, 3, 31), day(2023, 4, 1), 1},
        {"SEMIYEAR", day(2023, 6, 30), day(2024, 7, 1), 3},
        {"WEEK", day(2024, 1, 6), day(2024, 1, 7), 1},
        {"WEEKV", day(2024, 1, 6), day(2024, 1, 7), 0},
        {"WEEKV", day(2024, 1, 7), day(2024, 1, 8), 1},
        {"WEEK", day(2024, 1, 7), day(2024, 1, 8), 0},
        {"WEEK", day(2024, 1, 1), day(2024, 12, 31), 52},
        {"WEEKDAY", day(2024, 1, 1), day(2024, 1, 31), 22},
        {"WEEKDAY", day(2024, 1, 6), day(2024, 1, 7), 0},
        {"WEEKDAY", day(2024, 1, 31), day(2024, 1, 1), -22},
        {"WEEKDAY2", day(2024, 1, 1), day(2024, 1, 31), 11},
        {"R445YR", day(2015, 12, 31), day(2016, 1, 3), 0},
        {"R445YR", day(2015, 12, 31), day(2016, 1, 4), 1},
        {"R445MON", day(2015, 12, 31), day(2015, 11, 30), 0},  // ISO week 53 is month 12
        {"YEARV", day(2015, 12, 21), day(2016, 1, 3), 0},      // week 53 counts with week 52
        {"TENDAY", day(2023, 2, 10), day(2023, 2, 11), 1},
        {"TENDAY", day(2023, 2, 21), day(2023, 2, 28), 0},
        {"SEMIMONTH", day(2023, 2, 15), day(2023, 2, 16), 1},
        {"DTMONTH", 0, 86400.0 * 31, 1},
        {"DAY", 0, 1.3407807929942597e152, missing()},
        {"NONE", 1.5, 4.2, 3},
        {"OBS5", 4, 5, 1},
        {"OBS5.3", 6, 7, 1},
        {"OBS5.3", 2, 6, 0},
        {"DAY", day(1582, 1, 1), day(20000, 12, 26), 6589335.0 + 138061.0},
        {"DAY", day(1582, 1, 1) - 1, 0, missing()},
    };
    for (const CountCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        double r = zintck2(&d, c.a, c.b);
        if (is_missing(c.expected))
            EXPECT_TRUE(is_missing(r)) << c.interval << " " << c.a << " " << c.b << " gave " << r;
        else
            EXPECT_EQ(r, c.expected) << c.interval << " " << date_text(c.a) << " " << date_text(c.b);
    }
}

TEST_F(CalendarTest, SupportedRange) {
    EXPECT_EQ(day(1582, 1, 1), -138061);
    EXPECT_EQ(day(20000, 12, 26), 6589335);
    EXPECT_EQ(host_date_weekday(-138061), 6);  // a Friday
    EXPECT_EQ(host_date_weekday(0), 6);
}

TEST_F(CalendarTest, StepGuardsUseWideArithmetic) {
    ZINTSPEC weekday = spec("WEEKDAY");
    ZINTSPEC one_day = spec("WEEKDAY123456W");  // one working day a week
    ZINTSPEC month = spec("MONTH");
    ZINTSPEC tenday = spec("TENDAY");
    ZINTSPEC yearv = spec("YEARV32767");
    ZINTSPEC day = spec("DAY");
    EXPECT_TRUE(is_missing(zintnx2(&weekday, 0, 2147483647.0)));
    EXPECT_TRUE(is_missing(zintnx2(&weekday, 0, 2000000000.0)));
    EXPECT_TRUE(is_missing(zintnx2(&one_day, 0, 2000000000.0)));
    EXPECT_TRUE(is_missing(zintnx2(&one_day, 0, -2000000000.0)));
    EXPECT_TRUE(is_missing(zintnx2(&month, 0, 69060000.0)));
    EXPECT_TRUE(is_missing(zintnx2(&tenday, 0, -194626755.0)));
    EXPECT_TRUE(is_missing(zintnx2(&yearv, 0, 2147483647.0)));
    EXPECT_TRUE(is_missing(zintnx2(&day, 0, -2147483647.0)));
    EXPECT_EQ(zintnx2(&one_day, 0, 1), 1);  // Saturday 1960-01-02
    EXPECT_EQ(zintnx2(&one_day, 0, 0), -6);
}

TEST_F(CalendarTest, UnknownCodesAndKinds) {
    ZINTSPEC d = spec("MONTH");
    d.code = 5;
    EXPECT_TRUE(is_missing(zintck2(&d, 0, 1)));
    EXPECT_TRUE(traced("zintck2: bad intcode=5"));
    EXPECT_TRUE(is_missing(zintnx2(&d, 0, 1)));
    EXPECT_TRUE(traced("zintnx2: bad intcode=5"));
    d.code = 26;
    EXPECT_TRUE(is_missing(zintck2(&d, 0, 1)));
    EXPECT_TRUE(traced("zintck2: invalid intcode=26"));
    EXPECT_TRUE(is_missing(zintnx2(&d, 0, 1)));
    EXPECT_TRUE(traced("zintnx2: yearbase: bad intcode=26"));
    EXPECT_TRUE(is_missing(yearbase(ZINT_DAY, 0, 1, 1, 0)));
    EXPECT_TRUE(traced("zintnx2: yearbase: bad intcode=25"));
    // Codes above 64 take the custom road.
    d.code = 70;
    EXPECT_TRUE(is_missing(zintnx2(&d, 0, 1)));

    vmtest::TestHost* h = &host_;
    h->clear_log();
    ZINTSPEC m = spec("MONTH");
    m.kind = 'o';
    EXPECT_TRUE(is_missing(zintnx2(&m, 0, 1)));
    EXPECT_TRUE(is_missing(zintck2(&m, 0, 1)));
    ZINTSPEC obs = spec("OBS");
    obs.kind = 'd';
    EXPECT_TRUE(is_missing(zintnx2(&obs, 0, 1)));
    ZINTSPEC hour = spec("HOUR");
    hour.kind = 'd';
    EXPECT_TRUE(is_missing(zintnx2(&hour, 0, 1)));  // stepping needs seconds
    EXPECT_EQ(zintck2(&hour, 0, 1), 24);            // counting takes days as 86400 seconds
    EXPECT_TRUE(host_.traces().empty());
    EXPECT_TRUE(is_missing(zintnx2(nullptr, 0, 1)));
    EXPECT_TRUE(is_missing(zintck2(nullptr, 0, 1)));
}

TEST_F(CalendarTest, NonFiniteInputs) {
    ZINTSPEC d = spec("DTSECOND");
    ZINTSPEC obs = spec("OBS");
    const double nan = std::nan("");
    EXPECT_TRUE(is_missing(zintnx2(&d, nan, 1)));
    EXPECT_TRUE(is_missing(zintnx2(&d, INFINITY, 1)));
    EXPECT_TRUE(is_missing(zintnx2(&d, 0, INFINITY)));
    EXPECT_TRUE(is_missing(zintck2(&obs, nan, 1)));
    EXPECT_TRUE(is_missing(zintck2(&obs, -INFINITY, 1)));
    // Large seconds are stepped in doubles, without a range check.
    EXPECT_EQ(zintnx2(&d, 1e15, 1), 1e15 + 1);
}

struct WeekNumberCase {
    double date;
    double year, week, weekday;
};

TEST_F(CalendarTest, IsoWeekNumbers) {
    const WeekNumberCase cases[] = {
        {day(2021, 1, 3), 2020, 53, 7},   {day(2008, 12, 29), 2009, 1, 1},    {day(1960, 1, 1), 1959, 53, 5},
        {day(2015, 12, 31), 2015, 53, 4}, {day(2016, 1, 3), 2015, 53, 7},     {day(2024, 12, 30), 2025, 1, 1},
        {day(1582, 1, 1), 1581, 53, 5},   {day(20000, 12, 26), 20000, 52, 2},
    };
    for (const WeekNumberCase& c : cases) {
        double y, w, wd;
        EXPECT_EQ(zint_get_week_number(c.date, &y, &w, &wd), 0);
        EXPECT_EQ(y, c.year) << date_text(c.date);
        EXPECT_EQ(w, c.week) << date_text(c.date);
        EXPECT_EQ(wd, c.weekday) << date_text(c.date);
    }
    double y = 0, w = 0, wd = 0;
    zint_get_week_number(missing(), &y, &w, &wd);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(wd, -1);

    EXPECT_EQ(zint_iso_week_to_date(2015, 53, 4), day(2015, 12, 31));
    EXPECT_EQ(zint_iso_week_to_date(2009, 1, 1), day(2008, 12, 29));
    EXPECT_EQ(zint_iso_week_to_date(2015, 54, 1), day(2016, 1, 4));  // runs on into the next year
    EXPECT_TRUE(is_missing(zint_iso_week_to_date(40000, 1, 1)));
}

TEST_F(CalendarTest, RetailSplit) {
    struct Case {
        double date;
        int32_t pattern, month, dom, year, status;
    } cases[] = {
        {day(2015, 12, 31), 445, 12, 39, 2015, 0},
        {day(2016, 1, 3), 445, 12, 42, 2015, 0},
        {day(2016, 1, 4), 445, 1, 1, 2016, 0},
        {day(2024, 3, 15), 445, 3, 19, 2024, 0},  // ISO week 11, Friday; month 3 starts with week 9
        {day(2024, 3, 15), 454, 3, 12, 2024, 0},
        {day(2024, 3, 15), 544, 3, 12, 2024, 0},
        {day(2024, 3, 15), 0, 3, 15, 2024, 0},
    };
    for (const Case& c : cases) {
        int32_t m = 0, d = 0, y = 0;
        EXPECT_EQ(zint_split_date(&m, &d, &y, c.date, c.pattern), c.status);
        EXPECT_EQ(m, c.month) << date_text(c.date) << " " << c.pattern;
        EXPECT_EQ(d, c.dom) << date_text(c.date) << " " << c.pattern;
        EXPECT_EQ(y, c.year) << date_text(c.date) << " " << c.pattern;
    }
    int32_t m, d, y;
    EXPECT_EQ(zint_split_date(&m, &d, &y, 0, 446), -2);
}

TEST_F(CalendarTest, DayCounts) {
    int32_t days = 0;
    double fraction = 0;
    EXPECT_EQ(zint_count_days(1, 1, 2023, 12, 31, 2023, &days, &fraction), 364);
    EXPECT_EQ(days, 364);
    EXPECT_DOUBLE_EQ(fraction, 364.0 / 365.0);
    zint_count_days(7, 1, 2023, 7, 1, 2024, &days, &fraction);
    EXPECT_EQ(days, 366);
    EXPECT_DOUBLE_EQ(fraction, 184.0 / 365.0 + 182.0 / 366.0);
    zint_count_days(3, 1, 2024, 2, 28, 2024, &days, &fraction);
    EXPECT_EQ(days, -2);
    EXPECT_DOUBLE_EQ(fraction, -2.0 / 366.0);
    zint_count_days(1, 1, 1600, 1, 1, 2000, &days, &fraction);
    EXPECT_EQ(days, 146097);
    EXPECT_DOUBLE_EQ(fraction, 400.0);
}

}  // namespace

namespace {

// Letters of the special missing values come from their tag byte: 0xD1 ".",
// 0xD2 "_", 0xBE down to 0xA5 "A" to "Z".
TEST(MissingLetters, ExplicitTagValues) {
    auto tagged = [](uint64_t tag) { return std::bit_cast<double>(0xFFFF000000000000ull | (tag << 40)); };
    EXPECT_EQ(zint::missing_letter(tagged(0xD1)), '.');
    EXPECT_EQ(zint::missing_letter(tagged(0xD2)), '_');
    EXPECT_EQ(zint::missing_letter(tagged(0xBE)), 'A');
    EXPECT_EQ(zint::missing_letter(tagged(0xB2)), 'M');
    EXPECT_EQ(zint::missing_letter(tagged(0xB6)), 'I');
    EXPECT_EQ(zint::missing_letter(tagged(0xA5)), 'Z');
    EXPECT_EQ(zint::missing_letter(tagged(0x10)), '.');
    EXPECT_EQ(zint::missing_letter(1.5), 0);
    for (char c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(zint::missing_letter(zint::special_missing(c)), c);
    EXPECT_EQ(zint::missing_letter(zint::special_missing('_')), '_');
}

// For custom intervals the open markers .M and .I reach the period routines; any
// other missing value stops at once.
TEST_F(CalendarTest, OpenMarkersPassToCustomIntervals) {
    ZINTSPEC d = spec("MONTH");
    d.code = ZINT_CUSTOM;
    EXPECT_TRUE(is_missing(zintck2(&d, zint::special_missing('_'), 1)));
    EXPECT_TRUE(is_missing(zintnx2(&d, missing(), 1)));
    EXPECT_TRUE(host_.traces().empty());
    EXPECT_TRUE(is_missing(zintck2(&d, zint::special_missing('M'), 1)));
    EXPECT_TRUE(is_missing(zintnx2(&d, zint::special_missing('I'), 1)));
}

}  // namespace

namespace {

// ISO week dates against the fixture written by tools/fixtures/intervals_iso_weeks.py.
TEST_F(CalendarTest, IsoWeeksMatchTheReferenceCalendar) {
    std::ifstream in(std::string(VM_FIXTURE_DIR) + "/intervals/iso_weeks.tsv");
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    int rows = 0, bad = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double date, year, week, weekday;
        fields >> date >> year >> week >> weekday;
        double y, w, wd;
        zint_get_week_number(date, &y, &w, &wd);
        double back = zint_iso_week_to_date(static_cast<int32_t>(year), static_cast<int32_t>(week),
                                            static_cast<int32_t>(weekday));
        if (y != year || w != week || wd != weekday || back != date) {
            if (++bad <= 10) ADD_FAILURE() << line << " gave " << y << " " << w << " " << wd << " back " << back;
        }
        ++rows;
    }
    EXPECT_GT(rows, 6000);
    EXPECT_EQ(bad, 0);
}

}  // namespace
