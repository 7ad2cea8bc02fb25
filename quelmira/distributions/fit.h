// Maximum-likelihood fits of seven count distributions to a dense count vector
// (cell k holds how many observations have the value k), the selection of one of
// them by a criterion, and the fitted probabilities and goodness of fit of the
// selected one.
//
// Distribution codes: 1 BINOMIAL, 2 ZMBINOMIAL, 3 GEOMETRIC, 4 ZMGEOMETRIC,
// 5 POISSON, 6 ZMPOISSON, 7 NEGBINOMIAL, 8 ZMNEGBINOMIAL (an option flag only: it is
// never fitted or selected); 0 means none selected.
//
// A value that cannot be computed is the ordinary missing value; a double counts as
// missing when its exponent bits are all ones.
#pragma once
#include <cstdint>

#include "frame/abi/records.h"

enum : int32_t {
    DIST_NONE = 0,
    DIST_BINOMIAL = 1,
    DIST_ZMBINOMIAL = 2,
    DIST_GEOMETRIC = 3,
    DIST_ZMGEOMETRIC = 4,
    DIST_POISSON = 5,
    DIST_ZMPOISSON = 6,
    DIST_NEGBINOMIAL = 7,
    DIST_ZMNEGBINOMIAL = 8,
    DIST_FITTED_CODES = 7,  // codes 1 to 7 have a result block
};

// Positions of the distribution flags in ZTSDFITOPT::flags (not the code order).
enum : int32_t {
    DFLAG_BINOMIAL = 0,
    DFLAG_GEOMETRIC = 1,
    DFLAG_POISSON = 2,
    DFLAG_NEGBINOMIAL = 3,
    DFLAG_ZMBINOMIAL = 4,
    DFLAG_ZMGEOMETRIC = 5,
    DFLAG_ZMPOISSON = 6,
    DFLAG_ZMNEGBINOMIAL = 7,
    DFLAG_COUNT = 8,
};

// The flag position of a distribution code 1 to 8; -1 for any other code.
int32_t distribution_flag_index(int32_t code);

// Selection criteria.
enum : uint8_t { DCRIT_LOGLIK = 0, DCRIT_AIC = 1, DCRIT_BIC = 2 };

// Block status bytes.
enum : uint8_t { DSTAT_NOT_FITTED = 0, DSTAT_FITTED = 1, DSTAT_FAILED = 2, DSTAT_ITERATION_LIMIT = 4 };

// Results of the fit routines.
enum : int32_t {
    DFIT_OK = 0,
    DFIT_LIMIT_AT_START = 1,  // ZMBINOMIAL: the iteration failed at the starting m
    DFIT_MEMORY = -1,
    DFIT_NEGATIVE = -2,
    DFIT_NONE_SELECTED = -3,
    DFIT_FAILED = -4,  // NEGBINOMIAL: no maximum found (status 2, estimates missing)
    DFIT_BAD_ARGS = -99,
};

struct ZTSDFITOPT {
    uint8_t given;               // 0: the defaults are used
    uint8_t flags[DFLAG_COUNT];  // nonzero: fit it; order BIN GEO POI NB ZMB ZMG ZMP ZMNB
    uint8_t criterion;           // DCRIT_*
    double alpha;
};

// One parameter estimate row. stderr_ holds the variance until the row is completed.
struct ZTSDEST {
    int32_t df;
    double estimate;
    double stderr_;
    double t;
    double probt;
    double lower;
    double upper;
};

// Mean and variance of a distribution with the standard error of the mean and its
// confidence limits (the distribution estimates row and the zero-truncated row).
struct ZTSDMOM {
    double mean;
    double variance;
    double stderr_;
    double lower;
    double upper;
};

// One result block. The count summary comes first; the other fields are used by the
// distributions that have them:
// - p0m: ZMBINOMIAL, ZMGEOMETRIC, ZMPOISSON; q: BINOMIAL, ZMBINOMIAL;
//   beta: GEOMETRIC, ZMGEOMETRIC, NEGBINOMIAL; lambda: POISSON, ZMPOISSON;
//   r: NEGBINOMIAL;
// - the start rows: BINOMIAL (q at the starting m), ZMBINOMIAL (q and p0M at the
//   starting m), ZMPOISSON (p0M, lambda), NEGBINOMIAL (r, beta);
// - start_m and m: the binomial fits; truncated: ZMGEOMETRIC and ZMPOISSON;
//   iterations and last_step: ZMBINOMIAL, ZMPOISSON, NEGBINOMIAL.
// p0 is P(0) of the distribution, or of its base for the zero-modified ones.
struct ZTSDRES {
    // count summary
    int32_t L;
    int32_t total;      // N, sum of the counts
    int32_t nonzero;    // N - f0
    double zero_share;  // f0/N; missing when every count is 0
    int32_t largest;
    int32_t smallest;
    double middle;
    double mean;
    double second_moment;
    double variance;
    uint8_t negative;
    uint8_t all_zero;
    uint8_t no_zero;
    uint8_t constant;

