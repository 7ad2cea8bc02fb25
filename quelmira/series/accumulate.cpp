// ACCUMULATE= and SETMISSING= kernels.
#include "series/accumulate.h"

#include <cmath>

#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "numeric/values.h"
#include "series/order_stats.h"

using numeric::is_missing_value;
using numeric::kMaxDouble;
using numeric::kSquareLimit;
using numeric::kSumLimit;
using numeric::ordinary_missing;

namespace {

// Reduces observations to one value per period, either over whole arrays or value by value, and
// fills the gaps of a series. accumulate_periods checks its arguments, takes work arrays, then
// sends the median to its own routine, totals to a short loop and the remaining codes through
// Accumulation, which keeps a period's running state in its output cell. Averages are divided, and
// squared statistics worked out afresh, only after the last observation. PeriodAdder runs the same
// Accumulation steps on cells its caller holds: clear first, then add_by_code, then value.
// replace_missing stands apart and works on one series at a time.
constexpr int kWorkFlags = POOL_BLOCK;

// Work arrays of one call, taken from the host's default allocator and always
// given back.
struct WorkBlock {
    ZTSPOOL* pool = nullptr;
    void* block = nullptr;
    // Kept because pool_free is handed the same size that was allocated.
    int64_t size = 0;

    void* take(ZTSPOOL* p, int64_t bytes) {
        pool = p;
        size = bytes;
        block = pool_alloc(pool, bytes, kWorkFlags);
        return block;
    }
    ~WorkBlock() {
        if (block) pool_free(pool, block, size);
    }
};

// Median of the non-missing values of every period, one pass over the
// observations per period.
int32_t accumulate_medians(const int32_t* period_of_obs, int32_t nobs, const double* values, int32_t first_period,
                           int32_t nperiods, double* out, double* gather, double* compact) {
    const double miss = ordinary_missing();
    for (int32_t c = 0; c < nperiods; ++c) {
        // Widened to 64 bits so that first_period + c cannot overflow near the top of the int32_t
        // range.
        const int64_t p = static_cast<int64_t>(first_period) + c;
        // Stays in place when the period has no non-missing value or select_median returns
        // non-zero.
        out[c] = miss;
        int32_t k = 0;
        for (int32_t j = 0; j < nobs; ++j)
            if (period_of_obs[j] == p) gather[k++] = values[j];
        // gather may still hold missing values; compact receives the rest. Both have room for nobs
        // values, enough even when every observation falls in one period.
        int32_t m = 0;
        for (int32_t i = 0; i < k; ++i)
            if (!is_missing_value(gather[i])) compact[m++] = gather[i];
        double median = 0.0;
        if (m > 0 && select_median(m, compact, &median) == 0) out[c] = median;
    }
    return 0;
}

// The per-period work arrays a statistic needs: counts for the average and the
// squared statistics, sums of squares and centres for the squared ones, room to
// gather a period's values for the median.
struct PeriodWork {
    WorkBlock count_block, square_block, centre_block, gather_block, compact_block;
    int32_t* count = nullptr;
    double* squares = nullptr;
    double* centre = nullptr;
    double* gather = nullptr;
    double* compact = nullptr;

    // False when memory falls short.
    bool take(uint32_t code, bool counted, bool squared, int32_t nobs, int32_t nperiods) {
        // Sizes are computed in 64 bits, so large counts do not wrap. When one request fails, the
        // blocks already taken are released by their destructors as the caller returns.
        ZTSPOOL* pool = qm::host_record()->default_pool;
        if (counted) count = static_cast<int32_t*>(count_block.take(pool, int64_t{4} * nperiods));
        if (squared) {
            squares = static_cast<double*>(square_block.take(pool, int64_t{8} * nperiods));
            centre = static_cast<double*>(centre_block.take(pool, int64_t{8} * nperiods));
        }
        if (code == ACCUMULATE_MEDIAN) {
            gather = static_cast<double*>(gather_block.take(pool, int64_t{8} * nobs));
            compact = static_cast<double*>(compact_block.take(pool, int64_t{8} * nobs));
        }
        // The host's shortfall report is consulted only when something was requested, and in
        // addition to the null tests below.
        if ((counted || code == ACCUMULATE_MEDIAN) && host_get_memory_shortfall() != 0) return false;
        return !((counted && !count) || (squared && (!squares || !centre)) ||
                 (code == ACCUMULATE_MEDIAN && (!gather || !compact)));
    }
};

// The steps of one accumulation code on one period's cell: its count of values
// (AVERAGE, STDDEV, CSS) and sum of squares (STDDEV, CSS) are given where the code
// keeps them.
struct Accumulation {
    uint32_t code;
    double dvalue;  // the special missing value .D, which NONE leaves for a period with two values

