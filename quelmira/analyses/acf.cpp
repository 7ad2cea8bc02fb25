// The autocorrelation analysis of one series: which statistics the CORR statement
// needs, the autocovariances through the lagged products of correlation_detail, the
// Bartlett and recursion standard errors, partial autocorrelations by the
// Durbin-Levinson recursion, inverse autocorrelations from an autoregressive fit made
// stable by the stability radius, and the cumulative white-noise test.
#include "analyses/acf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analyses/correlation_detail.h"
#include "frame/host_calls.h"
#include "numeric/blas_wrappers.h"
#include "numeric/probability.h"
#include "numeric/stability_radius.h"

namespace {

using namespace qm::corr;

constexpr double kSumCap = 1.3407807929942596e154;
constexpr double kLn10 = 2.302585092994046;

// The default statistics: LAG N ACOV ACF ACFSTD PACF PACFSTD IACF IACFSTD WN WNPROB.
constexpr int kDefaults[] = {ACF_LAG,
                             ACF_N,
                             ACF_ACOV,
                             ACF_ACF,
                             ACF_ACF + ACF_STD,
                             ACF_PACF,
                             ACF_PACF + ACF_STD,
                             ACF_IACF,
                             ACF_IACF + ACF_STD,
                             ACF_WN,
                             ACF_WNPROB};

constexpr int kFamilies[] = {ACF_ACF, ACF_PACF, ACF_IACF};

bool any_of(const uint8_t* out, int first, int count) {
    for (int i = first; i < first + count; ++i)
        if (out[i]) return true;
    return false;
}

// Works backwards from the requested items to the arrays the computation must hold. The
// white-noise test and the recursion both read autocorrelations, which in turn come from
// autocovariances, so asking for ACF_WNPROB alone sets need_acov, need_acf and need_wn.
void derive_needs(ZTSACF* a) {
    const uint8_t* o = a->out;
    const bool acf = any_of(o, ACF_ACF, 6);
    const bool recursion = any_of(o, ACF_PACF, 12);
    const bool wn = any_of(o, ACF_WN, 3);
    a->need_acov = any_of(o, ACF_LAG, 3) || acf || recursion || wn;
    a->need_acf = acf || recursion || wn;
    // One recursion produces both sequences and writes both arrays without a null check, so they
    // are needed together or not at all.
    a->need_pacf = a->need_iacf = recursion;
    a->need_wn = wn;
}

int64_t entries(int32_t max_lag) { return int64_t{max_lag} + 1; }

// Resets every result: pair counts 0, every double array missing.
void reset(ZTSACF* a) {
    // Covers the full arrays rather than the lags of this series, so nothing from an earlier,
    // longer series remains. The lag array keeps its numbers from allocation.
    const int64_t e = entries(a->max_lag);
    if (a->n) std::memset(a->n, 0, static_cast<size_t>(e) * sizeof(int32_t));
    for (double* v : a->values) fill_missing(v, e);
    fill_missing(a->pacf_work, 3 * e);
    fill_missing(a->recursion_work, 3 * e);
    a->lags_computed = 0;
    a->warning = 0;
}

// The standard errors of a family at lags 0 .. L': 1/sqrt(n0), missing at lag 0 and
// over the trailing lags whose value is missing.
void recursion_errors(double* std_error, const double* value, int32_t lags, int32_t n0) {
    if (!std_error) return;
    const double e = 1.0 / std::sqrt(static_cast<double>(n0));
    for (int32_t k = 0; k <= lags; ++k) std_error[k] = e;
    std_error[0] = missing();
    // After a failed recursion every value is missing, so this clears the whole array. A missing
    // value between present ones keeps its error, because the walk stops at the first value
    // present.
    for (int32_t k = lags; k >= 0 && is_missing(value[k]); --k) std_error[k] = missing();
}

// Autocorrelations, their Bartlett errors and the cut; -10 for a constant series.
int32_t autocorrelations(ZTSACF* a, int32_t h, int32_t L) {
    double* acov = a->values[ACF_ACOV];
    double* acf = a->values[ACF_ACF];
    double* se = a->values[ACF_ACF + ACF_STD];
    acf[0] = 1.0;
    if (se) se[0] = 0.0;
    if (acov[0] < kTiny) return -10;
    divide_all(acov + 1, acov[0], acf + 1, L);
    if (se && L >= 1) {
        const double root_h = std::sqrt(static_cast<double>(h));
        se[1] = 1.0 / root_h;
        // Sum of the squared autocorrelations at lags 1 to k - 1. With h = 100 and an
        // autocorrelation of 0.5 at lag 1, the error at lag 2 is sqrt(1 + 2 * 0.25) / 10, about
        // 0.1225.
        double sum = 0.0;
        for (int32_t k = 2; k <= L; ++k) {
            if (!is_missing(acf[k - 1])) sum += acf[k - 1] * acf[k - 1];
            if (is_missing(acf[k])) continue;
            const double bracket = 1.0 + 2.0 * sum;
            se[k] = bracket > kTiny ? std::sqrt(bracket) / root_h : 0.0;
        }
    }
    return 0;
}

// The last lag before the first missing value among lags 0 .. L-1; L without one.
int32_t cut(const double* v, int32_t L) {
    for (int32_t k = 0; k < L; ++k)
        if (is_missing(v[k])) return k - 1;
    return L;
}

void white_noise(ZTSACF* a, int32_t h, int32_t lags, int32_t n0, int32_t p) {
    double* wn = a->values[ACF_WN];
    double* prob = a->values[ACF_WNPROB];
    const double* acf = a->values[ACF_ACF];
    if (h <= 1 || n0 <= 1) return;  // missing, as reset
    const bool gaps = n0 < h;
    const double hh = static_cast<double>(h) * (h + 2.0);
    for (int32_t k = 1; k <= lags; ++k) {
        double term = missing();
        if (!is_missing(acf[k])) {
            const double r2 = acf[k] * acf[k];
            // With h = 100 and an autocorrelation of 0.2 at lag 1 the term is 100 * 102 * 0.04 /
            // 99, about 4.12; with gaps and 90 complete pairs it is 90 * 0.04 = 3.6.
            term = gaps ? a->n[k] * r2 : hh * r2 / static_cast<double>(h - k);
        }
        // The sum is cumulative, so one missing term makes this lag and all later ones missing.
        wn[k] = k == 1 ? term : is_missing(wn[k - 1]) || is_missing(term) ? missing() : wn[k - 1] + term;
    }
    if (!prob) return;
    for (int32_t k = 1; k <= lags; ++k) {
        const double w = wn[k];
        // The p parameters use up the first p degrees of freedom: with p = 2, lag 2 has none left
        // and lag 6 is tested with 4.
        if (is_missing(w) || k <= p)
            prob[k] = missing();
        else if (!(std::fabs(w) < kSumCap) || w > 100.0 * k)
            prob[k] = 0.0;
        else
            prob[k] = compute_chisq_upper_tail(w, k - p);
    }
}

}  // namespace

