// The damping factor that makes an estimated autocorrelation sequence pass the
// Durbin-Levinson recursion.
#pragma once
#include <cstdint>

// r[1 .. n] are the autocorrelations (r[0] is not read and taken as 1); work holds at
// least 3n doubles of the caller's, left with no useful content. Returns 1 when the
// sequence passes as it is (or n <= 0), otherwise a factor rho in [0, 1) for which
// rho^k * r[k] passes with every reflection coefficient inside (-1, 1), found by
// bisection to within 0.05 of the smallest failing factor tried. A reflection
// coefficient that is not a number ends the test as a pass.
double find_acf_stability_radius(const double* r, int32_t n, double* work);
