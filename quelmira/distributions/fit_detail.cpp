// The helpers every count-distribution fit shares: guarded library calls, the count
// summary, row completion, the information criteria, the binomial log terms and the
// record's per-count arrays.
#include "distributions/fit_detail.h"

#include <cmath>
#include <cstring>

#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "numeric/probability.h"
#include "numeric/special_functions.h"

namespace dfit {

double exp_of(double x) { return is_missing(x) ? missing() : clean(compute_exp(x)); }

// A nonzero status from the library call becomes a missing value, so callers test only the result.
double power_of(double x, double y) {
    if (is_missing(x) || is_missing(y)) return missing();
    int32_t status = 0;
    const double v = compute_power(x, y, &status);
    return status != 0 ? missing() : clean(v);
}

double log_gamma_of(double x) {
    // Written as a negated comparison so that zero, negative numbers and a NaN all give missing.
    // The -99.0 tested below is the library routine's failure value.
    if (is_missing(x) || !(x > kSmallestNormal)) return missing();
    const double v = compute_log_gamma(x);
    return v == -99.0 ? missing() : clean(v);
}

// Needs L >= 1, because cell 0 is read before the loop; the fit routines test L first.
Sums summarize_counts(const int32_t* counts, int32_t L, ZTSDRES* b) {
    Sums s;
    int64_t n = 0;
    int32_t largest = counts[0], smallest = counts[0];
    for (int32_t k = 0; k < L; ++k) {
        const int32_t f = counts[k];
        const double dk = k, df = f;
        n += f;
        s.s1 += dk * df;
        s.s2 += dk * dk * df;
        if (f > largest) largest = f;
        if (f < smallest) smallest = f;
    }
    s.n = static_cast<double>(n);
    s.f0 = counts[0];
    b->L = L;
    b->total = static_cast<int32_t>(n);
    b->nonzero = static_cast<int32_t>(n - counts[0]);
    b->largest = largest;
    b->smallest = smallest;
    // The middle cell by position, without sorting: counts {4, 3, 2, 1} give (3 + 2) / 2 = 2.5.
    // The cast makes the addition a double one, so two large counts cannot overflow.
    b->middle = (L % 2 == 1) ? counts[L / 2] : (static_cast<double>(counts[L / 2 - 1]) + counts[L / 2]) / 2.0;
    if (n != 0) {
        b->mean = s.s1 / s.n;
        b->second_moment = s.s2 / s.n;
        // the second moment less the squared mean, summed as squared deviations so
        // that a variance close to the mean keeps its digits
        double squares = 0.0;
        for (int32_t k = 0; k < L; ++k) {
            const double d = k - b->mean;
            squares += counts[k] * d * d;
        }
        b->variance = squares / s.n;
    } else {
        b->mean = b->second_moment = b->variance = missing();
    }
    b->negative = largest < 0;
    b->all_zero = !b->negative && largest == 0 && smallest == 0;
    b->zero_share = b->all_zero ? missing() : quotient(s.f0, s.n);
    b->no_zero = counts[0] == 0;
    b->constant = largest == smallest;
    return s;
}

// When this returns false the block already holds the summary and the failed status, and the
// caller only has to return DFIT_NEGATIVE.
bool start_fit(const int32_t* counts, int32_t L, ZTSDRES* block, Sums* s) {
    *s = summarize_counts(counts, L, block);
    if (!block->negative) return true;
    block->status = DSTAT_FAILED;
    return false;
}

// Sums f_k (k ln lambda - lambda - log_keep - ln k!) over the cells from 1 up; cell 0 is left to
// the caller. log_keep is subtracted once per observation, so 0 gives the plain Poisson terms. ln
// k! is a running sum: at k = 3 it holds ln 1 + ln 2 + ln 3 = ln 6.
double poisson_cell_terms(const int32_t* counts, int32_t L, double lambda, double log_keep) {
    const double log_lambda = log_of(lambda);
    double ll = 0.0;
    long double log_factorial = 0.0L;
    for (int32_t k = 1; k < L; ++k) {
        log_factorial += std::log(static_cast<long double>(k));
        const double term = add(add(add(mul(k, log_lambda), -lambda), -log_keep), -static_cast<double>(log_factorial));
        ll = add(ll, mul(counts[k], term));
    }
    return ll;
}

// Variance of an observed proportion, p(1 - p)/n: a share of 0.25 among 100 observations gives
// 0.001875.
double zero_share_variance(double p0m, double n) { return quotient(mul(p0m, add(1.0, -p0m)), n); }

// P(|T| > |t|) with df degrees of freedom. Where t^2 < df the argument df/(df + t^2)
// of the library routine lies so close to 1 that its complement loses digits, so
// the probability is taken as 1 - I_{t^2/(df + t^2)}(1/2, df/2) instead.
double two_sided_t_prob(double t, int32_t df) {
    const double t2 = t * t, n = df;
    // Passing this test also implies df > 0, since t2 is not negative, so both beta parameters are
    // positive. For t = 1 and df = 10 the argument is 1/11 and the result about 0.341.
    if (t2 < n) {
        double value = 0.0, density = 0.0;
        if (compute_incomplete_beta(t2 / (n + t2), 0.5, n / 2.0, &value, &density) != 0) return missing();
        return clean(1.0 - value);
    }
    const double p = compute_t_two_sided_prob(t2, df);
    return p == -2.0 ? missing() : clean(p);
}

// Upper quantile for two-sided limits: alpha 0.05 asks for the 0.975 point, about 1.96.
double normal_quantile_for(double alpha) {
    if (is_missing(alpha)) return missing();
    return clean(compute_normal_quantile(1.0 - alpha / 2.0));
}

void set_row(ZTSDEST* row, int32_t df, double estimate, double variance, double alpha) {
    row->df = df;
    row->estimate = clean(estimate);
    // The variance is parked here only until the next call replaces it with the standard error.
    // Completing the same row twice would take that standard error for a variance.
    row->stderr_ = clean(variance);
    compute_estimate_row(row, alpha);
}

void set_moments(ZTSDMOM* row, double mean, double variance, double alpha) {
    row->mean = clean(mean);
    row->variance = clean(variance);
    // Has to precede the test for a positive variance, which a NaN would also fail and so be
    // turned into a variance of 0.
    if (is_missing(row->variance)) {
        row->stderr_ = row->lower = row->upper = missing();
        return;
    }
    // A variance of zero or below is stored as 0, which makes both limits equal the mean.
    if (!(row->variance > 0.0)) {
        row->variance = 0.0;
        row->stderr_ = 0.0;
    } else {
        row->stderr_ = std::sqrt(row->variance);
    }
    const double z = normal_quantile_for(alpha);
    row->lower = add(row->mean, -mul(z, row->stderr_));
    row->upper = add(row->mean, mul(z, row->stderr_));
}

// Reads loglik, n and k from the block, so the fits set these first. The guard keeps n < 1 away
// from the division and the logarithm.
void set_criteria(ZTSDRES* b) {
    if (is_missing(b->loglik) || b->n < 1) {
        b->aic = b->bic = missing();
        return;
    }
    const double n = b->n, k = b->k;
    const double per = 2.0 * b->loglik / n;
    b->aic = clean(2.0 * k - per);
    b->bic = clean(2.0 * k * std::log(n) - per);
}

void set_zero_modified_moments(ZTSDRES* b, double p0m, double tmean, double tvariance, double alpha) {
    double tv = tvariance;
    // The truncated variance may be a difference of two moments, which rounding can push just
    // below zero. A missing one passes through unchanged.
    if (!is_missing(tv) && !(tv > 0.0)) tv = 0.0;
    const double keep = add(1.0, -p0m);
    const double mean = mul(keep, tmean);
    const double variance = mul(keep, add(mul(p0m, mul(tmean, tmean)), tv));
    set_moments(&b->dist, mean, variance, alpha);
}

double zero_split_loglik(double f0, double nonzero, double p0m) {
    double v = 0.0;
    if (is_missing(p0m)) return missing();
    // A share of exactly 0 or 1 skips the term whose logarithm would be ln 0; with p0m = f0/N that
    // term's count is 0 as well.
    if (p0m > 0.0) v = add(v, mul(f0, log_of(p0m)));
    if (p0m < 1.0) v = add(v, mul(nonzero, log_of(1.0 - p0m)));
    return v;
}

double binomial_log_terms(const int32_t* counts, int32_t L, int32_t m, int32_t first, const ZTSDLOGS* logs) {
    double v = 0.0;
    binomial_log_terms_run(counts, L, m, 1, first, logs, &v);
    return v;
}

// Sets out[i] to the sum over cells k >= first of f_k ln C(m + i, k). The table is used only if it
// reaches the last trial, m + n - 1, and its cell list must belong to this same count vector.
void binomial_log_terms_run(const int32_t* counts, int32_t L, int32_t m, int32_t n, int32_t first, const ZTSDLOGS* logs,
                            double* out) {
    for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
    if (logs && logs->sums && logs->cells && m + n <= logs->capacity) {
        // cell by cell over the run: each cell reads the table in order, and every
        // trial still sums its cells in ascending order
        const double* t = logs->sums;
        // With L = 6 and m = 3 this is 2: trials 3 and 4 come out missing and trial 5 is the first
        // computed. Starting the inner loop there also keeps the index m + i - k from going
        // negative.
        int32_t defined = L - 1 - m;  // trials below L - 1 have a cell k > m
        if (defined < 0) defined = 0;
        for (int32_t c = 0; c < logs->cell_count; ++c) {
            const int32_t k = logs->cells[c];
            if (k < first) continue;
            const double f = counts[k];
            const double tk = t[k];
            // ln C(5, 2) is read as t[5] - t[3] - t[2] = ln(120 / (6 * 2)) = ln 10.
            for (int32_t i = defined; i < n; ++i) out[i] += f * (t[m + i] - t[m + i - k] - tk);
        }
        for (int32_t i = 0; i < defined && i < n; ++i) out[i] = missing();
        return;
    }
    // Without a usable table the logarithms are summed afresh for each cell and trial. For trial 5
    // and k = 2, up is ln 4 + ln 5 and down is ln 2, again ln 10.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t trial = m + i;
        if (L - 1 > trial) {
            out[i] = missing();
            continue;
        }
        double sum = 0.0;
        for (int32_t k = first; k < L; ++k) {
            double up = 0.0, down = 0.0;
            for (int32_t j = trial - k + 1; j <= trial; ++j) up += std::log(static_cast<double>(j));
            for (int32_t j = 2; j <= k; ++j) down += std::log(static_cast<double>(j));
            sum += static_cast<double>(counts[k]) * (up - down);
        }
        out[i] = sum;
    }
}

}  // namespace dfit

