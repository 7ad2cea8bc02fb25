// Sweep of every built-in interval, several multipliers and shifts, over the whole
// supported range, against a calendar written here on std::chrono's calendar
// types; and the properties every interval must have.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "interval_test_support.h"

using namespace itest;

namespace {

namespace oracle {

using namespace std::chrono;

// Compares zintnx2 and zintck2 with a second calendar built from std::chrono types. For each
// interval name, make turns the parsed spec into a Model, which numbers the units of the calendar
// and groups them into periods. The test then draws random values, adds days at both ends of the
// range, and compares steps and counts with the model. Where a period and its successor both
// exist, it also checks relations between start, end, step and count that need no model.
// Mismatches are gathered in Failures and reported after the loop.
const sys_days kEpoch = sys_days{year{1960} / January / 1};
// Day numbers relative to kEpoch, both inclusive; the first is 1582-01-01. Results outside them
// are expected to be missing.
constexpr int64_t kFirst = -138061, kLast = 6589335;

// Rounds down where the built-in division rounds toward zero, which dates before 1960 need:
// fdiv(-1, 12) is -1, not 0.
int64_t fdiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// For a positive b the result lies in 0 to b - 1, so fmod(-1, 12) is 11.
int64_t fmod(int64_t a, int64_t b) { return a - fdiv(a, b) * b; }

int64_t days_of(year_month_day ymd) { return (sys_days{ymd} - kEpoch).count(); }
year_month_day ymd_of(int64_t d) { return year_month_day{kEpoch + days{d}}; }
weekday weekday_of(int64_t d) { return weekday{kEpoch + days{d}}; }

// ISO 8601 week date: the year of the week's Thursday, weeks counted from its January 1.
void iso(int64_t d, int64_t* y, int64_t* w) {
    // Steps back to Monday, then on to Thursday. Sunday 2010-01-03 leads to 2009-12-31, which is
    // 364 days after January 1, so it lies in week 364 / 7 + 1 = 53 of 2009.
    int64_t thursday = d - (weekday_of(d).iso_encoding() - 1) + 3;
    year yy = ymd_of(thursday).year();
    *y = static_cast<int>(yy);
    *w = (thursday - days_of(yy / January / 1)) / 7 + 1;
}

int64_t iso_monday(int64_t y, int64_t w) {
    // January 4 always lies in ISO week 1, so the Monday of its week starts the ISO year.
    int64_t jan4 = days_of(year{static_cast<int>(y)} / January / 4);
    return jan4 - (weekday_of(jan4).iso_encoding() - 1) + 7 * (w - 1);
}

// A calendar as a sequence of units, periods being W units whose first unit k
// satisfies k = anchor (mod W).
struct Model {
    // When false, the range check is skipped, as for plain numbers and for time units counted in
    // seconds.
    bool days = true;  // values are days (or datetimes of days)
    bool datetime = false;
    bool none = false;
    int64_t per_period = 1, anchor = 0;
    // unit maps a base value to its unit number and start maps a unit number back to its first
    // base value. Both must accept negative numbers.
    std::function<int64_t(int64_t)> unit;
    std::function<int64_t(int64_t)> start;

    // The unit that starts the period holding unit k, n periods on.
    int64_t first_unit(int64_t k, int64_t n) const { return k - fmod(k - anchor, per_period) + n * per_period; }

    bool to_base(double x, int64_t* v) const {
        // Rounding down keeps times before 1960 in their own day: second -1 belongs to day -1.
        double b = datetime ? std::floor(x / 86400.0) : std::floor(x);
        if (days && (b < kFirst || b > kLast)) return false;
        *v = static_cast<int64_t>(b);
        return true;
    }

    double nx(double x, int64_t n) const {
        if (none) return std::floor(x) + static_cast<double>(n);
        int64_t v;
        if (!to_base(x, &v)) return missing();
        // With MONTH3.2 the period is 3 and the anchor 1. January 1960 is unit 0, fmod(-1, 3) is
        // 2, and the period therefore starts at unit -2, November 1959.
        int64_t r = start(first_unit(unit(v), n));
        if (days && (r < kFirst || r > kLast)) return missing();
        return datetime ? static_cast<double>(r) * 86400.0 : static_cast<double>(r);
    }

