// Cross-correlation of one VAR and one CROSSVAR series: the record grown for the
// longest pair, the cross-covariances at positive and negative lags from the
// mean-removed series, the correlations scaled by both standard deviations, their
// standard errors and probabilities, and the largest lag both series allow.
#include "analyses/ccf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analyses/acf.h"
#include "analyses/correlation_detail.h"
#include "frame/host_calls.h"

namespace {

using namespace qm::corr;

// The sum is formed in 64 bits, so adding one to the largest int32_t lag cannot overflow.
int64_t entries(int32_t max_lag) { return int64_t{max_lag} + 1; }

// Both ends are included, so the result depends on the order of the CCF_ item constants.
bool any_of(const uint8_t* out, int first, int last) {
    for (int i = first; i <= last; ++i)
        if (out[i]) return true;
    return false;
}

// Clears the whole capacity, not only the lags about to be computed, so results of a longer
// earlier pair cannot show through. The lag numbers are left alone, because only the allocation
// writes them.
void reset(ZTSCCF* c) {
    const int64_t e = entries(c->max_lag);
    for (ZTSCCFSET& s : c->set) {
        if (s.n) std::memset(s.n, 0, static_cast<size_t>(e) * sizeof(int32_t));
        for (double* v : s.values) fill_missing(v, e);
    }
    c->x_mean = c->y_mean = missing();
    c->lags_computed = 0;
}

// Cross-covariances of one set at lags 0 .. L: a leads b by k (a[t + k] with b[t]).
// True when some lag has a complete pair.
bool one_set(const double* a, const double* b, int32_t h, int32_t L, bool per_lag, bool complete, double* ccov,
             int32_t* n) {
    // n0 is the pair count of the first lag that has any pair, normally lag 0. It is the common
    // divisor when per_lag is false and also tells whether anything was found.
    int32_t n0 = 0;
    for (int32_t k = 0; k <= L; ++k) {
        const int32_t pairs = h - k;
        int32_t count = 0;
        double sum = 0.0;
        if (pairs > 0) {
            if (complete) {
                sum = dot(a + k, b, pairs);
                count = pairs;
            } else {
                sum = dot_complete(a + k, b, pairs, &count);
            }
        }
        if (count == 0) {
            ccov[k] = missing();
            n[k] = 0;
            continue;
        }
        if (n0 == 0) n0 = count;
        n[k] = count;
        // With a common divisor the longer lags shrink towards zero: 5 pairs at lag 0 and 3 at lag
        // 2 give sum / 5 at lag 2, against sum / 3 with per_lag.
        ccov[k] = sum / (per_lag ? count : n0);
    }
    return n0 != 0;
}

// Declared ahead because the public functions below call it before its definition in the second
// unnamed namespace.
int32_t cross_covariances(const double* xs, const double* ys, double* x, double* y, int32_t h, int32_t L,
                          double* x_mean, double* y_mean, double* ccov1, int32_t* n1, double* ccov2, int32_t* n2);

}  // namespace

int32_t create_cross_correlation(ZTSPOOL* pool, int32_t length, uint32_t max_lag, const ZTSCCFOPT* settings,
                                 ZTSCCF** out) {
    if (!pool || !out) return CCF_BAD_ARGUMENTS;
    if (max_lag > kMaxCorrelationLag) return CCF_LAG_TOO_LARGE;
    auto* c = take<ZTSCCF>(pool, 1);
    if (!c) {
        host_note_memory_shortfall(host_get_memory_shortfall());
        *out = nullptr;
        return CCF_MEMORY;
    }
    // Must be set before the arrays are allocated or the record destroyed, since both take the
    // pool from the record.
    c->pool = pool;
    if (settings && settings->given) {
        c->given = 1;
        c->demean = settings->demean;
        std::memcpy(c->out, settings->out, sizeof c->out);
    } else {
        c->demean = 1;
        for (int item : {CCF_LAG, CCF_N, CCF_CCOV, CCF_CCF, CCF_CCFSTD}) c->out[item] = 1;
    }
    // A request for just a standard error or a probability also lands in this range, so the
    // correlations are computed for it too.
    c->need_ccf = any_of(c->out, CCF_CCF, CCF_CCFLPROB);
    // Correlations are scaled covariances, and the pair counts are filled along with the
    // covariances, so asking for LAG or N alone is enough to need them.
    c->need_ccov = c->need_ccf || any_of(c->out, CCF_LAG, CCF_CCOV);
    c->x_mean = c->y_mean = missing();
    if (allocate_cross_correlation_arrays(c, length, static_cast<int32_t>(max_lag)) != 0) {
        host_note_memory_shortfall(c->failures);
        // Frees whatever arrays were obtained before the shortfall, then the record itself.
        destroy_cross_correlation(&c);
        *out = nullptr;
        return CCF_MEMORY;
    }
    *out = c;
    return CCF_OK;
}