namespace {

constexpr int kZeroFill = POOL_BLOCK;
constexpr int32_t kArrays = 8;

// i must lie in 0 to kArrays - 1. The returned address is that of the record's own member, so
// callers can both read and replace the array pointer.
double** array_slot(ZTSDFIT* f, int32_t i) {
    double** slots[kArrays] = {&f->probabilities,
                               &f->expected,
                               &f->lower_probabilities,
                               &f->upper_probabilities,
                               &f->residual,
                               &f->relative_residual,
                               &f->chisq,
                               &f->pvalue};
    return slots[i];
}

}  // namespace

void* dfit::take(ZTSPOOL* pool, int64_t bytes, int64_t* refused) {
    // A request above the host's memory size never reaches the pool and is counted in refused.
    // Shortfalls of the pool itself are not counted here; allocate_arrays gets them from the host.
    if (bytes > host_get_memory_size()) {
        *refused += bytes;
        return nullptr;
    }
    return pool_alloc(pool, bytes, kZeroFill);
}

void dfit::add_shortfall(ZTSDFIT* f, int64_t amount) {
    // An amount of 0 or less counts as 1, so a recorded failure always leaves a nonzero total; the
    // sum stops at the 32-bit maximum instead of wrapping.
    const uint64_t total = static_cast<uint64_t>(f->shortfall) + static_cast<uint64_t>(amount > 0 ? amount : 1);
    f->shortfall = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

void dfit::free_arrays(ZTSDFIT* f) {
    for (int32_t i = 0; i < kArrays; ++i) {
        double** slot = array_slot(f, i);
        if (*slot) pool_free(f->pool, *slot, static_cast<int64_t>(f->capacity) * 8);
        *slot = nullptr;
    }
    // Reset only after the loop, because the size of each freed block is computed from it.
    f->capacity = 0;
}

// All or nothing: returns 0 with eight arrays in place, or the shortfall in bytes with none. The
// slots must be empty on entry, since old pointers would be overwritten or freed with the wrong
// size.
int64_t dfit::allocate_arrays(ZTSDFIT* f, int32_t n) {
    const int64_t bytes = static_cast<int64_t>(n) * 8;
    int64_t refused = 0;
    // Tests the eight arrays together, as take only sees one at a time: n = 1000 needs 64000 bytes
    // in all.
    if (bytes * kArrays > host_get_memory_size()) {
        refused = bytes * kArrays;
    } else {
        for (int32_t i = 0; i < kArrays; ++i) *array_slot(f, i) = static_cast<double*>(take(f->pool, bytes, &refused));
    }
    const int64_t shortfall = refused + host_get_memory_shortfall();
    f->capacity = n;  // so that partial arrays are freed with their size
    if (shortfall != 0) {
        free_arrays(f);
        return shortfall;
    }
    return 0;
}
