// Small helpers shared by the calendar routines.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

#include "frame/abi/missing.h"

namespace zint {

constexpr int64_t kFirstDay = -138061;  // 1582-01-01
constexpr int64_t kLastDay = 6589335;   // 20000-12-26
constexpr double kMagnitudeLimit = 1.3407807929942597e152;

// The missing-value encoding is the shared one.
using qm_abi::is_missing;
using qm_abi::missing_letter;
using qm_abi::special_missing;
inline double missing() { return qm_abi::missing_value(); }

// The open-start and open-end markers of custom intervals.
inline bool is_open_marker(double v) {
    char c = missing_letter(v);
    return c == 'M' || c == 'I';
}

// Largest integer q with q * b <= a (b > 0), and the matching non-negative remainder.
inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
inline int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

inline bool day_in_range(int64_t d) { return d >= kFirstDay && d <= kLastDay; }
inline bool day_in_range(double d) { return d >= static_cast<double>(kFirstDay) && d <= static_cast<double>(kLastDay); }

// Integral doubles whose magnitude stays below this convert to int64 exactly.
constexpr double kExactLimit = 9.0e15;
inline bool fits_exact(double v) { return v > -kExactLimit && v < kExactLimit; }

}  // namespace zint
