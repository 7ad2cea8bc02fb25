// The spectral analysis of the current series (steps shared by the OUTSPECTRA=
// rows and the spectral graphs) and its driver.
#pragma once
#include <cstdint>

#include "analyses/spectra.h"

struct ZTSPROC;

// estimate_spectrum over the work series of the current series with the step's
// SPECTRA settings. Issues no message.
SpectralRun compute_spectral_estimates(ZTSPROC* s);