    // The first value x of a period starts its cell. Returns -2 when its square
    // would overflow.
    int32_t start_period(double& cell, double x, int32_t* count, double* squares) const {
        if (code == ACCUMULATE_NONE) {
            // Comparing bits tells .D apart from the ordinary missing value of an empty cell.
            // Without it a third value would restart the period: 5, 7, 9 must go 5, .D, .D.
            if (std::bit_cast<uint64_t>(cell) != std::bit_cast<uint64_t>(dvalue)) cell = x;
        } else if (code == ACCUMULATE_USS) {
            cell = x * x;
        } else {
            cell = x;
        }
        if (count) *count = 1;
        if (squares) {
            if (std::fabs(x) > kSquareLimit) return -2;
            *squares = x * x;
        }
        return 0;
    }

    // A further value x of a period. Returns -2 when a sum would overflow.
    int32_t add_to_period(double& cell, double x, bool x_missing, int32_t* count, double* squares) const {
        if (count) ++*count;
        switch (code) {
            case ACCUMULATE_NONE:
                // Two values cannot both stand for the period, even when they are equal.
                cell = dvalue;
                break;
            case ACCUMULATE_TOTAL:
            case ACCUMULATE_AVERAGE:
                if (numeric::sum_would_overflow(cell, x)) return -2;
                cell += x;
                break;
            case ACCUMULATE_FIRST:
                // The cell already holds the first non-missing value in observation order.
                break;
            case ACCUMULATE_LAST:
                cell = x;
                break;
            case ACCUMULATE_MINIMUM:
                if (x < cell) cell = x;
                break;
            case ACCUMULATE_MAXIMUM:
                if (x > cell) cell = x;
                break;
            case ACCUMULATE_STDDEV:
            case ACCUMULATE_CSS:
                // Limits are tested before each addition, so the stored sums are never pushed past
                // the range first. x is held to kSquareLimit here, ahead of forming x * x below.
                if (std::fabs(cell) > kSumLimit || std::fabs(x) > kSquareLimit) return -2;
                cell += x;
                if (std::fabs(*squares) > kSumLimit || std::fabs(x * x) > kSumLimit) return -2;
                *squares += x * x;
                break;
            case ACCUMULATE_USS:
                if (numeric::square_sum_would_overflow(cell, x)) return -2;
                cell += x * x;
                break;
            case ACCUMULATE_NOBS:
                // Missing values reach this case too, whereas add drops them before N. For 4,
                // missing, 6 the results are NOBS 3, N 2 and NMISS 1.
                cell += 1.0;
                break;
            case ACCUMULATE_N:
                cell += 1.0;
                break;
            case ACCUMULATE_NMISS:
                if (x_missing) cell += 1.0;
                break;
            default:
                break;
        }
        return 0;
    }

    // Value x of a period: a missing one counts only for NOBS and NMISS. Returns -2
    // when a sum would overflow.
    int32_t add(double& cell, double x, int32_t* count, double* squares) const {
        const bool x_missing = is_missing_value(x);
        if (x_missing && code != ACCUMULATE_NOBS && code != ACCUMULATE_NMISS) return 0;
        return is_missing_value(cell) ? start_period(cell, x, count, squares)
                                      : add_to_period(cell, x, x_missing, count, squares);
    }
};

// STDDEV= and CSS= once every value is counted. The sums only served the overflow
// checks. The squared deviations are summed about each period's mean, found from the
// offsets to the period's first value, so that neither a large mean nor rounding of
// the mean makes them cancel (equal values give exactly 0).
void finish_squared_periods(const int32_t* period_of_obs, int32_t nobs, const double* values, int32_t first_period,
                            int32_t nperiods, uint32_t code, PeriodWork& work, double* out) {
    const double miss = ordinary_missing();
    const int64_t end = static_cast<int64_t>(first_period) + nperiods;
    int32_t* count = work.count;
    double* squares = work.squares;
    double* centre = work.centre;
    // Both arrays are reused from here on: centre starts missing to mark a period whose first
    // value is still to come, and squares holds the sum of offsets until the mean is known.
    for (int32_t c = 0; c < nperiods; ++c) {
        centre[c] = miss;
        squares[c] = 0.0;
    }
    for (int32_t j = 0; j < nobs; ++j) {
        const int32_t p = period_of_obs[j];
        // Must skip the same observations as the loop that filled count, or the division by count
        // would give a wrong mean.
        if (p < first_period || p >= end || is_missing_value(values[j])) continue;
        const int32_t c = p - first_period;
        if (is_missing_value(centre[c])) centre[c] = values[j];
        squares[c] += values[j] - centre[c];
    }
    for (int32_t c = 0; c < nperiods; ++c) {
        // Turns the first value into the mean by adding the average offset.
        if (count[c] > 0) centre[c] += squares[c] / count[c];
        squares[c] = 0.0;
    }
    for (int32_t j = 0; j < nobs; ++j) {
        const int32_t p = period_of_obs[j];
        if (p < first_period || p >= end || is_missing_value(values[j])) continue;
        const int32_t c = p - first_period;
        const double d = values[j] - centre[c];
        squares[c] += d * d;
    }
    for (int32_t c = 0; c < nperiods; ++c) {
        const int32_t k = count[c];
        if (code == ACCUMULATE_STDDEV) {
            // The divisor is k - 1, so one value alone has no standard deviation. CSS does accept
            // a single value and gives 0.
            if (k < 2) {
                out[c] = miss;
            } else {
                const double v = squares[c] / (k - 1);
                out[c] = v > 0.0 ? std::sqrt(v) : 0.0;
            }
        } else {
            out[c] = k > 0 ? squares[c] : miss;
        }
    }
}

}  // namespace

