// Series transforms and their inverses, the LOGISTIC scale and linear rescaling.
#include "series/transform.h"

#include <cmath>

#include "frame/runtime.h"
#include "numeric/special_functions.h"
#include "numeric/values.h"

using numeric::divide_guarded_capped;
using numeric::is_missing_value;
using numeric::is_nonfinite_value;
using numeric::kQuotientCap;
using numeric::ordinary_missing;

namespace {

// Arguments of the exponential beyond which it overflows or underflows to 0.
constexpr double kExpHigh = 709.782712893384;
constexpr double kExpLow = -708.3964185;
// Below this |lambda| BOXCOX is the logarithm.
constexpr double kLambdaZero = 1e-8;
// Smallest magnitude that still counts as a nonzero value for scaling.
constexpr double kTiny = 1.491668147e-154;

// Safe for in-place calls: when both pointers are the same array there is nothing to do.
void copy_values(const double* in, int32_t n, double* out) {
    if (in == out) return;
    for (int32_t i = 0; i < n; ++i) out[i] = in[i];
}

}  // namespace

// Each element is read before its slot is written and no later step looks back at it, which is
// what lets out be the same array as in. The result only moves from 0 to 1, so one value outside
// the domain marks the whole call while the other values are still transformed.
int32_t transform_series(const double* in, int32_t n, int32_t code, double c, double* out) {
    if (n < 1 || !in || !out) return -1;
    const double miss = ordinary_missing();
    // Without a usable c, LOG and SQRT shift by 0, LOGISTIC scales by 1 and BOXCOX passes finite
    // values through. The inverse uses the same defaults, so both directions must change together.
    const bool given = !is_nonfinite_value(c);
    int32_t result = 0;
    switch (code) {
        case TRANSFORM_LOG:
        case TRANSFORM_SQRT: {
            const double shift = given ? c : 0.0;
            for (int32_t i = 0; i < n; ++i) {
                const double x = in[i];
                if (is_nonfinite_value(x)) {
                    out[i] = miss;
                    continue;
                }
                const double v = x + shift;
                // Zero is outside the domain for LOG but inside it for SQRT. With c = 1 and x =
                // -1, v is 0: LOG gives missing and result 1, SQRT gives 0.
                const bool outside = code == TRANSFORM_LOG ? v <= 0.0 : v < 0.0;
                if (outside) {
                    out[i] = miss;
                    result = 1;
                } else {
                    out[i] = code == TRANSFORM_LOG ? std::log(v) : std::sqrt(v);
                }
            }
            return result;
        }
        case TRANSFORM_LOGISTIC: {
            const double scale = given ? c : 1.0;
            for (int32_t i = 0; i < n; ++i) {
                const double x = in[i];
                if (is_nonfinite_value(x)) {
                    // Unlike the other transforms, a non-finite input is copied as it is and not
                    // replaced by the ordinary missing value; the inverse does the same.
                    out[i] = x;
                    continue;
                }
                const double f = x * scale;
                // The odds of the scaled value; a positive h means f lies between 0 and 1. With
                // scale 0.01, x = 50 gives f = 0.5, h = 1 and a logit of 0, while x = 120 gives f
                // = 1.2 and h = -6, which becomes missing with result 1.
                const double h = divide_guarded_capped(f, 1.0 - f);
                if (is_missing_value(h)) {
                    out[i] = miss;
                } else if (h > 0.0) {
                    out[i] = std::log(h);
                } else {
                    out[i] = miss;
                    result = 1;
                }
            }
            return result;
        }
        case TRANSFORM_BOXCOX: {
            for (int32_t i = 0; i < n; ++i) {
                const double x = in[i];
                if (is_nonfinite_value(x)) {
                    out[i] = miss;
                    continue;
                }
                if (!given) {
                    out[i] = x;
                    continue;
                }
                // As lambda nears 0, (x^c - 1) / c tends to ln x, but p - 1 would lose nearly all
                // its digits, so the limit is used directly.
                if (std::fabs(c) < kLambdaZero) {
                    if (x <= 0.0) {
                        out[i] = miss;
                        result = 1;
                    } else {
                        out[i] = std::log(x);
                    }
                    continue;
                }
                int32_t status = 0;
                const double p = compute_power(x, c, &status);
                if (status != 0) {
                    out[i] = miss;
                    result = 1;
                    continue;
                }
                // With c = 0.5 and x = 9, p is 3 and g is (3 - 1) / 0.5 = 4.
                const double g = divide_guarded_capped(p - 1.0, c);
                if (is_missing_value(g)) {
                    // A quotient at the cap stands for one too large to keep, so it counts as out
                    // of range, not as a value.
                    out[i] = miss;
                } else if (std::fabs(g) >= kQuotientCap) {
                    out[i] = miss;
                    result = 1;
                } else {
                    out[i] = g;
                }
            }
            return result;
        }
        default:
            copy_values(in, n, out);
            return 0;
    }
}