int32_t create_autocorrelation(ZTSPOOL* pool, uint32_t max_lag, uint8_t demean, const ZTSACFOPT* settings,
                               ZTSACF** out) {
    if (!pool || !out) return ACF_BAD_ARGUMENTS;
    if (max_lag > kMaxCorrelationLag) return ACF_LAG_TOO_LARGE;
    // The code below fills in only some of the fields and flags, so it relies on take handing out
    // a zeroed record.
    auto* a = take<ZTSACF>(pool, 1);
    if (!a) {
        host_note_memory_shortfall(host_get_memory_shortfall());
        *out = nullptr;
        return ACF_MEMORY;
    }
    a->pool = pool;
    a->demean = demean;
    if (settings && settings->given) {
        a->given = 1;
        std::memcpy(a->out, settings->out, sizeof a->out);
    } else {
        for (int item : kDefaults) a->out[item] = 1;
    }
    // Has to follow the flags and precede the allocation, which goes by the need_ fields.
    derive_needs(a);
    a->mean = 0.0;
    if (allocate_autocorrelation_arrays(a, static_cast<int32_t>(max_lag)) != 0) {
        host_note_memory_shortfall(a->failures);
        destroy_autocorrelation(&a);
        *out = nullptr;
        return ACF_MEMORY;
    }
    *out = a;
    return ACF_OK;
}

