// Autocorrelation analysis: autocovariances, autocorrelations with Bartlett standard
// errors, partial and inverse autocorrelations, their significance values and the
// cumulative white-noise test.
//
// One record is created per step with the largest lag the CORR statement allows and
// filled anew for every series by compute_autocorrelation; the pipeline and the
// OUTCORR= writer read its per-lag arrays. compute_autocorrelation reads nothing but
// the record and the series it is given, so the plots can call it on their own
// records.
//
// Every per-lag array holds entries for lags 0 .. max_lag; an array that the
// statistics in force do not need is null. A missing value is any value whose
// exponent bits are all set; the analysis writes the ordinary missing value.
#pragma once
#include <cstdint>

#include "frame/statements.h"

struct ZTSPOOL;

// The CORR statistics, in the order of the settings' flags and of the OUTCORR=
// columns. Each of the three correlation families has its value and five companions
// (standard error, two-standard-error indicator, normalised value, probability,
// minus log10 of the probability) at family + ACF_STD .. family + ACF_LPROB.
enum : int {
    ACF_LAG = 0,
    ACF_N,
    ACF_ACOV,
    ACF_ACF,
    ACF_PACF = ACF_ACF + 6,
    ACF_IACF = ACF_PACF + 6,
    ACF_WN = ACF_IACF + 6,
    ACF_WNPROB,
    ACF_WNLPROB,
    ACF_ITEM_COUNT
};
constexpr int ACF_STD = 1, ACF_2STD = 2, ACF_NORM = 3, ACF_PROB = 4, ACF_LPROB = 5;
static_assert(ACF_ITEM_COUNT == 24);

struct ZTSACF {
    ZTSPOOL* pool;
    uint32_t failures;  // shortfall collected from the host while allocating
    int32_t max_lag;    // the per-lag arrays hold lags 0 .. max_lag
    uint8_t given;      // the settings were given (else the defaults hold)
    uint8_t out[ACF_ITEM_COUNT];
    uint8_t demean;  // 1: the mean is removed first
    uint8_t need_acov, need_acf, need_pacf, need_iacf, need_wn;
    double mean;                     // removed mean; 0 without demeaning, missing when none
    int32_t* lag;                    // 0 .. max_lag, filled once
    int32_t* n;                      // complete pairs per lag
    double* values[ACF_ITEM_COUNT];  // the double statistics by item (null at LAG and N)
    double* pacf_work;               // 3 x (max_lag + 1): stability test, then the PACF
    double* recursion_work;          // 3 x (max_lag + 1): coefficient vectors, sequence
    int32_t nparms;
    double* series;  // the demeaned copy, kept from one computation to the next
    int32_t lags_requested;
    int32_t lags_computed;
    int32_t warning;          // 0, 1 fewer lags than requested, 2 some ACF clipped
    int32_t series_capacity;  // values the demeaned copy holds
};

// Largest lag a record can be made for (the arrays' sizes must stay in 32 bits).
constexpr uint32_t kMaxCorrelationLag = 715827882u;

// Result codes of create_autocorrelation, allocate_autocorrelation_arrays and
// compute_autocorrelation.
enum : int32_t {
    ACF_OK = 0,
    ACF_WARN_FEWER_LAGS = 1,  // fewer lags than requested
    ACF_WARN_CLIPPED = 2,     // some autocorrelations clipped to [-1, 1]
    ACF_MEMORY = -1,
    ACF_LAG_TOO_LARGE = -2,  // max_lag above kMaxCorrelationLag
    ACF_NO_VARIATION = -10,  // no value, or a constant series
    ACF_BAD_ARGUMENTS = -99,
};

// 0; -1 memory (the host was told; *out is null); -2 max_lag above
// kMaxCorrelationLag (also a negative value read as unsigned; nothing allocated);
// -99 null pool or out pointer. Null settings, or settings whose given flag is 0,
// select the default statistics.
int32_t create_autocorrelation(ZTSPOOL* pool, uint32_t max_lag, uint8_t demean, const ZTSACFOPT* settings,
                               ZTSACF** out);
// 0; -1 memory (the arrays obtained stay for the caller to free); -99 null record or
// negative lag.
int32_t allocate_autocorrelation_arrays(ZTSACF* a, int32_t max_lag);
void free_autocorrelation_arrays(ZTSACF* a);
void destroy_autocorrelation(ZTSACF** a);

// Fills the record from x[0 .. n-1] for lags 0 .. m with `nparms` parameters taken off
// the white-noise degrees of freedom. 0 all lags; 1 fewer lags than requested; 2 all
// lags, some autocorrelations clipped to [-1, 1]; -1 memory; -10 no value, or a
// constant series; -99 null record or series, n < 1, m < 0.
int32_t compute_autocorrelation(ZTSACF* a, const double* x, int32_t n, int32_t nparms, int32_t m);

// Autocovariances of y[0 .. h-1] for lags 0 .. L with their complete-pair counts:
// divided by h at a lag whose pairs are all complete, by the pair count otherwise.
// Returns the number of values of y, or 0 when the lag-0 autocovariance is missing.
int32_t compute_autocovariances(const double* y, int32_t h, int32_t L, double* acov, int32_t* n);

// Partial autocorrelations into w[1 .. L] and inverse autocorrelations into
// iacf[0 .. L-1] (lags 1 .. L) from the autocorrelations r[0 .. L], n0 values
// behind them. A missing r[k] is set to 0. w needs 3 (L + 1) entries, v 3 (L + 1).
// 0; 1 when the sequence fails the stability test even after damping (nothing is
// written then).
int32_t compute_partial_inverse_autocorrelations(double* r, int32_t n0, int32_t L, double* w, double* iacf, double* v);

// The significance values of r with standard error s at lag k into the arrays given
// (any may be null): the two-standard-error indicator, r / s, its two-sided normal
// probability and minus log10 of that probability.
void compute_correlation_significance(double r, double s, int32_t k, double* two_std, double* norm, double* prob,
                                      double* lprob);
