// Interval relations: whether two intervals have the same periods, whether one nests
// a fixed number of times into the other, and why not when they do not.
//
// Both intervals are brought to a common unit as a width W and an offset S (the
// position of a period start modulo W); the common comparison then decides.
// Working-day intervals go to their own routines, the WEEKDAY interval first.
#include <algorithm>
#include <cstdint>

#include "frame/host_calls.h"
#include "intervals/intervals.h"
#include "intervals/kinds.h"
#include "intervals/zint_util.h"

using namespace zint;

namespace {

// The letter tells why no relation exists: S for shifts that do not line up, M for multipliers
// that do not divide, B for a pair of codes with no relation, W for working-day patterns that do
// not fit, E for a routine called with the wrong codes. A plain missing value carries no such
// reason.
double sm(char letter) { return special_missing(letter); }

// A multiplier of 0 or less counts as 1, which also keeps the divisions by a width valid.
int64_t width_of(const ZINTSPEC* d) { return d->multiplier < 1 ? 1 : d->multiplier; }

// The months a unit of a retail code holds (1, 3, 12).
int64_t retail_months(int32_t code) { return interval_kind(code)->months; }

// zintc applies this to both codes first, so the later uses of interval_kind need no null test.
bool known_code(int32_t c) { return c != ZINT_NONE && interval_kind(c) != nullptr; }

bool is_retail(int32_t c) { return retail_pattern_of(c) != 0; }

bool is_time_unit(int32_t c) { return c == ZINT_SECOND || c == ZINT_MINUTE || c == ZINT_HOUR; }
// Any code other than SECOND and MINUTE is taken as HOUR, here and in seconds_per_unit, so callers
// check is_time_unit or the code beforehand.
int64_t units_per_day(int32_t c) { return c == ZINT_SECOND ? 86400 : c == ZINT_MINUTE ? 1440 : 24; }
int64_t seconds_per_unit(int32_t c) { return c == ZINT_SECOND ? 1 : c == ZINT_MINUTE ? 60 : 3600; }

// Equal widths: the same periods when the offsets agree; otherwise one width must
// divide the other and the finer offset must line up with the coarser one.
double common(int64_t wa, int64_t sa, int64_t wb, int64_t sb) {
    // The result is positive when A is the wider interval and negative when B is. Widths 6 and 3
    // with offsets 3 and 0 give 2, because 3 mod 3 is 0; offset 1 in place of 3 gives S. Unequal
    // widths yield at least 2 in size, which leaves 1 and -1 free to mark a varying count.
    if (wa == wb) return sa == sb ? 0.0 : sm('S');
    if (wa > wb) {
        if (wa % wb != 0) return sm('M');
        return sb == floor_mod(sa, wb) ? static_cast<double>(wa / wb) : sm('S');
    }
    if (wb % wa != 0) return sm('M');
    return sa == floor_mod(sb, wa) ? -static_cast<double>(wb / wa) : sm('S');
}

// Multipliers alone: equal 0, a whole ratio, otherwise `otherwise`.
double ratio(int64_t a, int64_t b, double otherwise) {
    // Offsets are not looked at, so the caller must know already that they agree.
    if (a == b) return 0.0;
    if (a > b) return a % b == 0 ? static_cast<double>(a / b) : otherwise;
    return b % a == 0 ? -static_cast<double>(b / a) : otherwise;
}

// +1 for a time unit whose width divides a day, or for the plain DAY.
double varying_finer(const ZINTSPEC* b) {
    // HOUR6 divides the day and passes, while HOUR5 drifts against midnight and gives missing.
    // DAY2 likewise drifts against months of changing length.
    if (is_time_unit(b->code)) return units_per_day(b->code) % width_of(b) == 0 ? 1.0 : missing();
    return b->multiplier <= 1 && b->shift_minus_one == 0 ? 1.0 : missing();
}

// Turns a relation round when the operands were swapped. Missing values keep their letter, and
// zero is passed through so that it does not become a negative zero.
double negated(double r) { return is_missing(r) || r == 0.0 ? r : -r; }

// ---- Working days ------------------------------------------------------------------

int32_t weekday_of(int64_t day) { return static_cast<int32_t>(floor_mod(day + 5, 7)); }
// Day 0 is Friday 1960-01-01, and weekday_of maps it to index 5, counting from Sunday as 0.
bool works(const ZINTSPEC* x, int64_t day) { return x->day_off[weekday_of(day)] == 0; }
// Takes a weekday or an offset from a Sunday, not a day number: offset 8 is a Monday. Passing a
// day number here would be five days out.
bool works_on(const ZINTSPEC* x, int64_t weekday) { return x->day_off[floor_mod(weekday, 7)] == 0; }
// At least 1, since the result is used as a divisor.
int64_t work_days(const ZINTSPEC* x) { return x->work_days < 1 ? 1 : x->work_days; }
// With five working days, WEEKDAY10 spans exactly two weeks, whereas WEEKDAY3 starts on changing
// weekdays.
bool whole_weeks(const ZINTSPEC* x) { return width_of(x) % work_days(x) == 0; }

// The first period start of a WEEKDAY interval near day 0, before it is made an
// offset from Sunday 1959-12-27.
int64_t first_start(const ZINTSPEC* x) {
    // Steps back from day 0 to a working day, then forward one working day per shift step, and
    // finally back one period if that went past day 0. WEEKDAY5.2 goes from Friday 0 over the
    // weekend to Monday 3, then to -4. The bound of seven ends the search even if no day is a
    // working day.
    int64_t e = 0;
    for (int i = 0; i < 7 && !works(x, e); ++i) --e;
    for (int64_t s = x->shift_minus_one; s > 0; --s) {
        ++e;
        for (int i = 0; i < 7 && !works(x, e); ++i) ++e;
    }
    // For a multiplier below the number of working days the integer division gives 0, so nothing
    // is subtracted.
    const int64_t p = 7 * (width_of(x) / work_days(x));
    if (e > 0) e -= p;
    return e;
}

// Re-bases the start on Sunday, day -5, and adds a period if it lies before that Sunday.
// WEEKDAY5.2 has start -4 and offset 1, the same as WEEK.2. WEEKDAY10.2 has start -11 and offset
// -11 + 14 + 5 = 8.
int64_t shift_days(const ZINTSPEC* x) {
    const int64_t e = first_start(x);
    const int64_t p = 7 * (width_of(x) / work_days(x));
    return e >= -5 ? e + 5 : e + p + 5;
}

// The shift is counted from 1 here, with 0 for none. On failure the code becomes 0, which the
// WEEKDAY comparisons answer with E.
ZINTSPEC make(int32_t code, int64_t multiplier, int64_t shift) {
    ZINTSPEC d{};
    if (zint_make_spec(code, static_cast<int32_t>(multiplier), static_cast<int32_t>(shift), &d) != 0) d.code = 0;
    return d;
}

}  // namespace

