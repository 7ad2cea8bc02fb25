// The binomial fits: BINOMIAL, whose number of trials m is chosen by a profile
// search, and ZMBINOMIAL, whose q is found by Newton's method at every m tried.
#include <cmath>

#include "distributions/fit.h"
#include "distributions/fit_detail.h"

using namespace dfit;

namespace {

// The largest k whose count is positive; 0 when only cell 0 is.
int32_t last_positive_cell(const int32_t* counts, int32_t L) {
    for (int32_t k = L - 1; k > 0; --k)
        if (counts[k] > 0) return k;
    return 0;
}

// The coefficient sums of consecutive trials, computed a run at a time.
class CoefficientSums {
public:
    CoefficientSums(const int32_t* counts, int32_t L, int32_t first, int32_t end, const ZTSDLOGS* logs)
        : counts_(counts), L_(L), first_(first), end_(end), logs_(logs) {}
    // The sum at trial m (m below the end given).
    double at(int32_t m) {
        if (m < start_ || m >= start_ + count_) {
            start_ = m;
            const int32_t left = end_ - m;
            count_ = left < kRun ? (left < 1 ? 1 : left) : kRun;
            binomial_log_terms_run(counts_, L_, m, count_, first_, logs_, run_);
        }
        return run_[m - start_];
    }

private:
    static constexpr int32_t kRun = 256;
    const int32_t* counts_;
    int32_t L_, first_, end_;
    const ZTSDLOGS* logs_;
    int32_t start_ = 0, count_ = 0;
    double run_[kRun];
};

// LL(m, q) of BINOMIAL.
double binomial_loglik(const Sums& s, int32_t m, double q, CoefficientSums& sums) {
    if (m <= 0) return missing();
    const double dm = m;
    double ll = add(mul(s.s1, log_of(q)), mul(s.n * dm - s.s1, log_of(add(1.0, -q))));
    return add(ll, sums.at(m));
}

struct Trial {
    bool converged = false;
    double q = 0.0;
    double e = 0.0;  // E = C D at q
    int32_t count = 1;
    double step = 0.0;  // |last step|
};

// Newton's method for q at m on 1 - X q - (1 - q)^m = 0 (with D = C at m = 1).
// X = (1 - p0M) m / mean is taken as N' m / S1, its value without the roundings of
// p0M and the mean.
Trial solve_q(int32_t m, const Sums& s, double mean, int32_t max_iterations, double tolerance) {
    Trial tr;
    const double dm = m;
    const double x = quotient((s.n - s.f0) * dm, s.s1);
    double q = quotient(mean, dm);
    for (;;) {
        if (tr.count > max_iterations) break;
        if (q < kIterateFloor) q = kIterateFloor;
        const double c = add(1.0, -q);
        const double d = m >= 2 ? power_of(c, dm - 1.0) : c;
        const double e = mul(c, d);
        const double step = quotient(add(add(1.0, -mul(x, q)), -e), add(mul(dm, d), -x));
        tr.step = is_missing(step) ? missing() : std::fabs(step);
        if (step_converged(step, q, tolerance)) {
            tr.converged = true;
            tr.q = q;
            tr.e = e;
            return tr;
        }
        q = add(q, -step);
        ++tr.count;
    }
    tr.q = q;
    return tr;
}

// PL(m, q) of ZMBINOMIAL at a converged q.
double partial_loglik(const Sums& s, int32_t m, const Trial& tr, CoefficientSums& sums) {
    const double nonzero = s.n - s.f0;
    const double dm = m;
    double pl = add(mul(s.s1, log_of(tr.q)), mul(nonzero * dm - s.s1, log_of(add(1.0, -tr.q))));
    pl = add(pl, -mul(nonzero, log_of(add(1.0, -tr.e))));
    return add(pl, sums.at(m));
}

// The zero-modified distribution estimates row from the zero-truncated binomial
// moments at (m, q).
void zm_binomial_moments(ZTSDRES* b, double p0m, int32_t m, double q, double alpha) {
    const double dm = m;
    const double w0 = power_of(add(1.0, -q), dm);
    const double keep = add(1.0, -w0);
    const double mq = mul(dm, q);
    const double tmean = quotient(mq, keep);
    const double raw = quotient(add(mul(mq, add(1.0, -q)), mul(mq, mq)), keep);
    const double tvariance = add(raw, -mul(tmean, tmean));
    set_zero_modified_moments(b, p0m, tmean, tvariance, alpha);
}

// The variance of q at m from the observed information of the zero-truncated
// binomial, the part of the likelihood that q enters: with u = 1 - q and
// D = 1 - u^m, -d2/dq2 of S1 ln q + (N' m - S1) ln u - N' ln D is
// S1/q^2 + (N' m - S1)/u^2 - N' (m (m - 1) u^(m-2) D + m^2 u^(2m-2))/D^2.
// Missing where the information is not positive (no curvature at m = 1).
double truncated_binomial_variance(const Sums& s, int32_t m, double q) {
    const double dm = m;
    const double nonzero = s.n - s.f0;
    const double u = add(1.0, -q);
    const double um2 = power_of(u, dm - 2.0);
    const double um1 = mul(um2, u);
    const double d = add(1.0, -mul(um1, u));
    const double curvature =
        quotient(add(mul(mul(dm * (dm - 1.0), um2), d), mul(mul(dm, um1), mul(dm, um1))), mul(d, d));
    const double information =
        add(add(quotient(s.s1, mul(q, q)), quotient(add(nonzero * dm, -s.s1), mul(u, u))), -mul(nonzero, curvature));
    return !is_missing(information) && information > 0.0 ? quotient(1.0, information) : missing();
}

}  // namespace

