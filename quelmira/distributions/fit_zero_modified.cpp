// ZMGEOMETRIC (closed form), ZMPOISSON (Newton's method for lambda on the
// zero-truncated score) and NEGBINOMIAL (Newton's method for r on the profile score,
// damped where the plain iteration does not converge inside r > 0).
#include <cmath>

#include "distributions/fit.h"
#include "distributions/fit_detail.h"

using namespace dfit;

namespace {

bool bad_arguments(const int32_t* counts, int32_t L, const ZTSDRES* b) { return !counts || L < 1 || !b; }

// Newton's iteration shared by ZMPOISSON and NEGBINOMIAL: the iterate is floored
// before each step and the value after the last step is kept.
struct Iteration {
    double value;
    int32_t count = 1;
    double step = 0.0;     // |last step|
    bool limit = false;    // the count passed the maximum
    bool floored = false;  // an iterate fell below the floor (or had no value)
    bool failed = false;   // no step could be taken
};

// The common ending of the two iterated fits: N, k = 2, AIC, BIC, the iteration
// count and last step, and the status.
int32_t finish_iterated(ZTSDRES* b, const Iteration& it) {
    b->n = b->total;
    b->k = 2;
    set_criteria(b);
    b->iterations = it.count;
    b->last_step = it.step;
    b->status = it.limit ? DSTAT_ITERATION_LIMIT : DSTAT_FITTED;
    return DFIT_OK;
}

template <typename Step>
Iteration iterate(double start, int32_t max_iterations, double tolerance, Step step_at) {
    Iteration it{start};
    if (max_iterations < 1) {
        it.limit = true;
        return it;
    }
    for (;;) {
        if (is_missing(it.value) || it.value < kIterateFloor) it.floored = true;
        if (it.value < kIterateFloor) it.value = kIterateFloor;
        const double from = it.value;
        const double step = step_at(from);
        it.value = add(from, -step);
        it.step = is_missing(step) ? missing() : std::fabs(step);
        if (step_converged(step, from, tolerance)) break;
        if (++it.count > max_iterations) {
            it.limit = true;
            break;
        }
    }
    return it;
}

// The profile likelihood of NEGBINOMIAL in r (beta = mean/r) and its score.
struct NegbinScore {
    double u;   // N ln(1 + mean/r) - sum over k of f_k sum_{j<k} 1/(j + r)
    double du;  // its derivative in r
};

struct NegbinProfile {
    const int32_t* counts;
    int32_t L;
    double n;
    double mean;

    // The inner sums over j < k of 1/(j + r) and 1/(j + r)^2 grow by one term per
    // cell, so both sums over the counts cost one pass.
    struct Sums {
        double first;   // sum over k of f_k sum_{j<k} 1/(j + r)
        double second;  // sum over k of f_k sum_{j<k} 1/(j + r)^2
    };
    Sums sums(double r) const {
        double h1 = 0.0, h2 = 0.0, sum1 = 0.0, sum2 = 0.0;
        for (int32_t k = 1; k < L; ++k) {
            const double inv = 1.0 / (static_cast<double>(k - 1) + r);
            h1 += inv;
            h2 += inv * inv;
            if (counts[k] != 0) {
                sum1 += counts[k] * h1;
                sum2 += counts[k] * h2;
            }
        }
        return {sum1, sum2};
    }

    // U is the negative of the derivative of the log-likelihood.
    NegbinScore score(double r) const {
        if (is_missing(r)) return {missing(), missing()};
        const Sums h = sums(r);
        const double ratio = quotient(mean, r);
        const double u = add(mul(n, log_of(add(1.0, ratio))), -h.first);
        const double du = add(-quotient(n * mean, mul(mul(r, r), add(1.0, ratio))), h.second);
        return {u, du};
    }

    // The observed information of r alone, -d2/dr2 of the log-likelihood at fixed
    // beta.
    double r_information(double r) const { return is_missing(r) ? missing() : sums(r).second; }

    // The information of the profile in r, U'(r) = sum over k of f_k sum_{j<k}
    // 1/(j + r)^2 - N mean/(r (r + mean)). Near the Poisson limit the two parts
    // agree in most of their digits, so the difference is taken term by term:
    // 1/(j + r)^2 - 1/(r (r + mean)) = (r (mean - 2j) - j^2) / ((j + r)^2 r (r + mean)).
    double profile_information(double r) const {
        if (is_missing(r) || !(r > 0.0)) return missing();
        double h = 0.0, sum = 0.0;
        for (int32_t k = 1; k < L; ++k) {
            const double j = static_cast<double>(k - 1);
            h += (r * (mean - 2.0 * j) - j * j) / ((j + r) * (j + r));
            if (counts[k] != 0) sum += counts[k] * h;
        }
        return quotient(sum, r * (r + mean));
    }