// Overwrites the array pointers without freeing what they held, so a record that has arrays must
// go through free_autocorrelation_arrays first, as compute_autocorrelation does when it needs more
// lags.
int32_t allocate_autocorrelation_arrays(ZTSACF* a, int32_t max_lag) {
    if (!a || max_lag < 0) return ACF_BAD_ARGUMENTS;
    ZTSPOOL* pool = a->pool;
    const int64_t e = entries(max_lag);
    const uint8_t* o = a->out;
    if (o[ACF_LAG]) a->lag = take<int32_t>(pool, e);
    if (a->need_acov) {
        a->n = take<int32_t>(pool, e);
        a->values[ACF_ACOV] = take<double>(pool, e);
    }
    if (a->need_acf) a->values[ACF_ACF] = take<double>(pool, e);
    if (a->need_pacf) a->values[ACF_PACF] = take<double>(pool, e);
    if (a->need_iacf) a->values[ACF_IACF] = take<double>(pool, e);
    if (a->need_wn) a->values[ACF_WN] = take<double>(pool, e);
    if (a->need_pacf || a->need_iacf) {
        a->pacf_work = take<double>(pool, 3 * e);
        a->recursion_work = take<double>(pool, 3 * e);
    }
    for (int f : kFamilies) {
        // the standard error serves every companion
        if (any_of(o, f + ACF_STD, 5)) a->values[f + ACF_STD] = take<double>(pool, e);
        for (int c = ACF_2STD; c <= ACF_LPROB; ++c)
            if (o[f + c]) a->values[f + c] = take<double>(pool, e);
    }
    // ACF_WNLPROB is worked out from the probability, so the probability array is taken for it as
    // well.
    if (o[ACF_WNPROB] || o[ACF_WNLPROB]) a->values[ACF_WNPROB] = take<double>(pool, e);
    if (o[ACF_WNLPROB]) a->values[ACF_WNLPROB] = take<double>(pool, e);
    // The single allocations go unchecked; one question to the host at the end covers them all,
    // before anything is written to an array.
    const int64_t shortfall = host_get_memory_shortfall();
    if (shortfall != 0) {
        add_failures(a->failures, shortfall);
        return ACF_MEMORY;
    }
    if (a->lag)
        for (int32_t k = 0; k <= max_lag; ++k) a->lag[k] = k;
    a->max_lag = max_lag;
    return ACF_OK;
}

void free_autocorrelation_arrays(ZTSACF* a) {
    if (!a) return;
    give_back(a->pool, a->lag);
    give_back(a->pool, a->n);
    for (double*& v : a->values) give_back(a->pool, v);
    give_back(a->pool, a->pacf_work);
    give_back(a->pool, a->recursion_work);
    a->max_lag = 0;
}

void destroy_autocorrelation(ZTSACF** a) {
    if (!a || !*a) return;
    free_autocorrelation_arrays(*a);
    give_back((*a)->pool, (*a)->series);
    pool_free((*a)->pool, *a, -1);
    *a = nullptr;
}

