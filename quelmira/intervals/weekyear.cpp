// Week-year dates: Sunday-based weeks counted from the week that holds January 4.
#include <cmath>
#include <cstring>

#include "frame/host_calls.h"
#include "intervals/intervals.h"
#include "intervals/zint_util.h"

namespace {

// The Sunday that starts the first week of a week-year, or missing.
double first_sunday(int32_t year) {
    const double january4 = host_date_make(1, 4, year);
    if (zint::is_missing(january4)) return zint::missing();
    ZINTSPEC week{};
    if (zint_parse_name("WEEK", 4, &week) != 0) return zint::missing();
    // Steps back to the Sunday on or before January 4, so the result lies between December 29 and
    // January 4.
    return zintnx2(&week, january4, 0);
}

}  // namespace

// Day 1 is the Sunday and day 7 the Saturday: week 2, day 3 is 7 + 2 = 9 days after the start of
// the week-year.
double zint_uweek_to_date(int32_t year, int32_t week, int32_t day) {
    if (week < 1 || week > 53 || day < 1 || day > 7) return zint::missing();
    const double start = first_sunday(year);
    if (zint::is_missing(start)) return zint::missing();
    const double d = start + 7.0 * (week - 1) + (day - 1);
    if (week == 53) {
        const double next = first_sunday(year + 1);
        if (zint::is_missing(next) || d >= next) return zint::missing();
    }
    return d;
}

// ---- Stepping and counting inside a season cycle -------------------------------------

namespace {

using zint::is_missing;
using zint::missing;

// Week-years on the value scale of an interval (days, or seconds for kind 's').
struct WeekYears {
    double scale;
    explicit WeekYears(const ZINTSPEC* d) : scale(d->kind == 's' ? 86400.0 : 1.0) {}
    double start(int32_t year) const {
        const double s = zint_uweek_to_date(year, 1, 1);
        return is_missing(s) ? s : s * scale;
    }
    // Weeks of the week-year.
    double weeks(int32_t year) const {
        // Years that cannot be placed give 0, so a caller's test for more than 52 weeks is then
        // false.
        const double a = start(year), b = start(year + 1);
        return is_missing(a) || is_missing(b) ? 0 : (b - a) / (7 * scale);
    }
    // The week-year that holds x (false when x cannot be placed).
    bool year_of(double x, int32_t* year) const {
        int32_t m = 0, d = 0, y = 0;
        if (host_date_split(&m, &d, &y, std::floor(x / scale)) != 0) return false;
        // The calendar year is a first guess that can be off by one near January 1: December 30
        // belongs to the next week-year when its week began on December 29. The second pass checks
        // the corrected year.
        for (int i = 0; i < 2; ++i) {
            const double s = start(y);
            if (is_missing(s)) return false;
            if (x < s)
                --y;
            else if (x >= start(y + 1))
                ++y;
        }
        *year = y;
        return true;
    }
};

ZINTSPEC plain_week(const ZINTSPEC* like) {
    ZINTSPEC w{};
    zint_parse_name(like->kind == 's' ? "DTWEEK" : "WEEK", -1, &w);
    return w;
}

// The week-year of x and the week of x in it, a week numbered above 52 counted as the
// first week of the next week-year.
bool place_week(const WeekYears& wy, const ZINTSPEC* week, double x, int32_t* year, int64_t* number, bool move = true) {
    // Week 53 of one year shares its place with the real week 1 of the next. With move false it
    // stays 53. The number starts at 1, while zintck2 counts from 0.
    if (!wy.year_of(x, year)) return false;
    const double w = zintck2(week, wy.start(*year), x);
    if (is_missing(w)) return false;
    *number = static_cast<int64_t>(w) + 1;
    if (move && *number > 52) {
        ++*year;
        *number = 1;
    }
    return true;
}

// The cycle of an interval and its season length: its own when its record has them,
// else the extended cycle's.
void cycle_of(ZINTSEAS* a, double x, ZINTSPEC* cycle, int32_t* length) {
    *length = a->season_length;
    if (a->cycle != nullptr && *length != 0) {
        *cycle = a->cycle->spec;
        return;
    }
    // The record's length goes in as the starting value and wins unless it is 0. A cycle in the
    // record likewise replaces the one found, or the cleared one after a failed lookup.
    int32_t found = a->season_length;
    if (zint_get_season_cycle_ext(a, x, cycle, &found) != 0) std::memset(cycle, 0, sizeof *cycle);
    if (a->cycle != nullptr) *cycle = a->cycle->spec;
    if (*length == 0) *length = found;
}

int32_t inner_length(ZINTSEAS* inner, double x) {
    ZINTSPEC c;
    int32_t l = 0;
    cycle_of(inner, x, &c, &l);
    return l;
}

int64_t width(const ZINTSPEC* d) { return d->multiplier < 2 ? 1 : d->multiplier; }

// The start of the year of whole weeks that holds x, n years on.
double week_built_year(ZINTSEAS* a, double x, double n, ZINTSEAS* inner) {
    const WeekYears wy(&a->spec);
    const ZINTSPEC week = plain_week(&a->spec);
    const int32_t l = inner_length(inner, x);
    int32_t y = 0;
    if (!wy.year_of(x, &y)) return missing();
    bool moved = false;
    // With 52 weeks or fewer, week 53 opens the next year instead of closing its own. The start is
    // set back a week at the end to match; without that, an x in week 53 would get a start after
    // itself.
    if (l <= 52) {
        const double w = zintck2(&week, wy.start(y), x);
        if (is_missing(w)) return missing();
        if (w + 1 > 52) {
            ++y;
            moved = true;
        }
    }
    if (n != 0 || moved) {
        const double years = n * static_cast<double>(width(&a->spec));
        if (!(std::fabs(years) < 20000.0)) return missing();
        y += static_cast<int32_t>(years);
    }
    double s = wy.start(y);
    if (!is_missing(s) && l <= 52 && wy.weeks(y - 1) > 52) s -= 7 * wy.scale;
    return s;
}

}  // namespace