    double ck(double a, double b) const {
        if (none) return std::floor(b) - std::floor(a);
        int64_t va, vb;
        if (!to_base(a, &va) || !to_base(b, &vb)) return missing();
        // Both period starts are congruent to the anchor, so the division is exact. Only period
        // boundaries count, not elapsed time: January 31 to February 1 is one MONTH.
        return static_cast<double>((first_unit(unit(vb), 0) - first_unit(unit(va), 0)) / per_period);
    }
};

// Months since January 1960, negative before it: December 1959 is -1.
int64_t month_index(int64_t d) {
    year_month_day ymd = ymd_of(d);
    return 12 * (static_cast<int64_t>(static_cast<int>(ymd.year())) - 1960) +
           static_cast<int64_t>(static_cast<unsigned>(ymd.month())) - 1;
}

// Inverse of month_index, with a chosen day of the month so that ten-day and half-month periods
// can use it too.
int64_t first_of_month(int64_t months, unsigned dom) {
    return days_of(year{static_cast<int>(1960 + fdiv(months, 12))} /
                   month{static_cast<unsigned>(fmod(months, 12) + 1)} / std::chrono::day{dom});
}

// First day on or before day 0 with the given weekday.
int64_t anchor_day(weekday w) {
    // Day 0 is a Friday, so Sunday gives -5 and Monday -4.
    int64_t d = 0;
    while (weekday_of(d) != w) --d;
    return d;
}

// Working days: the count of working days in (0, v], negative before day 0.
struct WorkWeek {
    // Indexed with Sunday as 0, matching c_encoding.
    bool off[7];
    int64_t per_week;
    // Lies far below kFirst because counts stop at zero before it. Its exact value cancels out in
    // number.
    static constexpr int64_t kBase = -1400000;

