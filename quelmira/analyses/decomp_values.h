// Value conventions of the decomposition kernels, on top of the shared value tests:
// a value is missing when all eleven exponent bits are set, and quotients are
// guarded against overflow with a zero divisor giving +-cap (0/0 giving 0).
#pragma once
#include <cmath>

#include "numeric/values.h"

namespace qm::decomp {

inline constexpr double kCap = numeric::kQuotientCap;
// Magnitudes below this count as zero.
inline constexpr double kTiny = 1.491668147e-154;
// Half the largest double: sums beyond it are abandoned.
inline constexpr double kHalfMax = numeric::kSumLimit;

inline double missing_value() { return numeric::ordinary_missing(); }
inline bool is_missing(double v) { return numeric::is_nonfinite_value(v); }
inline bool is_present(double v) { return !numeric::is_nonfinite_value(v); }

inline double guarded_quotient(double a, double b) { return numeric::divide_guarded_capped(a, b); }

// The guarded quotient, missing when it is missing or its magnitude reaches cap.
inline double checked_quotient(double a, double b) {
    double q = numeric::divide_guarded_capped(a, b);
    if (is_missing(q) || std::fabs(q) >= kCap) return missing_value();
    return q;
}

}  // namespace qm::decomp
