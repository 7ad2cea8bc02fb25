// Scalar special functions: the exponential, the logarithms of the gamma and beta
// functions, the regularised incomplete gamma and beta functions, log(1 + x) and the
// greatest common divisor.
//
// Callers never pass missing values. Failures are in-band numbers (listed per
// function), not missing values. Only compute_exp reaches the host, and only to trace
// an overflow.
#pragma once
#include <cstdint>

// e^x by the rational form of the Cody-Waite exponential. x <= -708.3964185 gives 0,
// |x| < 2.710505e-20 gives 1. Above 709.78271289339 (and for the few arguments just
// below it whose value still overflows) one trace "compute_exp: floating-point
// overflow" is written through the host and +infinity is returned; nothing is raised.
double compute_exp(double x);

// ln Gamma(x); -99 for x <= 2.225073858507202e-308.
double compute_log_gamma(double x);

// ln Gamma(x) - ((x - 0.5) ln x - x + ln sqrt(2 pi)), Stirling's series; for x >= 10.
double compute_stirling_correction(double x);

// The regularised lower incomplete gamma function P(s, x), its upper tail Q = 1 - P and
// the density x^(s-1) e^-x / Gamma(s) (density may be null when it is not wanted).
// Returns 0, or 1 for a negative argument or a failed series or continued fraction
// (then P = Q = -2 and the density 0).
int32_t compute_incomplete_gamma(double x, double shape, double* lower, double* upper, double* density);

// ln(1 + x) for x > -1.
double compute_log1p(double x);

// The regularised incomplete beta function I_x(a, b) and the density
// x^(a-1) (1-x)^(b-1) / B(a, b). Returns 0; -1 for arguments outside the domain or a
// continued fraction that fails outside the normal-approximation region (I = -1,
// density 0); 1 when a or b exceeds 2147483647 (nothing written).
int32_t compute_incomplete_beta(double x, double a, double b, double* value, double* density);

// ln B(a, b); 99 when a <= 0 or b <= 0.
double compute_log_beta(double a, double b);

// Greatest common divisor by Euclid's remainder loop; 0 when a <= 0 or b <= 0.
int32_t compute_gcd(int32_t a, int32_t b);
