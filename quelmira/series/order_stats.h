// Selection of order statistics without sorting.
#pragma once
#include <cstdint>

// Finds the values at up to 32 ranks (0-based positions in ascending order,
// non-decreasing) of `values`, optionally weighted, and for each rank the value at
// the following position in `next` (may be null). The arrays `values`, `weights`
// and `records` (n records of `record_size` bytes, swapped through `scratch`) are
// permuted together.
//
// Returns 0 when every rank is resolved; -1 for bad arguments (n <= 0, nranks
// outside 1..32, a first rank below -1, ranks out of order, without weights a last
// rank above n - 1, records without a size or scratch record, a NaN among the
// values), with nothing written or reordered; -2 when the weights sum to 1e-12 or
// less (nothing reordered, `out` holds the rank targets, `next` untouched).
int32_t select_order_stats(int32_t n, double* values, double* weights, int32_t nranks, const double* ranks, double* out,
                           double* next, void* records, int32_t record_size, void* scratch);

// Median of n values (no missing value among them) by selection; the values are
// reordered. Odd n: the middle value; even n: the mean of the two middle values.
// Returns the selection's result (0 when found) and leaves *median untouched on
// failure.
int32_t select_median(int32_t n, double* values, double* median);
