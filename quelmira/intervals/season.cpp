// Seasonality: the season cycle of an interval (the next larger calendar interval
// and the periods per cycle) and the season index of consecutive periods.
#include <cstdio>
#include <cstring>

#include "intervals/intervals.h"
#include "intervals/zint_util.h"

using namespace zint;

namespace {

// One row of the lookup by interval code. A multiplier found in the list gets its season length by
// division; one that is not listed is left to the boundary measurement in zint_get_season_cycle.
struct CycleRule {
    uint8_t code;
    const char* cycle;
    int32_t periods;             // periods of multiplier 1 per cycle; 0: the working days
    const int32_t* multipliers;  // multipliers with a fixed length, ended by 0
};

// Every divisor of 60 below 60, so dividing by the multiplier leaves no remainder and at least two
// periods: multiplier 15 gives 4.
constexpr int32_t kSixty[] = {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30, 0};
constexpr int32_t kDay24[] = {1, 2, 3, 4, 6, 8, 12, 0};
constexpr int32_t kOne[] = {1, 0};
constexpr int32_t kAny[] = {-1, 0};
constexpr int32_t kWeeks[] = {1, 2, 4, 13, 26, 0};
constexpr int32_t kTendays[] = {1, 2, 3, 4, 6, 9, 12, 18, 0};
constexpr int32_t kHalfMonths[] = {1, 2, 3, 4, 6, 8, 12, 0};
constexpr int32_t kMonths[] = {1, 2, 3, 4, 6, 0};
constexpr int32_t kQuarters[] = {1, 2, 0};

constexpr CycleRule kCycles[] = {
    {ZINT_SECOND, "MINUTE", 60, kSixty},
    {ZINT_MINUTE, "HOUR", 60, kSixty},
    {ZINT_HOUR, "DAY", 24, kDay24},
    {ZINT_DAY, "WEEK", 7, kOne},
    {ZINT_WEEKDAY, "WEEK", 0, kAny},
    {ZINT_WEEK, "YEAR", 52, kWeeks},
    {ZINT_WEEKV, "YEARV", 52, kWeeks},
    {ZINT_TENDAY, "YEAR", 36, kTendays},
    {ZINT_SEMIMONTH, "YEAR", 24, kHalfMonths},
    {ZINT_MONTH, "YEAR", 12, kMonths},
    {ZINT_R445MON, "R445YR", 12, kMonths},
    {ZINT_R454MON, "R454YR", 12, kMonths},
    {ZINT_R544MON, "R544YR", 12, kMonths},
    {ZINT_QTR, "YEAR", 4, kQuarters},
    {ZINT_R445QTR, "R445YR", 4, kQuarters},
    {ZINT_R454QTR, "R454YR", 4, kQuarters},
    {ZINT_R544QTR, "R544YR", 4, kQuarters},
    {ZINT_SEMIYEAR, "YEAR", 2, kOne},
    {ZINT_YEAR, "YEAR", 1, kOne},
    {ZINT_R445YR, "R445YR", 1, kOne},
    {ZINT_R454YR, "R454YR", 1, kOne},
    {ZINT_R544YR, "R544YR", 1, kOne},
    {ZINT_YEARV, "YEARV", 1, kOne},
};

// Parses NAME, with the prefix DT for datetime kinds.
bool parse_unit(const char* name, char kind, ZINTSPEC* out) {
    char text[24];
    int n = std::snprintf(text, sizeof text, "%s%s", kind == 's' ? "DT" : "", name);
    return zint_parse_name(text, n, out) == 0;
}

// Multiplies the interval by its season count: multiplier 1 with 4 seasons gives a cycle of
// multiplier 4 and length 4. Without a usable count the cycle is the interval itself with length
// 1.
int32_t custom_cycle(const ZINTSPEC* d, ZINTSPEC* cycle, int32_t* length) {
    zint_parse_name(d->name, d->name_length, cycle);
    ZINTCUST c{*d, nullptr};
    double seasons = zint_custom_season_length(&c, 0);
    if (c.table) zint_custom_release_table(c.table);
    if (!is_missing(seasons) && seasons > 1 && seasons < 2147483647.0) {
        *length = static_cast<int32_t>(seasons);
        int64_t m = static_cast<int64_t>(cycle->multiplier) * *length;
        char text[48];
        int n = std::snprintf(text, sizeof text, "%.*s%lld", static_cast<int>(d->name_length), d->name,
                              static_cast<long long>(m));
        zint_parse_name(text, n, cycle);
        cycle->multiplier = static_cast<int32_t>(m > 2147483647 ? 2147483647 : m);
    } else {
        *length = 1;
    }
    return 0;
}

bool is_week(const ZINTSPEC* d) { return d->code == ZINT_WEEK || d->code == ZINT_WEEKV; }

// Fills the array with 0 and hands back result, so a caller can leave in one statement. A count of
// 0 or less touches nothing, so indexes may then be null.
int32_t all_zero(int32_t* indexes, int64_t count, int32_t result) {
    for (int64_t i = 0; i < count; ++i) indexes[i] = 0;
    return result;
}

// Only the first index is computed; the rest step on and wrap. Offset 9 with length 4 gives 1, 2,
// 3, 0, and offset -1 starts at 3. The length must be at least 1.
int32_t cycle_plainly(int32_t* indexes, int64_t count, int64_t offset, int64_t length) {
    int64_t k = floor_mod(offset, length);
    for (int64_t i = 0; i < count; ++i) {
        indexes[i] = static_cast<int32_t>(k);
        if (++k == length) k = 0;
    }
    return 0;
}

int64_t index_mod(double v, int64_t length) { return floor_mod(static_cast<int64_t>(v), length); }

// The period of `unit` that holds January 4 of the year `years` cycles from g's.
double week_of_jan4(const ZINTSPEC* unit, const ZINTSPEC* year, double g, int years, double d4) {
    return zintnx2(unit, zintnx2(year, g, years) + d4, 0);
}

// Calendar weeks: counted from the week holding January 4; a 53rd week shares its
// index with the week after it, which keeps the index, and the 53rd gets f.
int32_t calendar_weeks(const ZINTSPEC* d, double x, int32_t mode, int64_t count, int32_t* indexes, int64_t length) {
    const int32_t f = mode <= length ? mode : 0;
    ZINTSPEC year;
    if (!parse_unit("YEAR", d->kind, &year)) return all_zero(indexes, count, -1);
    // January 1 plus 3 days is January 4; datetimes need 3 * 86400 seconds.
    const double d4 = d->kind == 's' ? 259200.0 : 3.0;
    int64_t previous = 0;
    for (int64_t i = 0; i < count; ++i) {
        double g = zintnx2(d, x, static_cast<double>(i));
        double l = week_of_jan4(d, &year, g, 0, d4);
        double u = week_of_jan4(d, &year, g, 1, d4);
        // A week can start in December and still hold the next January 4. One starting on December
        // 29 does, so it is counted as week 0 of the next year.
        if (g >= u) l = u;
        double k = zintck2(d, l, g);
        if (is_missing(k)) return all_zero(indexes, count, -1);
        int64_t index = index_mod(k, length);
        indexes[i] = static_cast<int32_t>(index);
        // With length 52 the counts 51, 52, 0 first give 51, 0, 0; on reaching the second 0, the
        // entry before it is replaced by f. The variable previous keeps the computed index, not f.
        if (i > 0 && index == previous) indexes[i - 1] = f;
        if (i == 0) {
            // A 53rd week is otherwise marked only when the entry after it is computed. Looking
            // one period ahead settles the first entry even for a count of 1.
            double r = zintnx2(d, x, 1);
            if (l == u) u = week_of_jan4(d, &year, g, 2, d4);
            double kr = zintck2(d, r >= u ? u : l, r);
            if (!is_missing(kr) && index_mod(kr, length) == index) indexes[0] = f;
        }
        previous = index;
    }
    return 0;
}

// Calendar weeks counted in single weeks and divided by the multiplier.
int32_t calendar_single_weeks(const ZINTSPEC* d, double x, int32_t mode, int64_t count, int32_t* indexes,
                              int64_t length) {
    const int32_t f = mode <= length ? mode : 0;
    ZINTSPEC unit, anchor;
    const bool iso = d->code == ZINT_WEEKV;
    if (!parse_unit(iso ? "WEEKV" : "WEEK", d->kind, &unit) || !parse_unit(iso ? "YEARV" : "YEAR", d->kind, &anchor))
        return all_zero(indexes, count, -1);
    const double d4 = d->kind == 's' ? 259200.0 : 3.0;
    const int64_t m = d->multiplier < 1 ? 1 : d->multiplier;
    for (int64_t i = 0; i < count; ++i) {
        double g = zintnx2(&unit, x, static_cast<double>(i));
        double l = week_of_jan4(&unit, &anchor, g, 0, d4);
        double u = week_of_jan4(&unit, &anchor, g, 1, d4);
        double weeks = zintck2(&unit, g >= u ? u : l, g);
        if (is_missing(weeks)) return all_zero(indexes, count, -1);
        int64_t k = static_cast<int64_t>(weeks) / m;
        // With multiplier 1 and length 52, a 53rd week has k = 52 and takes f. An f equal to the
        // length is brought back to 0 by floor_mod.
        if (k >= length) k = f;
        indexes[i] = static_cast<int32_t>(floor_mod(k, length));
    }
    return 0;
}

}  // namespace

