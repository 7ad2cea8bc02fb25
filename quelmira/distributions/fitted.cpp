// The fitted distribution of the selected code: probabilities of every count value
// by the recursion p(k) = p(k - 1) x factor(k), expected counts, residuals and the
// cumulative chi-square test.
//
// A start probability below the smallest normal double would make the whole
// recursion underflow, so the recursion then runs on logarithms from the start's own
// logarithm.
#include <cmath>

#include "distributions/fit.h"
#include "distributions/fit_detail.h"
#include "numeric/probability.h"

using namespace dfit;

namespace {

// Fills out[0 .. L-1] with start x prod factor(k), factor(k) = b/k + a. log_start is
// the logarithm of start, used when start is below the smallest normal double.
void recurse(double* out, int32_t L, double start, double log_start, double a, double b) {
    if (is_missing(start) || is_missing(a) || is_missing(b)) {
        for (int32_t k = 0; k < L; ++k) out[k] = missing();
        return;
    }
    out[0] = start;
    if (std::fabs(start) >= kSmallestNormal || (start == 0.0 && is_missing(log_start))) {
        double p = start;
        for (int32_t k = 1; k < L; ++k) {
            p = clean(p * (b / k + a));
            out[k] = p;
        }
        return;
    }
    if (is_missing(log_start)) {
        for (int32_t k = 1; k < L; ++k) out[k] = missing();
        return;
    }
    long double lp = log_start;
    bool negative = false, zero = false;
    for (int32_t k = 1; k < L; ++k) {
        const double factor = b / k + a;
        if (is_missing(factor)) {
            for (; k < L; ++k) out[k] = missing();
            return;
        }
        if (zero || factor == 0.0) {
            zero = true;
            out[k] = 0.0;
            continue;
        }
        if (factor < 0.0) negative = !negative;
        lp += std::log(static_cast<long double>(std::fabs(factor)));
        // below e^-746 the value is 0 in double; the library's underflow path is slow
        const double p = lp < -746.0L ? 0.0 : static_cast<double>(std::exp(lp));
        out[k] = negative ? -p : p;
    }
}

// Poisson probabilities at lambda (from e^-lambda, or its logarithm -lambda).
void poisson(double* out, int32_t L, double lambda) {
    recurse(out, L, exp_of(-lambda), is_missing(lambda) ? missing() : -lambda, 0.0, lambda);
}

void scale(double* out, int32_t from, int32_t L, double c) {
    for (int32_t k = from; k < L; ++k) out[k] = mul(c, out[k]);
}

// Grows the eight arrays to L cells. 0 or -1.
int32_t ensure_capacity(ZTSDFIT* f, int32_t L) {
    if (L <= f->capacity) return 0;
    free_arrays(f);
    const int64_t shortfall = allocate_arrays(f, L);
    if (shortfall != 0) {
        add_shortfall(f, shortfall);
        f->status = DFIT_MEMORY;
        return DFIT_MEMORY;
    }
    return 0;
}

// The probabilities of the selected block; the fitted k.
int32_t fill_probabilities(ZTSDFIT* f, const ZTSDRES& b, int32_t code, int32_t L) {
    double* p = f->probabilities;
    switch (code) {
        case DIST_BINOMIAL:
        case DIST_ZMBINOMIAL: {
            const double q = b.q.estimate;
            const double a = quotient(-q, add(1.0, -q));
            const double bb = quotient(mul(b.m + 1.0, q), add(1.0, -q));
            const double log_start = mul(b.m, log_of(add(1.0, -q)));
            recurse(p, L, b.p0, log_start, a, bb);
            if (code == DIST_BINOMIAL) return 1;
            const double p0m = b.p0m.estimate;
            scale(p, 1, L, quotient(add(1.0, -p0m), add(1.0, -b.p0)));
            p[0] = p0m;
            return 2;
        }
        case DIST_GEOMETRIC:
            recurse(p, L, b.p0, log_of(b.p0), quotient(b.beta.estimate, add(1.0, b.beta.estimate)), 0.0);
            return 1;
        case DIST_ZMGEOMETRIC: {
            const double beta = b.beta.estimate;
            const double p0m = b.p0m.estimate;
            const double c = quotient(add(1.0, -p0m), add(1.0, -b.p0));
            recurse(p, L, mul(c, b.p0), log_of(mul(c, b.p0)), quotient(beta, add(1.0, beta)), 0.0);
            p[0] = p0m;
            return 2;
        }
        case DIST_POISSON:
            recurse(p, L, b.p0, is_missing(b.lambda.estimate) ? missing() : -b.lambda.estimate, 0.0, b.lambda.estimate);
            return 1;
        case DIST_ZMPOISSON: {
            const double lambda = b.lambda.estimate;
            recurse(p, L, b.p0, is_missing(lambda) ? missing() : -lambda, 0.0, lambda);
            const double p0m = b.p0m.estimate;
            scale(p, 1, L, quotient(add(1.0, -p0m), add(1.0, -b.p0)));
            p[0] = p0m;
            return 2;
        }
        case DIST_NEGBINOMIAL: {
            const double beta = b.beta.estimate;
            const double a = quotient(beta, add(1.0, beta));
            const double bb = mul(add(b.r.estimate, -1.0), a);
            const double log_start = mul(-b.r.estimate, log_of(add(1.0, beta)));
            recurse(p, L, b.p0, log_start, a, bb);
            return 2;
        }
        default:
            return 0;
    }
}

}  // namespace

