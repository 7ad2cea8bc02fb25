// Hodrick-Prescott filter: the trend tau minimises
//   sum (y_t - tau_t)^2 + lambda * sum (tau_{t+1} - 2 tau_t + tau_{t-1})^2
// over each run of consecutive present values; the cycle is y - tau.
#pragma once
#include <cstdint>

// work: at least 3 x (longest run) doubles. trend and cycle: n doubles each, or null
// (not both). *failed_count: values in runs whose factorisation failed (left missing).
// Returns 0, or -99 for a null y, n < 1, lambda < 0 or both outputs null.
int32_t apply_hodrick_prescott_filter(const double* y, int32_t n, double lambda, double* work, double* trend,
                                      double* cycle, int32_t* failed_count);