// Returns 0 with a cycle, 1 when none fits and 2 for unusable arguments. The reference date
// matters only when the multiplier is not in the table's list and the cycle has to be measured.
int32_t zint_get_season_cycle(const ZINTSPEC* d, double reference, ZINTSPEC* cycle, int32_t* length) {
    if (cycle) std::memset(cycle, 0, sizeof(ZINTSPEC));
    if (length) *length = 0;
    if (!d || !cycle || !length || d->code == ZINT_NONE) return 2;
    if (d->code == ZINT_CUSTOM) return custom_cycle(d, cycle, length);

    const CycleRule* rule = nullptr;
    for (const CycleRule& r : kCycles)
        if (r.code == d->code) rule = &r;
    if (!rule || !parse_unit(rule->cycle, d->kind, cycle)) {
        std::memset(cycle, 0, sizeof(ZINTSPEC));
        return 1;
    }
    const int32_t m = d->multiplier < 1 ? 1 : d->multiplier;
    for (const int32_t* p = rule->multipliers; *p; ++p) {
        if (*p == -1) {
            *length = d->work_days;
            return 0;
        }
        if (*p == m) {
            *length = rule->periods / m;
            return 0;
        }
    }
    // Nesting: the cycle's boundaries must be period boundaries.
    double c0 = zintnx2(cycle, reference, 0);
    if (is_missing(c0)) c0 = 0;
    double c1 = zintnx2(cycle, c0, 1);
    // Both ends of one cycle must start a period. DAY with multiplier 2 fails in WEEK: 7 days are
    // not a whole number of 2-day periods, so the two ends cannot both be boundaries.
    if (!is_missing(c0) && !is_missing(c1) && zintnx2(d, c0, 0) == c0 && zintnx2(d, c1, 0) == c1) {
        double n = zintck2(d, c0, c1);
        if (!is_missing(n) && n > 0 && n < 2147483647.0) {
            *length = static_cast<int32_t>(n);
            return 0;
        }
    }
    std::memset(cycle, 0, sizeof(ZINTSPEC));
    *length = 0;
    return 1;
}