    ZTSDEST start_p0m, start_q, start_lambda, start_r, start_beta;
    ZTSDEST p0m, q, beta, lambda, r;
    int32_t start_m;
    int32_t m;
    double p0;
    int32_t n;
    int32_t k;  // parameters counted for AIC, BIC and the chi-square df
    double loglik;
    double zero_loglik;
    double aic;
    double bic;
    uint8_t status;  // DSTAT_*
    ZTSDMOM truncated;
    ZTSDMOM dist;
    int32_t iterations;
    double last_step;
};

// What the binomial fits need to cost O(L) per trial: cumulative logarithms (entry
// j holds ln 1 + ... + ln j) and the positions of the non-zero cells of the count
// vector being fitted.
struct ZTSDLOGS {
    double* sums;
    int32_t capacity;  // entries of sums
    int32_t* cells;    // ascending positions k with f_k != 0
    int32_t cell_count;
    int32_t cell_capacity;
};

struct ZTSDFIT {
    ZTSPOOL* pool;
    uint32_t shortfall;  // memory the record's own allocations could not get
    int32_t capacity;    // length of the eight per-count arrays; 0 when none
    ZTSDFITOPT options;
    ZTSDRES blocks[DIST_FITTED_CODES];  // block code - 1
    uint8_t selected;
    int32_t fitted_L;
    int32_t fitted_N;
    int32_t fitted_k;
    uint8_t fitted_code;
    double* probabilities;
    const int32_t* observed;  // the caller's count vector, not owned
    double* expected;
    double* lower_probabilities;
    double* upper_probabilities;
    double* residual;
    double* relative_residual;
    double* chisq;  // cumulative chi-square
    double* pvalue;
    int32_t status;  // -1 after a memory shortfall
    ZTSDLOGS logs;   // grown by fit_count_distributions for the binomial fits
};

// Makes a fit record in `pool` with per-count arrays of n entries (none when n < 1).
// options null or with a zero given flag: the defaults (every flag on, LOGLIK,
// alpha 0.05). 0; -1 memory (reported to the host, *fit null); -99 null pool or
// result pointer.
int32_t create_distribution_fit(ZTSPOOL* pool, int32_t n, const ZTSDFITOPT* options, ZTSDFIT** fit);
// Frees the record and its arrays and sets the pointer to null; null does nothing.
void free_distribution_fit(ZTSDFIT** fit);

// Fits every distribution whose flag is set and selects one by the record's
// criterion. 0 selected; -3 none; -99 null record.
int32_t fit_count_distributions(ZTSDFIT* fit, const int32_t* counts, int32_t L, int32_t max_iterations,
                                double tolerance, double alpha);

// Completes an estimate row whose stderr_ holds the variance: standard error, t,
// its two-sided probability and the limits at level alpha.
void compute_estimate_row(ZTSDEST* row, double alpha);

// The fits. Each returns 0, -2 for negative counts (status 2), -99 for a null count
// vector, L < 1 or a null block (which then gets no status). `logs` may be null: the
// binomial coefficients are then summed directly.
int32_t fit_binomial(const int32_t* counts, int32_t L, int32_t max_trials, double alpha, ZTSDRES* block,
                     const ZTSDLOGS* logs);
// Also 1 when the iteration fails at the starting m (status 4, criteria missing).
int32_t fit_zm_binomial(const int32_t* counts, int32_t L, int32_t max_trials, int32_t max_iterations, double tolerance,
                        double alpha, ZTSDRES* block, const ZTSDLOGS* logs);
int32_t fit_zm_geometric(const int32_t* counts, int32_t L, double alpha, ZTSDRES* block);
int32_t fit_zm_poisson(const int32_t* counts, int32_t L, int32_t max_iterations, double tolerance, double alpha,
                       ZTSDRES* block);
// NEGBINOMIAL also gives -4 (status 2; estimates, LogLik and criteria missing) when the
// likelihood has no maximum (the variance does not exceed the mean) or its damped
// iteration could take no step.
int32_t fit_negative_binomial(const int32_t* counts, int32_t L, int32_t max_iterations, double tolerance, double alpha,
                              ZTSDRES* block);

// Fills the per-count columns of the selected distribution: probabilities (for
// POISSON also at the limits of lambda), expected counts, residuals, relative
// residuals, cumulative chi-square and its p-values. The limits are those of the
// lambda row that fit_count_distributions completed. 0 (also when nothing was
// selected); -1 memory (status -1); -99 null record.
int32_t compute_fitted_distribution(ZTSDFIT* fit, const int32_t* counts, int32_t L);

// Readies the record's binomial table for a count vector: 2L cumulative logarithms
// and the non-zero cells, grown from the record's pool. 0, or -1 on a shortfall
// (added to the record's total; status -1).
int32_t prepare_binomial_table(ZTSDFIT* fit, const int32_t* counts, int32_t L);

// The result block of a code 1 to 7; null for any other code or a null record.
const ZTSDRES* distribution_block(const ZTSDFIT* fit, int32_t code);

// A parameter row as the tables show it: its name and its estimate row, or for "m"
// no row and the number of trials.
struct ZTSDPARAM {
    const char* name;
    const ZTSDEST* row;  // null for "m"
    int32_t m;
};

// The parameter rows shown for a code, in the order shown; returns how many (0 to 3;
// 0 for ZMNEGBINOMIAL and unknown codes).
int32_t distribution_parameter_rows(const ZTSDRES* block, int32_t code, ZTSDPARAM rows[3]);