// Without inner, moves n places through the season cycle; with inner, fits the boundaries of the
// interval to inner's periods. Combinations not treated specially end in the plain zintnx2 step.
double zint_seasonal_advance(ZINTSEAS* a, double x, double n, ZINTSEAS* inner) {
    // Steps beyond the calendar's range cannot give a date.
    if (a == nullptr || is_missing(x) || is_missing(n) || !(std::fabs(n) < 1.0e7)) return missing();
    const ZINTSPEC* d = &a->spec;
    n = std::floor(n);
    ZINTSPEC cycle{};
    int32_t l = 0;
    if (inner == nullptr && (d->code == ZINT_WEEK || d->code == ZINT_WEEKV)) cycle_of(a, x, &cycle, &l);

    if (inner == nullptr && d->code == ZINT_WEEK && cycle.code == ZINT_YEAR && l >= 1 && l <= 52) {
        const WeekYears wy(d);
        const ZINTSPEC week = plain_week(d);
        int32_t y = 0;
        int64_t w = 0;
        if (!place_week(wy, &week, x, &y, &w)) return missing();
        // Floor division splits the new position into whole cycles and a rest from 0 to l - 1, for
        // negative steps too. With multiplier 1, length 52, week 50 and n = 5, position 54 becomes
        // k = 1 and h = 2, the third week of the next year.
        int64_t h = (w - 1) + static_cast<int64_t>(n);
        const int64_t k = zint::floor_div(h, l);
        h -= k * l;
        const double s = wy.start(y + static_cast<int32_t>(k));
        if (is_missing(s)) return s;
        if (h != 0) return zint_advance_aligned(d, s, static_cast<double>(h), "S", nullptr);
        // After a 53-week year the first period starts a week early, because place_week counts
        // week 53 as week 1.
        return wy.weeks(y + static_cast<int32_t>(k) - 1) > 52 ? s - 7 * wy.scale : s;
    }
    if (inner == nullptr && d->code == ZINT_WEEKV && cycle.code == ZINT_YEARV && l >= 1) {
        double c0 = zintnx2(&cycle, x, 0);
        double pos = zintck2(d, c0, x);
        if (is_missing(c0) || is_missing(pos)) return missing();
        if (x < zint_advance_aligned(d, c0, pos, "S", nullptr)) {
            pos -= 1;
            if (x < zint_advance_aligned(d, c0, pos, "S", nullptr)) return missing();
        }
        // A position at or past l joins the one before it, so with l = 52 position 52 counts as
        // 51. The WEEK branch joins week 53 to the next year instead.
        int64_t b = static_cast<int64_t>(n) + static_cast<int64_t>(pos >= l ? pos - 1 : pos);
        const int64_t k = zint::floor_div(b, l);
        b -= k * l;
        if (k != 0) c0 = zintnx2(&cycle, x, static_cast<double>(k));
        return zint_advance_aligned(d, c0, static_cast<double>(b), "S", nullptr);
    }
    if (inner != nullptr && d->code == ZINT_YEAR && inner->spec.code == ZINT_WEEK)
        return week_built_year(a, x, n, inner);
    if (inner != nullptr && inner->spec.code == ZINT_WEEKDAY) {
        if (d->code == ZINT_WEEK) {
            // The week starts on the first day not marked off: with only entry 0 marked, first is
            // 1 and the shift passed on is 2. The bound of 6 keeps the index inside the week if
            // all days are off.
            int first = 0;
            while (first < 6 && inner->spec.day_off[first]) ++first;
            ZINTSPEC w{};
            if (zint_make_spec(ZINT_WEEK, static_cast<int32_t>(width(d)), first + 1, &w) != 0) return missing();
            if (d->kind == 's') w.kind = 's';
            return zintnx2(&w, x, n);
        }
        if (d->code == ZINT_SEMIMONTH || d->code == ZINT_YEAR) {
            const double r = zintnx2(d, x, n);
            if (is_missing(r)) return r;
            // If the inner period holding r began before r, the next one is taken, so the result
            // does not fall before the start of the outer period.
            const double p = zintnx2(&inner->spec, r, 0);
            return !is_missing(p) && p < r ? zintnx2(&inner->spec, r, 1) : p;
        }
    }
    return zintnx2(d, x, n);
}

