// Week-year dates: Sunday-based weeks counted from the week that holds January 4.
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
    return zintnx2(&week, january4, 0);
}

}  // namespace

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
