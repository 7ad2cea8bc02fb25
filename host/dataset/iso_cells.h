// The ISO dates and datetimes of the CSV reader's quick road: a cell read straight
// from the row's bytes, ending at a comma or at the row's end. Dates come in runs
// down a column: a date the cell before had is not read again, and one of the same
// year and month has only its day read; so has one of a month the column met before,
// in whatever order its rows come. Every value is the one parse_iso_date and
// parse_iso_datetime give for the same text; a form the quick road does not take (a
// fraction of a second, a blank for the T) is left to the general road.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/calendar.h"

namespace host::ds {

// Ten bytes alike (a date the cell before had).
inline bool same_ten(const char* a, const char* b) {
    uint64_t x, y;
    uint16_t u, v;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    std::memcpy(&u, a + 8, 2);
    std::memcpy(&v, b + 8, 2);
    return x == y && u == v;
}

// A cell of exactly n bytes at f, ending at a comma or at e.
inline bool cell_of(const char* f, const char* e, long n) { return e - f >= n && (e - f == n || f[n] == ','); }
inline bool ten_bytes(const char* f, const char* e) { return cell_of(f, e, 10); }

// Two decimal digits at p; -1 when they are not.
inline int two_digits(const char* p) {
    const unsigned a = static_cast<unsigned>(p[0] - '0'), b = static_cast<unsigned>(p[1] - '0');
    return a > 9 || b > 9 ? -1 : static_cast<int>(10 * a + b);
}

// The ISO dates of one column, read as they come.
class IsoDates {
public:
    // The date "YYYY-MM-DD" of the ten bytes at f: its day number; false when they
    // are no date.
    bool read(const char* f, double& days) {
        if (held_) {
            if (same_ten(f, text_)) {
                days = days_;
                return true;
            }
            // the same year and month (bytes 0-7, the dashes among them): the day alone
            uint64_t a, b;
            std::memcpy(&a, f, 8);
            std::memcpy(&b, text_, 8);
            if (a == b) {
                const int d = two_digits(f + 8);
                if (d < 1 || d > month_days_) return false;
                days_ += d - day_;
                day_ = d;
                std::memcpy(text_ + 8, f + 8, 2);
                days = days_;
                return true;
            }
        }
        return read_anew(f, days);
    }
    // A date cell of exactly ten bytes at f, ending at a comma or at e.
    bool read(const char* f, const char* e, double& days) { return ten_bytes(f, e) && read(f, days); }

private:
    // A date of another month than the one held: its day read in a month met before,
    // else read whole; held either way.
    bool read_anew(const char* f, double& days);

    // A month met: bytes 0-7 of its dates ("YYYY-MM-", all ones for none), the day
    // number of its first day and its length.
    struct Month {
        uint64_t key = ~uint64_t{0};
        double first = 0;
        int days = 0;
    };
    static constexpr int kMonthBits = 10;
    // made when the column's first date is read whole
    std::vector<Month> months_;

    char text_[10] = {};
    double days_ = 0;
    int day_ = 0, month_days_ = 0;
    bool held_ = false;
};

// A datetime cell "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" at f, ending at a comma
// or at e: its seconds and its size, the date read through the column's dates; false
// for any other text.
inline bool read_iso_datetime(IsoDates& dates, const char* f, const char* e, double& seconds, long& size) {
    const bool with_seconds = cell_of(f, e, 19);
    if (!with_seconds && !cell_of(f, e, 16)) return false;
    if (f[10] != 'T' || f[13] != ':' || (with_seconds && f[16] != ':')) return false;
    const int hh = two_digits(f + 11), mm = two_digits(f + 14), ss = with_seconds ? two_digits(f + 17) : 0;
    if (hh < 0 || mm < 0 || ss < 0 || hh > 23 || mm > 59 || ss > 59) return false;
    double days;
    if (!dates.read(f, days)) return false;
    seconds = iso_datetime_seconds(days, hh, mm, ss, 0.0);
    size = with_seconds ? 19 : 16;
    return true;
}

}  // namespace host::ds
