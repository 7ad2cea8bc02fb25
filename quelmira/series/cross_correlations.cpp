// The cross-correlation driver: every VAR series of the BY group with every
// CROSSVAR series other than itself, both read back from the series store, in
// VAR-major order. Each pair runs through the analysis-step routine with the pair
// record below; the OUTCROSSCORR= rows of a pair follow its computation.
#include <algorithm>

#include "analyses/ccf.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"
#include "outputs/outputs.h"
#include "series/analysis_step.h"
#include "series/pipeline.h"
#include "series/store.h"

namespace {

// The prepared values of series i from store file B; a failed read leaves the
// series missing, as the raw read of the pipeline does.
void read_prepared(ZTSPROC* s, int32_t i, double* values) {
    const int32_t periods = s->group.periods;
    if (read_store_record(s->store_b, i, periods, values) != 0) {
        std::fill(values, values + periods, numeric::ordinary_missing());
        raise_rc(s, 1020);
        host_set_status(s->rc, 0);
    }
}

// One record for the step, made at the first pair for NLAG= lags.
bool has_cross_correlation(const ZTSPROC* s) { return s->ccf != nullptr; }

StepResult create_cross_correlation_record(ZTSPROC* s) {
    auto* c = static_cast<ZTSCCF*>(s->ccf);
    StepResult r;
    r.code = create_cross_correlation(s->pool2, 1, static_cast<uint32_t>(s->an.cross_nlag), &s->an.cross, &c);
    s->ccf = c;
    return r;
}

// The pair in the two work series, up to the lag cap of the pair's own span.
StepResult cross_correlate(ZTSPROC* s, const AnalysisSubject&) {
    ZTSGROUP& g = s->group;
    auto* c = static_cast<ZTSCCF*>(s->ccf);
    const int32_t m = correlation_lag_cap(g.work, g.cross_work, g.periods, s->an.cross_nlag);
    StepResult r;
    r.code = compute_cross_correlation(c, g.work, g.cross_work, g.periods, m);
    r.counts[0] = m;
    r.counts[1] = c->lags_computed;
    r.shortfall = c->failures;
    c->failures = 0;
    return r;
}

void discard_cross_correlation(ZTSPROC* s) {
    auto* c = static_cast<ZTSCCF*>(s->ccf);
    destroy_cross_correlation(&c);
    s->ccf = nullptr;
}

constexpr int kCrossMemory = 2070;  // "There is not enough memory for the cross-correlation analysis ..."

// A record of -1 could not be had at all: the memory path. The others are settings
// the record cannot take, reported whatever MAXERROR= says.
constexpr StepMessage kCrossCreate[] = {
    {CCF_MEMORY, kCrossMemory, 'E'},
    {CCF_LAG_TOO_LARGE, 2071, 'E'},  // "The largest lag of the CROSSCORR statement is too large ..."
    {kAnyResult, 2072, 'E'},         // "The cross-correlation analysis could not be prepared ..."
};

// What the pair's values allow. Clipping keeps the code 0, so 2082 only follows
// 2081.
constexpr StepMessage kCrossCompute[] = {
    {CCF_WARN_FEWER_LAGS, 2080, 'W', kAnyDetail, true},  // "%d lags were requested but only %d could be computed ..."
    {kAnyResult, 2081, 'W'},                             // "... could not be computed: one has no nonmissing value ..."
};

const AnalysisStep kCrossCorrelation = {
    "cross-correlation",
    DS_OUTCROSSCORR,
    0,
    &ZTSPROC::fail_crosscorr,
    kCrossMemory,
    &has_cross_correlation,
    &create_cross_correlation_record,
    {kCrossCreate, 2073 /* "The series ... and ... get no cross-correlation analysis." */, false},
    &cross_correlate,
    {kCrossCompute, 2082 /* "The OUTCROSSCORR= rows of the series ... hold missing values." */},
    &write_outcrosscorr_rows,
    &discard_cross_correlation};

}  // namespace

const AnalysisStep& cross_correlation_step() { return kCrossCorrelation; }

void analyze_cross_correlations(ZTSPROC* s) {
    if (s->stop || !s->ds[DS_OUTCROSSCORR].handle) return;
    ZTSGROUP& g = s->group;
    // A pair needs two series, and so the store.
    if (s->nseries > 1 && g.periods >= 1 && g.work && g.cross_work && s->store_b) {
        const AnalysisSubject pair{&s->cur.name, &s->cur.cross_name, &s->fail_crosscorr};
        for (int32_t vi = 0; vi < s->nvar; ++vi) {
            const int32_t v = s->var_list[vi];
            s->cur.name = s->series[v].name;
            read_prepared(s, v, g.work);
            bool error = false;
            for (int32_t ci = 0; ci < s->ncross; ++ci) {
                const int32_t c = s->cross_list[ci];
                if (c == v) continue;
                s->cur.cross_name = s->series[c].name;
                read_prepared(s, c, g.cross_work);
                // A memory shortfall sets the stop flag, yet the next pair still runs.
                run_analysis_step(s, kCrossCorrelation, pair, &error);
            }
            // Kept as the pipeline counts it: a series whose preparation failed.
            if (error && s->series_status && s->series_status[v] != 0.0) ++s->analysis_errors;
        }
    }
    s->stop = 0;
}
