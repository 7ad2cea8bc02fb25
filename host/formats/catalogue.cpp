// The format catalogue's texts: the numeric, date, time and datetime writers, each
// fitting its value into the width asked for (or stars when it cannot), the table
// of known formats looked up by name, and the format handles made from a name, a
// width and decimals.
#include "host/formats/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "host/calendar.h"
#include "host/formats/hooks.h"
#include "host/text.h"
#include "missing.h"

namespace host::ds {

namespace {

// Each row holds the name, the kind of writer, the smallest, largest and default width, the
// default and largest decimals, and a letter for the type of value. Lookup compares against
// upper-cased text, so a name here must be upper case. Handles are keyed by the address of a row.
const FormatDef kFormats[] = {
    {"F", FmtKind::Fixed, 1, 32, 12, 0, 31, 'n'},
    {"D", FmtKind::D, 1, 32, 12, 0, 31, 'n'},
    {"INT", FmtKind::Int, 1, 32, 12, 0, 0, 'n'},
    {"BEST", FmtKind::Best, 1, 32, 12, 0, 0, 'n'},
    {"E", FmtKind::E, 7, 32, 12, 0, 25, 'n'},
    {"PERCENT", FmtKind::Percent, 4, 32, 6, 0, 29, 'n'},
    {"PVALUE", FmtKind::PValue, 3, 32, 6, 4, 30, 'n'},
    {"DATE", FmtKind::Date, 5, 11, 7, 0, 0, 'd'},
    {"WEEKDATX", FmtKind::WeekDatx, 3, 37, 29, 0, 0, 'd'},
    {"WEEKV", FmtKind::WeekV, 3, 200, 11, 0, 0, 'd'},
    {"MONYY", FmtKind::MonYY, 5, 7, 5, 0, 0, 'd'},
    {"YYQC", FmtKind::YYQC, 4, 32, 6, 0, 0, 'd'},
    {"YEAR", FmtKind::Year, 2, 32, 4, 0, 0, 'd'},
    {"E8601DA", FmtKind::IsoDate, 10, 10, 10, 0, 0, 'd'},
    // wider than 10 is written in 10 (the database literals ask for YYMMDD21.)
    {"YYMMDD", FmtKind::YYMMDD, 2, 10, 8, 0, 0, 'd'},
    {"DATETIME", FmtKind::DateTime, 7, 40, 16, 0, 39, 't'},
    {"DTDATE", FmtKind::DtDate, 5, 9, 7, 0, 0, 't'},
    {"DTWKDATX", FmtKind::DtWkDatx, 3, 37, 29, 0, 0, 't'},
    {"DTMONYY", FmtKind::DtMonYY, 5, 7, 5, 0, 0, 't'},
    {"DTYYQC", FmtKind::DtYYQC, 4, 32, 6, 0, 0, 't'},
    {"DTYEAR", FmtKind::DtYear, 2, 32, 4, 0, 0, 't'},
    {"E8601DT", FmtKind::IsoDateTime, 16, 26, 19, 0, 6, 't'},
    {"TIME", FmtKind::Time, 2, 20, 8, 0, 19, 's'},
    {"HHMM", FmtKind::HHMM, 2, 20, 5, 0, 19, 's'},
    {"HOUR", FmtKind::Hour, 2, 20, 2, 0, 19, 's'},
    {"MMSS", FmtKind::MMSS, 2, 20, 5, 0, 19, 's'},
    {"$", FmtKind::Char, 0, 32767, 0, 0, 0, 'c'},
    {"$CHAR", FmtKind::Char, 0, 32767, 0, 0, 0, 'c'},
};

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Indexed directly with weekday_of, so the order relies on that function giving 0 for Sunday.
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// w must not be negative: the cast to size_t would turn it into a huge length.
std::string stars(int w) { return std::string(static_cast<size_t>(w), '*'); }

// Right-aligns s in w characters; asterisks when it does not fit.
std::string right(const std::string& s, int w) {
    // Tested before the subtraction below, which is unsigned and would wrap for a text longer than
    // w.
    if (static_cast<int>(s.size()) > w) return stars(w);
    return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// Fixed notation with d decimals; "-0.00" becomes "0.00".
std::string fixed(double v, int d) {
    // The largest double has 309 digits before the point; with a sign, a point and the table's
    // limit of 31 decimals that still fits.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", d, v);
    std::string s = buf;
    // The test looks at the rounded text, not at v: with two decimals -0.004 loses its sign, while
    // -0.006 stays "-0.01".
    if (s[0] == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
    return s;
}

// Gives up decimals one by one until the text fits: 123.456 with w 5 and d 3 tries "123.456" and
// "123.46", then returns "123.5". An empty result means that not even the whole number fits, and
// the caller picks the fallback.
std::string fixed_fit(double v, int w, int d) {
    // Infinity ends here too, so it never reaches the digit loop.
    if (std::fabs(v) >= 1e300) return {};
    for (int k = d; k >= 0; --k) {
        std::string s = fixed(v, k);
        if (static_cast<int>(s.size()) <= w) return s;
    }
    return {};
}

// Pads to at least two digits; a larger number keeps all its digits, so 100 gives "100".
std::string two(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

// The double remainder keeps the two-digit form from going negative: year -1 gives "99", not "-1".
std::string year_text(int64_t y, int digits) {
    char buf[32];
    if (digits == 2)
        std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(((y % 100) + 100) % 100));
    else
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
    return buf;
}

// A date value as whole days, or false when it is out of the printable range.
bool date_days(double v, int64_t& days) {
    // The rough limit comes first because it keeps the conversion to int64_t and the calendar
    // arithmetic in range; the exact test is the year from 0 to 9999 below.
    if (!std::isfinite(v) || std::fabs(v) > 3e6 * 366) return false;
    // Floor, not truncation, so a fraction before day 0 belongs to the earlier day: -0.5 is day
    // -1.
    days = static_cast<int64_t>(std::floor(v));
    Civil c = civil_from_days(days);
    return c.year >= 0 && c.year <= 9999;
}

// The width picks the layout. 5 March 2024 is "05-MAR-2024" from 11, "05MAR2024" at 9 and 10,
// "05MAR24" at 7 and 8, and "05MAR" below that.
std::string date_text(int64_t days, int w) {
    Civil c = civil_from_days(days);
    std::string dd = two(c.day), mon = kMonths[c.month - 1];
    if (w >= 11) return dd + "-" + mon + "-" + year_text(c.year, 4);
    if (w >= 9) return dd + mon + year_text(c.year, 4);
    if (w >= 7) return dd + mon + year_text(c.year, 2);
    return dd + mon;
}

// Builds the layouts from longest to shortest and takes the first that fits, so the result depends
// on the length of the names as well as on w. Tuesday 5 March 2024 needs 21 characters in full;
// with w 16 it becomes "Tue, 5 Mar 2024".
std::string weekdatx_text(int64_t days, int w) {
    Civil c = civil_from_days(days);
    int wd = weekday_of(days);
    std::string day = std::to_string(c.day), y = year_text(c.year, 4);
    std::string full_day = kDayNames[wd], full_month = kMonthNames[c.month - 1];
    std::string short_day = full_day.substr(0, 3), short_month = full_month.substr(0, 3);
    const std::string candidates[] = {
        full_day + ", " + day + " " + full_month + " " + y,
        short_day + ", " + day + " " + full_month + " " + y,
        short_day + ", " + day + " " + short_month + " " + y,
        day + " " + short_month + " " + y,
        day + " " + short_month,
        short_day,
    };
    for (const std::string& s : candidates)
        if (static_cast<int>(s.size()) <= w) return s;
    // The last candidate has three letters and the table's smallest width for these formats is 3,
    // so stars need a narrower w than format_number passes.
    return stars(w);
}

// Uses the year of the ISO week, which can differ from the calendar year near New Year: Monday 30
// December 2024 is "2025-W01-01" at width 11, "25W0101" at 7 and "W01" below 5.
std::string weekv_text(int64_t days, int w) {
    IsoWeek iw = iso_week_of(days);
    std::string ww = two(iw.week), dd = two(iw.weekday);
    if (w >= 11) return year_text(iw.year, 4) + "-W" + ww + "-" + dd;
    if (w >= 9) return year_text(iw.year, 4) + "W" + ww + dd;
    if (w >= 7) return year_text(iw.year, 2) + "W" + ww + dd;
    if (w >= 5) return year_text(iw.year, 2) + "W" + ww;
    return "W" + ww;
}

std::string monyy_text(int64_t days, int w) {
    Civil c = civil_from_days(days);
    return std::string(kMonths[c.month - 1]) + year_text(c.year, w >= 7 ? 4 : 2);
}

// Integer division maps the months to quarters: November gives (11 - 1) / 3 + 1 = 4, so "2024:4"
// from width 6 and "24:4" below.
std::string yyqc_text(int64_t days, int w) {
    Civil c = civil_from_days(days);
    return year_text(c.year, w >= 6 ? 4 : 2) + ":" + std::to_string((c.month - 1) / 3 + 1);
}

// yyyy-mm-dd (10), yy-mm-dd (8, 9), yymmdd (6, 7), yymm (4, 5), yy (2, 3).
std::string yymmdd_text(int64_t days, int w) {
    Civil c = civil_from_days(days);
    if (w >= 10) return year_text(c.year, 4) + "-" + two(c.month) + "-" + two(c.day);
    if (w >= 8) return year_text(c.year, 2) + "-" + two(c.month) + "-" + two(c.day);
    if (w >= 6) return year_text(c.year, 2) + two(c.month) + two(c.day);
    if (w >= 4) return year_text(c.year, 2) + two(c.month);
    return year_text(c.year, 2);
}

std::string year_only(int64_t days, int w) { return year_text(civil_from_days(days).year, w >= 4 ? 4 : 2); }

// Splits seconds into whole days and the time of day (floor).
bool split_datetime(double v, int64_t& days, double& secs) {
    if (!std::isfinite(v) || std::fabs(v) > 3e6 * 366 * 86400.0) return false;
    // Floor keeps the time of day positive before day 0: -1 second is day -1 with 86399 seconds.
    double d = std::floor(v / 86400.0);
    secs = v - d * 86400.0;
    if (secs < 0) secs = 0;
    // Rounding can produce a full day: for v = -1e-20 the day is -1 and the sum rounds to 86400.0.
    // The cap makes that 23:59:59 instead of an hour 24.
    if (secs >= 86400.0) secs = 86399.999999;
    days = static_cast<int64_t>(d);
    Civil c = civil_from_days(days);
    return c.year >= 0 && c.year <= 9999;
}

// "hh", "hh:mm", "hh:mm:ss" or with a fraction of d digits (truncated, not rounded,
// so that a time never shows the next minute).
std::string clock_text(double secs, int parts, int d) {
    // Expects secs from 0 to below 86400, as split_datetime leaves it. 45296.789 with three parts
    // and d 2 gives "12:34:56.78".
    int64_t whole = static_cast<int64_t>(std::floor(secs));
    std::string s = two(whole / 3600);
    if (parts >= 2) s += ":" + two(whole / 60 % 60);
    if (parts >= 3) s += ":" + two(whole % 60);
    if (parts >= 3 && d > 0) {
        double frac = secs - static_cast<double>(whole);
        double scaled = std::floor(frac * std::pow(10.0, d));
        char buf[64];
        // The zero padding keeps the place value of the fraction: 0.056 with two digits scales to
        // 5 and must print ".05", not ".5".
        std::snprintf(buf, sizeof buf, ".%0*.0f", d, scaled);
        s += buf;
    }
    return s;
}

std::string datetime_text(int64_t days, double secs, int w, int d) {
    Civil c = civil_from_days(days);
    std::string dd = two(c.day), mon = kMonths[c.month - 1];
    // The four-digit year with full time takes 18 characters, and a fraction needs one more for
    // its point. So w 20 leaves room for one decimal, while 18 and 19 leave none.
    if (w >= 18) {
        int dec = std::min(d, w - 19);
        if (dec < 0) dec = 0;
        return dd + mon + year_text(c.year, 4) + ":" + clock_text(secs, 3, dec);
    }
    // From here the year has two digits and the time loses parts as w shrinks: "05MAR24:12:34:56"
    // at 16, "05MAR24:12:34" at 13, "05MAR24:12" at 10, then the date alone.
    std::string date = dd + mon + year_text(c.year, 2);
    if (w >= 16) return date + ":" + clock_text(secs, 3, 0);
    if (w >= 13) return date + ":" + clock_text(secs, 2, 0);
    if (w >= 10) return date + ":" + clock_text(secs, 1, 0);
    return date;
}

std::string iso_datetime(int64_t days, double secs, int w, int d) {
    Civil c = civil_from_days(days);
    std::string date = year_text(c.year, 4) + "-" + two(c.month) + "-" + two(c.day);
    if (w < 19) return date + "T" + clock_text(secs, 2, 0);
    // Date, "T" and time take 19 characters and the point one more, so w 26 holds up to six
    // decimals.
    int dec = std::min(d, w - 20);
    if (dec < 0) dec = 0;
    return date + "T" + clock_text(secs, 3, dec);
}

// Time of day formats over any number of seconds (hours are not limited to 24).
std::string time_format(FmtKind kind, double v, int w, int d) {
    // The sign is set apart and the arithmetic runs on the absolute value, so the floors below cut
    // towards zero for negative times as well.
    std::string sign = v < 0 ? "-" : "";
    double a = std::fabs(v);
    // Hours are neither padded nor wrapped at 24: 90061 seconds gives "25:01:01". The fraction is
    // cut, not rounded, as in clock_text.
    auto hours_minutes_seconds = [&](int dec) {
        double t = a;
        int64_t whole = static_cast<int64_t>(std::floor(t));
        std::string s = std::to_string(whole / 3600) + ":" + two(whole / 60 % 60) + ":" + two(whole % 60);
        if (dec > 0) {
            double scaled = std::floor((t - static_cast<double>(whole)) * std::pow(10.0, dec));
            char buf[64];
            std::snprintf(buf, sizeof buf, ".%0*.0f", dec, scaled);
            s += buf;
        }
        return sign + s;
    };
    switch (kind) {
        case FmtKind::Time: {
            // Drops decimals first, then the seconds, then the minutes: 45296 seconds is
            // "12:34:56" at width 8, "12:34" at 5 and "12" at 2.
            for (int dec = d; dec >= 0; --dec) {
                std::string s = hours_minutes_seconds(dec);
                if (static_cast<int>(s.size()) <= w) return s;
            }
            int64_t minutes = static_cast<int64_t>(std::floor(a / 60.0));
            std::string s = sign + std::to_string(minutes / 60) + ":" + two(minutes % 60);
            if (static_cast<int>(s.size()) <= w) return s;
            // This text is not measured here; format_number's final call to right turns it into
            // stars if it is still too long.
            return sign + std::to_string(minutes / 60);
        }
        case FmtKind::HHMM: {
            double minutes = a / 60.0;
            for (int dec = d; dec >= 0; --dec) {
                double scale = std::pow(10.0, dec);
                // Rounds the total minutes before splitting them, so a carry reaches the hours:
                // 3599 seconds is 59.98 minutes, rounds to 60 and prints "1:00". Splitting first
                // could show a minute 60.
                double m = std::round(minutes * scale) / scale;
                int64_t whole = static_cast<int64_t>(std::floor(m));
                std::string s = sign + std::to_string(whole / 60) + ":" + two(whole % 60);
                // The fraction prints as "0.25"; dropping its first character leaves ".25" to
                // append.
                if (dec > 0) s += fixed(m - static_cast<double>(whole), dec).substr(1);
                if (static_cast<int>(s.size()) <= w) return s;
            }
            // Hours alone are rounded to the nearest, unlike the Time case, which cuts: 7000
            // seconds gives "2" here and "1" there.
            return sign + fixed(a / 3600.0, 0);
        }
        case FmtKind::Hour: {
            // The sign is added afterwards, so its column is taken off the width first.
            std::string s = fixed_fit(a / 3600.0, w - static_cast<int>(sign.size()), d);
            return s.empty() ? stars(w) : sign + s;
        }
        case FmtKind::MMSS: {
            for (int dec = d; dec >= 0; --dec) {
                int64_t whole = static_cast<int64_t>(std::floor(a));
                // Minutes run past 59 because no hours are shown: 3725 seconds gives "62:05".
                std::string s = sign + std::to_string(whole / 60) + ":" + two(whole % 60);
                if (dec > 0) {
                    double scaled = std::floor((a - static_cast<double>(whole)) * std::pow(10.0, dec));
                    char buf[64];
                    std::snprintf(buf, sizeof buf, ".%0*.0f", dec, scaled);
                    s += buf;
                }
                if (static_cast<int>(s.size()) <= w) return s;
            }
            return sign + std::to_string(static_cast<int64_t>(std::floor(a / 60.0)));
        }
        default:
            return stars(w);
    }
}

std::string e_format(double v, int w, int d) {
    // Without decimals asked for, seven columns are set aside for the sign, the leading digit, the
    // point and an exponent such as "E+04". Width 12 leaves five digits: 12345.678 becomes
    // "1.23457E+04".
    int digits = d > 0 ? d : std::max(0, w - 7);
    // A three-digit exponent takes one column more, so the loop gives up digits until the text
    // fits.
    for (; digits >= 0; --digits) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.*E", digits, v);
        std::string s = buf;
        if (static_cast<int>(s.size()) <= w) return s;
    }
    return stars(w);
}

std::string percent_format(double v, int w, int d) {
    double p = v * 100.0;
    // Negative only if a non-zero digit survives rounding to d decimals: -0.001 with d 0 is -0.1
    // percent and prints "0%", not "(0%)".
    bool negative = p < 0 && fixed(std::fabs(p), d).find_first_of("123456789") != std::string::npos;
    for (int k = d; k >= 0; --k) {
        std::string body = fixed(std::fabs(p), k) + "%";
        // Parentheses stand for the minus sign and cost two columns: -0.123 with d 1 is "(12.3%)",
        // too long for width 6, so it becomes "(12%)".
        std::string s = negative ? "(" + body + ")" : body;
        if (static_cast<int>(s.size()) <= w) return s;
    }
    return stars(w);
}

std::string pvalue_format(double v, int w, int d) {
    // The "<" text below repeats a zero d - 1 times, so d must be at least 1.
    if (d < 1) d = 1;
    double bound = std::pow(10.0, -d);
    // A value under the smallest one that d decimals can show is printed as a bound: 0.00004 with
    // d 4 gives "<.0001". Negative values skip this and are written as plain numbers.
    if (v < bound && v >= 0) {
        std::string s = "<." + std::string(static_cast<size_t>(d - 1), '0') + "1";
        if (static_cast<int>(s.size()) <= w) return s;
        return stars(w);
    }
    std::string s = fixed_fit(v, w, d);
    return s.empty() ? stars(w) : s;
}

}  // namespace

// Ignores case, takes an empty name as F and returns null for an unknown one. The pointer refers
// to the static table, so it stays valid for the whole run.
const FormatDef* find_format_def(std::string_view name) {
    std::string u = upper(name);
    if (u.empty()) u = "F";
    for (const FormatDef& f : kFormats)
        if (u == f.name) return &f;
    return nullptr;
}

// Splits text such as "BEST12." or "8.2" into name, width and decimals. The name is not required
// to be in the table: "MYFMT5." parses as MYFMT with width 5, and the lookup is left to the
// caller. spec is reset first and may be partly filled when the result is false.
bool parse_format_spec(std::string_view text, FormatSpec& spec) {
    spec = FormatSpec{};
    std::string t = upper(text);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    size_t i = 0;
    if (i < t.size() && t[i] == '$') ++i;
    while (i < t.size() && (std::isalpha(static_cast<unsigned char>(t[i])) || t[i] == '_')) ++i;
    // names may end in digits (E8601DA): take the longest known name prefix
    size_t name_end = i;
    // The letter scan stops at the first digit, so "E8601DA10." would give the name E. Trying
    // prefixes from the longest down finds E8601DA with "10." left over. For "BEST12." no longer
    // prefix is known and the letters alone stay the name.
    for (size_t j = t.size(); j > i; --j) {
        std::string candidate = t.substr(0, j);
        if (find_format_def(candidate) != nullptr && candidate.find('.') == std::string::npos) {
            std::string rest = t.substr(j);
            bool numeric_rest = true;
            for (char c : rest)
                if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) numeric_rest = false;
            // A known prefix counts only if nothing but digits and points follows it.
            if (numeric_rest) {
                name_end = j;
                break;
            }
        }
    }
    spec.name = t.substr(0, name_end);
    std::string rest = t.substr(name_end);
    // A bare width means F: "8.2" becomes F with width 8 and 2 decimals.
    if (spec.name.empty()) spec.name = "F";
    size_t dot = rest.find('.');
    std::string wpart = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string dpart = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    // a width of up to 5 digits and up to 3 decimals, each may be left out
    const std::optional<int64_t> width = wpart.empty() ? 0 : whole_number(wpart, 0, 99999, 5);
    // A part that is left out counts as 0, which format_number and format_handle read as the
    // default width or no decimals.
    const std::optional<int64_t> decimals = dpart.empty() ? 0 : whole_number(dpart, 0, 999, 3);
    if (!width || !decimals) return false;
    // Refuses blank text, which would otherwise pass as F because of the default name above; a
    // literal "F" is accepted.
    if (spec.name == "F" && rest.empty() && t != "F") return false;
    spec.width = static_cast<int>(*width);
    // Tells "8." from "8.0", since both leave decimals at 0.
    spec.has_decimals = !dpart.empty();
    spec.decimals = static_cast<int>(*decimals);
    return true;
}

// The point is written even without decimals, and zero parts are left out: BEST with 12 and 0
// gives "BEST12.", F with 8 and 2 gives "F8.2", DATE with 0 and 0 gives "DATE.".
std::string format_spec_text(std::string_view name, int width, int decimals) {
    std::string s(name);
    if (width > 0) s += std::to_string(width);
    s += ".";
    if (decimals > 0) s += std::to_string(decimals);
    return s;
}

// Brings width and decimals into the row's limits, settles missing values, then lets the writer
// for the kind produce text that is right-aligned at the end. DATE asked for with width 20 is
// written in 11.
std::string format_number(const FormatDef& def, int width, int decimals, double v) {
    int w = width > 0 ? width : def.default_width;
    w = std::clamp(w, def.min_width, def.max_width);
    int d = std::clamp(decimals, 0, def.max_decimals);
    // A character format has no digits for a number, so the field is blank.
    if (def.kind == FmtKind::Char) return format_text(def, w, {});
    // Missing values are NaNs themselves, so their letter must be looked up before the general NaN
    // test below, which prints ".".
    if (char letter = qm_abi::missing_letter(v)) return right(std::string(1, letter), w);
    if (std::isnan(v)) return right(".", w);
    std::string s;
    int64_t days = 0;
    double secs = 0;
    switch (def.kind) {
        case FmtKind::Fixed:
            s = fixed_fit(v, w, d);
            // When not even the whole number fits, best_text takes over instead of stars.
            if (s.empty()) s = best_text(v, w, false);
            break;
        case FmtKind::Int:
            s = fixed_fit(v, w, 0);
            if (s.empty()) s = best_text(v, w, false);
            break;
        case FmtKind::D:
            // Rounds the value itself to d decimals before best_text chooses the notation: 2.34567
            // with d 2 is passed on as 2.35. With d 0 the value goes through unrounded.
            s = best_text(d > 0 && std::isfinite(v) ? std::round(v * std::pow(10.0, d)) / std::pow(10.0, d) : v, w,
                          false);
            break;
        case FmtKind::Best:
            s = best_text(v, w, false);
            break;
        case FmtKind::E:
            s = e_format(v, w, d);
            break;
        case FmtKind::Percent:
            s = percent_format(v, w, d);
            break;
        case FmtKind::PValue:
            // Decimals of 0 count as not given and take the row's default of 4.
            s = pvalue_format(v, w, decimals > 0 ? d : def.default_decimals);
            break;
        case FmtKind::Date:
        case FmtKind::WeekDatx:
        case FmtKind::WeekV:
        case FmtKind::MonYY:
        case FmtKind::YYQC:
        case FmtKind::Year:
        case FmtKind::IsoDate:
        case FmtKind::YYMMDD:
            // Infinity and dates outside the years 0 to 9999 become stars; otherwise days is set
            // for the writers below.
            if (!date_days(v, days)) return stars(w);
            switch (def.kind) {
                case FmtKind::Date:
                    s = date_text(days, w);
                    break;
                case FmtKind::WeekDatx:
                    s = weekdatx_text(days, w);
                    break;
                case FmtKind::WeekV:
                    s = weekv_text(days, w);
                    break;
                case FmtKind::MonYY:
                    s = monyy_text(days, w);
                    break;
                case FmtKind::YYQC:
                    s = yyqc_text(days, w);
                    break;
                case FmtKind::Year:
                    s = year_only(days, w);
                    break;
                case FmtKind::YYMMDD:
                    s = yymmdd_text(days, w);
                    break;
                // Only IsoDate is left at this point, and it ignores w because its row allows
                // width 10 alone.
                default:
                    s = iso_date_text(static_cast<double>(days));
                    break;
            }
            break;
        case FmtKind::DateTime:
        case FmtKind::DtDate:
        case FmtKind::DtWkDatx:
        case FmtKind::DtMonYY:
        case FmtKind::DtYYQC:
        case FmtKind::DtYear:
        case FmtKind::IsoDateTime:
            // The datetime kinds reuse the date writers on the day part; secs matters only to
            // DateTime and IsoDateTime.
            if (!split_datetime(v, days, secs)) return stars(w);
            switch (def.kind) {
                case FmtKind::DateTime:
                    s = datetime_text(days, secs, w, d);
                    break;
                case FmtKind::DtDate:
                    s = date_text(days, w);
                    break;
                case FmtKind::DtWkDatx:
                    s = weekdatx_text(days, w);
                    break;
                case FmtKind::DtMonYY:
                    s = monyy_text(days, w);
                    break;
                case FmtKind::DtYYQC:
                    s = yyqc_text(days, w);
                    break;
                case FmtKind::DtYear:
                    s = year_only(days, w);
                    break;
                default:
                    s = iso_datetime(days, secs, w, d);
                    break;
            }
            break;
        case FmtKind::Time:
        case FmtKind::HHMM:
        case FmtKind::Hour:
        case FmtKind::MMSS:
            // Infinity cannot be converted to the whole seconds that time_format works with.
            if (!std::isfinite(v)) return stars(w);
            s = time_format(def.kind, v, w, d);
            break;
        case FmtKind::Char:
            break;
    }
    // The last check on width for the writers: 360000 seconds as TIME with w 2 comes back as "100"
    // and turns into "**" here.
    return right(s, w);
}

// Left-aligns, cutting or padding with blanks to exactly width bytes: "ab" with width 4 gets two
// blanks. A width of 0 or less returns the text unchanged.
std::string format_text(const FormatDef& /*def*/, int width, std::string_view text) {
    std::string s(text);
    if (width > 0) {
        if (static_cast<int>(s.size()) > width)
            s.resize(static_cast<size_t>(width));
        else
            s.append(static_cast<size_t>(width) - s.size(), ' ');
    }
    return s;
}

namespace {

// The lock guards both containers. Instances are only ever appended, which keeps handles and
// handed-out pointers valid.
struct Registry {
    std::mutex lock;
    std::deque<FormatInstance> instances;  // handle = 101 + index; deque keeps addresses
    // Keyed by the adjusted width and decimals, so requests that come to the same format share one
    // handle.
    std::map<std::tuple<const FormatDef*, int, int>, int> by_key;
};

Registry& registry() {
    // Built on first use; C++ guarantees that this happens once even when several threads arrive
    // together.
    static Registry r;
    return r;
}

}  // namespace

int format_handle(const FormatDef* def, int width, int decimals) {
    // 99 lies below the first real handle, so format_instance gives null for it and
    // format_with_handle falls back to best_text.
    if (def == nullptr) return 99;
    // An explicit width is at least 1, even for character formats whose row allows 0; a width left
    // out takes the default, which is 0 for them.
    int w = width > 0 ? std::clamp(width, std::max(1, def->min_width), def->max_width) : def->default_width;
    int d = std::clamp(decimals, 0, def->max_decimals);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto key = std::make_tuple(def, w, d);
    auto it = r.by_key.find(key);
    if (it != r.by_key.end()) return it->second;
    FormatInstance inst{def, w, d, {}};
    std::snprintf(inst.padded_name, sizeof inst.padded_name, "%-32s", def->name);
    r.instances.push_back(inst);
    // Taken after the append, so the first instance gets 101, the number format_instance turns
    // back into index 0.
    int handle = 100 + static_cast<int>(r.instances.size());
    r.by_key.emplace(key, handle);
    return handle;
}

// Returns null for a handle that was never given out. The pointer may be used after the lock is
// released, because appending to a deque does not move its elements.
const FormatInstance* format_instance(int handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (handle <= 100 || handle - 101 >= static_cast<int>(r.instances.size())) return nullptr;
    return &r.instances[static_cast<size_t>(handle - 101)];
}

namespace {}  // namespace

std::string format_with_handle(int handle, int width, double v, bool trim_blanks) {
    const FormatInstance* inst = format_instance(handle);
    std::string s;
    // An unknown handle or a character format still prints the number, through best_text in the
    // width asked for or 12.
    if (inst == nullptr || inst->def->kind == FmtKind::Char) {
        int w = width > 0 ? width : 12;
        if (char letter = qm_abi::missing_letter(v))
            s = right(std::string(1, letter), w);
        else
            s = best_text(v, w, true);
    } else {
        // The caller's width wins over the one stored with the handle; format_number then brings
        // it into the row's limits.
        s = format_number(*inst->def, width > 0 ? width : inst->width, inst->decimals, v);
    }
    return trim_blanks ? std::string(trim(s)) : s;
}

std::string format_text_with_handle(int handle, int width, std::string_view text) {
    const FormatInstance* inst = format_instance(handle);
    // Without an explicit width only a character format supplies one. For a numeric or unknown
    // handle w is 0, and format_text leaves the text as it is.
    int w = width > 0 ? width : (inst && inst->def->kind == FmtKind::Char ? inst->width : 0);
    static const FormatDef plain{"$", FmtKind::Char, 0, 32767, 0, 0, 0, 'c'};
    return format_text(plain, w, text);
}

}  // namespace host::ds
