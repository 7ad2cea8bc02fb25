// Accumulation of observations into periods (ACCUMULATE=) and replacement of
// missing periods (SETMISSING=).
#pragma once
#include <cstdint>

#include "numeric/values.h"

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

// The codes whose period value needs all of the period's values at once (MEDIAN,
// STDDEV, CSS): accumulate_periods over them, the others add value by value.
bool accumulation_needs_all_values(uint32_t code);

// ACCUMULATE=TOTAL's step: value x added to a period's sum (a missing x leaves it,
// the first non-missing one starts it). 0, or -2 when the sum would overflow.
inline int32_t add_to_total(double& cell, double x) {
    if (numeric::is_missing_value(x)) return 0;
    if (numeric::is_missing_value(cell)) {
        cell = x;
        return 0;
    }
    if (numeric::sum_would_overflow(cell, x)) return -2;
    cell += x;
    return 0;
}

// One period's cell as accumulate_periods fills it.
struct PeriodCell {
    double value;
    int32_t count;  // values counted (AVERAGE)
};

// accumulate_periods for one period whose values come one at a time, with the same
// steps in the same order, for a code that does not need all values at once.
class PeriodAdder {
public:
    explicit PeriodAdder(uint32_t code);
    // Empties the cell.
    void clear(PeriodCell& cell) const;
    // The period's next value. 0, or -2 when a sum would overflow.
    int32_t add(PeriodCell& cell, double x) const {
        return code_ == ACCUMULATE_TOTAL ? add_to_total(cell.value, x) : add_by_code(cell, x);
    }
    // The period's value once its values are in.
    double value(const PeriodCell& cell) const;
    // Whether the code needs all of the period's values (accumulation_needs_all_values).
    bool needs_all_values() const { return all_values_; }
    bool is_total() const { return code_ == ACCUMULATE_TOTAL; }

private:
    int32_t add_by_code(PeriodCell& cell, double x) const;

    uint32_t code_;
    bool all_values_;
    double dvalue_;
};

// The open period of one series while a BY group's rows are added into their
// periods as they are read.
struct ZTSOPENCELL {
    PeriodAdder adder;  // the series' code
    PeriodCell cell;
    double first;     // the period's first value
    double* values;   // every value of the period, for the codes that need them all
    int32_t failure;  // 0, or what accumulate_periods returned for a period of several rows of the group
};

// Fills every missing cell of `series` (special missing values included) into
// `dst` (may be `series`) by the SETMISSING= code; `given` is the number of the
// given-value method. Non-missing cells are copied unchanged. When `out_value` is
// given it receives the replacement value (missing for PREVIOUS and NEXT); when
// `out_count` is given it receives the number of cells that got a non-missing value.
// Returns 0 done; 1 done and the series had no non-missing value; -1 series or dst
// null or n < 1; -2 the MEDIAN work array could not be had (nothing written).
int32_t replace_missing(const double* series, int32_t n, uint32_t code, double given, double* dst, double* out_value,
                        int32_t* out_count);
