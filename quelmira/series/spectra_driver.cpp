// The spectral driver: the spectral analysis of the current series and its
// OUTSPECTRA= rows, one per Fourier frequency.
#include "series/spectra_driver.h"

#include <string>

#include "analyses/spectra.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "outputs/outputs.h"
#include "series/pipeline.h"

namespace {

// Estimates the spectrum of the current series and appends one output row per frequency. The
// settings are copied into a set for estimate_spectrum, whose run carries separate statuses for
// preparation, transform and smoothing. analyze_spectra takes them in that order: some end the
// series with a return code, others only issue a message and let the rows follow. Each row is laid
// out in the series' spectra_values array before append_output_row is called.
constexpr double kTwoPi = 6.283185307179586;

// Keyword of a kernel code, for the message on unusable weights.
const char* kernel_keyword(int code) {
    // Codes above 5 fold onto the same names: 8 becomes 3, TUKEY, and 10 becomes 5, QS.
    switch (code > 5 ? code - 5 : code) {
        case 1:
            return "PARZEN";
        case 2:
            return "BARTLETT";
        case 3:
            return "TUKEY";
        case 4:
            return "TRUNCAT";
        case 5:
            return "QS";
        default:
            return "KERNEL";
    }
}

int name_message(ZTSPROC* s, int number) {
    return host_message(719, number, static_cast<int>(s->cur.name.length), s->cur.name.text);
}

}  // namespace

SpectralRun compute_spectral_estimates(ZTSPROC* s) {
    const auto& a = s->an;
    ZTSSPECSET set{};
    set.adjustmean = a.spectra_adjustmean;
    set.kernel = a.kernel;
    set.c_given = a.c_given;
    set.expon_given = a.expon_given;
    set.c = a.c_value;
    set.expon = a.expon_value;
    set.weights = a.weights;
    set.weights_count = a.weights_count;
    return estimate_spectrum(reinterpret_cast<ZTSSPECTRA**>(&s->cur.spectra_work), s->group.work, s->group.periods,
                             set);
}

int32_t analyze_spectra(ZTSPROC* s) {
    ZTSDSLOT* out = &s->ds[DS_OUTSPECTRA];
    // A graph request alone still runs the estimate, for its messages and status; the row loop
    // then writes nothing.
    if (!out->handle && !s->req.plots_periodogram && !s->req.plots_spectrum) return 0;
    const SpectralRun run = compute_spectral_estimates(s);
    if (run.prepare == SPECTRA_NO_MEMORY) {
        name_message(s, 2091);
        return 1;
    }
    if (run.prepare != SPECTRA_OK) return run.prepare;
    if (run.transform == SPECTRA_ALL_MISSING) {
        host_message(719, 2093);
        return SPECTRA_ALL_MISSING;
    }
    if (run.transform == SPECTRA_SOME_MISSING)
        name_message(s, 2092);
    else if (run.transform != SPECTRA_OK)
        return run.transform;
    if (run.smoothing == SPECTRA_DEGENERATE_WEIGHTS) {
        // Given weights are named in preference to the kernel. Degenerate weights do not stop the
        // rows.
        const char* what = s->an.weights_count >= 1 ? "WEIGHTS" : kernel_keyword(s->an.kernel);
        host_message(719, 2094, static_cast<int>(std::char_traits<char>::length(what)), what,
                     static_cast<int>(s->cur.name.length), s->cur.name.text);
    }

    const ZTSSPECTRA* rec = run.record;
    double* v = s->cur.spectra_values;
    int32_t result = 0;
    for (int32_t k = 0; k < rec->q && out->handle; ++k) {
        // With n = 12, k = 3 gives pi/2.
        v[0] = k * kTwoPi / rec->n;
        v[1] = rec->period[k];
        // The 2.0 keeps the division in floating point: n = 12 gives a factor of 1/6.
        v[2] = (2.0 / rec->n) * rec->re[k];
        v[3] = (2.0 / rec->n) * rec->im[k];
        v[4] = rec->P[k];
        v[5] = rec->S[k];
        // the first failed row decides the series' result
        const int32_t status = append_output_row(out);
        if (result == 0) result = status;
    }
    return result;
}
