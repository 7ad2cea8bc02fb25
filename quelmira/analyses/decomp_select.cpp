// The automatic choice of the decomposition mode: each candidate mode is computed in
// the record's scratch arrays, judged by the seasonal autocorrelation of its adjusted
// series or by how well the series is readjusted, and the mode with the smallest
// criterion value is kept.
#include "analyses/decomp_select.h"

#include <cmath>

#include "analyses/decomp.h"
#include "analyses/decomp_components.h"
#include "analyses/decomp_family.h"
#include "analyses/decomp_values.h"
#include "series/transform.h"

namespace {

using namespace qm::decomp;

// The natural logarithm of `in` into `out`; values not above 0 become missing
// without stopping the evaluation. Only a negative report is a failure.
int32_t logs(const double* in, int32_t n, double* out) {
    const int32_t r = transform_series(in, n, TRANSFORM_LOG, 0.0, out);
    return r < 0 ? r : 0;
}

// Works in place and keeps the convention of logs: a positive report is swallowed and only a
// negative one reaches the caller.
int32_t exps(double* a, int32_t n) {
    const int32_t r = inverse_transform_series(a, n, TRANSFORM_LOG, 0.0, a);
    return r < 0 ? r : 0;
}

// Candidate evaluation for criteria 1 and 2: the irregular component (criterion 1)
// or the adjusted series (criterion 2) of the candidate ends up in SA.
int32_t evaluate_autocorrelation(ZTSDECOMP* d, uint8_t mode, bool adjusted_series) {
    const int32_t n = d->n, s = d->season_length, mf = d->missing_flag;
    const double* y = d->series;
    int32_t r;
    // The kernels have no log mode. kernel_family maps LOGADD to the additive family, so handing
    // that kernel log_work instead of the series is what makes the candidate log-additive.
    if (mode == DECOMP_MODE_LOGADD) {
        if ((r = logs(y, n, d->log_work)) < 0) return r;
        y = d->log_work;
    }
    const uint8_t family = kernel_family(mode);
    if (adjusted_series) {
        if ((r = adjusted_of(family)(y, n, s, mf, d->tcc, d->sc, d->sa)) < 0) return r;
        // Back to the original scale, so that a LOGADD adjusted series is judged like those of the
        // other modes. The irregular component below has no such step and stays a difference of
        // logarithms.
        if (mode == DECOMP_MODE_LOGADD && (r = exps(d->sa, n)) < 0) return r;
    } else {
        // SA is lent to the kernel as its seasonal-irregular output; the loop then overwrites each
        // entry with the irregular component made from it and SC.
        if ((r = components_of(family)(y, n, s, mf, d->tcc, d->sa, d->sc)) < 0) return r;
        for (int32_t i = 0; i < n; ++i) d->sa[i] = irregular(family, d->sa[i], d->sc[i]);
    }
    return 0;
}

// Candidate evaluation for criteria 10 to 13: SA adjusts y, TCS adjusts SA again.
int32_t evaluate_readjustment(ZTSDECOMP* d, uint8_t mode) {
    const int32_t n = d->n, s = d->season_length, mf = d->missing_flag;
    int32_t r;
    if (mode == DECOMP_MODE_LOGADD) {
        if ((r = logs(d->series, n, d->log_work)) < 0) return r;
        if ((r = compute_additive_adjusted(d->log_work, n, s, mf, d->tcc, d->sc, d->sa)) < 0) return r;
        if ((r = exps(d->sa, n)) < 0) return r;
        // log_work is refilled from the adjusted series, so the second pass adjusts SA and not the
        // input again. SA and TCS both end on the original scale, where they are compared with
        // each other and with the series.
        if ((r = logs(d->sa, n, d->log_work)) < 0) return r;
        if ((r = compute_additive_adjusted(d->log_work, n, s, mf, d->tcc, d->sc, d->tcs)) < 0) return r;
        return exps(d->tcs, n);
    }
    const KernelFn adjust = adjusted_of(kernel_family(mode));
    if ((r = adjust(d->series, n, s, mf, d->tcc, d->sc, d->sa)) < 0) return r;
    // This pass overwrites TCC and SC, which afterwards belong to the readjustment; SA still holds
    // the first adjustment.
    if ((r = adjust(d->sa, n, s, mf, d->tcc, d->sc, d->tcs)) < 0) return r;
    return 0;
}

// Runs the statistic on at most four candidates. One that fails is skipped without ending the
// choice, and its entry stays missing. Statistics 0.3, missing, -0.2, 0.1 move best from 0 to 2.
// The scratch arrays are left with the last candidate tried, not the winner, so they must not be
// read as the chosen decomposition.
template <typename Statistic>
int32_t select(ZTSDECOMP* d, Statistic statistic) {
    for (double& v : d->candidate_stats) v = missing_value();
    int32_t best = -1;
    // A count of 0 or less tries nothing and ends in DECOMP_NO_CANDIDATE.
    const int32_t count = d->settings.candidate_count < 4 ? d->settings.candidate_count : 4;
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t mode = d->settings.candidates[k];
        int32_t code = 0;
        const double v = statistic(mode, &code);
        if (code < 0) {
            // Only the first failure is kept, and a code already in the record on entry is not
            // replaced.
            if (d->candidate_error == 0) d->candidate_error = code;
            continue;
        }
        d->candidate_stats[k] = v;
        // Signed comparison: the smallest value wins, the earlier on ties.
        if (is_present(v) && (best < 0 || v < d->candidate_stats[best])) best = k;
    }
    // Leaves before the mode in effect and the value class are written, so both keep their earlier
    // contents.
    if (best < 0) return DECOMP_NO_CANDIDATE;
    d->mode_in_effect = d->settings.candidates[best];
    d->value_class = value_class_of(d->mode_in_effect);
    return 0;
}

}  // namespace

