#include "analyses/correlation_detail.h"

namespace qm::corr {

// Four lags are formed together, so that each value of b is loaded once for the
// four; each lag keeps two partial sums of four lanes over the part all four share,
// then adds its own tail. The same arithmetic (no fused multiply-add) is compiled
// twice, for processors with 256-bit vectors and for the others, so the results do
// not depend on the processor. The choice is made at the first call, not by a loader
// resolver, which runs before the thread checker's start-up and crashes it.
namespace {

__attribute__((always_inline)) inline void lagged_products_body(const double* a, const double* b, int32_t h,
                                                                int32_t L, double* out) {
    typedef double Quad __attribute__((vector_size(32)));
    int32_t k = 0;
    for (; k + 3 <= L; k += 4) {
        const int32_t shared = h - k - 3;  // t below this has all four products
        const Quad zero = {0.0, 0.0, 0.0, 0.0};
        Quad s0 = zero, s1 = zero, s2 = zero, s3 = zero, r0 = zero, r1 = zero, r2 = zero, r3 = zero;
        const double* ak = a + k;
        int32_t t = 0;
        for (; t + 8 <= shared; t += 8) {
            Quad y0, y1, x00, x01, x10, x11, x20, x21, x30, x31;
            std::memcpy(&y0, b + t, sizeof y0);
            std::memcpy(&y1, b + t + 4, sizeof y1);
            std::memcpy(&x00, ak + t, sizeof x00);
            std::memcpy(&x01, ak + t + 4, sizeof x01);
            std::memcpy(&x10, ak + t + 1, sizeof x10);
            std::memcpy(&x11, ak + t + 5, sizeof x11);
            std::memcpy(&x20, ak + t + 2, sizeof x20);
            std::memcpy(&x21, ak + t + 6, sizeof x21);
            std::memcpy(&x30, ak + t + 3, sizeof x30);
            std::memcpy(&x31, ak + t + 7, sizeof x31);
            s0 += x00 * y0;
            r0 += x01 * y1;
            s1 += x10 * y0;
            r1 += x11 * y1;
            s2 += x20 * y0;
            r2 += x21 * y1;
            s3 += x30 * y0;
            r3 += x31 * y1;
        }
        for (; t + 4 <= shared; t += 4) {
            Quad y0, x00, x10, x20, x30;
            std::memcpy(&y0, b + t, sizeof y0);
            std::memcpy(&x00, ak + t, sizeof x00);
            std::memcpy(&x10, ak + t + 1, sizeof x10);
            std::memcpy(&x20, ak + t + 2, sizeof x20);
            std::memcpy(&x30, ak + t + 3, sizeof x30);
            s0 += x00 * y0;
            s1 += x10 * y0;
            s2 += x20 * y0;
            s3 += x30 * y0;
        }
        const Quad p[4] = {s0 + r0, s1 + r1, s2 + r2, s3 + r3};
        for (int q = 0; q < 4; ++q) {
            double tail = 0.0;
            for (int32_t u = t; u < h - k - q; ++u) tail += ak[u + q] * b[u];
            out[k + q] = ((p[q][0] + p[q][1]) + (p[q][2] + p[q][3])) + tail;
        }
    }
    for (; k <= L; ++k) out[k] = dot(a + k, b, h - k);
}

__attribute__((target("avx2"))) void lagged_products_avx2(const double* a, const double* b, int32_t h, int32_t L,
                                                          double* out) {
    lagged_products_body(a, b, h, L, out);
}

void lagged_products_plain(const double* a, const double* b, int32_t h, int32_t L, double* out) {
    lagged_products_body(a, b, h, L, out);
}

__attribute__((always_inline)) inline double remove_mean_body(double* x, int32_t n, int32_t* count) {
    // four lanes of sums and counts, value k in lane k mod 4, a missing value (all
    // exponent bits set) adding +0 and no count
    typedef double Quad __attribute__((vector_size(32)));
    typedef int64_t Bits __attribute__((vector_size(32)));
    const Bits exponent = {0x7FF0000000000000, 0x7FF0000000000000, 0x7FF0000000000000, 0x7FF0000000000000};
    Quad sums = {0.0, 0.0, 0.0, 0.0};
    Bits counts = {0, 0, 0, 0};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Bits bits;
        std::memcpy(&bits, x + i, sizeof bits);
        const Bits present = (bits & exponent) != exponent;  // -1 or 0 per lane
        const Bits kept = bits & present;
        Quad value;
        std::memcpy(&value, &kept, sizeof value);
        sums += value;
        counts -= present;
    }
    double s0 = sums[0];
    int64_t c0 = counts[0];
    for (; i < n; ++i) {
        const bool value = !is_missing(x[i]);
        s0 += value ? x[i] : 0.0;
        c0 += value ? 1 : 0;
    }
    const int32_t total = static_cast<int32_t>((c0 + counts[1]) + (counts[2] + counts[3]));
    *count = total;
    if (total == 0) return missing();
    const double mean = ((s0 + sums[1]) + (sums[2] + sums[3])) / total;
    if (total == n) {
        // two at a time
        typedef double Pair __attribute__((vector_size(16)));
        const Pair m = {mean, mean};
        int32_t k = 0;
        for (; k + 2 <= n; k += 2) {
            Pair v;
            std::memcpy(&v, x + k, sizeof v);
            v -= m;
            std::memcpy(x + k, &v, sizeof v);
        }
        for (; k < n; ++k) x[k] -= mean;
    } else {
        for (int32_t k = 0; k < n; ++k)
            if (!is_missing(x[k])) x[k] -= mean;
    }
    return mean;
}

__attribute__((target("avx2"))) double remove_mean_avx2(double* x, int32_t n, int32_t* count) {
    return remove_mean_body(x, n, count);
}

double remove_mean_plain(double* x, int32_t n, int32_t* count) { return remove_mean_body(x, n, count); }

}  // namespace

void lagged_products(const double* a, const double* b, int32_t h, int32_t L, double* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        lagged_products_avx2(a, b, h, L, out);
    else
        lagged_products_plain(a, b, h, L, out);
}

double remove_mean(double* x, int32_t n, int32_t* count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? remove_mean_avx2(x, n, count) : remove_mean_plain(x, n, count);
}

}  // namespace qm::corr