// Overwrites the array pointers without freeing what they held, so a record that already has
// arrays must go through free_cross_correlation_arrays first.
int32_t allocate_cross_correlation_arrays(ZTSCCF* c, int32_t length, int32_t max_lag) {
    if (!c || max_lag < 0) return CCF_BAD_ARGUMENTS;
    ZTSPOOL* pool = c->pool;
    const int32_t lag = std::max(max_lag, c->max_lag);
    const int64_t e = entries(lag);
    const int64_t len = std::max<int64_t>(length, e);
    const uint8_t* o = c->out;
    for (ZTSCCFSET& s : c->set) {
        if (c->need_ccov) {
            s.n = take<int32_t>(pool, e);
            s.values[CCF_CCOV] = take<double>(pool, e);
        }
        if (c->need_ccf) s.values[CCF_CCF] = take<double>(pool, e);
        if (o[CCF_LAG]) s.lag = take<int32_t>(pool, e);
        // The significance values are worked out from the standard error, so its array is needed
        // when any of them is requested, even if the error itself is not.
        if (any_of(o, CCF_CCFSTD, CCF_CCFLPROB)) s.values[CCF_CCFSTD] = take<double>(pool, e);
        for (int item = CCF_CCF2STD; item <= CCF_CCFLPROB; ++item)
            if (o[item]) s.values[item] = take<double>(pool, e);
    }
    if (c->demean) {
        c->centred_x = take<double>(pool, len);
        c->centred_y = take<double>(pool, len);
    }
    // One check covers all the requests above. On a shortfall length and max_lag keep their old
    // values, so the record does not claim a capacity it lacks.
    const int64_t shortfall = host_get_memory_shortfall();
    if (shortfall != 0) {
        add_failures(c->failures, shortfall);
        return CCF_MEMORY;
    }
    for (int32_t k = 0; k <= lag; ++k) {
        if (c->set[0].lag) c->set[0].lag[k] = k;
        if (c->set[1].lag) c->set[1].lag[k] = -k;
    }
    c->length = static_cast<int32_t>(len);
    c->max_lag = lag;
    return CCF_OK;
}

// Each pointer is nulled as its block goes back, so a second call does no harm. x_use and y_use
// may point into the centred copies and are dropped with them.
void free_cross_correlation_arrays(ZTSCCF* c) {
    if (!c) return;
    for (ZTSCCFSET& s : c->set) {
        give_back(c->pool, s.lag);
        give_back(c->pool, s.n);
        for (double*& v : s.values) give_back(c->pool, v);
    }
    give_back(c->pool, c->centred_x);
    give_back(c->pool, c->centred_y);
    c->x_use = c->y_use = nullptr;
    c->length = 0;
    c->max_lag = 0;
}

void destroy_cross_correlation(ZTSCCF** c) {
    if (!c || !*c) return;
    free_cross_correlation_arrays(*c);
    pool_free((*c)->pool, *c, -1);
    *c = nullptr;
}