// On entry a negative *length asks for the cycle's own length, which is written back if it is at
// least 2; other values are used as given. Returns 0 with indexes, 1 with zeros when there is no
// usable season, and -1 on failure.
int32_t zint_get_season_indexes(const ZINTSPEC* d, double x, int32_t mode, int64_t count, int32_t* indexes,
                                int32_t* length) {
    if (!d || !length || (count > 0 && !indexes)) return -1;
    const int32_t given = *length;
    if (d->kind == 'o') {
        if (given < 2) return all_zero(indexes, count, 1);
        return cycle_plainly(indexes, count, 0, given);
    }

    ZINTSPEC cycle;
    int32_t cycle_length = 0;
    int32_t found;
    if (mode == -2) {
        ZINTSEAS source{}, out{};
        source.spec = *d;
        int32_t n = given > 0 ? given : is_week(d) ? 52 : given;
        found = zint_multiply(&source, n, &out, is_week(d) ? 5 : 17);
        if (found == 0) {
            cycle = out.spec;
            cycle_length = n;
        }
    } else {
        found = zint_get_season_cycle(d, x, &cycle, &cycle_length);
    }
    if (found == 2) return -1;

    const bool have_cycle = found == 0 && cycle_length >= 2;
    int64_t len;
    if (have_cycle) {
        len = given >= 0 ? given : cycle_length;
        if (given < 0) *length = cycle_length;
    } else {
        if (given < 2) return all_zero(indexes, count, 1);
        len = given;
    }
    // With a cycle, a given length of 0 gets this far and has to stop here, before it becomes the
    // divisor in floor_mod.
    if (len < 1) return all_zero(indexes, count, 1);

    if (mode >= 0 && is_week(d)) {
        if (d->shift_minus_one == 83) return calendar_single_weeks(d, x, mode, count, indexes, len);
        return calendar_weeks(d, x, mode, count, indexes, len);
    }

    if (d->code == ZINT_CUSTOM) {
        // One ZINTCUST serves all the calls, so a table attached to it is released once, at the
        // end; this is why the loop breaks instead of returning.
        ZINTCUST c{*d, nullptr};
        int32_t result = 0;
        if (given < 0) {
            for (int64_t i = 0; i < count; ++i) {
                double s = zint_custom_season_of(&c, x, static_cast<double>(i));
                if (is_missing(s)) {
                    result = all_zero(indexes, count, 1);
                    break;
                }
                indexes[i] = static_cast<int32_t>(s) - 1;
            }
        } else {
            // With a given length only the first season is looked up and the rest run on: season 3
            // with length 4 gives 2, 3, 0, 1. A missing season counts as 1.
            double s0 = zint_custom_season_of(&c, x, 0);
            if (is_missing(s0) && len < 2) {
                result = all_zero(indexes, count, 1);
            } else {
                if (is_missing(s0)) s0 = 1;
                result = cycle_plainly(indexes, count, static_cast<int64_t>(s0) - 1, len);
            }
        }
        if (c.table) zint_custom_release_table(c.table);
        return result;
    }

    double anchor = x;
    if (have_cycle) {
        double h = zintnx2(&cycle, x, 0);
        double g = is_missing(h) ? h : zintnx2(d, h, 0);
        if (is_missing(h) || is_missing(g)) return all_zero(indexes, count, -1);
        // If the cycle starts inside a period, the next period start becomes index 0. An x in the
        // straddling period then has offset -1, which wraps to the last index. Without a cycle x
        // is its own anchor and the offset is 0.
        if (h > g) g = zintnx2(d, h, 1);
        if (is_missing(g)) return all_zero(indexes, count, -1);
        anchor = g;
    }
    double offset = zintck2(d, anchor, x);
    if (is_missing(offset)) return all_zero(indexes, count, -1);
    int64_t off = static_cast<int64_t>(offset);
    // The mode is negative here, since weeks with other modes returned above. With mode -1 and
    // length 52, a first period in week 53 gets index 51 and the next one 0.
    if (d->code == ZINT_WEEKV && off >= len) off = mode;
    return cycle_plainly(indexes, count, off, len);
}