    // The log-likelihood at r less the terms that do not depend on r:
    // -N (mean + r) ln(1 + mean/r) + sum over k of f_k sum_{j<k} ln(1 + j/r). In this
    // form the large terms of ln Gamma cancel before they are summed, so it keeps
    // its digits up to the Poisson limit.
    double loglik(double r) const {
        if (!(r > 0.0) || is_missing(r)) return missing();
        double inner = 0.0, sum = 0.0;
        for (int32_t k = 1; k < L; ++k) {
            inner += std::log1p(static_cast<double>(k - 1) / r);
            if (counts[k] != 0) sum += counts[k] * inner;
        }
        return clean(sum - n * (mean + r) * std::log1p(mean / r));
    }
};

// The damped Newton iteration for r: a step that would leave r > 0 or lower the
// log-likelihood is halved until it does neither. Where U' is not positive the
// Newton step runs downhill; the step then halves or doubles r towards the
// maximum instead (the score has one root, above which it is negative). Iterations
// are counted as in iterate(); the halvings of a step are not. A change of the
// log-likelihood below its rounding counts as none.
Iteration damped_iteration(const NegbinProfile& p, double start, int32_t max_iterations, double tolerance) {
    constexpr int kHalvings = 60;
    Iteration it{start};
    if (max_iterations < 1) {
        it.limit = true;
        return it;
    }
    for (;;) {
        if (it.value < kIterateFloor) it.value = kIterateFloor;
        const double from = it.value;
        const NegbinScore u = p.score(from);
        double step = quotient(u.u, u.du);
        if (u.du > 0.0 && step_converged(step, from, tolerance)) {
            it.value = from - step;
            it.step = std::fabs(step);
            return it;
        }
        const double base = p.loglik(from);
        if (is_missing(u.u) || is_missing(u.du) || is_missing(base)) {
            it.failed = true;
            return it;
        }
        if (!(u.du > 0.0) || is_missing(step)) step = u.u > 0.0 ? from / 2.0 : -from;
        const double slack = 1e-12 * (std::fabs(base) + p.n);
        double next = from - step;
        for (int halvings = 0; !(next > 0.0) || !(p.loglik(next) >= base - slack); ++halvings) {
            if (halvings == kHalvings) {
                it.failed = true;
                return it;
            }
            step /= 2.0;
            next = from - step;
        }
        it.value = next;
        it.step = std::fabs(step);
        if (++it.count > max_iterations) {
            it.limit = true;
            return it;
        }
    }
}

// A NEGBINOMIAL fit that found no maximum: status 2, no estimate, no likelihood, no
// candidate for the selection.
int32_t fail_negative_binomial(ZTSDRES* b, const Iteration& it, double alpha) {
    set_row(&b->r, b->total - 2, missing(), missing(), alpha);
    set_row(&b->beta, b->total - 2, missing(), missing(), alpha);
    b->p0 = missing();
    set_moments(&b->dist, missing(), missing(), alpha);
    b->loglik = b->zero_loglik = missing();
    b->n = b->total;
    b->k = 2;
    set_criteria(b);
    b->iterations = it.count;
    b->last_step = it.step;
    b->status = DSTAT_FAILED;
    return DFIT_FAILED;
}

}  // namespace

int32_t fit_zm_geometric(const int32_t* counts, int32_t L, double alpha, ZTSDRES* b) {
    if (bad_arguments(counts, L, b)) return DFIT_BAD_ARGS;
    Sums s;
    if (!start_fit(counts, L, b, &s)) return DFIT_NEGATIVE;
    const double nonzero = s.n - s.f0;
    const double p0m = b->zero_share;
    set_row(&b->p0m, b->total - 1, p0m, zero_share_variance(p0m, s.n), alpha);
    // mean/(1 - p0M) is S1/N', the mean of the non-zero values
    const double beta = add(quotient(s.s1, nonzero), -1.0);
    const double beta1 = add(1.0, beta);
    set_row(&b->beta, b->total - 2, beta, quotient(mul(beta, beta1), nonzero), alpha);
    b->p0 = quotient(1.0, beta1);
    set_moments(&b->truncated, beta1, mul(beta, beta1), alpha);
    set_zero_modified_moments(b, p0m, b->truncated.mean, b->truncated.variance, alpha);
    b->zero_loglik = zero_split_loglik(s.f0, nonzero, p0m);
    const double log_beta = log_of(beta);
    b->loglik = b->all_zero
                    ? missing()
                    : add(add(b->zero_loglik, -mul(nonzero, log_beta)), mul(s.s1, add(log_beta, -log_of(beta1))));
    b->n = b->total;
    b->k = 2;
    set_criteria(b);
    b->status = DSTAT_FITTED;
    return DFIT_OK;
}

