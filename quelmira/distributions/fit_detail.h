// Helpers shared by the count-distribution fits: the missing value, the guarded
// quotient and logarithm, the count summary, row completion and the information
// criteria.
#pragma once
#include <cmath>
#include <cstdint>

#include "distributions/fit.h"
#include "numeric/values.h"

namespace dfit {

constexpr double kQuotientLimit = 1.3407807929942596e154;
constexpr double kIterateFloor = 1.110223024625157e-14;
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// A Newton step converges only when it is also this small relative to its iterate.
constexpr double kRelativeStep = 1e-6;

inline double missing() { return numeric::ordinary_missing(); }
inline bool is_missing(double v) { return numeric::is_nonfinite_value(v); }
// The value, or the ordinary missing value for any infinity or NaN.
inline double clean(double v) { return is_missing(v) ? missing() : v; }

// a/b: missing when either is missing; the quotient when |b| >= 1 or
// |a| < limit * |b|; otherwise 0 when a = 0 (0/0 included) and missing else.
inline double quotient(double a, double b) {
    if (is_missing(a) || is_missing(b)) return missing();
    if (std::fabs(b) >= 1.0 || std::fabs(a) < kQuotientLimit * std::fabs(b)) return clean(a / b);
    return a == 0.0 ? 0.0 : missing();
}

// ln x; missing for a missing or non-positive x.
inline double log_of(double x) { return (is_missing(x) || !(x > 0.0)) ? missing() : std::log(x); }

// Sums and products that keep the ordinary missing value.
inline double add(double a, double b) { return (is_missing(a) || is_missing(b)) ? missing() : clean(a + b); }
inline double mul(double a, double b) { return (is_missing(a) || is_missing(b)) ? missing() : clean(a * b); }

// e^x through the library routine; missing for a missing x.
double exp_of(double x);
// x^y through the power routine; missing when it fails.
double power_of(double x, double y);
// ln Gamma(x); missing where the library routine gives its -99.
double log_gamma_of(double x);

// The sums behind the count summary.
struct Sums {
    double n = 0.0;   // N
    double s1 = 0.0;  // sum of k f_k
    double s2 = 0.0;  // sum of k^2 f_k
    double f0 = 0.0;
};

// Writes the count summary into the block and returns its sums.
Sums summarize_counts(const int32_t* counts, int32_t L, ZTSDRES* block);

// The first step of every fit: the count summary into the block and its sums in
// *s. False when the counts are negative (the block then has status 2).
bool start_fit(const int32_t* counts, int32_t L, ZTSDRES* block, Sums* s);
// The sum over k >= 1 of f_k (k ln lambda - lambda - log_keep - ln k!), with ln k!
// accumulated along the cells (log_keep: 0, or ln(1 - e^-lambda) for the truncated
// Poisson).
double poisson_cell_terms(const int32_t* counts, int32_t L, double lambda, double log_keep);
// The variance of p0M, p0M (1 - p0M) / N.
double zero_share_variance(double p0m, double n);

// P(|T| > |t|) with df degrees of freedom; missing where the library routine fails.
double two_sided_t_prob(double t, int32_t df);
// The normal quantile of 1 - alpha/2; missing for a missing alpha.
double normal_quantile_for(double alpha);

// Fills df, estimate and variance and completes the row.
void set_row(ZTSDEST* row, int32_t df, double estimate, double variance, double alpha);
// Completes a distribution estimates row from its mean and variance.
void set_moments(ZTSDMOM* row, double mean, double variance, double alpha);
// AIC and BIC of the block from its LogLik, N and k.
void set_criteria(ZTSDRES* block);
// The zero-modified distribution estimates row from the truncated mean and variance.
void set_zero_modified_moments(ZTSDRES* block, double p0m, double tmean, double tvariance, double alpha);
// f0 ln p0M (p0M > 0) + N' ln(1 - p0M) (p0M < 1).
double zero_split_loglik(double f0, double nonzero, double p0m);

// Whether a Newton step ends the iteration.
inline bool step_converged(double step, double from, double tolerance) {
    if (is_missing(step) || is_missing(from)) return false;
    const double a = std::fabs(step);
    return a < tolerance && a <= kRelativeStep * std::fabs(from);
}

// The sum over cells k >= first of f_k ln C(m, k); missing when a cell k > m exists
// (whatever its count). With the table (logs non-null and covering m) only the
// non-zero cells are visited; without it every ln C is summed from its logarithms.
double binomial_log_terms(const int32_t* counts, int32_t L, int32_t m, int32_t first, const ZTSDLOGS* logs);
// The same for the n trials m, m + 1, ..., m + n - 1 into out[0 .. n-1], each value
// as binomial_log_terms gives it.
void binomial_log_terms_run(const int32_t* counts, int32_t L, int32_t m, int32_t n, int32_t first, const ZTSDLOGS* logs,
                            double* out);

// A block from the pool; a request above the host's memory figure is refused
// without reaching the pool and counted in *refused.
void* take(ZTSPOOL* pool, int64_t bytes, int64_t* refused);
// Adds a shortfall amount (at least 1) to the record's total.
void add_shortfall(ZTSDFIT* f, int64_t amount);
// Frees the eight per-count arrays; the capacity becomes 0.
void free_arrays(ZTSDFIT* f);
// Allocates the eight per-count arrays of n doubles as one group (a group above the
// host's memory figure is refused without reaching the pool). The shortfall, or 0;
// on a shortfall nothing stays allocated and the capacity is 0.
int64_t allocate_arrays(ZTSDFIT* f, int32_t n);

}  // namespace dfit
