// Cross-correlation analysis of a VAR series x and a CROSSVAR series y.
//
// For a lag l the cross-covariance pairs x at time t + l with y at time t. The first
// set of per-lag arrays holds lags 0, 1, 2 ... (x later than y), the second set lags
// 0, -1, -2 ... (x earlier than y), both indexed by |l|; both hold lag 0. One record
// is created per step and filled anew for every pair.
#pragma once
#include <cstdint>

#include "frame/statements.h"

struct ZTSPOOL;

// The CROSSCORR statistics, in the order of the settings' flags and the columns.
enum : int {
    CCF_LAG = 0,
    CCF_N,
    CCF_CCOV,
    CCF_CCF,
    CCF_CCFSTD,
    CCF_CCF2STD,
    CCF_CCFNORM,
    CCF_CCFPROB,
    CCF_CCFLPROB,
    CCF_ITEM_COUNT
};

// One direction's per-lag arrays.
struct ZTSCCFSET {
    int32_t* lag;                    // 0, 1, 2 ... or 0, -1, -2 ...
    int32_t* n;                      // complete pairs
    double* values[CCF_ITEM_COUNT];  // double statistics by item (null at LAG and N)
};

struct ZTSCCF {
    ZTSPOOL* pool;
    uint32_t failures;  // shortfall collected from the host while allocating
    int32_t length;     // entries of the centred copies
    int32_t max_lag;    // the per-lag arrays hold lags 0 .. max_lag
    uint8_t given;
    uint8_t demean;
    uint8_t out[CCF_ITEM_COUNT];
    uint8_t need_ccov, need_ccf;
    ZTSCCFSET set[2];  // [0] lags >= 0, [1] lags <= 0
    double* centred_x;
    double* centred_y;
    int32_t span;  // first to last period in which x or y has a value
    const double* x_use;
    double x_mean;
    const double* y_use;
    double y_mean;
    int32_t lags_requested;
    int32_t lags_computed;
};

// Result codes of create_cross_correlation, allocate_cross_correlation_arrays and
// compute_cross_correlation.
enum : int32_t {
    CCF_OK = 0,
    CCF_WARN_FEWER_LAGS = 1,  // fewer lags than requested
    CCF_MEMORY = -1,
    CCF_LAG_TOO_LARGE = -2,   // max_lag above kMaxCorrelationLag
    CCF_NO_VALUES = -10,      // a series without a value
    CCF_NO_PAIRS = -11,       // no complete pair at any lag
    CCF_NO_COVARIANCE = -12,  // no cross-covariance, or a constant series
    CCF_BAD_ARGUMENTS = -99,
};

// 0; -1 memory (the host was told; *out is null); -2 max_lag above 715,827,882
// (nothing allocated); -99 null pool or out pointer. Null settings, or settings whose
// given flag is 0, select demeaning and LAG N CCOV CCF CCFSTD.
int32_t create_cross_correlation(ZTSPOOL* pool, int32_t length, uint32_t max_lag, const ZTSCCFOPT* settings,
                                 ZTSCCF** out);
// Grows the arrays to `length` and the larger of max_lag and the lag already held.
// 0; -1 memory (the arrays obtained stay for the caller to free); -99 null record or
// negative lag.
int32_t allocate_cross_correlation_arrays(ZTSCCF* c, int32_t length, int32_t max_lag);
void free_cross_correlation_arrays(ZTSCCF* c);
void destroy_cross_correlation(ZTSCCF** c);

// Fills the record from x and y (n periods each) for lags 0 .. m in both directions.
// 0 all lags; 1 fewer lags than requested; -1 memory; -10 neither series has a value
// (without the CCF need also: one of them has none); -11 without the CCF need: no
// complete pair at any lag; -12 with the CCF need: no cross-covariance, or a constant
// series; -99 null record or series, n < 1, m < 0. Every per-lag result is reset
// first, so a failing pair leaves lag numbers, N = 0 and missing values.
int32_t compute_cross_correlation(ZTSCCF* c, const double* x, const double* y, int32_t n, int32_t m);

// Cross-covariances of x and y[0 .. h-1] for lags 0 .. L of both sets. With a mean
// pointer the mean of that series is removed in place first (x or y must then be
// writable: they are the record's centred copies). 0; -10 a series without values;
// -11 no complete pair at any lag; -99 bad arguments.
int32_t compute_cross_covariances(double* x, double* y, int32_t h, int32_t L, double* x_mean, double* y_mean,
                                  double* ccov1, int32_t* n1, double* ccov2, int32_t* n2);

// The significance values of one set at lag k, as for the autocorrelations.
void compute_cross_correlation_significance(double r, double s, int32_t k, double* two_std, double* norm, double* prob,
                                            double* lprob);

// The lag count of a correlation over x and y (y may be null: x alone): min(nlag,
// max(h - 1, 0)), h the number of periods from the first to the last in which either
// series has a value.
int32_t correlation_lag_cap(const double* x, const double* y, int32_t n, int32_t nlag);
