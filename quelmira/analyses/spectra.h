// Spectral analysis of one prepared series: Fourier coefficients at the Fourier
// frequencies 2 pi k / n, the periodogram and the spectral density estimate, the
// periodogram smoothed by a kernel or by user weights.
#pragma once
#include <cstdint>

#include "analyses/windows.h"
#include "numeric/fft.h"

// The spectral work record. All eight arrays have m elements; only the first q
// entries of PERIOD, P, S and of the coefficients are results.
struct ZTSSPECTRA {
    int32_t n;  // series length last prepared; -1 in a new record
    int32_t nonmissing;
    int32_t L;         // transform length: n for odd n, n/2 for even n
    int32_t q;         // frequency count n/2 + 1
    int32_t m;         // allocated length of every array; -1 in a new or unsized record
    double* re;        // after the transform: sum of x_t cos(2 pi tk/n)
    double* im;        // sum of x_t sin(2 pi tk/n)
    double* chirp_re;  // work space of the chirp-z transform and of the smoothing
    double* chirp_im;
    double* period;
    double* P;
    double* S;
    double* weights;  // the normalised smoothing weights
    // The rotation factors of the transform of length L, of the chirp-z
    // transform's length m and of the real-data step of length L, kept while the
    // lengths repeat (n 0: none filled), with the doubles each table has room for.
    FftTables tables;
    FftTables chirp_tables;
    FftTables real_tables;
    int64_t tables_room;
    int64_t chirp_tables_room;
    int64_t real_tables_room;
};

// Results of the operations.
enum : int32_t {
    SPECTRA_OK = 0,
    SPECTRA_NO_MEMORY = 1,
    SPECTRA_SOME_MISSING = 4,
    SPECTRA_ALL_MISSING = 5,
    // the smoothing weights sum to nothing usable: S is missing throughout
    SPECTRA_DEGENERATE_WEIGHTS = 6,
    SPECTRA_NO_HOLDER = 8,
};

// 0 ready; 1 memory failure (the host's shortfall already noted); 8 no holder.
int32_t prepare_spectral_work(ZTSSPECTRA** holder, int32_t n);
// 0 no value missing; 4 some missing (the others centred); 5 all missing.
int32_t prepare_fourier_input(ZTSSPECTRA* rec, const double* x);
// The code of the input preparation in effect: 0, 4 or 5.
int32_t compute_fourier_auto(ZTSSPECTRA* rec, const double* x);
void get_fourier_coefficients(const ZTSSPECTRA* rec, int32_t* n, int32_t* q, double** re, double** im);
void compute_periodogram(ZTSSPECTRA* rec, int32_t* q, double** period, double** P, double** S);
void clear_zero_frequency(ZTSSPECTRA* rec);

// The smoothings return 0, or SPECTRA_DEGENERATE_WEIGHTS when the weight slots sum
// to at most 1e-12 of their absolute sum (a kernel: signed sum; WEIGHTS: magnitude
// of the sum), in which case S is missing throughout.
int32_t smooth_periodogram_by_kernel(int code, bool c_given, bool expon_given, double C, double expon, ZTSSPECTRA* rec);
int32_t smooth_periodogram_by_weights(const double* values, int32_t count, ZTSSPECTRA* rec);
int32_t smooth_periodogram_by_window(const ZTSWINDOW* window, ZTSSPECTRA* rec, bool user_weights = false);

// The SPECTRA settings a spectral estimate uses.
struct ZTSSPECSET {
    uint8_t adjustmean;  // clear frequency 0
    int32_t kernel;      // 0 none, 1-5 lag windows, 6-10 the same with DOMAIN=TIME
    uint8_t c_given, expon_given;
    double c, expon;
    const double* weights;  // WEIGHTS values (count >= 1: used instead of the kernel)
    int32_t weights_count;
};

// Codes of one spectral estimate: prepare is that of prepare_spectral_work (1
// memory), transform that of compute_fourier_auto (4 some missing, 5 none),
// smoothing that of the smoothing (6 unusable weights); record is set once the
// smoothing ran.
struct SpectralRun {
    int32_t prepare;
    int32_t transform;
    int32_t smoothing;
    const ZTSSPECTRA* record;
};

// Prepares the record for x[0 .. n-1], transforms it, forms the periodogram, clears
// frequency 0 under ADJUSTMEAN and smooths with the WEIGHTS list or the kernel. Issues
// no message. The OUTSPECTRA= rows and the spectral graphs both come from it.
SpectralRun estimate_spectrum(ZTSSPECTRA** holder, const double* x, int32_t n, const ZTSSPECSET& settings);
// Frees the record's arrays and the record; the holder becomes null.
void free_spectral_work(ZTSSPECTRA** holder);
