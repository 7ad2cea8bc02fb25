// Calendar arithmetic: counting period boundaries (zintck2) and stepping periods
// (zintnx2) for every built-in interval, with the month-based, working-day,
// retail and ISO 8601 week helpers below them.
//
// One rule covers every family: a value maps to a unit index u; with W units per
// period and the shift s' counted in units, the period index is
// floor((u + off) / W), off = W - s' when s' != 0 and 0 otherwise, and period p
// starts at unit p*W - off. All step arithmetic is done in 64 bits.
#include <cmath>
#include <cstring>

#include "frame/host_calls.h"
#include "intervals/intervals.h"
#include "intervals/kinds.h"
#include "intervals/zint_util.h"

using namespace zint;

namespace {

constexpr int64_t kStepGuard = 2140894312;  // 2147483647 minus the last supported day

// Retail month start weeks (0-based week of the retail year).
constexpr int32_t kRetail445[12] = {0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47};
constexpr int32_t kRetail454[12] = {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48};
constexpr int32_t kRetail544[12] = {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48};

const int32_t* retail_table(int32_t pattern) {
    switch (pattern) {
        case 445:
            return kRetail445;
        case 454:
            return kRetail454;
        case 544:
            return kRetail544;
        default:
            return nullptr;
    }
}

int32_t multiplier_of(const ZINTSPEC* d) { return d->multiplier < 1 ? 1 : d->multiplier; }

int64_t offset_of(int64_t w, int64_t s) { return s != 0 ? w - s : 0; }

// Month-based codes: units per year, units per period (per multiplier) and the
// step-guard factor; false for a code that is not month-based.
bool monthly_layout(int32_t code, int64_t* per_year, int64_t* factor, int64_t* guard) {
    const IntervalKind* k = interval_kind(code);
    if (!k || k->months == 0) return false;
    *per_year = k->per_year;
    *factor = k->months;
    *guard = k->longest_unit;
    return true;
}

// Unit index of a day for the month-based codes.
bool monthly_unit_of(int32_t code, int64_t day, int64_t* u) {
    int32_t month = 0, dom = 0, year = 0;
    if (zint_split_date(&month, &dom, &year, static_cast<double>(day), retail_pattern_of(code)) != 0) return false;
    int64_t months = 12 * (static_cast<int64_t>(year) - 1960) + month - 1;
    if (code == ZINT_TENDAY)
        *u = 3 * months + (dom > 10) + (dom > 20);
    else if (code == ZINT_SEMIMONTH)
        *u = 2 * months + (dom > 15);
    else
        *u = months;
    return true;
}

// As monthly_unit_of, remembering the days asked for in a small table by day:
// counting from the previous time ID and stepping from one base day ask for the
// same day again and again, and the BY groups of a series mostly for the same
// days as the group before. The unit depends on the code and the day alone.
bool monthly_unit(int32_t code, int64_t day, int64_t* u) {
    struct Entry {
        int32_t code = -1;
        bool ok = false;
        int64_t day = 0, unit = 0;
    };
    static Entry recent[512];
    Entry& e = recent[static_cast<uint64_t>(day) % 512];
    if (e.code != code || e.day != day) {
        e.code = code;
        e.day = day;
        e.ok = monthly_unit_of(code, day, &e.unit);
    }
    if (e.ok) *u = e.unit;
    return e.ok;
}

// The first day of unit t of a month-based code, remembered as monthly_unit
// remembers units; missing when there is none.
double unit_start(int32_t code, int64_t t, int64_t per_year) {
    struct Entry {
        int32_t code = -1;
        int64_t unit = 0;
        double start = 0;
    };
    static Entry recent[512];
    Entry& e = recent[static_cast<uint64_t>(t) % 512];
    if (e.code == code && e.unit == t) return e.start;
    int64_t year = 1960 + floor_div(t, per_year);
    int64_t r = floor_mod(t, per_year);
    if (year < 1000 || year > 30000) return missing();
    int32_t month, dom = 1;
    if (code == ZINT_TENDAY) {
        month = static_cast<int32_t>(r / 3) + 1;
        dom = static_cast<int32_t>(r % 3) * 10 + 1;
    } else if (code == ZINT_SEMIMONTH) {
        month = static_cast<int32_t>(r / 2) + 1;
        dom = r % 2 ? 16 : 1;
    } else {
        month = static_cast<int32_t>(r) + 1;
    }
    double result;
    if (const int32_t* starts = retail_table(retail_pattern_of(code)))
        result = zint_iso_week_to_date(static_cast<int32_t>(year), starts[month - 1] + 1, 1);
    else
        result = host_date_make(month, dom, static_cast<int32_t>(year));
    if (is_missing(result) || !day_in_range(result)) result = missing();
    e.code = code;
    e.unit = t;
    e.start = result;
    return result;
}

// ISO week unit of YEARV: 52 per ISO year, a 53rd week counting with the 52nd.
bool yearv_unit(int64_t day, int64_t* u) {
    double y = -1, w = -1, wd = -1;
    zint_get_week_number(static_cast<double>(day), &y, &w, &wd);
    if (y < 0) return false;
    int64_t week = static_cast<int64_t>(w);
    *u = 52 * (static_cast<int64_t>(y) - 1960) + (week < 52 ? week : 52) - 1;
    return true;
}

// Working days: the weekday index of a day (0 = Sunday) and its day-off flag.
bool is_day_off(const ZINTSPEC* d, int64_t day) { return d->day_off[floor_mod(day + 5, 7)] != 0; }

// The latest working day on or before the day.
bool back_to_work_day(const ZINTSPEC* d, int64_t* day) {
    for (int i = 0; i < 7; ++i) {
        if (!is_day_off(d, *day)) return true;
        --*day;
    }
    return false;
}

// Working-day number: N(d) - N(e) is the number of working days in (e, d]; N(0) = 0.
int64_t work_day_number(const ZINTSPEC* d, int64_t day) {
    int64_t weeks = floor_div(day, 7);
    int64_t rest = floor_mod(day, 7);
    int64_t n = static_cast<int64_t>(d->work_days) * weeks;
    for (int64_t j = 1; j <= rest; ++j)  // Saturday, Sunday, Monday, ...
        n += d->day_off[(j + 5) % 7] == 0;
    return n;
}

bool valid_week(const ZINTSPEC* d) {
    int32_t k = d->work_days;
    if (k < 1 || k > 7) return false;
    int32_t work = 0;
    for (uint8_t f : d->day_off) work += f == 0;
    return work > 0;
}

// Period index floor((v + off) / w), exact in 64 bits when v is, else in doubles.
double period_of(double v, int64_t w, int64_t off) {
    if (fits_exact(v)) return static_cast<double>(floor_div(static_cast<int64_t>(v) + off, w));
    return std::floor((v + static_cast<double>(off)) / static_cast<double>(w));
}

// Start of the period n after the one that holds v.
double step_from(double v, int64_t n, int64_t w, int64_t off) {
    if (fits_exact(v)) {
        int64_t p = floor_div(static_cast<int64_t>(v) + off, w);
        return static_cast<double>((p + n) * w - off);
    }
    double p = std::floor((v + static_cast<double>(off)) / static_cast<double>(w));
    return (p + static_cast<double>(n)) * static_cast<double>(w) - static_cast<double>(off);
}

// A value of a day-based interval as a day in the supported range.
bool to_day(const ZINTSPEC* d, double v, int64_t* day) {
    double dd;
    if (d->kind == 'd')
        dd = v;
    else if (d->kind == 's')
        dd = std::floor(v / 86400.0);
    else
        return false;
    if (!day_in_range(dd)) return false;
    *day = static_cast<int64_t>(dd);
    return true;
}

double from_day(const ZINTSPEC* d, int64_t day) {
    if (!day_in_range(day)) return missing();
    return d->kind == 's' ? static_cast<double>(day) * 86400.0 : static_cast<double>(day);
}

int64_t time_unit(int32_t code) { return code == ZINT_SECOND ? 1 : code == ZINT_MINUTE ? 60 : 3600; }

bool is_time_code(int32_t code) { return code == ZINT_SECOND || code == ZINT_MINUTE || code == ZINT_HOUR; }

bool is_day_code(int32_t code) { return code == ZINT_DAY || code == ZINT_WEEK || code == ZINT_WEEKV; }

// Day-based period index of a day (DAY, WEEK, WEEKV, WEEKDAY, month-based, YEARV).
bool day_period(const ZINTSPEC* d, int64_t day, double* p) {
    int64_t m = multiplier_of(d), s = d->shift_minus_one;
    int64_t per_year, factor, guard, u;
    switch (d->code) {
        case ZINT_DAY:
            *p = static_cast<double>(floor_div(day + offset_of(m, s), m));
            return true;
        case ZINT_WEEK:
            *p = static_cast<double>(floor_div(day + offset_of(7 * m, s - 5), 7 * m));
            return true;
        case ZINT_WEEKV:
            *p = static_cast<double>(floor_div(day + offset_of(7 * m, s - 4), 7 * m));
            return true;
        case ZINT_WEEKDAY: {
            if (!valid_week(d)) return false;
            back_to_work_day(d, &day);
            int64_t n = work_day_number(d, day);
            *p = static_cast<double>(m < 2 ? n : floor_div(n + offset_of(m, s), m));
            return true;
        }
        case ZINT_YEARV:
            if (!yearv_unit(day, &u)) return false;
            *p = static_cast<double>(floor_div(u + offset_of(52 * m, s), 52 * m));
            return true;
        default:
            if (!monthly_layout(d->code, &per_year, &factor, &guard)) return false;
            if (!monthly_unit(d->code, day, &u)) return false;
            *p = static_cast<double>(floor_div(u + offset_of(factor * m, s), factor * m));
            return true;
    }
}

bool is_known_day_code(int32_t code) {
    int64_t a, b, c;
    return is_day_code(code) || code == ZINT_WEEKDAY || code == ZINT_YEARV || monthly_layout(code, &a, &b, &c);
}

double custom_count(const ZINTSPEC* d, double a, double b) {
    ZINTCUST c{*d, nullptr};
    double r = zint_custom_count(&c, a, b);
    if (c.table) zint_custom_release_table(c.table);
    return r;
}

double custom_advance(const ZINTSPEC* d, double x, double n) {
    ZINTCUST c{*d, nullptr};
    double r = zint_custom_advance(&c, x, n);
    if (c.table) zint_custom_release_table(c.table);
    return r;
}

// Step guard: missing when floor(2140894312 / |n|) < w.
bool step_too_large(int64_t n, int64_t w) { return n != 0 && kStepGuard / (n < 0 ? -n : n) < w; }

// Results of zintck2 and zintnx2 for the day-based codes, remembered by the
// descriptor's fields that decide them and the two arguments' bits: a time ID
// is counted from the one before it and the periods of every BY group stepped
// from the same base day, so the same questions come again and again.  Only
// results that are not missing are kept, so a fault is reported every time.
class Remembered {
public:
    static bool wanted(const ZINTSPEC* d) { return d && d->code >= ZINT_DAY && d->code <= ZINT_YEARV; }
    bool find(const ZINTSPEC* d, double a, double b, double* r) const {
        const Entry& e = entries_[slot(d, a, b)];
        if (!e.used || std::memcmp(&e.a, &a, 8) != 0 || std::memcmp(&e.b, &b, 8) != 0 ||
            std::memcmp(e.spec, d, sizeof e.spec) != 0)
            return false;
        *r = e.result;
        return true;
    }
    double keep(const ZINTSPEC* d, double a, double b, double r) {
        if (is_missing(r)) return r;
        Entry& e = entries_[slot(d, a, b)];
        std::memcpy(e.spec, d, sizeof e.spec);
        e.a = a;
        e.b = b;
        e.result = r;
        e.used = true;
        return r;
    }

private:
    struct Entry {
        uint8_t spec[20];  // kind, code, multiplier, shift, the week's days
        bool used = false;
        double a = 0, b = 0, result = 0;
    };
    static constexpr size_t kEntries = 1024;  // 2^10: the top 10 bits of the hash
    static size_t slot(const ZINTSPEC* d, double a, double b) {
        uint64_t x, y;
        std::memcpy(&x, &a, 8);
        std::memcpy(&y, &b, 8);
        // the high bits of the product depend on every bit of the key (whole
        // numbers leave the low bits of a double's pattern zero)
        const uint64_t h = (x ^ (y * 0xC2B2AE3D27D4EB4Full) ^ d->code) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 54);
    }
    Entry entries_[kEntries];
};