int32_t compute_fitted_distribution(ZTSDFIT* f, const int32_t* counts, int32_t L) {
    if (!f) return DFIT_BAD_ARGS;
    if (ensure_capacity(f, L) != 0) return DFIT_MEMORY;
    const int32_t code = f->selected;
    if (!counts || L < 1 || code < DIST_BINOMIAL || code > DIST_NEGBINOMIAL) return DFIT_OK;
    const ZTSDRES& b = f->blocks[code - 1];
    f->fitted_L = L;
    f->fitted_N = b.total;
    f->fitted_code = static_cast<uint8_t>(code);
    f->fitted_k = fill_probabilities(f, b, code, L);
    if (code == DIST_POISSON) {
        // probabilities at the limits of lambda; a negative lower limit counts as 0
        const double lower = b.lambda.lower;
        poisson(f->lower_probabilities, L, is_missing(lower) ? lower : std::fmax(lower, 0.0));
        poisson(f->upper_probabilities, L, b.lambda.upper);
    }
    f->observed = counts;
    const double n = f->fitted_N;
    double c = 0.0;
    for (int32_t u = 0; u < L; ++u) {
        const double p = f->probabilities[u];
        if (is_missing(p)) {
            f->expected[u] = f->residual[u] = f->relative_residual[u] = missing();
            f->chisq[u] = f->pvalue[u] = c = missing();
            continue;
        }
        const double expected = clean(n * p);
        const double residual = add(counts[u], -expected);
        f->expected[u] = expected;
        f->residual[u] = residual;
        f->relative_residual[u] = quotient(residual, expected);
        // a cell expected to be empty adds nothing when it is empty and leaves the
        // statistic without a value when it is not
        double term;
        if (expected == 0.0)
            term = counts[u] == 0 ? 0.0 : missing();
        else
            term = is_missing(residual) ? missing() : clean(residual * residual / expected);
        c = add(c, term);
        f->chisq[u] = c;
        if (is_missing(c))
            f->pvalue[u] = missing();
        else if (std::fabs(c) < kQuotientLimit && c <= 100.0 * u)
            f->pvalue[u] = clean(compute_chisq_upper_tail(c, u - f->fitted_k));
        else
            f->pvalue[u] = 0.0;
    }
    return DFIT_OK;
}
