// Interval inference: the interval whose consecutive period starts two time IDs are,
// found from the gap between them, and the fit of one candidate's multiplier and shift.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/host_calls.h"
#include "intervals/intervals.h"
#include "intervals/zint_util.h"

using namespace zint;

namespace {

// Characters beyond the room in the name field are dropped without notice, no terminator is
// written, and a negative length counts as an empty name.
void append(ZINTSPEC* d, const char* text) {
    int32_t n = d->name_length < 0 ? 0 : d->name_length;
    for (const char* p = text; *p && n < static_cast<int32_t>(sizeof d->name); ++p) d->name[n++] = *p;
    d->name_length = static_cast<int16_t>(n);
}

// Number of candidate periods from a to b; a year of whole weeks is counted in week-years.
double periods(const ZINTSPEC* candidate, const ZINTSPEC* base, double a, double b) {
    if (candidate->code == ZINT_YEAR && base->code == ZINT_WEEK) {
        ZINTSEAS year{}, week{};
        year.spec = *candidate;
        week.spec = *base;
        return zint_seasonal_count(&year, a, b, &week);
    }
    return zintck2(candidate, a, b);
}

ZINTSPEC named(const char* name) {
    ZINTSPEC d{};
    zint_parse_name(name, -1, &d);
    return d;
}

// Overwrites the output even when the fit fails, so attempts can be chained with || and each
// starts from a freshly parsed candidate.
bool fit(const char* candidate, const char* base, double a, double b, ZINTSPEC* out) {
    *out = named(candidate);
    const ZINTSPEC unit = named(base);
    return zint_fit_interval(out, &unit, a, b) == 0;
}

// 0 stands for a date that cannot be split; it matches none of the day sets tested below.
int32_t day_of_month(double v) {
    int32_t m = 0, d = 0, y = 0;
    return host_date_split(&m, &d, &y, v) == 0 ? d : 0;
}

bool month_end(double v) { return day_of_month(v) != 0 && day_of_month(v + 1) == 1; }

bool in(int32_t v, std::initializer_list<int32_t> set) {
    for (int32_t s : set)
        if (v == s) return true;
    return false;
}

bool infer_dates(double a, double b, ZINTSPEC* out) {
    const double gap = std::floor(b) - std::floor(a);
    if (gap == 1) {
        *out = named("DAY");
        return true;
    }
    const int32_t da = day_of_month(a), db = day_of_month(b);
    const char* candidate = nullptr;
    const char* base = nullptr;
    // Must precede the DAY branch, which would otherwise take a gap of 3 over the days off as
    // DAY3.
    if (gap == 3 && host_date_weekday(a) == 6)
        candidate = base = "WEEKDAY";
    else if (gap >= 2 && gap <= 6)
        candidate = base = "DAY";
    else if (gap == 7)
        candidate = "WEEK", base = "DAY";
    else if (gap >= 8 && gap <= 11 && in(da, {1, 11, 21}) && in(db, {1, 11, 21}))
        candidate = base = "TENDAY";
    else if (gap >= 13 && gap <= 16 && in(da, {1, 16}) && in(db, {1, 16}))
        candidate = base = "SEMIMONTH";
    else if (gap >= 28 && (da == db || month_end(a) || month_end(b))) {
        const ZINTSPEC month = named("MONTH");
        const double f = zintck2(&month, a, b);
        if (!is_missing(f)) {
            const auto months = static_cast<int64_t>(f);
            // The largest unit is tested first, because a multiple of 12 also divides by 6 and 3:
            // 24 months try YEAR, 18 SEMIYEAR, 9 QTR and 5 MONTH.
            candidate = months % 12 == 0 ? "YEAR" : months % 6 == 0 ? "SEMIYEAR" : months % 3 == 0 ? "QTR" : "MONTH";
            base = "MONTH";
        }
    } else if (gap == 364 || gap == 371) {
        // 52 or 53 whole weeks: the year is counted in week-years and its shift in weeks.
        candidate = "YEAR", base = "WEEK";
    }
    if (candidate != nullptr && fit(candidate, base, a, b, out)) return true;

    const bool half = in(da, {1, 16}) && in(db, {1, 16});
    const bool tens = in(da, {1, 11, 21}) && in(db, {1, 11, 21});
    if (half && fit("SEMIMONTH", "SEMIMONTH", a, b, out)) return true;
    if (tens && fit("TENDAY", "TENDAY", a, b, out)) return true;
    // Days outside both sets may still be shifted periods, so both kinds are tried. When the days
    // belong to one set, only that kind has been tried.
    if (!half && !tens && (fit("SEMIMONTH", "SEMIMONTH", a, b, out) || fit("TENDAY", "TENDAY", a, b, out))) return true;
    const auto whole = static_cast<int64_t>(gap);
    // Last resort, by the plain number of days: a gap of 21 is tried as WEEK3 and one of 45 as
    // DAY45.
    return whole % 7 != 0 ? fit("DAY", "DAY", a, b, out) : fit("WEEK", "DAY", a, b, out);
}

bool infer_datetimes(double a, double b, ZINTSPEC* out) {
    const double gap = std::floor(b) - std::floor(a);
    if (host_datetime_time(a) != host_datetime_time(b)) {
        const auto whole = static_cast<int64_t>(gap);
        if (whole % 60 != 0) return fit("DTSECOND", "DTSECOND", a, b, out);
        // A gap of 5400 seconds is no whole number of hours, so it is tried as 90 minutes. Seconds
        // are the fallback, within the multiplier limit of zint_fit_interval.
        const char* unit = whole % 3600 != 0 ? "DTMINUTE" : "DTHOUR";
        return fit(unit, unit, a, b, out) || fit("DTSECOND", "DTSECOND", a, b, out);
    }
    ZINTSPEC days{};
    // Equal times of day make the gap whole days, so the date rules apply. Flooring also puts
    // seconds before 1960 into the right day.
    if (!infer_dates(std::floor(a / 86400), std::floor(b / 86400), &days)) return false;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "DT%.*s", static_cast<int>(days.name_length), days.name);
    if (zint_parse_name(text, n, out) == 0) return true;
    // A name the parser cannot take back keeps its fitted fields.
    *out = days;
    // The fitted fields came from day numbers, but the caller's values are seconds.
    out->kind = 's';
    return true;
}

}  // namespace