int32_t zint_get_weekday_shift_days(const ZINTSPEC* x) { return static_cast<int32_t>(shift_days(x)); }

double zint_compare_weekday_day(const ZINTSPEC* x, const ZINTSPEC* d) {
    if (x->code != ZINT_WEEKDAY || d->code != ZINT_DAY) return sm('E');
    const int64_t m = width_of(x), k = work_days(x), b = width_of(d);
    // Moves the DAY offset from the Friday origin to the Sunday origin that shift_days uses.
    const int64_t offset = floor_mod(int64_t{d->shift_minus_one} + 5, b);
    if (k == 1) return common(7 * m, shift_days(x), b, offset);
    if (k >= 2 && k <= 5) {
        // A period that is not whole weeks covers a varying number of days, which 1 marks.
        // Otherwise it is 7 * m / k days long: WEEKDAY5 is 7 days at offset 5 and equals DAY7.
        if (m % k != 0) return 1.0;
        return common(7 * m / k, shift_days(x), b, offset);
    }
    return missing();
}

// Compares in working days: b weeks hold kk of them. WEEKDAY5 against WEEK2 has kk = 10 and the
// candidate -2; the remaining steps only decide whether the starts line up.
double zint_compare_weekday_week(const ZINTSPEC* x, const ZINTSPEC* v) {
    if (x->code != ZINT_WEEKDAY || v->code != ZINT_WEEK) return sm('E');
    const int64_t m = width_of(x), b = width_of(v), t = v->shift_minus_one;
    const int64_t kk = work_days(x) * b;
    double r;
    if (kk % m == 0)
        r = -static_cast<double>(kk / m);
    else if (m % kk == 0)
        r = static_cast<double>(m / kk);
    else
        return sm('M');
    // No WEEKDAY period can start on a day off, so a week starting on one never lines up.
    if (!works_on(x, t)) return sm('S');
    if (m == 1) return -static_cast<double>(kk);
    const int64_t e = first_start(x), o = shift_days(x);
    if (r == 1.0 || r == -1.0) return t == o ? 0.0 : sm('S');
    // The longer WEEKDAY period must start on a week start. WEEKDAY10.2 has offset 8, and 8 mod 7
    // = 1 matches WEEK.2, giving 2.
    if (r > 1.0) return floor_mod(o, 7 * b) == t ? r : sm('S');
    // q is a week start as a day number, kept at or before day 0 like e. The two line up when the
    // working days between them are a multiple of m. For WEEKDAY2 against WEEK2.2, q is -4 and e
    // is 0; the four days from Monday to Thursday divide by 2, giving -5. WEEK2.3 leaves three
    // days and gives S.
    const int64_t q = t <= 5 ? t - 5 : t - 5 - 7 * b;
    if (q == e) return r;
    int64_t count = 0;
    if (q < e)
        for (int64_t dd = q; dd <= e - 1; ++dd) count += works(x, dd);
    else
        for (int64_t dd = e + 1; dd <= q; ++dd) count += works(x, dd);
    return works(x, q) && count % m == 0 ? r : sm('S');
}