int32_t compute_cross_correlation(ZTSCCF* c, const double* x, const double* y, int32_t n, int32_t m) {
    if (!c || !x || !y || n < 1 || m < 0) return CCF_BAD_ARGUMENTS;
    // Only periods where both series are missing are trimmed. With x = . . 1 2 and y = . 5 6 . the
    // span runs from index 1 to 3, so h is 3.
    int32_t first = 0;
    while (first < n && is_missing(x[first]) && is_missing(y[first])) ++first;
    int32_t last = n - 1;
    while (last >= first && is_missing(x[last]) && is_missing(y[last])) --last;
    const int32_t h = last - first + 1;
    if (h > 0 && (h > c->length || m > c->max_lag)) {
        // Both maxima are taken before the free, which sets length and max_lag to 0; otherwise
        // growing one dimension would lose the other.
        const int32_t lag = std::max(m, c->max_lag);
        const int32_t length = std::max(h, c->length);
        free_cross_correlation_arrays(c);
        const int32_t r = allocate_cross_correlation_arrays(c, length, lag);
        if (r != 0) return r;
    }
    c->lags_requested = m;
    c->span = h > 0 ? h : 0;
    reset(c);
    if (h <= 0) return CCF_NO_VALUES;

    double* xs;
    double* ys;
    if (c->demean) {
        // the centred copies are written as the means are removed
        xs = c->centred_x;
        ys = c->centred_y;
    } else {
        // read only: without mean pointers the covariances do not write the series
        xs = const_cast<double*>(x + first);
        ys = const_cast<double*>(y + first);
        c->x_mean = c->y_mean = 0.0;
    }
    c->x_use = xs;
    c->y_use = ys;
    // L may equal h, one more than the last lag with a pair. That lag comes out missing and ends
    // the count below: h = 5 and m = 10 give L = 5, four lags computed and the warning.
    const int32_t L = std::min(h, m);
    ZTSCCFSET& s1 = c->set[0];
    ZTSCCFSET& s2 = c->set[1];
    // The array is absent when the settings select no item at all.
    if (!s1.values[CCF_CCOV]) return CCF_BAD_ARGUMENTS;
    const int32_t r =
        cross_covariances(x + first, y + first, xs, ys, h, L, c->demean ? &c->x_mean : nullptr,
                          c->demean ? &c->y_mean : nullptr, s1.values[CCF_CCOV], s1.n, s2.values[CCF_CCOV], s2.n);
    if (c->need_ccf) {
        if (r < 0) return CCF_NO_COVARIANCE;
        // As many pairs at lag 0 as periods in the span means neither series has a missing value
        // there, so the faster sum applies.
        const bool complete = s1.n[0] == h;
        // Root mean square of the series as used: the standard deviation with divisor count, not
        // count - 1, once the mean is removed. Without demeaning it is measured about zero. Values
        // -1, 0, 1 give sqrt(2 / 3), about 0.816.
        auto spread = [h, complete](const double* v) {
            if (complete) {
                const double sum = dot(v, v, h);
                return sum > 0.0 ? std::sqrt(sum / h) : 0.0;
            }
            double sum = 0.0;
            int32_t count = 0;
            for (int32_t t = 0; t < h; ++t)
                if (!is_missing(v[t])) {
                    sum += v[t] * v[t];
                    ++count;
                }
            return sum > 0.0 && count > 0 ? std::sqrt(sum / count) : 0.0;
        };
        const double scale = spread(xs) * spread(ys);
        // A constant series has a spread of zero or nearly so, and is stopped here before the
        // division.
        if (scale < kTiny) return CCF_NO_COVARIANCE;
        const int32_t n0 = s1.n[0];
        // One value serves every lag in both directions: 25 pairs at lag 0 give 0.2. It is missing
        // when no period has both values.
        const double se = n0 > 0 ? 1.0 / std::sqrt(static_cast<double>(n0)) : missing();
        for (ZTSCCFSET* s : {&s1, &s2}) {
            double* ccf = s->values[CCF_CCF];
            const double* ccov = s->values[CCF_CCOV];
            divide_all(ccov, scale, ccf, L + 1);
            if (double* std_error = s->values[CCF_CCFSTD])
                for (int32_t k = 0; k <= L; ++k) std_error[k] = se;
        }
    } else if (r < 0) {
        return r;
    }
    const int item = c->need_ccf ? CCF_CCF : CCF_CCOV;
    int32_t lags = L;
    // A lag counts while either direction has a value; the first one missing in both ends the run,
    // even if later lags have pairs. If lag 0 is that lag the result is -1 and the loops below do
    // nothing.
    for (int32_t k = 0; k <= L; ++k)
        if (is_missing(s1.values[item][k]) && is_missing(s2.values[item][k])) {
            lags = k - 1;
            break;
        }
    c->lags_computed = lags;
    for (ZTSCCFSET* s : {&s1, &s2}) {
        double** v = s->values;
        const bool significance = v[CCF_CCF2STD] || v[CCF_CCFNORM] || v[CCF_CCFPROB] || v[CCF_CCFLPROB];
        if (v[CCF_CCFSTD] && significance)
            for (int32_t k = 0; k <= lags; ++k)
                compute_cross_correlation_significance(v[CCF_CCF][k], v[CCF_CCFSTD][k], k, v[CCF_CCF2STD],
                                                       v[CCF_CCFNORM], v[CCF_CCFPROB], v[CCF_CCFLPROB]);
        // Clamping comes after the significance step, which therefore sees the unclamped
        // correlation. Rounding, or different pair counts per lag, can push a value slightly past
        // 1.
        if (double* ccf = v[CCF_CCF])
            for (int32_t k = 0; k <= lags; ++k)
                if (!is_missing(ccf[k])) ccf[k] = std::clamp(ccf[k], -1.0, 1.0);
    }
    return lags < m ? CCF_WARN_FEWER_LAGS : CCF_OK;
}

