// Moving sums and means over a window that reaches `lead` positions ahead and
// k - lead - 1 positions behind each position of a series.
#pragma once
#include <cstdint>

// src: n values (not changed); weights: null, or k per-offset weights (entry j weighs
// position t - lag + j); missing mode: 0 a window with one present value gives a
// result, 1 every value of the (cut) window must be present, other: all missing;
// divisor d: d >= 0 gives S / (c - d) (0 when c <= d), -1 the mean scaled to
// min(k, n) values, below -1 the sum; value kind: 0 values, 1 squares, other
// absolute values. dst must differ from src.
// Returns the number of positions set missing although src is present there; n for
// a bad window (traced, dst untouched); 0 for k = 1.
int32_t ztsmsum(const double* src, int32_t n, const double* weights, int32_t k, int32_t lead,
                int32_t missing_mode, int32_t divisor, int32_t value_kind, double* dst);
