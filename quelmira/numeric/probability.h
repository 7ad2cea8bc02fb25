// Distribution functions: the standard normal distribution function, its logarithmic
// tails, the Mills ratio and quantile; the chi-square upper tail and quantile; the
// two-sided Student-t probability. Pure functions; failures are in-band values.
#pragma once
#include <cstdint>

// Phi(x), from the rational approximations of erf and erfc.
double compute_normal_cdf(double x);

// R = (1 - Phi(x)) / phi(x). Returns 0, or 1 when the continued fraction used for
// x >= 5 has not converged after 101 convergents (the last convergent is stored).
int32_t compute_normal_mills_ratio(double x, double* ratio);

// ln Phi(x), ln(1 - Phi(x)) and ln phi(x). Returns 0, or 1 when the Mills ratio fails
// (then only the log density is written).
int32_t compute_normal_log_tails(double x, double* log_lower, double* log_upper, double* log_density);

// Phi^-1(p) for p in [0, 1]: p = 0 gives -37.64030867301702, p = 1 gives
// 7.941345326170997; -37.51776241585513 when the far-tail iteration fails.
double compute_normal_quantile(double p);

// P(chi-square with df degrees of freedom > x); the ordinary missing value when the
// incomplete gamma function fails (x < 0 or df < 0).
double compute_chisq_upper_tail(double x, int32_t df);

// The x with P(chi-square(df) <= x) = p. Returns 0 when found, 1 outside the domain
// (p < 0, p >= 0.9999999999999, df <= 0, df >= 1e14) or without convergence, leaving
// *x untouched.
int32_t compute_chisq_quantile(double p, double df, double* x);

// P(F(1, n) > x): the two-sided Student-t probability of a statistic whose square is x;
// -2 when the incomplete beta function reports anything but success.
double compute_t_two_sided_prob(double x, int32_t n);
