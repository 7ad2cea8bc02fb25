// The cross-correlation driver: every VAR series of the BY group with every
// CROSSVAR series other than itself, both read back from the series store, in
// VAR-major order. Each pair runs through the analysis-step routine with the pair
// step of the pipeline's table; the OUTCROSSCORR= rows of a pair follow its computation.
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

}  // namespace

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
                run_analysis_step(s, cross_correlation_step(), pair, &error);
            }
            // Kept as the pipeline counts it: a series whose preparation failed.
            if (error && s->series_status && s->series_status[v] != 0.0) ++s->analysis_errors;
        }
    }
    s->stop = 0;
}
