// Accumulation of observations into periods (ACCUMULATE=) and replacement of
// missing periods (SETMISSING=).
#pragma once
#include <cstdint>

// ACCUMULATE= codes.
enum : uint32_t {
    ACCUMULATE_NONE = 0,
    ACCUMULATE_TOTAL = 1,
    ACCUMULATE_AVERAGE = 2,
    ACCUMULATE_FIRST = 3,
    ACCUMULATE_LAST = 4,
    ACCUMULATE_MINIMUM = 5,
    ACCUMULATE_MAXIMUM = 6,
    ACCUMULATE_MEDIAN = 7,
    ACCUMULATE_STDDEV = 8,
    ACCUMULATE_USS = 9,
    ACCUMULATE_CSS = 10,
    ACCUMULATE_NOBS = 11,
    ACCUMULATE_N = 12,
    ACCUMULATE_NMISS = 13,
};

// SETMISSING= codes; any code outside 2..10, and 8, means the given number.
enum : uint32_t {
    SETMISSING_MISSING = 0,
    SETMISSING_AVERAGE = 2,
    SETMISSING_FIRST = 3,
    SETMISSING_LAST = 4,
    SETMISSING_MINIMUM = 5,
    SETMISSING_MAXIMUM = 6,
    SETMISSING_MEDIAN = 7,
    SETMISSING_PREVIOUS = 9,
    SETMISSING_NEXT = 10,
    SETMISSING_GIVEN = 100,
};

// Reduces the observations of each period p in [first_period, first_period +
// nperiods) to one value, out[p - first_period], by the ACCUMULATE= code.
// Observations of other periods are ignored. Work memory comes from the host's
// default allocator and is given back before the call returns.
// Returns 0 done; -1 work memory not obtained (nothing written); -2 a sum would
// overflow (cells written so far stay); -99 bad arguments (null array, nobs <= 0,
// first_period < 0, nperiods <= 0, code above 13; nothing written).
int32_t accumulate_periods(const int32_t* period_of_obs, int32_t nobs, const double* values, int32_t first_period,
                           int32_t nperiods, uint32_t code, double* out);

// Fills every missing cell of `series` (special missing values included) into
// `dst` (may be `series`) by the SETMISSING= code; `given` is the number of the
// given-value method. Non-missing cells are copied unchanged. When `out_value` is
// given it receives the replacement value (missing for PREVIOUS and NEXT); when
// `out_count` is given it receives the number of cells that got a non-missing value.
// Returns 0 done; 1 done and the series had no non-missing value; -1 series or dst
// null or n < 1; -2 the MEDIAN work array could not be had (nothing written).
int32_t replace_missing(const double* series, int32_t n, uint32_t code, double given, double* dst, double* out_value,
                        int32_t* out_count);