int32_t compute_cross_covariances(double* x, double* y, int32_t h, int32_t L, double* x_mean, double* y_mean,
                                  double* ccov1, int32_t* n1, double* ccov2, int32_t* n2) {
    // Source and destination are the same arrays, so a mean pointer causes that series to be
    // overwritten.
    return cross_covariances(x, y, x, y, h, L, x_mean, y_mean, ccov1, n1, ccov2, n2);
}

namespace {

// The covariances of x and y, which are the series read from xs and ys, less their
// means where mean pointers are given (xs and ys are read only; x and y may be them
// when no mean is removed, or when the series may be overwritten).
int32_t cross_covariances(const double* xs, const double* ys, double* x, double* y, int32_t h, int32_t L,
                          double* x_mean, double* y_mean, double* ccov1, int32_t* n1, double* ccov2, int32_t* n2) {
    if (!xs || !ys || !x || !y || h < 1 || L < 0 || !ccov1 || !n1 || !ccov2 || !n2) return -99;
    int32_t x_count = 0, y_count = 0;
    if (x_mean)
        *x_mean = remove_mean(xs, x, h, &x_count);
    else
        for (int32_t t = 0; t < h; ++t) x_count += is_missing(x[t]) ? 0 : 1;
    if (y_mean)
        *y_mean = remove_mean(ys, y, h, &y_count);
    else
        for (int32_t t = 0; t < h; ++t) y_count += is_missing(y[t]) ? 0 : 1;
    // Tested after both means are handled, so the mean outputs are already written when this
    // fails.
    if (x_count == 0 || y_count == 0) return -10;
    const bool complete = x_count == h && y_count == h;
    // lagged_products requires L < h, so a complete pair with L equal to h takes the general path
    // below.
    if (complete && L < h) {
        // every lag has its h - k pairs, divided by h; lag 0 pairs the same values in
        // both sets
        lagged_products(x, y, h, 0, L, ccov1);
        ccov2[0] = ccov1[0];
        if (L >= 1) lagged_products(y, x, h, 1, L, ccov2);
        // The counts fall with the lag while the divisor stays h: for h = 5, lag 2 reports 3 pairs
        // but its sum is divided by 5.
        for (int32_t k = 0; k <= L; ++k) n1[k] = n2[k] = h - k;
        // (the sums are finite: their quotients are the plain ones)
        divide_all(ccov1, h, ccov1, L + 1);
        divide_all(ccov2, h, ccov2, L + 1);
        return 0;
    }
    // Each lag is divided by its own pair count only if a mean was removed and a series has a hole
    // between its first and last values. Missing values at the ends alone, as with series of
    // unequal length, keep the common divisor.
    const bool per_lag = !complete && (x_mean || y_mean) && (has_gap(x, h) || has_gap(y, h));
    const bool first = one_set(x, y, h, L, per_lag, complete, ccov1, n1);
    // Swapping the series gives the negative lags. Both calls are made before the results are
    // combined, since a short-circuiting || would leave the second set unfilled.
    const bool second = one_set(y, x, h, L, per_lag, complete, ccov2, n2);
    return first || second ? 0 : -11;
}

}  // namespace

// The caller makes this call when at least one of the four arrays exists, so the others may be
// null.
void compute_cross_correlation_significance(double r, double s, int32_t k, double* two_std, double* norm, double* prob,
                                            double* lprob) {
    compute_correlation_significance(r, s, k, two_std, norm, prob, lprob);
}

// The last usable lag is h - 1, which still leaves one period pair: h = 10 and nlag = 24 give 9.
// With no values at all h is 0 and the cap is 0, while a negative nlag is returned unchanged.
int32_t correlation_lag_cap(const double* x, const double* y, int32_t n, int32_t nlag) {
    auto empty = [&](int32_t t) { return is_missing(x[t]) && (!y || is_missing(y[t])); };
    int32_t first = 0;
    while (first < n && empty(first)) ++first;
    int32_t last = n - 1;
    while (last > first && empty(last)) --last;
    const int32_t h = first < n ? last - first + 1 : 0;
    return std::min(nlag, std::max(h - 1, 0));
}
