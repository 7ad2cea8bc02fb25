// Discrete Fourier transforms on separate arrays of real and imaginary parts, in
// place, unscaled, results in natural order: X_k = sum_j x_j e^{s 2 pi i jk/n}.
// Nothing here allocates; every table lives in the routine's own frame.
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

// Real-data step: turns the n-point transform (isn = +1) of z_j = x_{2j} + i x_{2j+1}
// into re[k] = 2 sum x_t cos(2 pi tk/2n), im[k] = 2 sum x_t sin(2 pi tk/2n), k = 0..n.
// Both arrays need n + 1 elements.
void unscramble_real_fft(double* re, double* im, int32_t n, int32_t isn);

// Chirp-z transform of length n in place, s = -1 when dir is -1, else +1. m is the
// working length: m >= 2n - 1 and accepted by compute_fft; all four arrays need m
// elements (elements n..m-1 of re and im are overwritten).
void compute_chirp_z_dft(double* re, double* im, double* chirp_re, double* chirp_im, int32_t n, int32_t m, int32_t dir);