Remembered& counted() {
    static Remembered r;
    return r;
}

Remembered& stepped() {
    static Remembered r;
    return r;
}

double count_uncached(const ZINTSPEC* d, double a, double b);
double step_uncached(const ZINTSPEC* d, double x, double n);

}  // namespace

double zintck2(const ZINTSPEC* d, double a, double b) {
    if (!Remembered::wanted(d)) return count_uncached(d, a, b);
    double r;
    if (counted().find(d, a, b, &r)) return r;
    return counted().keep(d, a, b, count_uncached(d, a, b));
}

double zintnx2(const ZINTSPEC* d, double x, double n) {
    if (!Remembered::wanted(d)) return step_uncached(d, x, n);
    double r;
    if (stepped().find(d, x, n, &r)) return r;
    return stepped().keep(d, x, n, step_uncached(d, x, n));
}

namespace {

double count_uncached(const ZINTSPEC* d, double a, double b) {
    if (!d) return missing();
    const int32_t code = d->code;
    if (code == ZINT_CUSTOM) {
        if ((is_missing(a) && !is_open_marker(a)) || (is_missing(b) && !is_open_marker(b))) return missing();
        if ((!is_missing(a) && !(std::fabs(a) <= kMagnitudeLimit)) ||
            (!is_missing(b) && !(std::fabs(b) <= kMagnitudeLimit)))
            return missing();
        if (!is_missing(a)) a = std::floor(a);
        if (!is_missing(b)) b = std::floor(b);
        return custom_count(d, a, b);
    }
    if (is_missing(a) || is_missing(b)) return missing();
    // Beyond the magnitude limit, infinities and NaNs of any other kind included.
    if (!(std::fabs(a) <= kMagnitudeLimit) || !(std::fabs(b) <= kMagnitudeLimit)) return missing();
    a = std::floor(a);
    b = std::floor(b);

    const int64_t m = multiplier_of(d), s = d->shift_minus_one;
    if (code == ZINT_NONE) return b - a;
    if (code == ZINT_OBS) {
        if (d->kind != 'o') return missing();
        int64_t off = offset_of(m, s);
        return period_of(b, m, off) - period_of(a, m, off);
    }
    if (is_time_code(code)) {
        if (d->kind == 'd') {
            a *= 86400.0;
            b *= 86400.0;
        } else if (d->kind != 's') {
            return missing();
        }
        int64_t unit = time_unit(code), w = m * unit, off = offset_of(w, s * unit);
        return period_of(b, w, off) - period_of(a, w, off);
    }
    if (code < ZINT_DAY) {
        host_internal_error("zintck2: bad intcode=%i", code);
        return missing();
    }
    if (!is_known_day_code(code)) {
        host_internal_error("zintck2: invalid intcode=%i", code);
        return missing();
    }
    int64_t da, db;
    if (!to_day(d, a, &da) || !to_day(d, b, &db)) return missing();
    double pa, pb;
    if (!day_period(d, da, &pa) || !day_period(d, db, &pb)) return missing();
    return pb - pa;
}

double step_uncached(const ZINTSPEC* d, double x, double n) {
    if (!d) return missing();
    const int32_t code = d->code;
    const bool open = code >= ZINT_CUSTOM && is_open_marker(x);
    if (is_missing(x) && !open) return missing();
    if (is_missing(n) || !std::isfinite(n) || std::fabs(n) > 2147483647.0) return missing();
    if (!open) {
        if (!std::isfinite(x)) return missing();
        x = std::floor(x + 1e-12);
    }
    n = std::floor(n + 1e-12);
    if (code > ZINT_YEARV) return custom_advance(d, x, n);

    const int64_t nn = static_cast<int64_t>(n);
    const int64_t m = multiplier_of(d), s = d->shift_minus_one;
    if (code == ZINT_NONE) return x + n;
    if (code == ZINT_OBS) {
        if (d->kind != 'o') return missing();
        return step_from(x, nn, m, offset_of(m, s));
    }
    if (is_time_code(code)) {
        if (d->kind != 's') return missing();
        int64_t unit = time_unit(code), w = m * unit;
        return step_from(x, nn, w, offset_of(w, s * unit));
    }
    if (code < ZINT_DAY) {
        host_internal_error("zintnx2: bad intcode=%i", code);
        return missing();
    }
    if (d->kind != 'd' && d->kind != 's') return missing();
    int64_t day;
    if (!to_day(d, x, &day)) return missing();

    if (is_day_code(code)) {
        int64_t w = code == ZINT_DAY ? m : 7 * m;
        int64_t sp = code == ZINT_DAY ? s : code == ZINT_WEEK ? s - 5 : s - 4;
        if (step_too_large(nn, w)) return missing();
        int64_t off = offset_of(w, sp);
        return from_day(d, (floor_div(day + off, w) + nn) * w - off);
    }
    if (code == ZINT_WEEKDAY) {
        if (step_too_large(nn, m)) return missing();
        return zint_step_weekdays(d, static_cast<int32_t>(day), static_cast<int32_t>(nn), static_cast<int32_t>(m),
                                  static_cast<int32_t>(s));
    }
    if (code == ZINT_YEARV) {
        double y = -1, w = -1, wd = -1;
        zint_get_week_number(static_cast<double>(day), &y, &w, &wd);
        if (y < 0) return missing();
        int64_t year = static_cast<int64_t>(y), week = static_cast<int64_t>(w);
        int64_t start = year - floor_mod(year - 1960, m) + s / 52;
        int64_t start_week = s % 52 + 1;
        if (start > year || (start == year && start_week > week)) start -= m;
        int64_t target = start + nn * m;
        if (target < 1000 || target > 30000) return missing();
        double r = zint_iso_week_to_date(static_cast<int32_t>(target), static_cast<int32_t>(start_week), 1);
        if (is_missing(r)) return missing();
        return from_day(d, static_cast<int64_t>(r));
    }
    double r = yearbase(code, static_cast<double>(day), nn, static_cast<int32_t>(m), static_cast<int32_t>(s));
    if (is_missing(r)) return missing();
    return from_day(d, static_cast<int64_t>(r));
}

}  // namespace