int32_t fit_binomial(const int32_t* counts, int32_t L, int32_t max_trials, double alpha, ZTSDRES* b,
                     const ZTSDLOGS* logs) {
    if (!counts || L < 1 || !b) return DFIT_BAD_ARGS;
    Sums s;
    if (!start_fit(counts, L, b, &s)) return DFIT_NEGATIVE;
    const int32_t m0 = last_positive_cell(counts, L);
    const double q0 = quotient(b->mean, m0);
    set_row(&b->start_q, b->total - 1, q0, quotient(mul(q0, add(1.0, -q0)), m0 * s.n), alpha);
    b->start_m = m0;

    int32_t m = m0;
    double q = q0;
    CoefficientSums sums(counts, L, 0, max_trials > m0 ? max_trials : m0 + 1, logs);
    double ll = binomial_loglik(s, m0, q0, sums);
    for (int32_t next = m0 + 1; next < max_trials; ++next) {
        const double qn = quotient(b->mean, next);
        const double lln = binomial_loglik(s, next, qn, sums);
        if (ll > lln) break;
        m = next;
        q = qn;
        ll = lln;
    }
    const double dm = m;
    set_row(&b->q, b->total - 2, q, quotient(mul(q, add(1.0, -q)), dm * s.n), alpha);
    b->m = m;
    b->p0 = power_of(add(1.0, -q), dm);
    set_moments(&b->dist, mul(dm, q), mul(mul(dm, q), add(1.0, -q)), alpha);
    b->loglik = ll;
    b->zero_loglik = mul(s.f0 * dm, log_of(add(1.0, -q)));
    b->n = b->total;
    b->k = 1;
    set_criteria(b);
    b->status = DSTAT_FITTED;
    return DFIT_OK;
}

int32_t fit_zm_binomial(const int32_t* counts, int32_t L, int32_t max_trials, int32_t max_iterations, double tolerance,
                        double alpha, ZTSDRES* b, const ZTSDLOGS* logs) {
    if (!counts || L < 1 || !b) return DFIT_BAD_ARGS;
    Sums s;
    if (!start_fit(counts, L, b, &s)) return DFIT_NEGATIVE;
    const double p0m = b->zero_share;
    const double p0m_variance = zero_share_variance(p0m, s.n);
    const int32_t m0 = last_positive_cell(counts, L);
    const Trial start = solve_q(m0, s, b->mean, max_iterations, tolerance);
    b->n = b->total;
    b->k = 2;
    if (!start.converged) {
        set_row(&b->p0m, b->total - 1, p0m, p0m_variance, alpha);
        set_row(&b->q, b->total - 2, start.q, quotient(start.q, s.n), alpha);
        b->m = m0;
        b->p0 = power_of(add(1.0, -start.q), m0);
        zm_binomial_moments(b, p0m, m0, start.q, alpha);
        b->loglik = b->zero_loglik = b->aic = b->bic = missing();
        b->iterations = start.count;
        b->last_step = start.step;
        b->status = DSTAT_ITERATION_LIMIT;
        return DFIT_LIMIT_AT_START;
    }
    set_row(&b->start_q, b->total - 2, start.q, quotient(start.q, s.n), alpha);
    set_row(&b->start_p0m, b->total - 1, p0m, p0m_variance, alpha);
    b->start_m = m0;

    int32_t best_m = m0;
    Trial best = start;
    CoefficientSums sums(counts, L, 1, max_trials > m0 ? max_trials : m0 + 1, logs);
    double best_pl = partial_loglik(s, m0, start, sums);
    for (int32_t m = m0 + 1; m < max_trials; ++m) {
        const Trial tr = solve_q(m, s, b->mean, max_iterations, tolerance);
        if (!tr.converged) continue;
        const double pl = partial_loglik(s, m, tr, sums);
        if (is_missing(pl)) continue;
        // a missing best gives way to the first value that can be computed
        if (is_missing(best_pl) || pl >= best_pl) {
            best_m = m;
            best = tr;
            best_pl = pl;
        }
    }
    set_row(&b->p0m, b->total - 1, p0m, p0m_variance, alpha);
    set_row(&b->q, b->total - 2, best.q, truncated_binomial_variance(s, best_m, best.q), alpha);
    b->m = best_m;
    b->p0 = power_of(add(1.0, -best.q), best_m);
    zm_binomial_moments(b, p0m, best_m, best.q, alpha);
    b->zero_loglik = zero_split_loglik(s.f0, s.n - s.f0, p0m);
    b->loglik = add(best_pl, b->zero_loglik);
    set_criteria(b);
    b->iterations = best.count;
    b->last_step = best.step;
    b->status = DSTAT_FITTED;
    return DFIT_OK;
}
