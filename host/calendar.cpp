// Civil calendar arithmetic: days from and to year, month and day (the proleptic
// Gregorian calendar, floor division for dates before 1960), weekdays, ISO weeks,
// and the ISO date, time and datetime texts read from CSV cells.
#include "host/calendar.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host::ds {

namespace {

// Days from 1970-01-01 of 1960-01-01.
constexpr int64_t kEpochShift = -3653;

// C++ division truncates toward zero, so a quotient with a remainder and operands of opposite
// signs is lowered by one: -1 / 400 gives 0, made -1 here. The era computations below need this
// for negative years and day counts.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Takes exactly n ASCII digits, with no sign or blank, and checks the bounds itself, so callers
// may pass a position beyond the text. value is written only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& value) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

}  // namespace

// Counts years from March, so that a leap day is the last day of its year, and groups them in eras
// of 400 years (146,097 days). For 1960-01-01: y becomes 1959, era 4, yoe 359, mp 10, doy 306, doe
// 131,427; 584,388 + 131,427 - 719,468 + 3,653 = 0.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12;
    // The integer formula gives the days before month mp, with March as 0: 0 for March, 31 for
    // April, 61 for May.
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 - kEpochShift;
}

// The inverse of days_from_civil, through the same March-based years and eras.
Civil civil_from_days(int64_t z) {
    z += kEpochShift + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. The last day of an era, doe
    // 146,096, becomes 145,999 and gives year 399; undivided by them it would give 400, one too
    // many.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula: day 30 gives 152 / 153 = 0 (March), day 31 gives 157 / 153 = 1
    // (April).
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (m <= 2), m, d};
}

int weekday_of(int64_t days) {
    // day 0 is a Friday (5)
    int64_t w = (days + 5) % 7;
    // The remainder keeps the sign of a negative operand: day -6 gives -1, which becomes 6, a
    // Saturday.
    if (w < 0) w += 7;
    return static_cast<int>(w);
}

IsoWeek iso_week_of(int64_t days) {
    int wd = weekday_of(days);             // 0 Sunday
    int iso_wd = wd == 0 ? 7 : wd;         // 1 Monday .. 7 Sunday
    // Day 0 is a Friday (5), so its Thursday is day -1, 1959-12-31. January 1 of 1959 is day -365,
    // and 364 / 7 + 1 puts 1960-01-01 in week 53 of 1959.
    int64_t thursday = days - iso_wd + 4;  // the Thursday of this week decides the year
    int64_t year = civil_from_days(thursday).year;
    int64_t jan1 = days_from_civil(year, 1, 1);
    int week = static_cast<int>((thursday - jan1) / 7 + 1);
    return IsoWeek{year, week, iso_wd};
}

int days_in_month(int64_t year, int month) {
    // Keeps the table index in range; the 0 also makes is_valid_civil reject every day of such a
    // month.
    if (month < 1 || month > 12) return 0;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool is_valid_civil(int64_t year, int month, int day) { return day >= 1 && day <= days_in_month(year, month); }

bool parse_iso_date(std::string_view s, double& days) {
    int y, m, d;
    // The length is tested first, since the fixed positions are read without further checks.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
    if (!is_valid_civil(y, m, d)) return false;
    days = static_cast<double>(days_from_civil(y, m, d));
    return true;
}

bool parse_iso_datetime(std::string_view s, double& seconds) {
    // Sixteen characters reach through the minutes, so the separators up to there can be indexed
    // directly.
    if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ')) return false;
    double days;
    if (!parse_iso_date(s.substr(0, 10), days)) return false;
    int hh, mm, ss = 0;
    if (!digits(s, 11, 2, hh) || s[13] != ':' || !digits(s, 14, 2, mm)) return false;
    double fraction = 0.0;
    if (s.size() > 16) {
        if (s[16] != ':' || !digits(s, 17, 2, ss)) return false;
        if (s.size() > 19) {
            if (s[19] != '.' || s.size() == 20) return false;
            // Only digits may reach from_chars, which would otherwise accept an exponent as well.
            for (size_t i = 20; i < s.size(); ++i)
                if (s[i] < '0' || s[i] > '9') return false;
            // "0.fff" read as one number keeps the fraction correctly rounded
            std::string f = "0" + std::string(s.substr(19));
            auto r = std::from_chars(f.data(), f.data() + f.size(), fraction);
            if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return false;
        }
    }
    // Hour 24 and a leap second, 60, are refused.
    if (hh > 23 || mm > 59 || ss > 59) return false;
    seconds = iso_datetime_seconds(days, hh, mm, ss, fraction);
    return true;
}

char* put_iso_date(char* out, double days) {
    // The bound keeps the cast to int64_t within range; a fractional day has no date form.
    if (!std::isfinite(days) || days != std::floor(days) || std::fabs(days) > 1e9) return nullptr;
    Civil c = civil_from_days(static_cast<int64_t>(days));
    if (c.year < 0 || c.year > 9999) return nullptr;
    const int y = static_cast<int>(c.year);
    const char text[10] = {static_cast<char>('0' + y / 1000),
                           static_cast<char>('0' + y / 100 % 10),
                           static_cast<char>('0' + y / 10 % 10),
                           static_cast<char>('0' + y % 10),
                           '-',
                           static_cast<char>('0' + c.month / 10),
                           static_cast<char>('0' + c.month % 10),
                           '-',
                           static_cast<char>('0' + c.day / 10),
                           static_cast<char>('0' + c.day % 10)};
    // Exactly ten characters are written, without a terminating null; out must have room for them.
    std::memcpy(out, text, 10);
    return out + 10;
}

std::string iso_date_text(double days) {
    char text[10];
    const char* end = put_iso_date(text, days);
    return end ? std::string(text, 10) : std::string();
}

std::string iso_datetime_text(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) return {};
    // Rounding down gives times before 1960 a non-negative rest: -1 second is day -1 with 86,399
    // seconds left, 1959-12-31T23:59:59.
    double day = std::floor(seconds / 86400.0);
    double rest = seconds - day * 86400.0;
    // Rounding can push the rest up to a full day: -1e-20 gives day -1 and a rest of 86,400.
    if (rest < 0 || rest >= 86400.0) return {};
    std::string date = iso_date_text(day);
    if (date.empty()) return {};
    double whole = std::floor(rest);
    int64_t secs = static_cast<int64_t>(whole);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", date.c_str(), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    std::string text = buf;
    if (rest != whole) {
        // the shortest decimal fraction that reads back to the same value
        bool found = false;
        for (int digits_after = 1; digits_after <= 9 && !found; ++digits_after) {
            std::snprintf(buf, sizeof buf, "%.*f", digits_after, rest - whole);
            if (buf[0] != '0') break;  // rounded up to 1.0
            std::string candidate = text + (buf + 1);
            double back;
            if (parse_iso_datetime(candidate, back) && back == seconds) {
                text = candidate;
                found = true;
            }
        }
        // Without a fraction that reads back exactly, the result is empty, not a rounded time.
        if (!found) return {};
    }
    double back;
    if (!parse_iso_datetime(text, back) || back != seconds) return {};
    return text;
}

}  // namespace host::ds
