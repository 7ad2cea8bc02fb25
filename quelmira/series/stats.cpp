// Period, season and descriptive statistics, and the pooling of period or season
// records.
#include "series/stats.h"

#include <cmath>
#include <cstring>

#include "numeric/values.h"
#include "series/order_stats.h"

using numeric::is_missing_value;
using numeric::kMaxDouble;
using numeric::kSquareLimit;
using numeric::kSumLimit;
using numeric::ordinary_missing;

namespace {

// Deviations below this fraction of USS are rounding noise: CSS is then 0.
constexpr double kCssNoise = 1.110223024625157e-16;

// Counts and flags become 0 and the statistics missing, so fill_record can return early or skip a
// statistic and still leave a defined record.
void clear_record(ZTSPERSTAT* r) {
    std::memset(r, 0, sizeof *r);
    const double m = ordinary_missing();
    r->minimum = r->maximum = r->range = r->sum = r->mean = m;
    r->uss = r->css = r->var = r->stddev = r->median = m;
}

// Statistics of the k values gathered in `gathered`; `compact` (k doubles) takes
// their non-missing values for the median when some are missing. Returns true when
// the record is incomplete.
bool fill_record(double* gathered, int32_t k, double* compact, ZTSPERSTAT* rec) {
    clear_record(rec);
    if (k == 0) return true;

    int32_t n = 0, nlarge = 0;
    double lo = 0.0, hi = 0.0, sum = 0.0;
    bool sum_dropped = false;
    // The limit shrinks with the number of values, missing ones included: for k = 4 a value counts
    // as large above about 3.35e153.
    const double large = kSquareLimit / k;
    for (int32_t i = 0; i < k; ++i) {
        double x = gathered[i];
        if (is_missing_value(x)) continue;
        // The first non-missing value seeds both extremes; without the n == 0 test the starting
        // 0.0 would be the minimum of an all-positive period.
        if (n == 0 || x < lo) lo = x;
        if (n == 0 || x > hi) hi = x;
        ++n;
        if (std::fabs(x) > large) ++nlarge;
        // An abandoned sum does not end the loop, because the counts and extremes still need the
        // remaining values.
        if (!sum_dropped) {
            if (numeric::sum_would_overflow(sum, x))
                sum_dropped = true;
            else
                sum += x;
        }
    }
    // The 0.0 used when the sum was dropped is a placeholder: mean and css are stored only if the
    // sum was kept.
    const double mean = (n > 0 && !sum_dropped) ? sum / n : 0.0;

    double uss = 0.0, dev = 0.0;
    bool squares_dropped = false;
    for (int32_t i = 0; i < k && n > 0; ++i) {
        double x = gathered[i];
        if (is_missing_value(x)) continue;
        // A partial sum of squares is of no use, so the pass can stop here; uss, css, var and
        // stddev then stay missing.
        if (numeric::square_sum_would_overflow(uss, x)) {
            squares_dropped = true;
            break;
        }
        uss += x * x;
        dev += (x - mean) * (x - mean);
    }

    rec->nobs = k;
    rec->n = n;
    rec->nmiss = k - n;
    rec->nlarge = nlarge;
    // With observations but no non-missing value the record keeps its counts (k = 3 gives nobs 3,
    // nmiss 3) and all its statistics stay missing.
    if (n == 0) return true;

    rec->minimum = lo;
    rec->maximum = hi;
    rec->range = hi - lo;
    if (!sum_dropped) {
        rec->sum = sum;
        rec->mean = mean;
    }
    if (!squares_dropped) {
        rec->uss = uss < 0.0 ? 0.0 : uss;
        if (!sum_dropped) {
            double css = 0.0;
            // Three values near 1e8 give a uss of about 3e16, so a dev below about 3.3 counts as
            // 0. A single value has a css of 0 without the test.
            if (n > 1 && uss > 0.0) css = dev < uss * kCssNoise ? 0.0 : dev;
            rec->css = css;
            // One value has no sample variance; var and stddev keep the missing value from
            // clear_record.
            if (n >= 2) {
                double var = css > 0.0 ? css / (n - 1) : 0.0;
                rec->var = var;
                rec->stddev = var > 0.0 ? std::sqrt(var) : 0.0;
            }
        }
    }

    // The selection may reorder its input, which is harmless here: `gathered` is scratch that the
    // next period or season refills.
    double* pick = gathered;
    if (n < k) {
        int32_t j = 0;
        for (int32_t i = 0; i < k; ++i)
            if (!is_missing_value(gathered[i])) compact[j++] = gathered[i];
        pick = compact;
    }
    double median = 0.0;
    int32_t r = select_median(n, pick, &median);
    // Only the low byte fits the field, so a result of -1 is stored as 255; the test below uses
    // the full result.
    rec->median_status = static_cast<uint8_t>(r & 0xFF);
    if (r == 0) rec->median = median;

    rec->sum_overflow = sum_dropped ? 1 : 0;
    rec->square_overflow = squares_dropped ? 1 : 0;
    return sum_dropped || squares_dropped || rec->median_status != 0;
}

}  // namespace

