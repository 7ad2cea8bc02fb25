// The per-series pipeline: every analysis series of a BY group is accumulated into
// one value per period, prepared (SETMISSING=, ZEROMISS=, TRANSFORM=, DIF=/SDIF=),
// written for OUT=, and, for VAR series, analysed as the output data sets ask, each
// analysis followed by its row writer.
#pragma once
#include <cstdint>
#include <span>

struct AnalysisStep;
struct ZTSCUR;
struct ZTSPROC;

// Series status codes (OUTSUM= _STATUS_): the first failure wins.
enum : int32_t {
    STATUS_ACCUMULATION = 3000,
    STATUS_SETMISSING = 4000,
    STATUS_NO_VALUE = 6000,
    STATUS_TRANSFORM = 7000,
    STATUS_DESCSTATS = 9000,
    STATUS_DECOMPOSITION = 10000,
    STATUS_CORRELATION = 11000,
    STATUS_FREQUENCY = 14000,
    STATUS_SSA = 15000,
    STATUS_SPECTRA = 16000,
    STATUS_COUNT_CELLS = 17000,  // count-distribution fits skipped: the largest value is too large
};

// Handles every analysis series of the BY group just read. The stop flag is clear
// on return unless a memory shortfall ended the group.
void analyze_series(ZTSPROC* s);

// Clears the current series' descriptive statistics and summary to those of a
// series of `periods` missing values.
void reset_series_summary(ZTSCUR& c, int32_t periods);

// Sets the non-missing span of the work series in the current-series block and
// folds the series into the step extremes. 0, or -1 when no value is non-missing.
int32_t find_nonmissing_span(ZTSPROC* s);

// The spectral analysis of the current series: 0 when nothing is asked for or it
// ran to the end, positive when it stopped early, negative when a row failed.
int32_t analyze_spectra(ZTSPROC* s);

// The analysis steps, each one record and its routines (see series/analysis_step.h):
// those of a VAR series in the order they run, then the step for pairs.
std::span<const AnalysisStep> series_analysis_steps();

// The table's step for one VAR and CROSSVAR pair (kStepForPairs), run by
// analyze_cross_correlations.
const AnalysisStep& cross_correlation_step();

// Whether the BY group's season index is needed: by a request or by the open data
// set of a step that needs it.
bool season_index_needed(const ZTSPROC* s);