// Returns 0 on success, -99 for unusable arguments, -1 when memory falls short and -2 on overflow.
// The first two failures leave out untouched; after -2 it holds partial results. Observations may
// come in any order, and those outside the requested periods are ignored. With first_period 3 and
// nperiods 2, an observation of period 4 lands in out[1].
int32_t accumulate_periods(const int32_t* period_of_obs, int32_t nobs, const double* values, int32_t first_period,
                           int32_t nperiods, uint32_t code, double* out) {
    if (!period_of_obs || !values || !out || nobs <= 0 || first_period < 0 || nperiods <= 0 || code > ACCUMULATE_NMISS)
        return -99;

    const bool counted = code == ACCUMULATE_AVERAGE || code == ACCUMULATE_STDDEV || code == ACCUMULATE_CSS;
    const bool squared = code == ACCUMULATE_STDDEV || code == ACCUMULATE_CSS;
    PeriodWork work;
    if (!work.take(code, counted, squared, nobs, nperiods)) return -1;

    if (code == ACCUMULATE_MEDIAN)
        return accumulate_medians(period_of_obs, nobs, values, first_period, nperiods, out, work.gather, work.compact);

    const double miss = ordinary_missing();
    // Codes from ACCUMULATE_NOBS up start at 0.0, so their cell is never missing and each value
    // goes to add_to_period. The others start missing, which marks the period as empty.
    const double start = code >= ACCUMULATE_NOBS ? 0.0 : miss;
    for (int32_t c = 0; c < nperiods; ++c) out[c] = start;

    // 64 bits again, since the exclusive end may lie one past the largest int32_t. The range test
    // must come before the subtraction that forms the index.
    const int64_t end = static_cast<int64_t>(first_period) + nperiods;
    if (code == ACCUMULATE_TOTAL) {
        // the most common accumulation, without the general loop's choices
        for (int32_t j = 0; j < nobs; ++j) {
            const int32_t p = period_of_obs[j];
            if (p < first_period || p >= end) continue;
            if (add_to_total(out[p - first_period], values[j]) != 0) return -2;
        }
        return 0;
    }
    const Accumulation acc{code, get_special_missing('D')};
    for (int32_t j = 0; j < nobs; ++j) {
        const int32_t p = period_of_obs[j];
        if (p < first_period || p >= end) continue;
        const int32_t c = p - first_period;
        const int32_t r =
            acc.add(out[c], values[j], counted ? &work.count[c] : nullptr, squared ? &work.squares[c] : nullptr);
        if (r != 0) return r;
    }

    if (code == ACCUMULATE_AVERAGE) {
        for (int32_t c = 0; c < nperiods; ++c)
            if (work.count[c] >= 2) out[c] /= work.count[c];
    } else if (squared) {
        finish_squared_periods(period_of_obs, nobs, values, first_period, nperiods, code, work, out);
    }
    return 0;
}

// The median needs the complete set of values, and the squared statistics need a second pass about
// the mean, so a single running cell cannot produce them.
bool accumulation_needs_all_values(uint32_t code) {
    return code == ACCUMULATE_MEDIAN || code == ACCUMULATE_STDDEV || code == ACCUMULATE_CSS;
}

PeriodAdder::PeriodAdder(uint32_t code)
    : code_(code), all_values_(accumulation_needs_all_values(code)), dvalue_(get_special_missing('D')) {}

void PeriodAdder::clear(PeriodCell& cell) const {
    // The same starting values as in accumulate_periods, so that both routes take the same first
    // step.
    cell.value = code_ >= ACCUMULATE_NOBS ? 0.0 : ordinary_missing();
    cell.count = 0;
}