// Relates one plain day to n time units using only the last three arguments, which is why a null
// day may be passed. HOUR6 gives 4, HOUR48 gives -2 and HOUR24 gives 0. Units shorter than a day
// may have no shift, and longer ones only a shift of whole days.
double zint_compare_day_units(const ZINTSPEC* /*day*/, const ZINTSPEC* /*b*/, int32_t b_code, int32_t b_multiplier,
                              int32_t b_shift_minus_one) {
    const int64_t w = units_per_day(b_code);
    const int64_t n = b_multiplier < 1 ? 1 : b_multiplier;
    const int64_t u = b_shift_minus_one;
    if (n < w) {
        if (w % n != 0) return sm('M');
        return u == 0 ? static_cast<double>(w / n) : sm('S');
    }
    if (n > w) {
        if (n % w != 0) return sm('M');
        return u % w == 0 ? -static_cast<double>(n / w) : sm('S');
    }
    return u == 0 ? 0.0 : sm('S');
}

namespace {

// Flags are compared as zero or nonzero, not by value.
bool same_pattern(const ZINTSPEC* a, const ZINTSPEC* b) {
    for (int i = 0; i < 7; ++i)
        if ((a->day_off[i] != 0) != (b->day_off[i] != 0)) return false;
    return a->work_days == b->work_days;
}

// Periods of a working-day interval until its pattern repeats in whole weeks.
int64_t repeat_cycle(int64_t k, int64_t m) {
    // Divides k by the greatest common divisor of k and m. Five working days with multiplier 2
    // repeat after 5 periods, which are 10 working days or two weeks; multiplier 10 repeats after
    // 1.
    int64_t g = k, h = m;
    while (h != 0) {
        const int64_t t = g % h;
        g = h;
        h = t;
    }
    return k / g;
}

// Checks that each of the first y periods of the longer interval starts where every per-th period
// of the shorter one does. A missing date counts as disagreement.
bool steps_agree(const ZINTSPEC* longer, const ZINTSPEC* shorter, double d0, int64_t per, int64_t y) {
    for (int64_t i = 0; i < y; ++i) {
        const double a = zintnx2(longer, 0, static_cast<double>(i));
        const double b = zintnx2(shorter, d0, static_cast<double>(i * per));
        if (is_missing(a) || is_missing(b) || a != b) return false;
    }
    return true;
}

// Another shift of `moving` (1 .. its multiplier - 1 steps on) that lines it up.
bool other_shift_agrees(const ZINTSPEC* longer, const ZINTSPEC* shorter, bool move_longer, int64_t y) {
    // Works on a copy, and the shift wraps at the multiplier, so every shift except the present
    // one is tried. One step of each interval is compared, so the caller passes the shorter one
    // already widened to equal length.
    ZINTSPEC moving = move_longer ? *longer : *shorter;
    const int64_t m = width_of(&moving);
    for (int64_t t = 1; t < m; ++t) {
        moving.shift_minus_one = static_cast<int32_t>(floor_mod(int64_t{moving.shift_minus_one} + 1, m));
        if (move_longer ? steps_agree(&moving, shorter, 0, 1, y) : steps_agree(longer, &moving, 0, 1, y)) return true;
    }
    return false;
}

double two_weekdays(const ZINTSPEC* x, const ZINTSPEC* y) {
    const int64_t kx = work_days(x), mx = width_of(x), ky = work_days(y), my = width_of(y);
    if (same_pattern(x, y)) return common(mx, x->shift_minus_one, my, y->shift_minus_one);
    bool shared = false;
    for (int i = 0; i < 7; ++i) shared = shared || (x->day_off[i] == 0 && y->day_off[i] == 0);
    if (!shared) return sm('W');
    const bool wx = whole_weeks(x), wy = whole_weeks(y);
    if (wx && wy) return common(7 * mx / kx, shift_days(x), 7 * my / ky, shift_days(y));
    if (wx) {
        // Compares mx / kx weeks with my / ky weeks by cross multiplication, which avoids
        // fractions. Ten of 5 working days against three of 6 gives 60 and 15, so the longer holds
        // 4.
        if ((mx * ky) % (my * kx) != 0) return sm('M');
        const int64_t v = shift_days(x);
        if (!works_on(y, v)) return sm('S');
        // x spans whole weeks and can stand in as a WEEK; the added 1 turns the offset into a
        // shift, so a plain WEEKDAY10 becomes WEEK2.6. The call below puts y first, hence the
        // negation.
        const ZINTSPEC w = make(ZINT_WEEK, mx / kx, v + 1);
        return negated(zint_compare_weekday_week(y, &w));
    }
    if (wy) {
        if ((my * kx) % (mx * ky) != 0) return sm('M');
        const int64_t v = shift_days(y);
        if (!works_on(x, v)) return sm('S');
        const ZINTSPEC w = make(ZINT_WEEK, my / ky, v + 1);
        return zint_compare_weekday_week(x, &w);
    }
    // Both lengths are weeks scaled by kx * ky, so they can be compared as whole numbers.
    const int64_t lx = mx * ky, ly = my * kx;
    const ZINTSPEC* longer;
    const ZINTSPEC* shorter;
    int64_t r;
    if (lx % ly == 0) {
        r = lx / ly;
        longer = x;
        shorter = y;
    } else if (ly % lx == 0) {
        r = ly / lx;
        longer = y;
        shorter = x;
    } else {
        return sm('W');
    }
    // The shorter interval widened r times has the length of the longer one; both must then return
    // to the same weekday after equally many periods.
    ZINTSPEC s = *shorter;
    s.multiplier = static_cast<int32_t>(width_of(shorter) * r);
    const int64_t cycle = repeat_cycle(work_days(longer), width_of(longer));
    if (cycle != repeat_cycle(work_days(&s), s.multiplier)) return sm('W');
    int64_t both = 0;
    for (int i = 0; i < 7; ++i) both += x->day_off[i] == 0 && y->day_off[i] == 0;
    // The starts within one cycle fall on different weekdays, and each must be a working day in
    // both patterns.
    if (both < cycle) return sm('W');
    // With unequal lengths the shorter interval is counted from a period start of the longer one.
    const double d0 = r == 1 ? 0.0 : zintnx2(longer, 0, 0);
    if (steps_agree(longer, shorter, d0, r, cycle)) {
        if (r == 1) return 0.0;
        return longer == x ? static_cast<double>(r) : -static_cast<double>(r);
    }
    // If some other shift makes the starts agree, the shift is the obstacle and the answer is S;
    // otherwise the patterns themselves do not fit.
    if (other_shift_agrees(longer, &s, false, cycle)) return sm('S');
    if (other_shift_agrees(longer, &s, true, cycle)) return sm('S');
    return sm('W');
}

}  // namespace

