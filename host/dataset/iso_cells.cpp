// The ISO dates of a column read whole: the first of a month.
#include "host/dataset/iso_cells.h"

namespace host::ds {

bool IsoDates::read_anew(const char* f, double& days) {
    double v;
    if (!parse_iso_date(std::string_view(f, 10), v)) return false;
    const int y = 100 * two_digits(f) + two_digits(f + 2), m = two_digits(f + 5);
    std::memcpy(text_, f, 10);
    days_ = v;
    day_ = two_digits(f + 8);
    month_days_ = days_in_month(y, m);
    held_ = true;
    days = v;
    return true;
}

}  // namespace host::ds