int32_t compute_autocorrelation(ZTSACF* a, const double* x, int32_t n, int32_t nparms, int32_t m) {
    if (!a || !x || n < 1 || m < 0) return ACF_BAD_ARGUMENTS;
    if (m > a->max_lag) {
        free_autocorrelation_arrays(a);
        const int32_t r = allocate_autocorrelation_arrays(a, m);
        if (r != 0) return r;
    }
    a->nparms = nparms;
    a->lags_requested = m;
    reset(a);

    // Missing values at both ends are dropped, those inside stay: with only x[1] and x[3] present
    // out of five, first is 1, last is 3 and h is 3.
    int32_t first = 0;
    while (first < n && is_missing(x[first])) ++first;
    if (first == n) return ACF_NO_VARIATION;
    int32_t last = n - 1;
    while (is_missing(x[last])) --last;
    const int32_t h = last - first + 1;

    const double* y = x + first;
    if (a->demean) {
        if (!a->series || a->series_capacity < h) {
            give_back(a->pool, a->series);
            // Zeroed before the new request, so that a failure does not leave a capacity without a
            // buffer behind it.
            a->series_capacity = 0;
            a->series = take<double>(a->pool, h);
            if (!a->series) {
                add_failures(a->failures, host_get_memory_shortfall());
                return ACF_MEMORY;
            }
            a->series_capacity = h;
        }
        int32_t count = 0;
        a->mean = remove_mean(y, a->series, h, &count);
        y = a->series;
    } else {
        a->mean = 0.0;
    }
    const int32_t result = [&]() -> int32_t {
        // A span of h values gives pairs up to lag h - 1: with h = 5 and m = 24, L is 4, and a
        // series that does vary ends with ACF_WARN_FEWER_LAGS.
        const int32_t L = std::min(h - 1, m);
        double* acov = a->values[ACF_ACOV];
        if (!acov || compute_autocovariances(y, h, L, acov, a->n) < 1) return ACF_NO_VARIATION;
        double* acf = a->values[ACF_ACF];
        if (a->need_acf) {
            if (autocorrelations(a, h, L) != 0) return ACF_NO_VARIATION;
            a->lags_computed = cut(acf, L);
        } else {
            a->lags_computed = cut(acov, L);
        }
        const int32_t lags = a->lags_computed;
        const int32_t n0 = a->n[0];

        double* pacf = a->values[ACF_PACF];
        double* iacf = a->values[ACF_IACF];
        if (a->need_pacf || a->need_iacf) {
            // The inverse array is passed from entry 1 because the function stores lag 1 at its
            // entry 0. If it answers 1, both families keep the missing values from reset.
            if (compute_partial_inverse_autocorrelations(acf, n0, lags, a->pacf_work, iacf + 1, a->recursion_work) ==
                0) {
                std::memcpy(pacf, a->pacf_work, static_cast<size_t>(lags + 1) * sizeof(double));
                pacf[0] = missing();
                iacf[0] = 1.0;
            }
            recursion_errors(a->values[ACF_PACF + ACF_STD], pacf, lags, n0);
            recursion_errors(a->values[ACF_IACF + ACF_STD], iacf, lags, n0);
        }
        if (a->need_wn) white_noise(a, h, lags, n0, nparms);

        for (int f : kFamilies) {
            const double* se = a->values[f + ACF_STD];
            double* const* companions = a->values + f + ACF_2STD;
            // nothing to form when only the standard error is wanted
            if (!se || !(companions[0] || companions[1] || companions[2] || companions[3])) continue;
            const double* v = a->values[f];
            for (int32_t k = 0; k <= lags; ++k)
                compute_correlation_significance(v[k], se[k], k, a->values[f + ACF_2STD], a->values[f + ACF_NORM],
                                                 a->values[f + ACF_PROB], a->values[f + ACF_LPROB]);
        }
        if (double* lprob = a->values[ACF_WNLPROB]) {
            const double* prob = a->values[ACF_WNPROB];
            for (int32_t k = 0; k <= lags; ++k)
                lprob[k] = !is_missing(prob[k]) && prob[k] > 0.0 ? -std::log(prob[k]) / kLn10 : missing();
        }
        // Clipping comes last, so the errors, the recursion and the white-noise statistic are
        // formed from the unclipped values. Values beyond 1 can arise with gaps, where lags are
        // divided by different counts.
        if (acf) {
            for (int32_t k = 0; k <= L; ++k) {
                if (is_missing(acf[k])) continue;
                if (acf[k] > 1.0) {
                    acf[k] = 1.0;
                    a->warning = ACF_WARN_CLIPPED;
                } else if (acf[k] < -1.0) {
                    acf[k] = -1.0;
                    a->warning = ACF_WARN_CLIPPED;
                }
            }
        }
        if (lags < m) {
            a->warning = ACF_WARN_FEWER_LAGS;
            return ACF_WARN_FEWER_LAGS;
        }
        return a->warning;
    }();
    return result;
}

int32_t compute_autocovariances(const double* y, int32_t h, int32_t L, double* acov, int32_t* n) {
    int32_t values = 0;
    for (int32_t t = 0; t < h; ++t)
        if (!is_missing(y[t])) ++values;
    const bool complete = values == h;
    // Without gaps every lag has h - k pairs, so one call forms all the sums, and all are divided
    // by h. The values -1, 1, -1, 1 give 4 / 4 = 1 at lag 0 and -3 / 4 = -0.75 at lag 1.
    if (complete && L < h) {
        lagged_products(y, y, h, 0, L, acov);
        for (int32_t k = 0; k <= L; ++k) n[k] = h - k;
        divide_all(acov, h, acov, L + 1);
        return is_missing(acov[0]) ? 0 : values;
    }
    for (int32_t k = 0; k <= L; ++k) {
        const int32_t pairs = h - k;
        if (pairs <= 0) {
            acov[k] = missing();
            n[k] = 0;
            continue;
        }
        if (complete) {
            acov[k] = dot(y, y + k, pairs) / h;
            n[k] = pairs;
            continue;
        }
        int32_t c = 0;
        // For the values 1, missing, -1, 2, lag 1 has one complete pair out of three and gives -2
        // / 1 = -2; at lag 3 the only pair is complete, which gives 2 / 4 = 0.5.
        const double s = dot_complete(y, y + k, pairs, &c);
        n[k] = c;
        if (c == 0)
            acov[k] = missing();
        else
            acov[k] = c == pairs ? s / h : s / c;
    }
    return is_missing(acov[0]) ? 0 : values;
}

