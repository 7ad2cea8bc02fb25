// Automatic choice of the decomposition mode: every candidate mode is tried on the
// series and the one with the smallest criterion value becomes the mode in effect.
// The routines use the record's TCC, SC, SA, TCS and log work as scratch space.
#pragma once
#include <cstdint>

struct ZTSDECOMP;

// Criteria 1 (lag-s autocorrelation of the irregular component) and 2 (of the
// differenced adjusted series). 0 with the mode in effect, value class and
// candidate statistics set; -30 no candidate gave a statistic; -99 null record.
int32_t select_mode_by_autocorrelation(ZTSDECOMP* d);

// Criteria 10 .. 13: the error made when the adjusted series is adjusted again.
int32_t select_mode_by_readjustment(ZTSDECOMP* d);

// The lag-s autocorrelation of x (differenced in place first when the flag is set),
// or missing (also for s < 1).
double compute_seasonal_autocorrelation(double* x, int32_t n, int32_t difference, int32_t s);

// Mean |e|, |e/y|, e^2 or (e/y)^2 of e = sa - sa2 for criteria 10, 11, 12, 13, or
// missing.
double compute_readjustment_error(const double* sa, const double* sa2, const double* y, int32_t n, int32_t criterion);