double yearbase(int32_t code, double day, int64_t n, int32_t multiplier, int32_t shift_minus_one) {
    int64_t per_year, factor, guard;
    if (!monthly_layout(code, &per_year, &factor, &guard)) {
        host_internal_error("zintnx2: yearbase: bad intcode=%i", code);
        return missing();
    }
    if (is_missing(day) || !day_in_range(day)) return missing();
    int64_t m = multiplier < 1 ? 1 : multiplier;
    int64_t w = factor * m;
    if (step_too_large(n, w * guard)) return missing();
    int64_t u;
    if (!monthly_unit(code, static_cast<int64_t>(std::floor(day)), &u)) return missing();
    int64_t off = offset_of(w, shift_minus_one);
    int64_t t = w == 1 ? u + n : w * (n + floor_div(u + off, w)) - off;
    return unit_start(code, t, per_year);
}

double zint_step_weekdays(const ZINTSPEC* d, int32_t day, int32_t n, int32_t multiplier, int32_t shift_minus_one) {
    if (!d || !valid_week(d)) return missing();
    int64_t x = day;
    if (!back_to_work_day(d, &x)) return missing();
    int64_t steps = n;
    int64_t m = multiplier < 1 ? 1 : multiplier;
    if (m > 1) {
        steps *= m;
        int64_t r = floor_mod(work_day_number(d, x) + offset_of(m, shift_minus_one), m);
        for (int64_t i = 0; i < r; ++i) {  // back to the period's first working day
            do --x;
            while (is_day_off(d, x));
        }
    }
    int64_t k = d->work_days;
    x += 7 * floor_div(steps, k);
    for (int64_t i = floor_mod(steps, k); i > 0; --i) {
        do ++x;
        while (is_day_off(d, x));
    }
    return from_day(d, x);
}