double zint_compare_b_code(const ZINTSPEC* x, const ZINTSPEC* b, int32_t /*x_multiplier*/,
                           int32_t /*x_shift_minus_one*/, int32_t b_code, int32_t b_multiplier,
                           int32_t b_shift_minus_one) {
    switch (b_code) {
        case ZINT_DAY:
            return zint_compare_weekday_day(x, b);
        case ZINT_WEEK:
            return zint_compare_weekday_week(x, b);
        case ZINT_SECOND:
        case ZINT_MINUTE:
        case ZINT_HOUR: {
            // Goes through DAY in two stages. HOUR48 gives r = -2 and is replaced by DAY2, so that
            // comparison is already the answer. HOUR6 gives r = 4; WEEKDAY5 holds 7 days, so the
            // result is 7 * 4 = 28.
            const double r = zint_compare_day_units(nullptr, b, b_code, b_multiplier, b_shift_minus_one);
            if (is_missing(r)) return r;
            const ZINTSPEC day = make(ZINT_DAY, r < -1 ? static_cast<int64_t>(-r) : 0, 0);
            const double c = zint_compare_weekday_day(x, &day);
            if (r < -1) return c;
            if (r == 0.0 || is_missing(c)) return c;
            // A period of varying length still varies when counted in finer units.
            if (c == 1.0 || c == -1.0) return c;
            if (c == 0.0) return r;
            return c * r;
        }
        case ZINT_WEEKDAY:
            return two_weekdays(x, b);
        case ZINT_CUSTOM:
            return missing();
        default:
            if (known_code(b_code)) return sm('B');
            host_internal_error("zintc: forgot a B code: %i", b_code);
            return missing();
    }
}