int32_t fit_zm_poisson(const int32_t* counts, int32_t L, int32_t max_iterations, double tolerance, double alpha,
                       ZTSDRES* b) {
    if (bad_arguments(counts, L, b)) return DFIT_BAD_ARGS;
    Sums s;
    if (!start_fit(counts, L, b, &s)) return DFIT_NEGATIVE;
    const double nonzero = s.n - s.f0;
    const double p0m = b->zero_share;
    const double p0m_variance = zero_share_variance(p0m, s.n);
    set_row(&b->start_p0m, b->total - 1, p0m, p0m_variance, alpha);
    set_row(&b->start_lambda, b->total - 2, b->mean, quotient(b->mean, s.n), alpha);

    const Iteration it = iterate(b->mean, max_iterations, tolerance, [&](double lambda) {
        const double e = exp_of(-lambda);
        const double keep = add(1.0, -e);
        const double u = add(quotient(s.s1, lambda), -quotient(nonzero, keep));
        const double du = add(quotient(mul(nonzero, e), mul(keep, keep)), -quotient(s.s1, mul(lambda, lambda)));
        return quotient(u, du);
    });
    const double lambda = it.value;
    const double e = exp_of(-lambda);
    const double h = quotient(1.0, add(1.0, -e));
    set_row(&b->p0m, b->total - 1, p0m, p0m_variance, alpha);
    // the observed-information variance of lambda
    const double information = mul(h, add(mul(mul(nonzero, e), h), -quotient(mul(add(1.0, -p0m), s.n), lambda)));
    set_row(&b->lambda, b->total - 2, lambda, quotient(-1.0, information), alpha);
    b->p0 = e;
    set_moments(&b->truncated, mul(lambda, h), mul(mul(add(1.0, -mul(e, add(lambda, 1.0))), lambda), mul(h, h)), alpha);
    set_zero_modified_moments(b, p0m, b->truncated.mean, b->truncated.variance, alpha);
    b->zero_loglik = zero_split_loglik(s.f0, nonzero, p0m);

    const double ll = add(b->zero_loglik, poisson_cell_terms(counts, L, lambda, log_of(add(1.0, -e))));
    b->loglik = ll;
    return finish_iterated(b, it);
}

int32_t fit_negative_binomial(const int32_t* counts, int32_t L, int32_t max_iterations, double tolerance, double alpha,
                              ZTSDRES* b) {
    if (bad_arguments(counts, L, b)) return DFIT_BAD_ARGS;
    Sums s;
    if (!start_fit(counts, L, b, &s)) return DFIT_NEGATIVE;
    const double mean = b->mean;
    const double beta0 = add(quotient(b->variance, mean), -1.0);
    const double r0 = quotient(mean, beta0);
    set_row(&b->start_r, b->total - 2, r0, quotient(r0, s.n), alpha);
    set_row(&b->start_beta, b->total - 2, beta0, quotient(mul(beta0, add(1.0, beta0)), mul(s.n, r0)), alpha);

    const NegbinProfile profile{counts, L, s.n, mean};
    // Without a variance above the mean the likelihood rises all the way to the
    // Poisson limit (r -> infinity): there is no estimate to give.
    if (!(b->variance > mean)) return fail_negative_binomial(b, Iteration{missing(), 0}, alpha);
    Iteration it = iterate(r0, max_iterations, tolerance, [&](double r) {
        const NegbinScore u = profile.score(r);
        return quotient(u.u, u.du);
    });
    // The plain iteration stands where it converged without leaving r > 0; else the
    // damped one takes over from the start.
    if (it.limit || it.floored || !(it.value > 0.0)) it = damped_iteration(profile, r0, max_iterations, tolerance);
    if (it.failed || is_missing(it.value) || !(it.value > 0.0)) return fail_negative_binomial(b, it, alpha);
    const double r = it.value;
    const double beta = quotient(mean, r);
    const double beta1 = add(1.0, beta);
    // The covariance of (r, beta) is the inverse of the observed information at the
    // estimates: I_rr = sum f_k sum_{j<k} 1/(j + r)^2, I_rb = N/(1 + beta) and, with
    // beta = mean/r, I_bb = N r/(beta (1 + beta)). The two estimates are strongly
    // correlated, so each variance is a diagonal element of the inverse, not the
    // inverse of its own information. The determinant is I_bb times the profile's
    // information P = I_rr - I_rb^2/I_bb, so var r = 1/P and var beta = I_rr/(I_bb P).
    const double p_info = profile.profile_information(r);
    const bool invertible = !is_missing(p_info) && p_info > 0.0;
    const double i_bb = quotient(mul(s.n, r), mul(beta, beta1));
    set_row(&b->r, b->total - 2, r, invertible ? quotient(1.0, p_info) : missing(), alpha);
    set_row(&b->beta, b->total - 2, beta,
            invertible ? quotient(profile.r_information(r), mul(i_bb, p_info)) : missing(), alpha);
    b->p0 = power_of(beta1, -r);
    set_moments(&b->dist, mul(r, beta), mul(mul(r, beta), beta1), alpha);
    const double log_beta1 = log_of(beta1);
    b->zero_loglik = mul(-s.f0, mul(r, log_beta1));

    double ll = mul(s.n, add(mul(mean, add(log_of(beta), -log_beta1)), -mul(r, log_beta1)));
    const double log_gamma_r = log_gamma_of(r);
    for (int32_t k = 0; k < L && !is_missing(ll); ++k) {
        if (counts[k] == 0) continue;
        const double term = add(add(log_gamma_of(k + r), -log_gamma_of(k + 1.0)), -log_gamma_r);
        ll = add(ll, mul(counts[k], term));
    }
    b->loglik = is_missing(log_gamma_r) ? missing() : ll;
    return finish_iterated(b, it);
}
