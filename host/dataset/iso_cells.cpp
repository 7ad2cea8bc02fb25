// The ISO dates of a column read whole, or by their day in a month met before.
#include "host/dataset/iso_cells.h"

namespace host::ds {

bool IsoDates::read_anew(const char* f, double& days) {
    uint64_t key;
    std::memcpy(&key, f, 8);
    if (months_.empty()) months_.resize(size_t{1} << kMonthBits);
    Month& met = months_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kMonthBits)];
    const int d = two_digits(f + 8);
    double v;
    if (met.key == key) {
        // bytes 0-7 of a date read whole before: its year, month and dashes hold
        if (d < 1 || d > met.days) return false;
        v = met.first + (d - 1);
    } else {
        if (!parse_iso_date(std::string_view(f, 10), v)) return false;
        const int y = 100 * two_digits(f) + two_digits(f + 2), m = two_digits(f + 5);
        met.key = key;
        met.first = v - (d - 1);
        met.days = days_in_month(y, m);
    }
    std::memcpy(text_, f, 10);
    days_ = v;
    day_ = d;
    month_days_ = met.days;
    held_ = true;
    days = v;
    return true;
}

}  // namespace host::ds