// Expects a candidate with multiplier 1 and no shift, as the period count found becomes its
// multiplier. Multiplier, shift and name are changed in place and may stay changed when the result
// is 1.
int32_t zint_fit_interval(ZINTSPEC* candidate, const ZINTSPEC* base, double a, double b) {
    if (candidate == nullptr || base == nullptr) return 1;
    const double q = periods(candidate, base, a, b);
    if (is_missing(q) || q <= 0 || q > 32767) return 1;
    char digits[24];
    if (q > 1) {
        candidate->multiplier = static_cast<int32_t>(q);
        std::snprintf(digits, sizeof digits, "%d", candidate->multiplier);
        append(candidate, digits);
    }
    const bool starts = zintnx2(candidate, a, 0) == a && zintnx2(candidate, a, 1) == b;
    if (!starts) {
        // Both values must lie equally many base units into their own periods, and that distance
        // becomes the shift. Two consecutive Wednesdays as WEEK with base DAY lie 3 days after
        // their Sundays, which gives shift_minus_one 3 and the name WEEK.4.
        const double pa = zintnx2(candidate, a, 0), pb = zintnx2(candidate, b, 0);
        const double h = zintck2(base, pa, a), k = zintck2(base, pb, b);
        if (is_missing(h) || is_missing(k) || h != k || h < 0 || h > 2147483646.0) return 1;
        candidate->shift_minus_one = static_cast<int32_t>(h);
        if (h != 0) {
            std::snprintf(digits, sizeof digits, ".%d", candidate->shift_minus_one + 1);
            append(candidate, digits);
        }
    }
    // The count and shift alone do not prove the fit: one step from a at the same position must
    // land exactly on b.
    const double next = zint_advance_aligned(candidate, a, 1, "S", nullptr);
    return !is_missing(next) && next == b ? 0 : 1;
}

int32_t zint_infer_interval(double a, double b, const ZINTSEAS* source, ZINTSPEC* out, ZINTINFER* season) {
    if (season != nullptr) std::memset(season, 0, sizeof *season);
    if (out == nullptr) return 1;
    if (!std::isfinite(a) || !std::isfinite(b)) return 2;
    if (std::floor(b) - std::floor(a) < 1) return 3;
    const char kind = source != nullptr ? source->spec.kind : 0;
    bool found = false;
    if (kind == 'd')
        found = infer_dates(a, b, out);
    else if (kind == 's')
        found = infer_datetimes(a, b, out);
    else if (kind == 'o')
        found = fit("OBS", "OBS", a, b, out);
    if (!found) {
        // Failed attempts leave their last candidate here, so it is wiped before the 'u' result is
        // set.
        std::memset(out, 0, sizeof *out);
        out->kind = 'u';
        out->multiplier = 1;
        return 1;
    }
    if (season != nullptr) {
        zint_get_season_cycle(out, a, &season->cycle, &season->season_length);
        int16_t narrow = 0;
        std::memset(season->format_name, ' ', sizeof season->format_name);
        zint_get_default_format(out, season->format_name, &season->format_name_length, &season->format_width, &narrow);
    }
    return 0;
}
