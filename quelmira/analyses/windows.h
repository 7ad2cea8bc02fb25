// Weight functions for smoothing a periodogram: five lag windows (kernels used
// directly over neighbouring frequencies), the five matching spectral windows (used
// over all N frequency offsets), the unit window, and the interface through which
// the smoothing reads a kernel or a list of user weights.
#pragma once
#include <cstdint>

// Lag windows at b = lag / M; M < 1e-12 takes b = 1 off lag 0.
double compute_parzen_lag_weight(int32_t lag, double M);
double compute_bartlett_lag_weight(int32_t lag, double M);
double compute_tukey_lag_weight(int32_t lag, double M);
double compute_truncated_lag_weight(int32_t lag, double M);
double compute_qs_lag_weight(int32_t lag, double M);

// Spectral windows at lambda = 2 pi k / N, not normalised.
double compute_parzen_spectral_weight(int32_t k, double M, int32_t N);
double compute_bartlett_spectral_weight(int32_t k, double M, int32_t N);
double compute_tukey_spectral_weight(int32_t k, double M, int32_t N);
double compute_truncated_spectral_weight(int32_t k, double M, int32_t N);
double compute_qs_spectral_weight(int32_t k, double M, int32_t N);

// 1 at lag 0, else 0.
double compute_unit_weight(int32_t lag);

// A window function in the spectral form; the lag windows and the unit window are
// called through adapters that ignore N (and M).
using ZTSWINDOWFN = double (*)(int32_t k, double M, int32_t N);

struct ZTSKERNEL {
    ZTSWINDOWFN function;
    double M;       // bandwidth
    int32_t N;      // series length
    int32_t width;  // number of weights
};

struct ZTSWEIGHTS {
    const double* values;  // WEIGHTS= values
    int32_t count;
};

struct ZTSWINDOW {
    const void* data;
    int32_t (*width)(const ZTSWINDOW* window);
    double (*weight)(const ZTSWINDOW* window, int32_t offset);
};

int32_t get_window_width(const ZTSWINDOW* window);
// The kernel's function at (|offset|, M, N); 0 when that value is missing.
double get_window_weight(const ZTSWINDOW* window, int32_t offset);
int32_t get_weights_count(const ZTSWINDOW* window);
// Value count/2 + offset; 0 when it is missing.
double get_centered_weight(const ZTSWINDOW* window, int32_t offset);

// The window function of a kernel code (0 or unknown: the unit window).
ZTSWINDOWFN kernel_window_function(int code);