    int64_t count_from_base(int64_t x) const {
        int64_t n = 0;
        for (unsigned w = 0; w < 7; ++w) {
            if (off[w]) continue;
            // The weekday difference is 0 to 6 days, so this is the first such weekday after
            // kBase.
            int64_t first = kBase + 1 + (weekday{w} - weekday_of(kBase + 1)).count();
            // Without the test, division toward zero would count one day for an x up to six days
            // before first.
            if (x >= first) n += (x - first) / 7 + 1;
        }
        return n;
    }
    int64_t number(int64_t v) const { return count_from_base(v) - count_from_base(0); }
    int64_t working_day(int64_t k) const {
        // Seven days add exactly per_week to number, so the scan starts below k and stops at the
        // first day that reaches it. per_week must not be zero.
        int64_t e = fdiv(k, per_week) * 7 - 8;
        while (number(e) < k || off[weekday_of(e).c_encoding()]) ++e;
        return e;
    }
};

Model make(const ZINTSPEC& d) {
    Model m;
    const int64_t mult = d.multiplier, s = d.shift_minus_one;
    m.datetime = d.kind == 's';
    // Defaults for intervals whose unit is the interval itself; the cases below replace them where
    // the shift counts in smaller units.
    m.per_period = mult;
    m.anchor = s;
    switch (d.code) {
        case ZINT_NONE:
            m.none = true;
            break;
        case ZINT_OBS:
            m.days = false;
            m.unit = [](int64_t v) { return v; };
            m.start = [](int64_t k) { return k; };
            break;
        case ZINT_SECOND:
        case ZINT_MINUTE:
        case ZINT_HOUR: {
            int64_t u = d.code == ZINT_SECOND ? 1 : d.code == ZINT_MINUTE ? 60 : 3600;
            m.days = false;
            // The values are already seconds here. Leaving this true would make to_base reduce
            // them to days and lose the time.
            m.datetime = false;
            m.unit = [u](int64_t v) { return fdiv(v, u); };
            m.start = [u](int64_t k) { return k * u; };
            break;
        }
        case ZINT_DAY:
        case ZINT_WEEK:
        case ZINT_WEEKV:
            m.unit = [](int64_t v) { return v; };
            m.start = [](int64_t k) { return k; };
            if (d.code != ZINT_DAY) {
                // Weeks use days as units, so the shift moves the start by days: WEEK.3 has anchor
                // -5 + 2 = -3, a Tuesday.
                m.per_period = 7 * mult;
                m.anchor = anchor_day(d.code == ZINT_WEEK ? Sunday : Monday) + s;
            }
            break;
        case ZINT_WEEKDAY: {
            WorkWeek ww{};
            ww.per_week = 0;
            for (int i = 0; i < 7; ++i) {
                ww.off[i] = d.day_off[i] != 0;
                ww.per_week += !ww.off[i];
            }
            // A day off shares the number of the working day before it, so a weekend belongs to
            // Friday's period.
            m.unit = [ww](int64_t v) { return ww.number(v); };
            m.start = [ww](int64_t k) { return ww.working_day(k); };
            break;
        }
        case ZINT_TENDAY:
            m.unit = [](int64_t v) {
                unsigned dom = static_cast<unsigned>(ymd_of(v).day());
                // The third part takes everything after day 20, so day 31 does not open a fourth.
                return 3 * month_index(v) + (dom > 10) + (dom > 20);
            };
            m.start = [](int64_t k) { return first_of_month(fdiv(k, 3), static_cast<unsigned>(fmod(k, 3) * 10 + 1)); };
            break;
        case ZINT_SEMIMONTH:
            m.unit = [](int64_t v) { return 2 * month_index(v) + (static_cast<unsigned>(ymd_of(v).day()) > 15); };
            m.start = [](int64_t k) { return first_of_month(fdiv(k, 2), fmod(k, 2) ? 16 : 1); };
            break;
        case ZINT_MONTH:
        case ZINT_QTR:
        case ZINT_SEMIYEAR:
        case ZINT_YEAR:
            // The unit is the month for all four, so shifts count in months: QTR.2 has anchor 1
            // and its quarters start in February, May, August and November.
            m.per_period = mult * (d.code == ZINT_MONTH      ? 1
                                   : d.code == ZINT_QTR      ? 3
                                   : d.code == ZINT_SEMIYEAR ? 6
                                                             : 12);
            m.unit = [](int64_t v) { return month_index(v); };
            m.start = [](int64_t k) { return first_of_month(k, 1); };
            break;
        case ZINT_YEARV:
            m.per_period = 52 * mult;
            m.unit = [](int64_t v) {
                int64_t y, w;
                iso(v, &y, &w);
                // Week 53 shares the unit of week 52. Each ISO year thus has exactly 52 units, and
                // a shift keeps its week number from year to year.
                return 52 * (y - 1960) + std::min<int64_t>(w, 52) - 1;
            };
            m.start = [](int64_t k) { return iso_monday(1960 + fdiv(k, 52), fmod(k, 52) + 1); };
            break;
        default: {
            // Retail calendars: months of 4 and 5 weeks in a repeating pattern.
            const int pattern = d.code <= ZINT_R544MON   ? d.code - ZINT_R445MON
                                : d.code <= ZINT_R544QTR ? d.code - ZINT_R445QTR
                                                         : d.code - ZINT_R445YR;
            static const int lengths[3][3] = {{4, 4, 5}, {4, 5, 4}, {5, 4, 4}};
            std::vector<int64_t> starts(12);
            // Weeks that precede each month: 0, 4, 8, 13 and so on up to 47 for the 4-4-5 pattern.
            for (int i = 1; i < 12; ++i) starts[i] = starts[i - 1] + lengths[pattern][(i - 1) % 3];
            m.per_period = mult * (d.code <= ZINT_R544MON ? 1 : d.code <= ZINT_R544QTR ? 3 : 12);
            m.unit = [starts](int64_t v) {
                int64_t y, w;
                iso(v, &y, &w);
                // Weeks beyond the last entry of starts stay in month 12, which therefore absorbs
                // a week 53. In the 4-4-5 pattern week 4 is still month 1 and week 5 is month 2.
                int64_t month = 12;
                for (int i = 1; i < 12; ++i)
                    if (w <= starts[i]) {
                        month = i;
                        break;
                    }
                return 12 * (y - 1960) + month - 1;
            };
            m.start = [starts](int64_t k) { return iso_monday(1960 + fdiv(k, 12), starts[fmod(k, 12)] + 1); };
            break;
        }
    }
    return m;
}

}  // namespace oracle

// Several shifts reach the last unit of their period: YEARV3.156 has anchor 155 in a period of 3 *
// 52 = 156 weeks.
const char* const kIntervals[] = {
    "NONE",
    "1",
    "5",
    "OBS5.3",
    "OBS7.7",
    "DTSECOND",
    "DTSECOND7.3",
    "DTMINUTE",
    "DTMINUTE15.4",
    "DTHOUR",
    "DTHOUR2.2",
    "HOUR5",
    "SECOND30.30",
    "DAY",
    "DAY3",
    "DAY7.4",
    "DTDAY",
    "WEEK",
    "WEEK.3",
    "WEEK2",
    "WEEK3.10",
    "DTWEEK.2",
    "WEEKV",
    "WEEKV.2",
    "WEEKV2.9",
    "WEEKDAY",
    "WEEKDAY2.2",
    "WEEKDAY67W",
    "WEEKDAY17W3.3",
    "WEEKDAY1W",
    "WEEKDAY123456W",
    "WEEKDAY246W5.5",
    "DTWEEKDAY",
    "TENDAY",
    "TENDAY2.2",
    "TENDAY3",
    "SEMIMONTH",
    "SEMIMONTH2.2",
    "SEMIMONTH5.3",
    "MONTH",
    "MONTH3.2",
    "MONTH5.4",
    "DTMONTH2.2",
    "QTR",
    "QTR.2",
    "QTR3.2",
    "SEMIYEAR",
    "SEMIYEAR.4",
    "SEMIYEAR2.9",
    "YEAR",
    "YEAR.7",
    "YEAR2.14",
    "DTYEAR",
    "R445MON",
    "R454MON2.2",
    "R544MON3",
    "R445QTR",
    "R454QTR.2",
    "R544QTR2.4",
    "DTR445QTR",
    "R445YR",
    "R454YR.5",
    "R544YR2.13",
    "YEARV",
    "YEARV.10",
    "YEARV2.60",
    "DTYEARV",
    "YEARV3.156",
};

// Counts every mismatch but keeps the text of the first 12, since one wrong rule can fail for
// thousands of values.
struct Failures {
    int count = 0;
    std::vector<std::string> first;
    void add(const std::string& what) {
        if (++count <= 12) first.push_back(what);
    }
};

std::string describe(const char* name, const char* what, double x, double y, double got, double want) {
    char buf[256];
    // Seventeen significant digits identify a double exactly, so a reported value can be fed back
    // in.
    std::snprintf(buf, sizeof buf, "%s %s x=%.17g y=%.17g got %.17g want %.17g", name, what, x, y, got, want);
    return buf;
}

bool same(double a, double b) { return (is_missing(a) && is_missing(b)) || a == b; }

class SweepTest : public IntervalTest {};

TEST_F(SweepTest, MatchesIndependentCalendarAndHasThePeriodProperties) {
    // The fixed seed repeats the same values on each run with the same standard library; the
    // distributions may differ between libraries.
    std::mt19937_64 rng(20260115);
    Failures f;
    int compared = 0, properties = 0;
    for (const char* name : kIntervals) {
        ZINTSPEC d = spec(name);
        oracle::Model model = oracle::make(d);
        const bool time_code = d.code == ZINT_SECOND || d.code == ZINT_MINUTE || d.code == ZINT_HOUR;
        // Relies on the codes of all date-based intervals following ZINT_DAY.
        const bool dated = d.code >= ZINT_DAY;
        const double scale = d.kind == 's' && dated ? 86400.0 : 1.0;

        std::vector<double> xs;
        std::uniform_int_distribution<int64_t> any_day(oracle::kFirst, oracle::kLast);
        // The same range in seconds: kFirst * 86400 through the last second of day kLast.
        std::uniform_int_distribution<int64_t> any_second(-11928470400LL, 569318630399LL);
        std::uniform_int_distribution<int64_t> any_number(-1000000000LL, 1000000000LL);
        std::uniform_int_distribution<int64_t> within_day(0, 86399);
        for (int i = 0; i < 400; ++i) {
            if (time_code)
                xs.push_back(static_cast<double>(any_second(rng)));
            else if (dated)
                xs.push_back(static_cast<double>(any_day(rng)) * scale +
                             (scale > 1 ? static_cast<double>(within_day(rng)) : 0.0));
            else
                xs.push_back(static_cast<double>(any_number(rng)));
        }
        if (dated) {
            for (int j = 0; j < 25; ++j) {
                xs.push_back(static_cast<double>(oracle::kFirst + j) * scale);
                xs.push_back(static_cast<double>(oracle::kLast - j) * scale);
            }
            // One day beyond each end, where the model expects missing results from both
            // functions.
            xs.push_back(static_cast<double>(oracle::kFirst - 1) * scale);
            xs.push_back(static_cast<double>(oracle::kLast + 1) * scale);
        }

        std::uniform_int_distribution<int> steps(-50, 50);
        for (size_t i = 0; i < xs.size(); ++i) {
            const double x = xs[i];
            const int n = steps(rng);
            double got = zintnx2(&d, x, n), want = model.nx(x, n);
            ++compared;
            if (!same(got, want)) f.add(describe(name, "nx", x, n, got, want));
            // Pairs x with another entry of the list, so that counts run both forwards and
            // backwards.
            const double y = xs[(i * 7 + 3) % xs.size()];
            got = zintck2(&d, x, y);
            want = model.ck(x, y);
            if (!same(got, want)) f.add(describe(name, "ck", x, y, got, want));

            const double s0 = zintnx2(&d, x, 0), s1 = zintnx2(&d, x, 1);
            // Near the ends of the range a period may start outside it or have no successor, and
            // the relations below need both starts.
            if (is_missing(s0) || is_missing(s1)) continue;
            ++properties;
            if (!(s0 <= x && x < s1)) f.add(describe(name, "start<=x<next", x, 0, s0, s1));
            if (zintnx2(&d, s0, 0) != s0) f.add(describe(name, "nx(start,0)", s0, 0, zintnx2(&d, s0, 0), s0));
            if (zintck2(&d, s0, x) != 0) f.add(describe(name, "ck(start,x)", s0, x, zintck2(&d, s0, x), 0));
            const double end = zint_advance_aligned(&d, x, 0, "E", nullptr);
            // Holds for dates and datetimes alike, because the end is the last day or the last
            // second of the period.
            if (end + 1 != s1) f.add(describe(name, "end+1", x, 0, end, s1));
            const double t = zintnx2(&d, x, n);
            // Counting must undo stepping even when x is not at the start of its period. A step
            // that leaves the range has nothing to count.
            if (!is_missing(t) && zintck2(&d, x, t) != n)
                f.add(describe(name, "ck(x,nx(x,n))", x, n, zintck2(&d, x, t), n));
        }
    }
    for (const std::string& s : f.first) ADD_FAILURE() << s;
    EXPECT_EQ(f.count, 0);
    // Guards against a sweep that passes only because most values were skipped as missing.
    // compared grows once per value, not once per check.
    EXPECT_GT(properties, compared / 2);
    EXPECT_TRUE(host_.traces().empty());
}

}  // namespace
