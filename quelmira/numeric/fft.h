// Discrete Fourier transforms on separate arrays of real and imaginary parts, in
// place, unscaled, results in natural order: X_k = sum_j x_j e^{s 2 pi i jk/n}.
// Nothing here allocates: the tables live in the routine's own frame, or in
// FftTables that the caller keeps for a length it transforms again and again.
#pragma once
#include <cstdint>

// Largest factor and largest square-free product the mixed-radix transform takes.
constexpr int32_t kFftMaxFactor = 23;
constexpr int32_t kFftMaxProduct = 209;
// Room for every factor of a 32-bit length.
constexpr int kFftMaxFactors = 32;

// Factors n for compute_fft. On entry *max_factor and *max_product hold the limits;
// on exit *count is the number of factors written (0 when n is refused),
// *square_count the number of square factors, *max_factor the largest factor and
// *max_product the product of the square-free factors. The list reads: square
// factors, square-free factors, square factors mirrored.
void factor_fft_length(int32_t* factors, int32_t n, int32_t* count, int32_t* square_count, int32_t* max_factor,
                       int32_t* max_product);

// Mixed-radix transform of the n values of one dimension of an array of ntot
// complex values (consecutive values of the dimension nspan/n apart, |isn| the index
// increment, the sign of isn the sign s). 0 done; 1 refused (n < 2 or a length
// outside the limits), the arrays untouched.
int compute_fft(double* re, double* im, int32_t ntot, int32_t n, int32_t nspan, int32_t isn);

// The rotation factors of the passes of one length, for a caller that transforms
// that length many times: the passes read them instead of advancing their
// recurrence, which gives the same factors. c and s have room for
// fft_table_length(n) doubles each; n is the length they were filled for (0 none).
struct FftTables {
    int32_t n;
    double* c;
    double* s;
};
// Doubles needed in each of c and s; 0 when n is refused or needs no table.
int64_t fft_table_length(int32_t n);
void fill_fft_tables(FftTables* tables, int32_t n);
// compute_fft reading the rotation factors from tables filled for n (tables for
// another length, or none, are not read).
int compute_fft(double* re, double* im, int32_t ntot, int32_t n, int32_t nspan, int32_t isn, const FftTables* tables);

// Real-data step: turns the n-point transform (isn = +1) of z_j = x_{2j} + i x_{2j+1}
// into re[k] = 2 sum x_t cos(2 pi tk/2n), im[k] = 2 sum x_t sin(2 pi tk/2n), k = 0..n.
// Both arrays need n + 1 elements.
void unscramble_real_fft(double* re, double* im, int32_t n, int32_t isn);
// The same with its rotation factors read from tables filled for n by
// fill_real_fft_tables (room for real_fft_table_length(n) doubles in each).
int64_t real_fft_table_length(int32_t n);
void fill_real_fft_tables(FftTables* tables, int32_t n);
void unscramble_real_fft(double* re, double* im, int32_t n, int32_t isn, const FftTables* tables);

// Chirp-z transform of length n in place, s = -1 when dir is -1, else +1. m is the
// working length: m >= 2n - 1 and accepted by compute_fft; all four arrays need m
// elements (elements n..m-1 of re and im are overwritten).
void compute_chirp_z_dft(double* re, double* im, double* chirp_re, double* chirp_im, int32_t n, int32_t m, int32_t dir);
// The same with the rotation factors of length m read from tables filled for m.
void compute_chirp_z_dft(double* re, double* im, double* chirp_re, double* chirp_im, int32_t n, int32_t m, int32_t dir,
                         const FftTables* tables);
