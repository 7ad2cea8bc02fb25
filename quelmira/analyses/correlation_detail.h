// Pieces shared by the autocorrelation and cross-correlation analyses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/abi/records.h"
#include "numeric/values.h"

namespace qm::corr {

// Magnitudes below this count as zero (a constant series, a vanishing bracket).
inline constexpr double kTiny = 1.491668147e-154;
inline constexpr int kAllocFlags = 0x2006;

inline double missing() { return numeric::ordinary_missing(); }
inline bool is_missing(double v) { return numeric::is_nonfinite_value(v); }
inline double quotient(double a, double b) { return numeric::divide_guarded_missing(a, b); }

inline void fill_missing(double* a, int64_t count) {
    if (!a) return;
    const double m = missing();
    typedef double Pair __attribute__((vector_size(16)));
    const Pair two = {m, m};
    int64_t i = 0;
    for (; i + 2 <= count; i += 2) std::memcpy(a + i, &two, sizeof two);
    if (i < count) a[i] = m;
}

// Adds a shortfall the host reported to a record's failure count, saturating.
inline void add_failures(uint32_t& failures, int64_t amount) {
    if (amount <= 0) return;
    const uint64_t total = uint64_t{failures} + static_cast<uint64_t>(amount);
    failures = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

template <typename T>
T* take(ZTSPOOL* pool, int64_t count) {
    return static_cast<T*>(pool_alloc(pool, count * static_cast<int64_t>(sizeof(T)), kAllocFlags));
}

template <typename T>
void give_back(ZTSPOOL* pool, T*& block) {
    if (block) pool_free(pool, block, -1);
    block = nullptr;
}

// Sum of a[t] * b[t] for t < count, in eight partial sums (four pairs of lanes).
inline double dot(const double* a, const double* b, int32_t count) {
    typedef double Pair __attribute__((vector_size(16)));
    Pair s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    int32_t t = 0;
    for (; t + 8 <= count; t += 8) {
        Pair x0, x1, x2, x3, y0, y1, y2, y3;
        std::memcpy(&x0, a + t, sizeof x0);
        std::memcpy(&x1, a + t + 2, sizeof x1);
        std::memcpy(&x2, a + t + 4, sizeof x2);
        std::memcpy(&x3, a + t + 6, sizeof x3);
        std::memcpy(&y0, b + t, sizeof y0);
        std::memcpy(&y1, b + t + 2, sizeof y1);
        std::memcpy(&y2, b + t + 4, sizeof y2);
        std::memcpy(&y3, b + t + 6, sizeof y3);
        s0 += x0 * y0;
        s1 += x1 * y1;
        s2 += x2 * y2;
        s3 += x3 * y3;
    }
    const Pair s = (s0 + s1) + (s2 + s3);
    double tail = 0.0;
    for (; t < count; ++t) tail += a[t] * b[t];
    return (s[0] + s[1]) + tail;
}

// out[k] = sum over t < h - k of a[t + k] * b[t], for k = first .. L (L < h): the
// lagged products of two complete series (correlation_detail.cpp). The vector form
// uses 256-bit vectors where the processor has them; the plain form never does; both
// give the same values.
void lagged_products_vector(const double* a, const double* b, int32_t h, int32_t first, int32_t L, double* out);
void lagged_products_plain(const double* a, const double* b, int32_t h, int32_t first, int32_t L, double* out);
inline void lagged_products(const double* a, const double* b, int32_t h, int32_t first, int32_t L, double* out) {
    lagged_products_vector(a, b, h, first, L, out);
}

// out[k] = quotient(a[k], b) for k < count (out may be a): the guarded quotients of
// the analyses, several at a time where no quotient needs the guard
// (correlation_detail.cpp).
void divide_all(const double* a, double b, double* out, int32_t count);

// Complete pairs (a[t], b[t]), t < count: their number and the sum of their products.
inline double dot_complete(const double* a, const double* b, int32_t count, int32_t* complete) {
    double s = 0.0;
    int32_t c = 0;
    for (int32_t t = 0; t < count; ++t) {
        if (is_missing(a[t]) || is_missing(b[t])) continue;
        s += a[t] * b[t];
        ++c;
    }
    *complete = c;
    return s;
}

// Writes x[0 .. n-1] less the mean of its values to out (missing ones stay; out may
// be x); the mean, or missing when x has no value. *count gets the number of values
// (correlation_detail.cpp). Vector and plain forms as for the lagged products.
double remove_mean_vector(const double* x, double* out, int32_t n, int32_t* count);
double remove_mean_plain(const double* x, double* out, int32_t n, int32_t* count);
inline double remove_mean(const double* x, double* out, int32_t n, int32_t* count) {
    return remove_mean_vector(x, out, n, count);
}

// True when a missing value lies between the first and the last value of x.
inline bool has_gap(const double* x, int32_t n) {
    int32_t first = 0;
    while (first < n && is_missing(x[first])) ++first;
    int32_t last = n - 1;
    while (last > first && is_missing(x[last])) --last;
    for (int32_t i = first; i < last; ++i)
        if (is_missing(x[i])) return true;
    return false;
}

}  // namespace qm::corr
