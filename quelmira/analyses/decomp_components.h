// Arithmetic of the classical seasonal decomposition of one series y of n values
// with season length s: the centred moving average (trend-cycle, TCC), the
// seasonal-irregular component (SIC), the normalised seasonal component (SC) and the
// seasonally adjusted series (SA), in an additive, a multiplicative and a
// pseudo-additive family. Every array is the caller's, n doubles long.
//
// Season position: element i belongs to position i mod s.
#pragma once
#include <cstdint>

// Value classes of the moving average: the bound its values must respect.
enum : int32_t {
    DECOMP_CLASS_ANY = 0,       // no bound in practice
    DECOMP_CLASS_POSITIVE = 1,  // values must exceed 1.110223024625157e-16
    DECOMP_CLASS_NONNEG = 2,    // values must not be below -1.491668147e-154
};

// 0; 1 no moving average (s >= n or s = 1; out = y); -10 all of y missing; -11 no
// value formed; -20 a value outside the class bound; -99 n < 1 or s < 0.
int32_t compute_centered_moving_average(const double* y, int32_t n, int32_t s, int32_t value_class,
                                        int32_t missing_flag, double* out);

// TCC, SIC and SC. The moving average's 0 or 1, its negative code, or -12 when no
// season position has a value.
int32_t compute_additive_components(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                    double* sic, double* sc);
int32_t compute_multiplicative_components(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                          double* sic, double* sc);
int32_t compute_pseudoadditive_components(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                          double* sic, double* sc);

// TCC, SC and SA; the result of the matching components routine.
int32_t compute_additive_adjusted(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc, double* sc,
                                  double* sa);
int32_t compute_multiplicative_adjusted(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                        double* sc, double* sa);
int32_t compute_pseudoadditive_adjusted(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                        double* sc, double* sa);