// Passes no sum of squares, so it must not be used for STDDEV or CSS, whose second value would be
// added through a null pointer. The count is kept for AVERAGE alone.
int32_t PeriodAdder::add_by_code(PeriodCell& cell, double x) const {
    return Accumulation{code_, dvalue_}.add(cell.value, x, code_ == ACCUMULATE_AVERAGE ? &cell.count : nullptr,
                                            nullptr);
}

// Leaves the cell as it is, so a result may be read midway and more values added afterwards. For
// AVERAGE, 2 and 4 leave 6 with count 2, which reads as 3.
double PeriodAdder::value(const PeriodCell& cell) const {
    return code_ == ACCUMULATE_AVERAGE && cell.count >= 2 ? cell.value / cell.count : cell.value;
}

// Returns 0, or 1 when no value is present, -1 for unusable arguments and -2 when the median's
// work array cannot be had. Both output pointers are optional. dst may be series itself, because
// each element is read before its place is written and any statistic is finished before filling
// starts.
int32_t replace_missing(const double* series, int32_t n, uint32_t code, double given, double* dst, double* out_value,
                        int32_t* out_count) {
    if (!series || !dst || n < 1) return -1;
    const double miss = ordinary_missing();

    // first and last stay -1 when nothing is present, so they may index series only after the test
    // of none.
    int32_t first = -1, last = -1, present = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (is_missing_value(series[i])) continue;
        if (first < 0) first = i;
        last = i;
        ++present;
    }
    const bool none = present == 0;
    int32_t filled = 0;

    if (code == SETMISSING_PREVIOUS || code == SETMISSING_NEXT) {
        const bool forward = code == SETMISSING_PREVIOUS;
        // Gaps met before any value receive the ordinary missing value and are not counted as
        // filled. For missing, 3, missing, 5, PREVIOUS gives missing, 3, 3, 5 with count 1, and
        // NEXT gives 3, 3, 5, 5 with count 2.
        double carry = miss;
        for (int32_t step = 0; step < n; ++step) {
            const int32_t i = forward ? step : n - 1 - step;
            const double x = series[i];
            if (!is_missing_value(x)) {
                carry = x;
                dst[i] = x;
            } else {
                dst[i] = carry;
                if (!is_missing_value(carry)) ++filled;
            }
        }
        // These two codes have no single replacement value to report.
        if (out_value) *out_value = miss;
        if (out_count) *out_count = filled;
        return none ? 1 : 0;
    }

    double r = miss;
    switch (code) {
        case SETMISSING_AVERAGE:
            if (!none) {
                double sum = 0.0;
                for (int32_t i = 0; i < n; ++i)
                    if (!is_missing_value(series[i])) sum += series[i];
                r = sum / present;
            }
            break;
        case SETMISSING_FIRST:
            if (!none) r = series[first];
            break;
        case SETMISSING_LAST:
            if (!none) r = series[last];
            break;
        case SETMISSING_MINIMUM:
            if (!none) {
                r = kMaxDouble;
                for (int32_t i = 0; i < n; ++i)
                    if (!is_missing_value(series[i]) && series[i] < r) r = series[i];
            }
            break;
        case SETMISSING_MAXIMUM:
            if (!none) {
                r = -kMaxDouble;
                for (int32_t i = 0; i < n; ++i)
                    if (!is_missing_value(series[i]) && series[i] > r) r = series[i];
            }
            break;
        case SETMISSING_MEDIAN: {
            ZTSPOOL* pool = qm::host_record()->default_pool;
            const int64_t bytes = int64_t{8} * n;
            // A separate copy keeps series out of select_median's hands. It is sized for n values,
            // the most that can be present, and a failure here returns before dst is written.
            double* work = static_cast<double*>(pool_alloc(pool, bytes, kWorkFlags));
            if (!work) return -2;
            int32_t k = 0;
            for (int32_t i = 0; i < n; ++i)
                if (!is_missing_value(series[i])) work[k++] = series[i];
            double median = 0.0;
            if (k > 0 && select_median(k, work, &median) == 0) r = median;
            pool_free(pool, work, bytes);
            break;
        }
        default:
            // Codes without a case of their own use the caller's value, even for a series with
            // nothing present; the result is then still 1.
            r = given;
            break;
    }

    for (int32_t i = 0; i < n; ++i) {
        const double x = series[i];
        if (is_missing_value(x)) {
            dst[i] = r;
            // A missing replacement fills nothing, so out_count reports only the gaps that really
            // received a value.
            if (!is_missing_value(r)) ++filled;
        } else {
            dst[i] = x;
        }
    }
    if (out_value) *out_value = r;
    if (out_count) *out_count = filled;
    return none ? 1 : 0;
}
