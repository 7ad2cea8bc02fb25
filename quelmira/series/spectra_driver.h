// The spectral analysis of the current series (steps shared by the OUTSPECTRA=
// rows and the spectral graphs) and its driver.
#pragma once
#include <cstdint>

struct ZTSPROC;
struct ZTSSPECTRA;

// Codes of one spectral analysis of the current work series: prepare is that of
// prepare_spectral_work (1 memory), transform that of compute_fourier_auto (4 some
// missing, 5 none), smoothing that of the smoothing (6 unusable weights); record is
// set once the smoothing ran.
struct SpectralRun {
    int32_t prepare;
    int32_t transform;
    int32_t smoothing;
    const ZTSSPECTRA* record;
};

// Prepares the record, transforms the work series of the current series, forms the
// periodogram, clears frequency 0 under ADJUSTMEAN and smooths with the WEIGHTS
// list or the kernel. Issues no message.
SpectralRun compute_spectral_estimates(ZTSPROC* s);