int32_t zint_split_date(int32_t* month, int32_t* day, int32_t* year, double date, int32_t pattern) {
    if (pattern == 0) return host_date_split(month, day, year, date);
    const int32_t* starts = retail_table(pattern);
    if (!starts) return -2;
    double y = -1, w = -1, wd = -1;
    zint_get_week_number(date, &y, &w, &wd);
    if (y < 0) return -1;
    int32_t week = static_cast<int32_t>(w);
    int32_t m = 12;
    for (int32_t i = 0; i < 11; ++i) {
        if (week <= starts[i + 1]) {
            m = i + 1;
            break;
        }
    }
    *month = m;
    *day = static_cast<int32_t>(wd) + 7 * (week - 1 - starts[m - 1]);
    *year = static_cast<int32_t>(y);
    return 0;
}

namespace {

bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Day number of a Gregorian date by the classical formula.
int64_t day_number(int64_t m, int64_t d, int64_t y) {
    int64_t yp = m > 2 ? y : y - 1;
    int64_t n = 365 * y + 31 * (m - 1) + d + floor_div(yp, 4) - floor_div(yp, 100) + floor_div(yp, 400);
    if (m > 2) n -= (4 * m + 23) / 10;
    return n;
}

// ISO weekday (1 Monday .. 7 Sunday) from the host's 1 Sunday .. 7 Saturday, 0 when invalid.
int32_t iso_weekday(int32_t host_weekday) {
    if (host_weekday < 1 || host_weekday > 7) return 0;
    return host_weekday == 1 ? 7 : host_weekday - 1;
}

int32_t weeks_in_year(int64_t y, int32_t jan1) { return (jan1 == 4 || (is_leap(y) && jan1 == 3)) ? 53 : 52; }

}  // namespace

