// The analysis library as the host's graph templates call it: the project's own
// correlation, decomposition and rescaling routines over the rows a graph draws, so
// that a plot agrees with the output data set of the same analysis.
//
// The one module header the host may include: it names only plain types and the
// host's service record. Every routine takes the host's service record first (the
// library's pools, shortfall checks and traces reach that host), makes its own pool
// and frees everything before it returns. A negative result is a failure of the
// computation (its code); the outputs are then empty.
#pragma once
#include <cstdint>
#include <vector>

struct ZTSHOST;

namespace qm_analysis {

// The statistics of the autocorrelation analysis by lag 0 .. lags.
struct Autocorrelations {
    int32_t lags = -1;
    std::vector<double> acf, acf_std, acf_norm, pacf, pacf_std, pacf_norm, iacf, iacf_std, iacf_norm, wn, wn_prob,
        wn_lprob;
};
// compute_autocorrelation over x[0 .. n-1] with NPARMS and m = min(span - 1, nlags),
// span from the first to the last non-missing value.
int32_t autocorrelations(ZTSHOST* host, const double* x, int32_t n, int32_t nparms, int32_t nlags,
                         Autocorrelations& out);

// Cross-correlations of x with y by lag -m .. m, m the pair's lag cap
// (correlation_lag_cap of the two series and nlags).
struct CrossCorrelations {
    std::vector<double> lag, ccf, ccf_std, ccf_norm;
};
int32_t cross_correlations(ZTSHOST* host, const double* x, const double* y, int32_t n, int32_t nlags,
                           CrossCorrelations& out);

// The components of the seasonal decomposition, in the order ORIGINAL TCC SIC SC
// SCSTD TCS IC SA PCSA TC CC (an empty vector where the mode computes none), and the
// mode in effect.
struct Decomposition {
    std::vector<double> component[11];
    int32_t mode_in_effect = 0;
};
// create_decomposition and compute_decomposition with the season length, the mode
// code (ADD 1, MULT 2, LOGADD 3, PSEUDOADD 4, MULTORADD 10, NONE 99) and LAMBDA;
// season positions are i mod season_length. Under NONE: ORIGINAL, TC and CC.
int32_t decomposition(ZTSHOST* host, const double* y, int32_t n, int32_t season_length, int32_t mode, double lambda,
                      Decomposition& out);

// The spectral estimate of x[0 .. n-1] (estimate_spectrum, as the OUTSPECTRA= rows):
// per Fourier frequency 2 pi k / n (k = 0 .. n/2) the periodogram P, the density S and
// its confidence band S nu / chi2(1 - alpha/2, nu) .. S nu / chi2(alpha/2, nu),
// nu = 2 / (sum of the squared normalised smoothing weights).
struct SpectralSettings {
    bool adjustmean = false;
    int32_t kernel = 0;  // the SPECTRA kernel code
    bool c_given = false, expon_given = false;
    double c = 0, expon = 0;
    std::vector<double> weights;  // WEIGHTS (used instead of the kernel when given)
    double alpha = 0.05;
};
struct Spectrum {
    std::vector<double> frequency, periodogram, density, lower, upper;
    double nu = 0;
};
int32_t spectrum(ZTSHOST* host, const double* x, int32_t n, const SpectralSettings& settings, Spectrum& out);

// rescale_series: the finite values of x mapped onto [low, high] (a constant series
// onto the midpoint), the others copied. Its result code.
int32_t rescale(const double* x, int32_t n, double low, double high, double* y);

// compute_chisq_quantile: the p-quantile of the chi-square distribution with df
// degrees of freedom; 0 and *x, or a negative code.
int32_t chisq_quantile(double p, double df, double* x);

}  // namespace qm_analysis
