// Moving sums and means over a window that reaches `lead` positions ahead and
// k - lead - 1 positions behind each position of a series.
#pragma once
#include <cstdint>

// Missing modes: which windows give a result (any other mode gives none).
enum : int32_t {
    MSUM_ANY_PRESENT = 0,  // a window with one present value
    MSUM_ALL_PRESENT = 1,  // every value of the (cut) window present
};

// Divisors below 0; a divisor d >= 0 gives S / (c - d) (0 when c <= d).
enum : int32_t {
    MSUM_SCALED_MEAN = -1,  // the mean scaled to min(k, n) values
    MSUM_SUM = -2,          // the sum (so does every divisor below -1)
};

// Value kinds: what is summed (any other kind sums absolute values).
enum : int32_t {
    MSUM_VALUES = 0,
    MSUM_SQUARES = 1,
    MSUM_ABSOLUTE = 2,
};

// src: n values (not changed); weights: null, or k per-offset weights (entry j weighs
// position t - lag + j); missing_mode, divisor and value_kind as above. dst must
// differ from src.
// Returns the number of positions set missing although src is present there; n for
// a bad window (traced, dst untouched); 0 for k = 1.
int32_t ztsmsum(const double* src, int32_t n, const double* weights, int32_t k, int32_t lead, int32_t missing_mode,
                int32_t divisor, int32_t value_kind, double* dst);