int32_t zint_count_days(int32_t month1, int32_t day1, int32_t year1, int32_t month2, int32_t day2, int32_t year2,
                        int32_t* days, double* year_fraction) {
    int64_t a = day_number(month1, day1, year1), b = day_number(month2, day2, year2);
    int64_t lo = a, hi = b, ylo = year1, yhi = year2;
    if (b < a) {
        lo = b;
        hi = a;
        ylo = year2;
        yhi = year1;
    }
    double frac = 0;
    int64_t cur = lo;
    for (int64_t y = ylo; y < yhi; ++y) {
        int64_t next = day_number(1, 1, y + 1);
        frac += static_cast<double>(next - cur) / (is_leap(y) ? 366.0 : 365.0);
        cur = next;
    }
    frac += static_cast<double>(hi - cur) / (is_leap(yhi) ? 366.0 : 365.0);
    if (b < a) frac = -frac;
    int32_t n = static_cast<int32_t>(b - a);
    if (days) *days = n;
    if (year_fraction) *year_fraction = frac;
    return n;
}

int32_t zint_get_week_number(double date, double* year, double* week, double* weekday) {
    *year = *week = *weekday = -1;
    int32_t m = 0, d = 0, y = 0;
    if (is_missing(date) || host_date_split(&m, &d, &y, date) != 0) return 0;
    int32_t wd = iso_weekday(host_date_weekday(date));
    int32_t jan1 = iso_weekday(host_date_weekday(host_date_from_parts(1, 1, y)));
    if (!wd || !jan1) return 0;
    int32_t doy = zint_count_days(1, 1, y, m, d, y, nullptr, nullptr) + 1;
    int64_t iso_year = y;
    int32_t wk = static_cast<int32_t>(floor_div(doy - wd + 10, 7));
    if (wk < 1) {
        iso_year = y - 1;
        int32_t prev_jan1 = static_cast<int32_t>(floor_mod(jan1 - 1 - (is_leap(iso_year) ? 366 : 365), 7)) + 1;
        wk = weeks_in_year(iso_year, prev_jan1);
    } else if (wk == 53 && weeks_in_year(y, jan1) == 52) {
        iso_year = y + 1;
        wk = 1;
    }
    *year = static_cast<double>(iso_year);
    *week = wk;
    *weekday = wd;
    return 0;
}

double zint_iso_week_to_date(int32_t year, int32_t week, int32_t weekday) {
    double jan4 = host_date_make(1, 4, year);
    if (is_missing(jan4)) return missing();
    int32_t w4 = iso_weekday(host_date_weekday(jan4));
    if (!w4) return missing();
    return jan4 - (w4 - 1) + 7.0 * (week - 1) + (weekday - 1);
}