int32_t compute_period_stats(const double* values, const int32_t* period_of_obs, int32_t nobs, int32_t first_period,
                             int32_t nperiods, int32_t unsorted, double* work, ZTSPERSTAT* records) {
    if (!values || !period_of_obs || !work || !records || nobs <= 0 || first_period < 0 || nperiods <= 0) return -99;
    // The end is taken in 64 bits, as first_period + nperiods may exceed the int32_t range.
    const int64_t end = static_cast<int64_t>(first_period) + nperiods;
    // The first nobs doubles of `work` gather a period's values and the second nobs take the
    // compacted copy for the median.
    double* compact = work + nobs;
    int32_t incomplete = 0;
    // The cursor is kept from one period to the next, so sorted observations are read once in all.
    // With periods {2, 2, 3, 5} and first_period 3, it skips two, gives one value to 3, none to 4
    // and one to 5.
    int32_t cursor = 0;
    for (int64_t p = first_period; p < end; ++p) {
        int32_t k = 0;
        if (unsorted) {
            for (int32_t j = 0; j < nobs; ++j)
                if (period_of_obs[j] == p) work[k++] = values[j];
        } else {
            // Observations of a period below p (outside the axis) are passed over.
            while (cursor < nobs && period_of_obs[cursor] < p) ++cursor;
            while (cursor < nobs && period_of_obs[cursor] == p) work[k++] = values[cursor++];
        }
        // Records are indexed by the period itself, not by its distance from first_period: periods
        // 5 to 7 fill records[5] to records[7]. A period without observations still gets a record
        // and counts as incomplete.
        if (fill_record(work, k, compact, &records[p])) ++incomplete;
    }
    return incomplete;
}

int32_t compute_season_stats(const double* values, const int32_t* period_of_obs, int32_t nobs, int32_t first_period,
                             int32_t nperiods, int32_t nseasons, const int32_t* season_index,
                             int32_t season_index_count, double* work, ZTSPERSTAT* records) {
    if (!values || !period_of_obs || !season_index || !work || !records || nobs <= 0 || first_period < 0 ||
        nperiods <= 0 || nseasons <= 0)
        return -99;
    const int64_t end = static_cast<int64_t>(first_period) + nperiods;
    // The index is read at every period up to end - 1, so a shorter one would be overrun.
    if (season_index_count < end) return -99;
    double* compact = work + nobs;
    int32_t incomplete = 0;
    for (int32_t s = 0; s < nseasons; ++s) {
        int32_t k = 0;
        for (int32_t j = 0; j < nobs; ++j) {
            int32_t p = period_of_obs[j];
            // The range test must come first: a period outside the axis may be no valid subscript
            // of season_index.
            if (p >= first_period && p < end && season_index[p] == s) work[k++] = values[j];
        }
        if (fill_record(work, k, compact, &records[s])) ++incomplete;
    }
    return incomplete;
}

// Two passes over the records: the first pools counts, extremes and sums, the second needs the
// pooled mean for the corrected sum of squares.
int32_t summarize_stat_records(const ZTSPERSTAT* records, int32_t count, double median, ZTSPERSTAT* pooled) {
    if (!pooled || count < 0 || (!records && count > 0)) return -99;
    const double miss = ordinary_missing();
    std::memset(pooled, 0, sizeof *pooled);
    double lo = kMaxDouble, hi = -kMaxDouble, sum = 0.0, uss = 0.0;
    int32_t result = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ZTSPERSTAT& r = records[i];
        if (r.nobs <= 0) continue;
        pooled->nobs += r.nobs;
        pooled->n += r.n;
        pooled->nmiss += r.nmiss;
        // The counts are added before this test, so a record of missing values only still adds to
        // nobs and nmiss while its missing extremes are kept out.
        if (r.n <= 0) continue;
        if (r.minimum < lo) lo = r.minimum;
        if (r.maximum > hi) hi = r.maximum;
        // Once missing, the pooled sum stays missing, since later records alone would give a
        // partial total. The limit is tested on the total so far, before the next record is added.
        // The uss below follows the same rule.
        if (!is_missing_value(sum)) {
            if (std::fabs(sum) > kSumLimit) {
                sum = miss;
                result = -1;
            } else {
                sum = is_missing_value(r.sum) ? miss : sum + r.sum;
            }
        }
        if (!is_missing_value(uss)) {
            if (std::fabs(uss) > kSumLimit) {
                uss = miss;
                result = -1;
            } else {
                uss = is_missing_value(r.uss) ? miss : uss + r.uss;
            }
        }
    }

    const int32_t n = pooled->n;
    if (n == 0) {
        pooled->minimum = pooled->maximum = pooled->range = pooled->sum = pooled->mean = miss;
        pooled->uss = pooled->css = pooled->var = pooled->stddev = pooled->median = miss;
        return -1;
    }

    pooled->minimum = lo;
    pooled->maximum = hi;
    pooled->range = hi - lo;
    pooled->sum = sum;
    pooled->uss = uss;
    pooled->mean = is_missing_value(sum) ? miss : sum / n;

    // CSS from the records' own CSS and means: sum of CSS_i + N_i (mean_i - mean)^2.
    double css = miss;
    if (!is_missing_value(sum) && !is_missing_value(uss)) {
        if (std::fabs(sum) > kSquareLimit) {
            result = -2;
        } else {
            const double mean = pooled->mean;
            double within = 0.0, between = 0.0;
            bool usable = true;
            for (int32_t i = 0; i < count && usable; ++i) {
                const ZTSPERSTAT& r = records[i];
                if (r.nobs <= 0 || r.n <= 0) continue;
                if (is_missing_value(r.css) || is_missing_value(r.mean)) {
                    usable = false;
                    break;
                }
                within += r.css;
                // Records {1, 3} and {5, 7, 9} have CSS 2 and 8 and means 2 and 7. About the
                // pooled mean 5, between is 2 * 9 + 3 * 4 = 30, and the total of 40 is the CSS of
                // the five values.
                between += r.n * ((r.mean - mean) * (r.mean - mean));
            }
            if (usable) {
                double total = within + between;
                // Squared differences of large means can overflow even when the sum passed its
                // limit.
                if (!std::isfinite(total))
                    result = -2;
                else
                    css = (n > 1 && uss > 0.0 && total < uss * kCssNoise) ? 0.0 : total;
            }
        }
    }
    pooled->css = css;
    // A pool of one value keeps its css but has no variance.
    if (n > 1 && !is_missing_value(css)) {
        pooled->var = css / (n - 1);
        pooled->stddev = pooled->var > 0.0 ? std::sqrt(pooled->var) : 0.0;
    } else {
        pooled->var = pooled->stddev = miss;
    }
    // A median cannot be derived from the records, so the caller supplies it.
    pooled->median = median;
    return result;
}

