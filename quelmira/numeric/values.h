// Value tests, limits and guarded quotients shared by the series kernels and the
// analyses.
//
// Two missing tests exist and they are not interchangeable:
// - is_missing_value: the host's missing values, a NaN whose top 16 bits are all
//   ones (ordinary ".", "._", ".A" to ".Z"). The series kernels (accumulation,
//   replacement, period/season/descriptive statistics) use it, so +Inf and NaNs
//   of other payloads count as numbers there.
// - is_nonfinite_value: all eleven exponent bits set (every NaN and both
//   infinities). The analyses and the series transforms use it.
//
// Two guarded quotients exist for the same reason:
// - divide_guarded_capped (transforms, decomposition components): a zero divisor
//   gives +-cap with the sign of the dividend, 0/0 gives 0;
// - divide_guarded_missing (autocorrelation and the other analyses): a zero
//   divisor gives the ordinary missing value.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

#include "frame/abi/missing.h"

namespace numeric {

constexpr uint64_t kOrdinaryMissingBits = qm_abi::kMissingBits;

// Largest finite double, half of it (limit for sums and their terms) and its
// square root (limit for a value about to be squared, and the quotient cap).
constexpr double kMaxDouble = 1.7976931348623157e308;
constexpr double kSumLimit = 8.988465674311578e307;
constexpr double kSquareLimit = 1.3407807929942596e154;
constexpr double kQuotientCap = 1.3407807929942596e154;

inline double ordinary_missing() { return qm_abi::missing_value(); }

// Overflow guards of the kernels' running sums: adding x to `sum` is refused when
// either is past the sum limit; adding x * x to a sum of squares also when x is
// past the square limit or its square past the sum limit.
inline bool sum_would_overflow(double sum, double x) { return std::fabs(sum) > kSumLimit || std::fabs(x) > kSumLimit; }
inline bool square_sum_would_overflow(double sum, double x) {
    return std::fabs(x) > kSquareLimit || std::fabs(sum) > kSumLimit || std::fabs(x * x) > kSumLimit;
}

// Kernel test: top 16 bits all ones.
inline bool is_missing_value(double v) { return qm_abi::is_missing(v); }

// Analysis test: exponent bits all ones (NaN of any payload, +Inf, -Inf).
inline bool is_nonfinite_value(double v) {
    return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// a / b guarded against overflow, for the transforms: missing when a or b is
// non-finite; the plain quotient when |b| >= 1 or |a| < |b| * cap; otherwise 0 when
// a = 0, +-cap with the sign of a when b = 0, and +-cap with the sign of a*b else.
inline double divide_guarded_capped(double a, double b) {
    if (is_nonfinite_value(a) || is_nonfinite_value(b)) return ordinary_missing();
    if (std::fabs(b) >= 1.0 || std::fabs(a) < std::fabs(b) * kQuotientCap) return a / b;
    if (a == 0.0) return 0.0;
    if (b == 0.0) return std::signbit(a) ? -kQuotientCap : kQuotientCap;
    return (std::signbit(a) != std::signbit(b)) ? -kQuotientCap : kQuotientCap;
}

// a / b guarded against overflow, for the analyses: the plain quotient when
// |b| >= 1 or |a| < |b| * cap; otherwise missing when b = 0 (0/0 included), 0 when
// a = 0, and +-cap with the sign of a*b. Non-finite operands give missing.
inline double divide_guarded_missing(double a, double b) {
    if (is_nonfinite_value(a) || is_nonfinite_value(b)) return ordinary_missing();
    if (std::fabs(b) >= 1.0 || std::fabs(a) < std::fabs(b) * kQuotientCap) return a / b;
    if (b == 0.0) return ordinary_missing();
    if (a == 0.0) return 0.0;
    return (std::signbit(a) != std::signbit(b)) ? -kQuotientCap : kQuotientCap;
}

}  // namespace numeric
