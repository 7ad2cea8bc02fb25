// Period, season and descriptive statistics of a series.
//
// A value is missing when its top 16 bits are all ones (numeric::is_missing_value);
// a statistic that cannot be computed holds the ordinary missing value.
#pragma once
#include <cstdint>

// Statistics of one period, one season or a pool of them.
struct ZTSPERSTAT {
    int32_t nobs;    // observations, missing values included
    int32_t n;       // non-missing values
    int32_t nmiss;   // nobs - n
    int32_t nlarge;  // non-missing values with |x| > 1.3407807929942596e154 / nobs
    double minimum;
    double maximum;
    double range;
    double sum;
    double mean;
    double uss;  // sum of squares
    double css;  // sum of squared deviations from the mean
    double var;  // css / (n - 1)
    double stddev;
    double median;
    uint8_t sum_overflow;     // 1: the sum was abandoned
    uint8_t square_overflow;  // 1: the sums of squares were abandoned
    uint8_t median_status;    // low byte of the selection result, 0 when found
};

// Descriptive statistics of one prepared series.
struct ZTSDESCSTAT {
    int32_t nobs;                  // length of the series
    int32_t n;                     // non-missing values
    int32_t nmiss;                 // missing values
    int32_t shortest_missing_run;  // shortest run of consecutive missing values (0 when none)
    int32_t longest_missing_run;   // longest run of consecutive missing values (0 when none)
    double minimum;
    double maximum;
    double mean;
    double stddev;  // sample standard deviation (divisor n - 1)
    double sum;
};

// One record per period p (records[p], first_period <= p < first_period + nperiods)
// from the observations of that period, gathered in observation order: with
// `unsorted` nonzero by one pass over the observations per period, otherwise by one
// cursor over observations sorted by period. `work` holds 2 * nobs doubles.
// Returns the number of incomplete records (no non-missing value, a sum abandoned,
// or no median), or -99 for bad arguments (nothing written).
int32_t compute_period_stats(const double* values, const int32_t* period_of_obs, int32_t nobs, int32_t first_period,
                             int32_t nperiods, int32_t unsorted, double* work, ZTSPERSTAT* records);

// One record per season s (records[s], 0 <= s < nseasons) from the observations
// whose period p lies in [first_period, first_period + nperiods) and has
// season_index[p] == s. `season_index` holds `season_index_count` entries, which
// must cover every period of the axis (at least first_period + nperiods); a shorter
// index is refused. `work` holds 2 * nobs doubles. Returns the number of incomplete
// records, or -99 for bad arguments (nothing written).
int32_t compute_season_stats(const double* values, const int32_t* period_of_obs, int32_t nobs, int32_t first_period,
                             int32_t nperiods, int32_t nseasons, const int32_t* season_index,
                             int32_t season_index_count, double* work, ZTSPERSTAT* records);

// Pools `count` period or season records into one. The corrected sum of squares
// is combined from each record's CSS and MEAN (sum of CSS_i + N_i (MEAN_i -
// MEAN)^2), and like a record's it is 0 below USS * 2^-53. `median` is stored as
// the pooled median. Returns 0; -1 when a sum was abandoned or no record had a non-missing
// value; -2 when the pooled sum is too large for the CSS (-2 wins); -99 for bad
// arguments.
int32_t summarize_stat_records(const ZTSPERSTAT* records, int32_t count, double median, ZTSPERSTAT* pooled);

// Median of the non-missing values. With `work` (n doubles) the values are copied
// and left untouched; without it they must hold no missing value and are reordered.
// *median is the ordinary missing value unless one is found. Returns 0 found, -1 no
// non-missing value, -99 bad arguments, or the selection's failure.
int32_t compute_median(int32_t n, double* values, double* work, double* median);

// Descriptive statistics of a series of n values (missing runs, extremes, mean,
// sample standard deviation, sum). Returns the number of non-missing values.
int32_t compute_descriptive_stats(const double* values, int32_t n, ZTSDESCSTAT* stats);