int32_t compute_median(int32_t n, double* values, double* work, double* median) {
    if (!median) return -99;
    *median = ordinary_missing();
    if (!values || n < 1) return -99;
    double* pick = values;
    int32_t k = n;
    if (work) {
        k = 0;
        for (int32_t i = 0; i < n; ++i)
            if (!is_missing_value(values[i])) work[k++] = values[i];
        // An empty selection is answered here, so select_median is not called with a count of 0.
        if (k == 0) return -1;
        pick = work;
    }
    double m = 0.0;
    int32_t r = select_median(k, pick, &m);
    if (r == 0) *median = m;
    return r;
}

int32_t compute_descriptive_stats(const double* values, int32_t n, ZTSDESCSTAT* stats) {
    if (!stats) return 0;
    const double miss = ordinary_missing();
    // A null series or a negative length is treated as empty and takes the count == 0 path below.
    if (!values || n < 0) n = 0;

    int32_t count = n, shortest = 0, longest = 0, run = 0;
    bool any_run = false, have_first = false;
    double sum = 0.0, lo = 0.0, hi = 0.0, first = 0.0, offsets = 0.0;
    // Ends the current run of missing values, if there is one. For missing, missing, 1, missing, 2
    // the runs are 2 and 1, so the shortest is 1 and the longest 2; any_run lets the first run set
    // both.
    auto close_run = [&]() {
        if (run == 0) return;
        if (!any_run || run < shortest) shortest = run;
        if (!any_run || run > longest) longest = run;
        any_run = true;
        run = 0;
    };
    for (int32_t i = 0; i < n; ++i) {
        double x = values[i];
        if (is_missing_value(x)) {
            --count;
            ++run;
            continue;
        }
        close_run();
        sum += x;
        if (!have_first) {
            first = x;
            have_first = true;
        }
        offsets += x - first;
    }
    // A run that reaches the end of the series has no later value to close it.
    close_run();

    stats->nobs = n;
    stats->n = count;
    stats->nmiss = n - count;
    if (count == 0) {
        // A series of missing values only is one run of length n; an empty series gives 0.
        stats->shortest_missing_run = stats->longest_missing_run = n;
        stats->minimum = stats->maximum = stats->mean = stats->stddev = stats->sum = miss;
        return 0;
    }
    stats->shortest_missing_run = shortest;
    stats->longest_missing_run = longest;

    // Extremes and the squared deviations in a second pass, about the mean found
    // from the offsets to the first value: a large mean does not cancel them and
    // equal values give exactly 0.
    const double mean = sum / count;
    // For 1e9 + 1, 1e9 + 2 and 1e9 + 3 the offsets sum to 3, the centre is 1e9 + 2, dev is 2 and
    // stddev is 1. The centre serves the deviations only; the mean reported is sum / count.
    const double centre = first + offsets / count;
    double dev = 0.0;
    bool seen = false;
    for (int32_t i = 0; i < n; ++i) {
        double x = values[i];
        if (is_missing_value(x)) continue;
        if (!seen || x < lo) lo = x;
        if (!seen || x > hi) hi = x;
        seen = true;
        dev += (x - centre) * (x - centre);
    }
    stats->minimum = lo;
    stats->maximum = hi;
    stats->mean = mean;
    stats->sum = sum;
    if (count == 1) {
        stats->stddev = miss;
    } else {
        double q = dev / (count - 1);
        stats->stddev = q > 0.0 ? std::sqrt(q) : 0.0;
    }
    return count;
}