namespace {

double weekday_pair(const ZINTSPEC* x, const ZINTSPEC* b) {
    return zint_compare_b_code(x, b, x->multiplier, x->shift_minus_one, b->code, b->multiplier, b->shift_minus_one);
}

// A in seconds (SECOND, MINUTE, HOUR).
double seconds_against(int64_t wa, int64_t sa, const ZINTSPEC* a, const ZINTSPEC* b) {
    const int64_t wb = width_of(b), sb = b->shift_minus_one;
    switch (b->code) {
        case ZINT_SECOND:
        case ZINT_MINUTE:
        case ZINT_HOUR:
            return common(wa, sa, wb * seconds_per_unit(b->code), sb * seconds_per_unit(b->code));
        case ZINT_DAY:
            return common(wa, sa, wb * 86400, sb * 86400);
        case ZINT_WEEK:
            // The width of a WEEK counts weeks but its shift counts days, so the two scale
            // differently.
            return common(wa, sa, wb * 604800, sb * 86400);
        case ZINT_TENDAY:
        case ZINT_SEMIMONTH:
        case ZINT_MONTH:
        case ZINT_QTR:
        case ZINT_SEMIYEAR:
        case ZINT_YEAR:
            // Months vary in length, so a unit that divides the day gives -1 and not a count.
            // HOUR6 qualifies, HOUR5 does not.
            return 86400 % wa == 0 ? -1.0 : missing();
        case ZINT_WEEKDAY:
            return negated(weekday_pair(b, a));
        case ZINT_CUSTOM:
            return missing();
        default:
            return sm('B');
    }
}

double days_against(int64_t wa, int64_t sa, const ZINTSPEC* a, const ZINTSPEC* b) {
    const int64_t wb = width_of(b), sb = b->shift_minus_one;
    switch (b->code) {
        case ZINT_SECOND:
            // A is converted to the finer unit of B, so no shift of B is lost to rounding.
            return common(wa * 86400, sa * 86400, wb, sb);
        case ZINT_MINUTE:
            return common(wa * 1440, sa * 1440, wb, sb);
        case ZINT_HOUR:
            return common(wa * 24, sa * 24, wb, sb);
        case ZINT_DAY:
            return common(wa, sa, wb, sb);
        case ZINT_WEEK:
            // WEEK shifts count from Sunday, day -5, while DAY offsets count from day 0. The plain
            // WEEK becomes -5 + 7 = 2, the Sunday after day 0.
            return common(wa, sa, wb * 7, floor_mod(sb - 5 + wb * 7, wb * 7));
        case ZINT_TENDAY:
        case ZINT_SEMIMONTH:
        case ZINT_MONTH:
        case ZINT_QTR:
        case ZINT_SEMIYEAR:
        case ZINT_YEAR:
            return a->multiplier <= 1 && a->shift_minus_one == 0 ? -1.0 : missing();
        case ZINT_WEEKDAY:
            return negated(zint_compare_weekday_day(b, a));
        case ZINT_OBS:
            return sm('B');
        default:
            return missing();
    }
}

double weeks_against(int64_t wa, int64_t sa, const ZINTSPEC* a, const ZINTSPEC* b) {
    const int64_t wb = width_of(b), sb = b->shift_minus_one;
    switch (b->code) {
        case ZINT_SECOND:
            return common(wa * 604800, sa * 86400, wb, sb);
        case ZINT_MINUTE:
            return common(wa * 10080, sa * 1440, wb, sb);
        case ZINT_HOUR:
            return common(wa * 168, sa * 24, wb, sb);
        case ZINT_DAY:
            return common(wa * 7, floor_mod(sa - 5 + wa * 7, wa * 7), wb, sb);
        case ZINT_WEEK:
            // Widths are taken in days because the shifts are days: WEEK2.9 against WEEK.2
            // compares 14 and 7 with offsets 8 and 1, giving 2.
            return common(wa * 7, sa, wb * 7, sb);
        case ZINT_WEEKDAY:
            return negated(zint_compare_weekday_week(b, a));
        case ZINT_CUSTOM:
            return missing();
        default:
            return sm('B');
    }
}

// The one-day relation of a retail or week-year interval to the plain working day.
double against_working_day(const ZINTSPEC* b) {
    // The interval is taken to start on a Monday, so weekday 1 must be a working day.
    return b->multiplier <= 1 && b->shift_minus_one == 0 && works_on(b, 1) ? 1.0 : missing();
}

double iso_weeks_against(int64_t wa, int64_t sa, const ZINTSPEC* a, const ZINTSPEC* b) {
    const bool yearv = a->code == ZINT_YEARV;
    const int64_t wb = width_of(b), sb = b->shift_minus_one;
    if (is_retail(b->code)) {
        if (!yearv) return sm('B');
        // Only retail spans of whole years can match a week-year: four retail quarters make 12
        // months and equal one YEARV.
        const int64_t months = wb * retail_months(b->code);
        if (months % 12 != 0) return sm('M');
        if (a->shift_minus_one != 0 || b->shift_minus_one != 0) return sm('S');
        return ratio(width_of(a), months / 12, missing());
    }
    switch (b->code) {
        case ZINT_SECOND:
        case ZINT_MINUTE:
        case ZINT_HOUR:
            // ISO years have 52 or 53 weeks: a varying count of any finer unit
            return yearv ? varying_finer(b) : weeks_against(wa, sa, a, b);
        case ZINT_DAY:
            if (yearv) return varying_finer(b);
            // ISO weeks begin on Mondays, day -4.
            return common(wa * 7, floor_mod(sa - 4 + wa * 7, wa * 7), wb, sb);
        case ZINT_WEEKDAY:
            if (yearv) return against_working_day(b);
            if (b->multiplier > 1) return sm('M');
            if (!works_on(b, 1)) return sm('S');
            // Counts the working days held by the ISO weeks: WEEKV2 holds 10 of the plain WEEKDAY.
            return common(wa * work_days(b), 0, 1, 0);
        case ZINT_WEEKV:
            return yearv ? sm('B') : common(wa, sa, wb, sb);
        case ZINT_YEARV:
            return yearv ? common(wa, sa, wb * 52, sb) : sm('B');
        case ZINT_CUSTOM:
            return missing();
        default:
            return sm('B');
    }
}

// TENDAY, SEMIMONTH and the calendar months against each other, in the unit of A.
double months_against(int64_t wa, int64_t sa, const ZINTSPEC* a, const ZINTSPEC* b) {
    const int64_t wb = width_of(b), sb = b->shift_minus_one;
    if (is_time_unit(b->code) || b->code == ZINT_DAY) return varying_finer(b);
    if (b->code == ZINT_CUSTOM) return missing();
    // Units of B's code in A's unit (tendays, half months or months).
    const int64_t per_month = a->code == ZINT_TENDAY ? 3 : a->code == ZINT_SEMIMONTH ? 2 : 1;
    switch (b->code) {
        case ZINT_TENDAY:
            // Thirds and halves of a month have no relation here, in either order.
            if (per_month == 2) return sm('B');
            if (per_month == 3) return common(wa, sa, wb, sb);
            return common(wa * 3, sa * 3, wb, sb);
        case ZINT_SEMIMONTH:
            if (per_month == 3) return sm('B');
            if (per_month == 2) return common(wa, sa, wb, sb);
            return common(wa * 2, sa * 2, wb, sb);
        case ZINT_MONTH:
            return common(wa, sa, wb * per_month, sb * per_month);
        case ZINT_QTR:
            // The width counts quarters but the shift counts months, so only the width takes the
            // factor 3. SEMIMONTH2 against QTR compares 2 and 6 half months, giving -3.
            return common(wa, sa, wb * 3 * per_month, sb * per_month);
        case ZINT_SEMIYEAR:
            return common(wa, sa, wb * 6 * per_month, sb * per_month);
        case ZINT_YEAR:
            return common(wa, sa, wb * 12 * per_month, sb * per_month);
        default:
            return sm('B');
    }
}

double retail_against(int64_t wa, int64_t sa, const ZINTSPEC* a, const ZINTSPEC* b) {
    const int64_t wb = width_of(b), sb = b->shift_minus_one;
    if (is_time_unit(b->code) || b->code == ZINT_DAY) return varying_finer(b);
    if (is_retail(b->code)) {
        // Only retail kinds of one pattern are compared, in retail months: R445YR against R445QTR
        // is 12 to 3, giving 4.
        if (retail_pattern_of(b->code) != retail_pattern_of(a->code)) return sm('B');
        return common(wa, sa, wb * retail_months(b->code), sb);
    }
    switch (b->code) {
        case ZINT_WEEKDAY:
            return against_working_day(b);
        case ZINT_WEEK:
        case ZINT_WEEKV:
        case ZINT_CUSTOM:
            return missing();
        case ZINT_YEARV:
            // Mirrors the retail branch of iso_weeks_against with the operands exchanged, so a
            // change in one needs the same change in the other.
            if (wa % 12 != 0) return sm('M');
            if (a->shift_minus_one != 0 || b->shift_minus_one != 0) return sm('S');
            return ratio(wa / 12, wb, missing());
        default:
            return sm('B');
    }
}

}  // namespace