int32_t compute_partial_inverse_autocorrelations(double* r, int32_t n0, int32_t L, double* w, double* iacf, double* v) {
    if (L <= 0) return 0;
    const size_t part = static_cast<size_t>(L) + 1;
    double* prev = v;
    double* next = v + part;
    double* s = v + 2 * part;
    // s is a working copy scaled to 1 at lag 0; its first entry holds the divisor until the loop
    // is over.
    s[0] = r[0];
    for (int32_t k = 1; k <= L; ++k) {
        if (is_missing(r[k])) {
            r[k] = 0.0;
            s[k] = 0.0;
        } else {
            s[k] = r[k] / s[0];
        }
    }
    s[0] = 1.0;
    const double q = find_acf_stability_radius(s, L, w);
    // Damping multiplies lag k by q to the power k: q = 0.9 scales lags 1, 2 and 3 by 0.9, 0.81
    // and 0.729. The damped sequence must then pass the same test.
    if (q < 1.0) {
        double power = 1.0;
        for (int32_t k = 1; k <= L; ++k) {
            power *= q;
            s[k] *= power;
        }
        if (find_acf_stability_radius(s, L, w) < 1.0) return 1;
    }
    // Order of the autoregressive fit behind the inverse autocorrelations, at most half the values
    // present: 24 lags with n0 = 30 give 15.
    const int32_t d = std::min(L, n0 / 2);
    prev[1] = s[1] / s[0];
    w[1] = prev[1];
    if (L == 1) return 0;
    // Goes from the coefficients of order i - 1 in prev to those of order i. With s = 1, 0.5, 0.4
    // the step i = 2 has num = 0.4 - 0.25 = 0.15 and den = 1 - 0.25 = 0.75, so phi is 0.2 and the
    // first coefficient becomes 0.5 - 0.2 * 0.5 = 0.4.
    for (int32_t i = 2; i <= L; ++i) {
        double num = s[i], den = s[0];
        for (int32_t j = 1; j < i; ++j) {
            num -= prev[j] * s[i - j];
            den -= prev[j] * s[j];
        }
        const double phi = num / den;
        w[i] = phi;
        // Needs a second vector: entry j reads prev[i - j], which an update in place would already
        // have changed for the later j.
        for (int32_t j = 1; j < i; ++j) next[j] = prev[j] - phi * prev[i - j];
        next[i] = phi;
        std::swap(prev, next);
        if (i == d) {
            // prev[0 .. d]: -1 and the coefficients of the order-d fit
            prev[0] = -1.0;
            // the lagged sums of the coefficients, in next (which the recursion
            // writes before it reads it again)
            compute_lagged_dots(prev, d + 1, d, next);
            // This is the sum of the squared coefficients, at least 1 because of the leading -1,
            // so the division is defined. Coefficients 0.4 and 0.2 give lagged sums 1.2, -0.32 and
            // -0.2, and so inverse autocorrelations of about -0.267 and -0.167.
            const double g0 = next[0];
            for (int32_t k = 1; k <= d; ++k) iacf[k - 1] = next[k] / g0;
            for (int32_t k = d + 1; k <= L; ++k) iacf[k - 1] = missing();
        }
    }
    return 0;
}

void compute_correlation_significance(double r, double s, int32_t k, double* two_std, double* norm, double* prob,
                                      double* lprob) {
    if (is_missing(r) || is_missing(s)) {
        for (double* a : {two_std, norm, prob, lprob})
            if (a) a[k] = missing();
        return;
    }
    // The sign tells on which side r lies more than two errors from 0: with s = 0.1, r = 0.5 gives
    // 1, r = -0.3 gives -1 and r = 0.1 gives 0.
    if (two_std) two_std[k] = r - 2.0 * s > 0.0 ? 1.0 : r + 2.0 * s < 0.0 ? -1.0 : 0.0;
    if (!norm && !prob && !lprob) return;
    const double z = quotient(r, s);
    if (is_missing(z)) {
        for (double* a : {norm, prob, lprob})
            if (a) a[k] = missing();
        return;
    }
    // 2 Phi(-|z|) rather than 2 (1 - Phi(|z|)): the same value without the
    // cancellation that gives 0 in the far tail.
    const double p = 2.0 * compute_normal_cdf(-std::fabs(z));
    if (norm) norm[k] = z;
    if (prob) prob[k] = p;
    // A probability that underflows to 0 has no logarithm and is stored as missing; 0.05 gives
    // about 1.30.
    if (lprob) lprob[k] = p > 0.0 ? -std::log10(p) : missing();
}
