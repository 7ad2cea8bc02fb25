// Date services of the host: proleptic Gregorian calendar for the years 1581 to
// 20001. Dates are days from 1960-01-01 (a Friday), datetimes seconds from
// 1960-01-01T00:00. Anything outside the calendar gives the missing value or a
// failure status.
#include <cmath>
#include <cstring>

#include "host/host.h"
#include "missing.h"

namespace host {

namespace {

constexpr int64_t kFirstYear = 1581;
constexpr int64_t kLastYear = 20001;

int64_t div_floor(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

bool leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int days_in_month(int64_t y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days from 0000-03-01 in the proleptic Gregorian calendar, counting years from March.
int64_t serial(int64_t y, int64_t m, int64_t d) {
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    // m runs 3..14; days before month m within a March-based year
    int64_t before = (153 * (m - 3) + 2) / 5;
    return 365 * y + div_floor(y, 4) - div_floor(y, 100) + div_floor(y, 400) + before + d - 1;
}

const int64_t kEpoch = serial(1960, 1, 1);

int64_t days_of(int64_t y, int64_t m, int64_t d) { return serial(y, m, d) - kEpoch; }

// Inverse of days_of.
void civil(int64_t days, int64_t* y, int* m, int* d) {
    int64_t s = days + kEpoch;  // days from 0000-03-01
    int64_t era = div_floor(s, 146097);
    int64_t doe = s - era * 146097;                                       // 0..146096
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0..365, from March 1
    int64_t mp = (5 * doy + 2) / 153;                                     // 0 = March
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = era * 400 + yoe + (*m <= 2 ? 1 : 0);
}

const int64_t kFirstDate = days_of(kFirstYear, 1, 1);
const int64_t kLastDate = days_of(kLastYear, 12, 31);

// The whole day of a date value in the supported calendar.
bool day_of(double date, int64_t* day) {
    if (!std::isfinite(date)) return false;
    double f = std::floor(date);
    if (f < static_cast<double>(kFirstDate) || f > static_cast<double>(kLastDate)) return false;
    *day = static_cast<int64_t>(f);
    return true;
}

double make(int64_t month, int64_t day, int64_t year) {
    if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return qm_abi::missing_value();
    if (day < 1 || day > days_in_month(year, static_cast<int>(month))) return qm_abi::missing_value();
    return static_cast<double>(days_of(year, month, day));
}

int svc_date_split(int* month, int* day, int* year, double date) {
    int64_t d;
    if (!month || !day || !year || !day_of(date, &d)) return 1;
    int64_t y;
    civil(d, &y, month, day);
    *year = static_cast<int>(y);
    return 0;
}

double svc_date_make(int month, int day, int year) { return make(month, day, year); }

double svc_date_from_parts(double month, double day, double year) {
    if (!std::isfinite(month) || !std::isfinite(day) || !std::isfinite(year)) return qm_abi::missing_value();
    if (month != std::floor(month) || day != std::floor(day) || year != std::floor(year))
        return qm_abi::missing_value();
    if (std::fabs(year) > 1e6 || std::fabs(month) > 100 || std::fabs(day) > 100) return qm_abi::missing_value();
    return make(static_cast<int64_t>(month), static_cast<int64_t>(day), static_cast<int64_t>(year));
}

int svc_date_year(double date) {
    int64_t d, y;
    int m, dd;
    if (!day_of(date, &d)) return 0;
    civil(d, &y, &m, &dd);
    return static_cast<int>(y);
}

// 1 Sunday .. 7 Saturday; 0 for a value that is no date of the calendar.
int svc_date_weekday(double date) {
    int64_t d;
    if (!day_of(date, &d)) return 0;
    int64_t w = (d + 5) % 7;  // day 0 is a Friday (index 5, Sunday = 0)
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

// Seconds into the day, 0 <= t < 86400.
double svc_datetime_time(double datetime) {
    if (!std::isfinite(datetime)) return qm_abi::missing_value();
    double t = datetime - 86400.0 * std::floor(datetime / 86400.0);
    return t < 0 ? 0 : t;
}

}  // namespace

void install_dates_services(ServiceTable& t) {
    QM_HOST_SET(t, host_date_split, &svc_date_split);
    QM_HOST_SET(t, host_date_make, &svc_date_make);
    QM_HOST_SET(t, host_date_from_parts, &svc_date_from_parts);
    QM_HOST_SET(t, host_date_year, &svc_date_year);
    QM_HOST_SET(t, host_date_weekday, &svc_date_weekday);
    QM_HOST_SET(t, host_datetime_time, &svc_datetime_time);
}

}  // namespace host
