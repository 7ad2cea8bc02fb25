// Pieces shared by the autocorrelation and cross-correlation analyses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "frame/records.h"
#include "series/values.h"

namespace qm::corr {

// Magnitudes below this count as zero (a constant series, a vanishing bracket).
inline constexpr double kTiny = 1.491668147e-154;
inline constexpr int kAllocFlags = 0x2006;

inline double missing() { return series::ordinary_missing(); }
inline bool is_missing(double v) { return series::is_nonfinite_value(v); }
inline double quotient(double a, double b) { return series::divide_guarded_missing(a, b); }

inline void fill_missing(double* a, int64_t count) {
    if (!a) return;
    const double m = missing();
    for (int64_t i = 0; i < count; ++i) a[i] = m;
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

// Sum of a[t] * b[t] for t < count, four partial sums.
inline double dot(const double* a, const double* b, int32_t count) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t t = 0;
    for (; t + 4 <= count; t += 4) {
        s0 += a[t] * b[t];
        s1 += a[t + 1] * b[t + 1];
        s2 += a[t + 2] * b[t + 2];
        s3 += a[t + 3] * b[t + 3];
    }
    for (; t < count; ++t) s0 += a[t] * b[t];
    return (s0 + s1) + (s2 + s3);
}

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

// Removes the mean of the values of x[0 .. n-1] in place (missing ones stay); the
// mean, or missing when x has no value. *count gets the number of values.
inline double remove_mean(double* x, int32_t n, int32_t* count) {
    double sum = 0.0;
    int32_t c = 0;
    for (int32_t i = 0; i < n; ++i)
        if (!is_missing(x[i])) {
            sum += x[i];
            ++c;
        }
    *count = c;
    if (c == 0) return missing();
    const double mean = sum / c;
    for (int32_t i = 0; i < n; ++i)
        if (!is_missing(x[i])) x[i] -= mean;
    return mean;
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