int32_t select_mode_by_autocorrelation(ZTSDECOMP* d) {
    if (!d) return DECOMP_BAD_ARGUMENTS;
    // One flag decides both what evaluate_autocorrelation puts in SA and whether it is
    // differenced, so the two cannot disagree.
    const bool differenced = d->settings.criterion == DECOMP_CRITERION_SA;
    return select(d, [&](uint8_t mode, int32_t* code) {
        *code = evaluate_autocorrelation(d, mode, differenced);
        if (*code < 0) return missing_value();
        // Differencing destroys the contents of SA, which does no harm because the next candidate
        // fills it again.
        return compute_seasonal_autocorrelation(d->sa, d->n, differenced ? 1 : 0, d->season_length);
    });
}

int32_t select_mode_by_readjustment(ZTSDECOMP* d) {
    if (!d) return DECOMP_BAD_ARGUMENTS;
    return select(d, [&](uint8_t mode, int32_t* code) {
        *code = evaluate_readjustment(d, mode);
        if (*code < 0) return missing_value();
        return compute_readjustment_error(d->sa, d->tcs, d->series, d->n, d->settings.criterion);
    });
}

double compute_seasonal_autocorrelation(double* x, int32_t n, int32_t difference, int32_t s) {
    if (n < s || s < 1) return missing_value();
    if (difference) {
        // Runs from the end so that x[i - 1] is still the undifferenced value: 3, 5, 9 becomes
        // missing, 2, 4.
        for (int32_t i = n - 1; i >= 1; --i)
            x[i] = is_missing(x[i]) || is_missing(x[i - 1]) ? missing_value() : x[i] - x[i - 1];
        x[0] = missing_value();
    }
    int32_t c = 0;
    double sum = 0.0, squares = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (is_missing(x[i])) continue;
        ++c;
        sum += x[i];
        squares += x[i] * x[i];
    }
    if (c <= 0) return missing_value();
    const double mean = sum / c;
    // Mean square less squared mean over the c present values: 1, 2, 3 gives (14 - 6 * 2) / 3 =
    // 2/3.
    const double variance = (squares - sum * mean) / c;
    // Starts at n, not at the n - s pairs that exist, and drops by one for each pair with a
    // missing member. With n = 5 and s = 2 there are three pairs but a divisor of 5; a missing
    // x[4] makes it 4.
    int32_t divisor = n;
    double a = 0.0;
    for (int32_t i = 0; i + s < n; ++i) {
        if (is_missing(x[i + s]) || is_missing(x[i])) {
            --divisor;
            continue;
        }
        a += (x[i + s] - mean) * (x[i] - mean);
    }
    if (divisor <= 0) return missing_value();
    const double g = a / divisor;
    // Catches sums that overflowed. A constant series passes, and its 0/0 counts as a present
    // statistic of 0.
    if (is_missing(g) || is_missing(variance)) return missing_value();
    return guarded_quotient(g, variance);
}

double compute_readjustment_error(const double* sa, const double* sa2, const double* y, int32_t n, int32_t criterion) {
    // Counts the positions that enter the mean. Errors 1 and -2 give 3 / 2 = 1.5 for the absolute
    // criterion and 5 / 2 = 2.5 for the squared one.
    int32_t m = n;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (is_missing(sa[i]) || is_missing(sa2[i])) {
            --m;
            continue;
        }
        const double e = sa[i] - sa2[i];
        switch (criterion) {
            case DECOMP_CRITERION_ABS_ERROR:
                sum += std::fabs(e);
                break;
            case DECOMP_CRITERION_SQ_ERROR:
                sum += e * e;
                break;
            case DECOMP_CRITERION_ABS_REL_ERROR:
            case DECOMP_CRITERION_SQ_REL_ERROR: {
                // Relative errors are taken against the original series, so a position missing
                // there is left out of both sum and count.
                const double q = is_missing(y[i]) ? missing_value() : guarded_quotient(e, y[i]);
                if (is_missing(q)) {
                    --m;
                    continue;
                }
                sum += criterion == DECOMP_CRITERION_ABS_REL_ERROR ? std::fabs(q) : q * q;
                break;
            }
            default:
                return missing_value();
        }
        // Written as a negated comparison so that a NaN sum is rejected along with one that is too
        // large.
        if (!(sum <= kHalfMax)) return missing_value();
    }
    if (m <= 0) return missing_value();
    return sum / m;
}