// Gives 0 for the same periods, a positive count when A holds that many of B, and a negative one
// when B holds A: QTR against MONTH is 3, MONTH against QTR is -3. Values of 1 and -1 also stand
// for nesting with a varying count. Any failure comes back as a missing value, so callers must
// test for that before using the sign.
double zintc(const ZINTSPEC* a, const ZINTSPEC* b) {
    if (a == nullptr || b == nullptr) return missing();
    const int32_t ca = a->code, cb = b->code;
    if (!known_code(ca)) {
        host_internal_error("zintc: forgot A code: %i", ca);
        return missing();
    }
    if (!known_code(cb)) {
        host_internal_error("zintc: forgot a B code: %i", cb);
        return missing();
    }
    if (ca == ZINT_CUSTOM) {
        // Custom intervals are matched by their stored name alone, so equal names mean the same
        // interval and anything else is undecided.
        if (cb != ZINT_CUSTOM || a->name_length != b->name_length || a->name_length < 0) return missing();
        for (int i = 0; i < a->name_length && i < static_cast<int>(sizeof a->name); ++i)
            if (a->name[i] != b->name[i]) return missing();
        return 0.0;
    }
    // Equal shifts that lie within both widths leave the same remainder, so the multipliers alone
    // decide. WEEKDAY is left out because its days off may differ.
    if (ca == cb && a->shift_minus_one == b->shift_minus_one && ca != ZINT_WEEKDAY)
        return ratio(width_of(a), width_of(b), sm('M'));

    int64_t wa = width_of(a), sa = a->shift_minus_one;
    // A's width in its comparison unit: seconds, months or ISO weeks
    if (is_time_unit(ca)) {
        wa *= seconds_per_unit(ca);
        sa *= seconds_per_unit(ca);
    } else {
        const IntervalKind* k = interval_kind(ca);
        // Kinds with no month or week count use the factor 1 and keep their multiplier as the
        // width.
        wa *= std::max<int64_t>(k->months, 1) * std::max<int64_t>(k->weeks, 1);
    }

    switch (ca) {
        case ZINT_OBS:
            return cb == ZINT_OBS ? common(wa, sa, width_of(b), b->shift_minus_one) : sm('B');
        case ZINT_SECOND:
        case ZINT_MINUTE:
        case ZINT_HOUR:
            return seconds_against(wa, sa, a, b);
        case ZINT_DAY:
            return days_against(wa, sa, a, b);
        case ZINT_WEEKDAY:
            return weekday_pair(a, b);
        case ZINT_WEEK:
            return weeks_against(wa, sa, a, b);
        case ZINT_WEEKV:
        case ZINT_YEARV:
            return iso_weeks_against(wa, sa, a, b);
        case ZINT_TENDAY:
        case ZINT_SEMIMONTH:
        case ZINT_MONTH:
        case ZINT_QTR:
        case ZINT_SEMIYEAR:
        case ZINT_YEAR:
            return months_against(wa, sa, a, b);
        default:
            return retail_against(wa, sa, a, b);
    }
}