double zint_seasonal_count(ZINTSEAS* a, double b0, double b1, ZINTSEAS* inner) {
    if (a == nullptr || is_missing(b0) || is_missing(b1)) return missing();
    const ZINTSPEC* d = &a->spec;
    const double m = static_cast<double>(width(d));
    ZINTSPEC cycle{};
    int32_t l = 0;
    if (inner == nullptr && (d->code == ZINT_WEEK || d->code == ZINT_WEEKV)) cycle_of(a, b0, &cycle, &l);

    if (inner == nullptr && d->code == ZINT_WEEK && cycle.code == ZINT_YEAR) {
        if (l > 52) {
            const double c = zintck2(d, b0, b1);
            return is_missing(c) ? c : std::trunc(c);
        }
        const WeekYears wy(d);
        const ZINTSPEC week = plain_week(d);
        int32_t ya = 0, yb = 0;
        int64_t wa = 0, wb = 0;
        if (!place_week(wy, &week, b0, &ya, &wa) || !place_week(wy, &week, b1, &yb, &wb)) return missing();
        // Each year counts as 52 weeks, since place_week has moved week 53 away. Week 50 to week 3
        // of the next year is 52 + 3 - 50 = 5, and with multiplier 2 the result is 2.5.
        return (static_cast<double>(yb - ya) * 52 + static_cast<double>(wb - wa)) / m;
    }
    if (inner == nullptr && d->code == ZINT_WEEKV && cycle.code == ZINT_YEARV) {
        if (l > 52) {
            const double c = zintck2(d, b0, b1);
            return is_missing(c) ? c : std::trunc(c);
        }
        const double scale = d->kind == 's' ? 86400.0 : 1.0;
        double ya, wa, yb, wb, dd;
        zint_get_week_number(std::floor(b0 / scale), &ya, &wa, &dd);
        zint_get_week_number(std::floor(b1 / scale), &yb, &wb, &dd);
        if (ya < 0 || yb < 0) return missing();
        // Week 53 is not moved here: from it to week 1 of the next year gives 52 + 1 - 53 = 0, so
        // the two count as one.
        return ((yb - ya) * 52 + (wb - wa)) / m;
    }
    if (inner != nullptr && d->code == ZINT_YEAR && inner->spec.code == ZINT_WEEK) {
        const WeekYears wy(d);
        const ZINTSPEC week = plain_week(d);
        const double s0 = week_built_year(a, b0, 0, inner), s1 = week_built_year(a, b1, 0, inner);
        if (is_missing(s0) || is_missing(s1)) return missing();
        int32_t ya = 0, yb = 0;
        int64_t wa = 0, wb = 0;
        // This must agree with week_built_year: after a 53-week year the start it returns lies in
        // week 53 of the year before, and only with the move does place_week assign it to the
        // right year.
        const bool move = inner_length(inner, b0) <= 52;
        if (!place_week(wy, &week, s0, &ya, &wa, move) || !place_week(wy, &week, s1, &yb, &wb, move)) return missing();
        return static_cast<double>(yb - ya) / m;
    }
    return zintck2(d, b0, b1);
}