int32_t inverse_transform_series(const double* in, int32_t n, int32_t code, double c, double* out) {
    if (n < 1 || !in || !out) return -1;
    const double miss = ordinary_missing();
    const bool given = !is_nonfinite_value(c);
    int32_t result = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = in[i];
        switch (code) {
            case TRANSFORM_LOG:
                // The inverse of ln(x + c) is exp(y) - c.
                if (is_nonfinite_value(x)) {
                    out[i] = miss;
                } else if (x > kExpHigh) {
                    out[i] = miss;
                    result = 1;
                } else {
                    out[i] = compute_exp(x) - (given ? c : 0.0);
                }
                break;
            case TRANSFORM_SQRT:
                if (is_nonfinite_value(x)) {
                    out[i] = miss;
                } else if (std::fabs(x) > kQuotientCap) {
                    out[i] = miss;
                    result = 1;
                } else {
                    out[i] = x * x - (given ? c : 0.0);
                }
                break;
            case TRANSFORM_LOGISTIC: {
                if (is_nonfinite_value(x)) {
                    out[i] = x;
                    break;
                }
                double e;
                // The exponent is -x, so a large positive x saturates to 1 and a large negative
                // one to 0 without calling the exponential out of range. This case therefore never
                // sets result. For x = 0, e is 0.5, and scale 0.01 returns 50.
                if (-x < kExpLow)
                    e = 1.0;
                else if (-x > kExpHigh)
                    e = 0.0;
                else
                    e = 1.0 / (compute_exp(-x) + 1.0);
                out[i] = divide_guarded_capped(e, given ? c : 1.0);
                break;
            }
            case TRANSFORM_BOXCOX:
                if (is_nonfinite_value(x)) {
                    out[i] = miss;
                } else if (!given) {
                    out[i] = x;
                } else if (std::fabs(c) >= kLambdaZero) {
                    int32_t status = 0;
                    const double p = compute_power(c * x + 1.0, 1.0 / c, &status);
                    if (status != 0) {
                        out[i] = miss;
                        result = 1;
                    } else {
                        out[i] = p;
                    }
                } else if (x > kExpHigh) {
                    out[i] = miss;
                    result = 1;
                } else {
                    out[i] = compute_exp(x);
                }
                break;
            default:
                // Copies the whole array on the first pass and returns, so the loop does not go
                // on.
                copy_values(in, n, out);
                return 0;
        }
    }
    return result;
}

int32_t compute_logit_scale(const double* values, int32_t n, double* scale) {
    const double miss = ordinary_missing();
    // Starting from 0 ignores negative values; a null array or a series with nothing positive
    // leaves m at 0 and ends in the failure below, before the logarithm is taken.
    double m = 0.0;
    for (int32_t i = 0; values && i < n; ++i)
        if (!is_nonfinite_value(values[i]) && values[i] > m) m = values[i];
    if (m <= kTiny) {
        if (scale) *scale = miss;
        return -1;
    }
    // The exponent of the smallest power of ten not below m: 250 gives 3, and 0.05 gives -1.
    const double k = std::ceil(std::log(m) / 2.302585092994046);
    int32_t status = 0;
    const double p = compute_power(10.0, k, &status);
    if (status != 0) {
        if (scale) *scale = miss;
        return -1;
    }
    // The factor just under 1 matters when m is itself a power of ten: m = 100 scales to 0.999999,
    // where a plain 1 / p would give 1 and a zero denominator in the logit.
    if (scale) *scale = 0.999999 / p;
    return 0;
}

int32_t rescale_series(const double* x, int32_t n, double low, double high, int32_t missing_means_none, double* y,
                       int32_t* missing_count) {
    if (!x || !y || n <= 0 || is_nonfinite_value(low) || is_nonfinite_value(high)) return -99;
    const double miss = ordinary_missing();
    if (missing_count) *missing_count = 0;

    double smallest = 0.0, largest = 0.0;
    int32_t finite = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (is_nonfinite_value(v)) continue;
        // A zero count marks the first finite value, which seeds both extremes.
        if (finite == 0 || v < smallest) smallest = v;
        if (finite == 0 || v > largest) largest = v;
        ++finite;
    }
    auto all_missing = [&]() {
        for (int32_t i = 0; i < n; ++i) y[i] = miss;
        if (missing_count) *missing_count = n - finite;
        return 1;
    };
    // Must come before the range test: with no finite value both extremes are still 0 and the
    // series would pass for a constant one.
    if (finite == 0 || (finite < n && missing_means_none)) return all_missing();

    const double width = std::fabs(high - low);
    const double range = largest - smallest;
    // Catches a zero or negligible range before it becomes a divisor. A series of 7s mapped onto
    // [0, 10] becomes 5 throughout.
    if ((1.0 + width) * kTiny >= range) {
        const double mid = (low + high) * 0.5;
        for (int32_t i = 0; i < n; ++i) y[i] = is_nonfinite_value(x[i]) ? miss : mid;
        return 2;
    }
    // Compares by multiplying, so that a slope beyond the cap is detected without forming the
    // quotient.
    if (range < 1.0 && width >= kQuotientCap * range) return all_missing();

    // Values from 2 to 6 mapped onto [0, 1] give k = 0.25 and b = -0.5, so 4 becomes 0.5. With low
    // above high, k is negative and the order is reversed.
    const double k = (high - low) / range;
    const double b = low - smallest * k;
    for (int32_t i = 0; i < n; ++i) y[i] = is_nonfinite_value(x[i]) ? x[i] : x[i] * k + b;
    return 0;
}
