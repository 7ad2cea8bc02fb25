// Civil calendar helpers of the data set and format services: date values count
// days from 1960-01-01 (day 0, a Friday), datetime values seconds from its
// midnight; the proleptic Gregorian calendar throughout. They keep no state: the
// step's own thread and the workers decoding rows call them alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host::ds {

// Days from 1960-01-01 of a civil date (month 1..12, day 1..31, unchecked).
int64_t days_from_civil(int64_t year, int month, int day);

struct Civil {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};
Civil civil_from_days(int64_t days);

// 0 = Sunday .. 6 = Saturday.
int weekday_of(int64_t days);

// ISO 8601 week date: week-numbering year, week 1..53, weekday 1 (Monday) .. 7.
struct IsoWeek {
    int64_t year;
    int week;
    int weekday;
};
IsoWeek iso_week_of(int64_t days);

// The days of a month (1..12) of the year; 0 for a month that is none.
int days_in_month(int64_t year, int month);
bool is_valid_civil(int64_t year, int month, int day);

// Parses an ISO 8601 calendar date "YYYY-MM-DD"; false when text is not one.
bool parse_iso_date(std::string_view text, double& days);
// Parses "YYYY-MM-DDThh:mm[:ss[.fff]]" (a blank may stand for the T).
bool parse_iso_datetime(std::string_view text, double& seconds);
// The datetime of a day and a time of day (checked), as an ISO datetime gives it.
inline double iso_datetime_seconds(double days, int hh, int mm, int ss, double fraction) {
    return days * 86400.0 + hh * 3600.0 + mm * 60.0 + ss + fraction;
}

// The ISO forms of a date or datetime value; empty when the value has no such
// form that reads back to the very same double (not whole, out of range, not
// finite).  Datetimes print fractional seconds when they have them.
std::string iso_date_text(double days);
// The date's ISO form (ten characters) at out; its end, or null when it has none.
char* put_iso_date(char* out, double days);
std::string iso_datetime_text(double seconds);

}  // namespace host::ds
