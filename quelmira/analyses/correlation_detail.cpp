// Pieces shared by the autocorrelation and cross-correlation analyses: division of a
// vector by a number, lagged products of two series, and removal of the mean over the
// present values, each in a plain form and a vectorised form that gives the same
// numbers.
#include "analyses/correlation_detail.h"

#include <cfloat>
#include <cmath>

namespace qm::corr {

// Eight lags are formed together, so that each value of b is loaded once for the
// eight. Each lag sums its products in four lanes, the product at t in lane t mod 4
// in the order of t, and adds the lanes as (0 + 1) + (2 + 3) at the end. The same
// arithmetic (no fused multiply-add) is compiled twice, for processors with 256-bit
// vectors and for the others, so the results do not depend on the processor. The choice is made at the
// first call, not by a loader resolver, which runs before the thread checker's
// start-up and crashes it.
namespace {

typedef double Quad __attribute__((vector_size(32)));
typedef double Quad4 __attribute__((vector_size(32), aligned(8), may_alias));

// Four doubles from p on, at any alignment (a macro: a 256-bit vector passed by
// value changes the calling convention between the two compilations)
#define VM_LOAD4(p) (*reinterpret_cast<const Quad4*>(p))

// Lag k's products from t on (t a multiple of four): whole blocks of four, then the
// last one to three products into lanes 0, 1 and 2.
__attribute__((always_inline)) inline double finish_lag(const double* a, const double* b, int32_t h, int32_t k,
                                                        int32_t t, const Quad& lanes) {
    Quad s = lanes;
    const double* ak = a + k;
    const int32_t count = h - k;
    for (; t + 4 <= count; t += 4) s += VM_LOAD4(ak + t) * VM_LOAD4(b + t);
    double s0 = s[0], s1 = s[1], s2 = s[2];
    const int32_t rest = count - t;
    if (rest > 0) s0 += ak[t] * b[t];
    if (rest > 1) s1 += ak[t + 1] * b[t + 1];
    if (rest > 2) s2 += ak[t + 2] * b[t + 2];
    return (s0 + s1) + (s2 + s[3]);
}

__attribute__((always_inline)) inline void lagged_products_body(const double* a, const double* b, int32_t h,
                                                                int32_t first, int32_t L, double* out) {
    const Quad zero = {0.0, 0.0, 0.0, 0.0};
    int32_t k = first;
    for (; k + 7 <= L; k += 8) {
        const int32_t shared = h - k - 7;  // t below this has all eight products
        Quad s0 = zero, s1 = zero, s2 = zero, s3 = zero, s4 = zero, s5 = zero, s6 = zero, s7 = zero;
        const double* ak = a + k;
        int32_t t = 0;
        for (; t + 4 <= shared; t += 4) {
            const Quad y = VM_LOAD4(b + t);
            s0 += VM_LOAD4(ak + t) * y;
            s1 += VM_LOAD4(ak + t + 1) * y;
            s2 += VM_LOAD4(ak + t + 2) * y;
            s3 += VM_LOAD4(ak + t + 3) * y;
            s4 += VM_LOAD4(ak + t + 4) * y;
            s5 += VM_LOAD4(ak + t + 5) * y;
            s6 += VM_LOAD4(ak + t + 6) * y;
            s7 += VM_LOAD4(ak + t + 7) * y;
        }
        const Quad s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
        for (int32_t q = 0; q < 8; ++q) out[k + q] = finish_lag(a, b, h, k + q, t, s[q]);
    }
    for (; k <= L; ++k) out[k] = finish_lag(a, b, h, k, 0, zero);
}

__attribute__((target("avx2"))) void lagged_products_avx2(const double* a, const double* b, int32_t h, int32_t first,
                                                          int32_t L, double* out) {
    lagged_products_body(a, b, h, first, L, out);
}

__attribute__((always_inline)) inline double remove_mean_body(const double* x, double* out, int32_t n, int32_t* count) {
    // sums and counts in two vectors of four lanes, value k in lane k mod 8 (a last
    // block of four in the first vector; the last one to three values added to lane
    // 0 of the two vectors' sum), a missing value (all exponent bits set) adding +0
    // and no count
    typedef int64_t Bits __attribute__((vector_size(32)));
    const Bits exponent = {0x7FF0000000000000, 0x7FF0000000000000, 0x7FF0000000000000, 0x7FF0000000000000};
    Quad low = {0.0, 0.0, 0.0, 0.0}, high = low;
    Bits counts = {0, 0, 0, 0};
    auto add = [&](const double* p, Quad& sums) {
        Bits bits;
        std::memcpy(&bits, p, sizeof bits);
        const Bits present = (bits & exponent) != exponent;  // -1 or 0 per lane
        const Bits kept = bits & present;
        Quad value;
        std::memcpy(&value, &kept, sizeof value);
        sums += value;
        counts -= present;
    };
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        add(x + i, low);
        add(x + i + 4, high);
    }
    if (i + 4 <= n) {
        add(x + i, low);
        i += 4;
    }
    const Quad sums = low + high;
    double s0 = sums[0];
    int64_t c0 = counts[0];
    for (; i < n; ++i) {
        const bool value = !is_missing(x[i]);
        s0 += value ? x[i] : 0.0;
        c0 += value ? 1 : 0;
    }
    const int32_t total = static_cast<int32_t>((c0 + counts[1]) + (counts[2] + counts[3]));
    *count = total;
    if (total == 0) {
        if (out != x) std::memcpy(out, x, static_cast<size_t>(n) * sizeof(double));
        return missing();
    }
    const double mean = ((s0 + sums[1]) + (sums[2] + sums[3])) / total;
    if (total == n) {
        const Quad m = {mean, mean, mean, mean};
        int32_t k = 0;
        for (; k + 4 <= n; k += 4) {
            const Quad v = VM_LOAD4(x + k) - m;
            std::memcpy(out + k, &v, sizeof v);
        }
        for (; k < n; ++k) out[k] = x[k] - mean;
    } else {
        for (int32_t k = 0; k < n; ++k) out[k] = is_missing(x[k]) ? x[k] : x[k] - mean;
    }
    return mean;
}

__attribute__((target("avx2"))) double remove_mean_avx2(const double* x, double* out, int32_t n, int32_t* count) {
    return remove_mean_body(x, out, n, count);
}

__attribute__((always_inline)) inline void divide_all_body(const double* a, double b, double* out, int32_t count) {
    // A quotient needs the guard when a value is missing or |a| >= |b| cap with |b| < 1;
    // when none does, the plain quotients, four at a time.
    typedef int64_t Bits __attribute__((vector_size(32)));
    bool plain = !is_missing(b);
    if (plain) {
        const double fb = std::fabs(b);
        // |a| at most the largest double (not missing), or below |b| cap
        const bool wide = fb >= 1.0;
        const double bound = wide ? DBL_MAX : fb * numeric::kQuotientCap;
        const Quad limit = {bound, bound, bound, bound};
        Bits bad = {0, 0, 0, 0};
        int32_t k = 0;
        for (; k + 4 <= count; k += 4) {
            Bits bits;
            std::memcpy(&bits, a + k, sizeof bits);
            bits &= 0x7FFFFFFFFFFFFFFF;
            Quad magnitude;
            std::memcpy(&magnitude, &bits, sizeof magnitude);
            bad |= wide ? ~(magnitude <= limit) : ~(magnitude < limit);
        }
        plain = ((bad[0] | bad[1]) | (bad[2] | bad[3])) == 0;
        for (; k < count && plain; ++k) plain = wide ? std::fabs(a[k]) <= bound : std::fabs(a[k]) < bound;
    }
    if (!plain) {
        for (int32_t k = 0; k < count; ++k) out[k] = quotient(a[k], b);
        return;
    }
    const Quad d = {b, b, b, b};
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const Quad q = VM_LOAD4(a + k) / d;
        std::memcpy(out + k, &q, sizeof q);
    }
    for (; k < count; ++k) out[k] = a[k] / b;
}

__attribute__((target("avx2"))) void divide_all_avx2(const double* a, double b, double* out, int32_t count) {
    divide_all_body(a, b, out, count);
}

void divide_all_plain(const double* a, double b, double* out, int32_t count) { divide_all_body(a, b, out, count); }

}  // namespace

void divide_all(const double* a, double b, double* out, int32_t count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        divide_all_avx2(a, b, out, count);
    else
        divide_all_plain(a, b, out, count);
}

void lagged_products_plain(const double* a, const double* b, int32_t h, int32_t first, int32_t L, double* out) {
    lagged_products_body(a, b, h, first, L, out);
}

void lagged_products_vector(const double* a, const double* b, int32_t h, int32_t first, int32_t L, double* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        lagged_products_avx2(a, b, h, first, L, out);
    else
        lagged_products_plain(a, b, h, first, L, out);
}

double remove_mean_plain(const double* x, double* out, int32_t n, int32_t* count) {
    return remove_mean_body(x, out, n, count);
}

double remove_mean_vector(const double* x, double* out, int32_t n, int32_t* count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? remove_mean_avx2(x, out, n, count) : remove_mean_plain(x, out, n, count);
}

}  // namespace qm::corr
