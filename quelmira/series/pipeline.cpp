// The per-series pipeline of a BY group.
#include "series/pipeline.h"

#include <algorithm>
#include <cmath>

#include "analyses/acf.h"
#include "analyses/ccf.h"
#include "analyses/decomp.h"
#include "analyses/ssa.h"
#include "distributions/freq.h"
#include "frame/host_calls.h"
#include "frame/plot_requests.h"
#include "frame/runstate.h"
#include "intervals/intervals.h"
#include "numeric/values.h"
#include "outputs/outputs.h"
#include "series/accumulate.h"
#include "series/analysis_step.h"
#include "series/stats.h"
#include "series/store.h"
#include "series/transform.h"

namespace {

using numeric::is_missing_value;
using numeric::is_nonfinite_value;
using numeric::ordinary_missing;

// Magnitude at or below which ZEROMISS= takes a value for zero.
constexpr double kZeroBound = 1.491668147e-154;

bool is_open(const ZTSPROC* s, int slot) { return s->ds[slot].handle != nullptr; }

// A series is analysed unless its statement is a CROSSVAR statement (kind 0, "both",
// stands for a step with only VAR or only CROSSVAR statements).
bool is_var_series(const ZTSSERIES* series) { return !series->stmt || series->stmt->kind != STMT_KIND_CROSSVAR; }

// State of one series in the pipeline.
struct SeriesPass {
    ZTSPROC* s;
    int32_t index;
    ZTSSERIES* series;
    const ZTSVARSTMT* stmt;
    bool var;
    bool error = false;    // an analysis failed
    bool counted = false;  // the series was counted among those with analysis errors
    bool stored = false;   // the prepared values are where the printing reads them back

    void count_analysis_error() {
        if (!counted) {
            ++s->analysis_errors;
            counted = true;
        }
    }
};

void set_name(ZTSNAME* field, const ZTSNAME& name) { *field = name; }

}  // namespace

void reset_series_summary(ZTSCUR& c, int32_t periods) {
    const double miss = ordinary_missing();
    c.desc = ZTSDESCSTAT{};
    c.desc.nobs = periods;
    c.desc.nmiss = periods;
    c.desc.minimum = c.desc.maximum = c.desc.mean = c.desc.stddev = c.desc.sum = miss;
    c.nobs = periods;
    c.sum_n = 0.0;
    c.sum_nmiss = periods;
    c.sum_start = c.sum_end = c.sum_startobs = c.sum_endobs = miss;
}

namespace {

void preset_series(ZTSPROC* s, int32_t i) {
    ZTSCUR& c = s->cur;
    const double miss = ordinary_missing();
    c.series = &s->series[i];
    c.index = i;
    set_name(&c.name, s->series[i].name);
    c.status = 0.0;
    if (s->series_status) s->series_status[i] = 0.0;
    if (s->kept_desc) s->kept_desc[i].computed = 0;
    reset_series_summary(c, s->group.periods);
    // A series starts with an empty span, whatever the previous series left.
    c.span_start = s->group.work;
    c.span_first = 0;
    c.span_length = 0;
    c.span_first_time = c.span_last_time = miss;
}

// Raw values of series i: with several series its column of the store.
void load_raw_values(ZTSPROC* s, int32_t i) {
    ZTSGROUP& g = s->group;
    if (s->nseries <= 1) return;
    const int32_t kept = static_cast<int32_t>(g.stored);
    if (kept < 1 || !g.raw_values) return;
    if (read_column_series(s->columns, i, kept, g.raw_values) != 0) {
        std::fill(g.raw_values, g.raw_values + kept, ordinary_missing());
        raise_rc(s, 1020);
        host_set_status(s->rc, 0);
    }
}

void raw_statistics(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    const int32_t kept = static_cast<int32_t>(g.stored);
    const int32_t periods = g.periods;
    const int32_t mode = g.stats_mode;
    const bool have_arrays = g.period_stats && g.stats_work && g.obs_period && g.stats_work_capacity >= kept;
    if ((mode == 2 || mode == 3) && is_open(s, DS_OUTTREND)) {
        if (s->indb.mode_in_effect != 0) {
            host_message(719, 62);  // "The accumulation ran in the database, ..."
        } else if (have_arrays && g.stats_capacity >= periods) {
            g.stats_count = periods;
            int32_t r = compute_period_stats(g.raw_values, g.obs_period, kept, 0, periods, g.out_of_order, g.stats_work,
                                             g.period_stats);
            if (r == periods) ++s->fail_trend;
            write_outtrend_rows(s);
        }
    }
    const int32_t L = g.season_length;
    if (L > 1 && (mode == 1 || mode == 3) && is_open(s, DS_OUTSEASON)) {
        if (s->indb.mode_in_effect != 0) {
            host_message(719, 63);  // "The accumulation ran in the database, ..."
        } else if (have_arrays && g.stats_capacity >= L && g.season_index && g.season_index_capacity >= periods) {
            int32_t r = compute_season_stats(g.raw_values, g.obs_period, kept, 0, periods, L, g.season_index, periods,
                                             g.stats_work, g.period_stats);
            if (r == L) ++s->fail_season;
            write_outseason_rows(s);
        }
    }
}

// accumulate_periods over the stored observations into the work series. The
// periods of several rows added as they were read hold their cells already: the
// kernel skips them (a period below the first) and they are copied in.
int32_t accumulate_periods_of_rows(ZTSGROUP& g, uint32_t code, double* w) {
    const int32_t kept = static_cast<int32_t>(g.stored);
    for (int32_t k = 0; k < g.added_count; ++k) g.obs_period[g.added[k]] = -1 - g.obs_period[g.added[k]];
    const int32_t r = accumulate_periods(g.obs_period, kept, g.raw_values, 0, g.periods, code, w);
    for (int32_t k = 0; k < g.added_count; ++k) {
        const int32_t j = g.added[k];
        g.obs_period[j] = -1 - g.obs_period[j];
        if (r == 0) w[g.obs_period[j]] = g.raw_values[j];
    }
    return r;
}

// One value per period into the work series. 0, or nonzero when accumulation failed.
// With `counted` the values are counts made in the database, one per period: a period
// without one between the first and the last observation counts 0.
int32_t accumulate(ZTSPROC* s, uint32_t code, bool counted) {
    ZTSGROUP& g = s->group;
    const int32_t kept = static_cast<int32_t>(g.stored);
    const int32_t periods = g.periods;
    double* w = g.work;
    const double miss = ordinary_missing();
    const int32_t lead = std::clamp(g.lead_in, 0, periods);
    const int32_t trail = std::clamp(g.trailing, 0, periods - lead);
    const bool one_per_period =
        !g.out_of_order && g.gaps == 0 && g.repeats == 0 && g.lead_in >= 0 && int64_t{lead} + kept <= periods;
    const ZTSOPENCELL* added = g.adds_rows ? &g.open_cells[s->cur.index] : nullptr;
    if (added && added->failure != 0) {
        std::fill(w, w + periods, miss);
        return added->failure;
    }
    if (!one_per_period) {
        int32_t r = accumulate_periods_of_rows(g, code, w);
        if (r != 0) {
            // The work series must not carry another series' values.
            std::fill(w, w + periods, miss);
            return r;
        }
        // Every period without an observation, the lead-in and trailing ones too,
        // counts 0 for NOBS, N and NMISS.
        if (counted)
            for (int32_t c = lead; c < periods - trail; ++c)
                if (is_missing_value(w[c])) w[c] = 0.0;
        return 0;
    }
    std::fill(w, w + lead, miss);
    std::fill(w + lead + kept, w + periods, miss);
    const double* x = g.raw_values;
    double* out = w + lead;
    switch (code) {
        case ACCUMULATE_STDDEV:
            std::fill(out, out + kept, miss);
            break;
        case ACCUMULATE_USS:
            for (int32_t j = 0; j < kept; ++j) out[j] = is_missing_value(x[j]) ? miss : x[j] * x[j];
            break;
        case ACCUMULATE_CSS:
            for (int32_t j = 0; j < kept; ++j) out[j] = is_missing_value(x[j]) ? miss : 0.0;
            break;
        case ACCUMULATE_NOBS:
            std::fill(out, out + kept, 1.0);
            break;
        case ACCUMULATE_N:
            for (int32_t j = 0; j < kept; ++j) out[j] = is_missing_value(x[j]) ? 0.0 : 1.0;
            break;
        case ACCUMULATE_NMISS:
            for (int32_t j = 0; j < kept; ++j) out[j] = is_missing_value(x[j]) ? 1.0 : 0.0;
            break;
        default:
            std::copy(x, x + kept, out);
            break;
    }
    return 0;
}

void zeromiss(double* w, int32_t n, int32_t z) {
    auto significant = [](double v) { return !is_missing_value(v) && std::fabs(v) > kZeroBound; };
    int32_t b = 0;
    while (b < n && !significant(w[b])) ++b;
    if (b == n) return;
    int32_t e = n - 1;
    while (e > b && !significant(w[e])) --e;
    const double miss = ordinary_missing();
    if (z == 1 || z == 3) std::fill(w, w + b, miss);
    if (z == 2 || z == 3) std::fill(w + e + 1, w + n, miss);
}

void difference(double* x, int32_t m, const int32_t* lags, int32_t count) {
    const double miss = ordinary_missing();
    for (int32_t l = 0; l < count; ++l) {
        const int32_t d = lags[l];
        if (d < 1) continue;
        for (int32_t k = m - 1; k >= d; --k)
            x[k] = is_nonfinite_value(x[k]) || is_nonfinite_value(x[k - d]) ? miss : x[k] - x[k - d];
        std::fill(x, x + std::min(d, m), miss);
    }
}

// The OUT= record of the current series. False when the series store could not take
// it.
bool write_out_record(ZTSPROC* s) {
    if (s->nseries > 1) {
        if (write_store_record(s->store_b, s->group.periods, s->group.work) != 0) {
            host_message(719, 40);  // "The series store could not be ..."
            raise_rc(s, 1020);
            host_set_status(s->rc, 0);
            return false;
        }
    } else {
        write_out_series_rows(s);
    }
    return true;
}

void finish_series_rows(ZTSPROC* s) {
    write_outsum_row(s);
    write_xml_desc_stats(s);
}

// Preparation of the work series. 0, or the status code of the failing step.
int32_t prepare(SeriesPass& p) {
    ZTSPROC* s = p.s;
    ZTSGROUP& g = s->group;
    const ZTSVARSTMT* st = p.stmt;
    const int32_t periods = g.periods;
    const uint32_t acc = st ? static_cast<uint32_t>(st->accumulate) : 0u;
    // A kernel that could not get its work memory fails the series; the shortfall
    // it leaves with the host belongs to it, not to the next request of the group.
    if (accumulate(s, acc, st && st->counted_in_database) != 0) {
        host_get_memory_shortfall();
        return STATUS_ACCUMULATION;
    }
    if (st && st->setmissing_given && st->setmissing != 0) {
        if (replace_missing(g.work, periods, static_cast<uint32_t>(st->setmissing), st->setmissing_value, g.work,
                            nullptr, nullptr) < 0) {
            host_get_memory_shortfall();
            return STATUS_SETMISSING;
        }
    }
    if (st && st->zeromiss != 0) zeromiss(g.work, periods, st->zeromiss);
    if (find_nonmissing_span(s) == -1) return STATUS_NO_VALUE;
    if (st && st->transform != TRANSFORM_NONE) {
        double p_value = st->boxcox;
        if (st->transform == TRANSFORM_LOGISTIC &&
            compute_logit_scale(s->cur.span_start, s->cur.span_length, &p_value) < 0)
            return STATUS_TRANSFORM;
        if (transform_series(s->cur.span_start, s->cur.span_length, st->transform, p_value, s->cur.span_start) < 0)
            return STATUS_TRANSFORM;
    }
    if (st && st->lags && st->lag_count > 0) difference(s->cur.span_start, s->cur.span_length, st->lags, st->lag_count);
    // A transform leaves values outside its domain missing and differencing the first
    // periods, so the span is found again whether or not the series was differenced.
    if (find_nonmissing_span(s) == -1) return STATUS_NO_VALUE;
    return 0;
}

void preparation_failure(SeriesPass& p, int32_t code) {
    ZTSPROC* s = p.s;
    s->cur.status = code;
    if (s->series_status) s->series_status[p.index] = code;
    if (code == STATUS_NO_VALUE) {
        for (const AnalysisStep& step : series_analysis_steps())
            if ((step.traits & kStepCountsSeriesWithoutValue) && is_open(s, step.data_set)) ++failure_count(s, step);
    } else {
        ++s->series_failed;
    }
}

void set_analysis_status(ZTSPROC* s, int32_t code) {
    if (s->cur.status == 0.0) s->cur.status = code;
}

// ---- the analysis steps

// Value frequencies for OUTFREQ=: one table for the step, made at the first series.
bool has_frequency_table(const ZTSPROC* s) { return s->freq != nullptr; }

StepResult create_frequencies(ZTSPROC* s) {
    auto* table = s->freq;
    StepResult r;
    r.code = create_frequency_table(s->pool2, s->cur.span_length, 0, s->id.seasonality, &table);
    s->freq = table;
    return r;
}

StepResult count_frequencies(ZTSPROC* s, const AnalysisSubject&) {
    ZTSGROUP& g = s->group;
    auto* table = s->freq;
    const double* values = s->cur.span_start;
    const int32_t n = s->cur.span_length;
    if (s->id.seasonality > 1 && table->seasons > 1 && g.season_index &&
        g.season_index_capacity >= s->cur.span_first + n)
        count_value_frequencies_by_season(table, values, g.season_index + s->cur.span_first, n, 1);
    else
        count_value_frequencies(table, values, n, 1);
    summarize_frequency_table(table);
    StepResult r;
    r.shortfall = table->shortfall;
    table->shortfall = 0;
    return r;
}

void discard_frequencies(ZTSPROC* s) {
    auto* table = s->freq;
    free_frequency_table(&table);
    s->freq = nullptr;
}

constexpr int kFrequencyMemory = 2090;  // "There is not enough memory for the value frequencies ..."
constexpr StepMessage kFrequencyCreate[] = {
    {kAnyResult, kFrequencyMemory, 'E'},
};

// Seasonal decomposition for OUTDECOMP=: one record for the step, made at the first
// series and grown for longer ones.
bool has_decomposition(const ZTSPROC* s) { return s->decomp != nullptr; }

StepResult create_decomposition_record(ZTSPROC* s) {
    auto* d = s->decomp;
    StepResult r;
    r.code = create_decomposition(s->pool2, s->cur.span_length, 0, s->id.seasonality, &s->an.decomp, &d);
    s->decomp = d;
    return r;
}

StepResult decompose(ZTSPROC* s, const AnalysisSubject&) {
    ZTSGROUP& g = s->group;
    auto* d = s->decomp;
    StepResult r;
    r.code = compute_decomposition(d, g.work, g.period_time, g.season_index, g.periods);
    r.detail = d->mode_in_effect;
    r.shortfall = d->shortfall;
    d->shortfall = 0;
    return r;
}

void discard_decomposition(ZTSPROC* s) {
    auto* d = s->decomp;
    destroy_decomposition(&d);
    s->decomp = nullptr;
}

constexpr int kDecompositionMemory = 2000;  // "There is not enough memory for the seasonal decomposition ..."

// Settings the record cannot take: errors of the statement, reported for every series
// whatever MAXERROR= says.
constexpr StepMessage kDecompositionCreate[] = {
    {DECOMP_CREATE_MEMORY, kDecompositionMemory, 'E'},
    {DECOMP_CREATE_SEASON_LENGTH, 2001, 'E'},         // "... needs a season length of at least 2."
    {DECOMP_CREATE_MA_KIND, 2002, 'E'},               // "The moving-average kind ... is neither SINGLE nor DOUBLE"
    {DECOMP_CREATE_MODE, 2003, 'E'},                  // "The decomposition mode given ... is not known."
    {DECOMP_CREATE_NONE_WITH_COMPONENTS, 2004, 'E'},  // "MODE=NONE cannot give the seasonal components ..."
    {DECOMP_CREATE_LAMBDA, 2006, 'E'},                // "LAMBDA= must lie between 0 and 1000000 ..."
    {kAnyResult, 2007, 'E'},                          // "The settings of the seasonal decomposition cannot be used ..."
};

// What the series' values allow: warnings, and the series goes without.
constexpr StepMessage kDecompositionCompute[] = {
    {DECOMP_WARN_NO_MOVING_AVERAGE, 2010, 'W'},  // "... is not longer than one season ..."
    {DECOMP_ALL_MISSING, 2012, 'W'},             // "... has no nonmissing value to decompose."
    {DECOMP_NO_MOVING_AVERAGE, 2013, 'W'},       // "The moving average of the series ... formed no value."
    {DECOMP_NO_SEASONAL_VALUE, 2014, 'W'},       // "No season position of the series ... has a seasonal value."
    {DECOMP_VALUE_OUT_OF_RANGE, 2011, 'W', DECOMP_MODE_MULT},    // "... too close to 0 or below it ..."
    {DECOMP_VALUE_OUT_OF_RANGE, 2017, 'W', DECOMP_MODE_LOGADD},  // "... not above 0: the log-additive ..."
    {DECOMP_VALUE_OUT_OF_RANGE, 2018, 'W'},  // "... outside the range that the decomposition mode allows."
    {kAnyResult, 2015, 'W'},                 // "The seasonal decomposition of the series ... could not form ..."
};

// Autocorrelations for OUTCORR=: one record for the step, made at the first series
// for NLAG= lags, filled anew for each series up to its own lag cap.
bool has_autocorrelation(const ZTSPROC* s) { return s->acf != nullptr; }

StepResult create_autocorrelation_record(ZTSPROC* s) {
    auto* a = s->acf;
    StepResult r;
    r.code = create_autocorrelation(s->pool2, static_cast<uint32_t>(s->an.nlag), 1, &s->an.corr, &a);
    s->acf = a;
    return r;
}

StepResult autocorrelate(ZTSPROC* s, const AnalysisSubject&) {
    auto* a = s->acf;
    const int32_t m = std::min(std::max(s->cur.span_length - 1, 0), s->an.nlag);
    StepResult r;
    r.code = compute_autocorrelation(a, s->group.work, s->group.periods, s->an.nparms, m);
    r.counts[0] = m;
    r.counts[1] = a->lags_computed;
    r.shortfall = a->failures;
    a->failures = 0;
    return r;
}

void discard_autocorrelation(ZTSPROC* s) {
    auto* a = s->acf;
    destroy_autocorrelation(&a);
    s->acf = nullptr;
}

constexpr int kAutocorrelationMemory = 2050;  // "There is not enough memory for the autocorrelation analysis ..."

// A record of -1 could not be had at all: the memory path, like a shortfall. The
// others are settings the record cannot take, reported whatever MAXERROR= says.
constexpr StepMessage kAutocorrelationCreate[] = {
    {ACF_MEMORY, kAutocorrelationMemory, 'E'},
    {ACF_LAG_TOO_LARGE, 2051, 'E'},  // "The largest lag of the CORR statement is too large ..."
    {kAnyResult, 2052, 'E'},         // "The autocorrelation analysis could not be prepared ..."
};

// What the series' values allow.
constexpr StepMessage kAutocorrelationCompute[] = {
    {ACF_WARN_FEWER_LAGS, 2060, 'W', kAnyDetail, true},  // "%d lags were requested but only %d could be computed ..."
    {ACF_WARN_CLIPPED, 2063, 'W'},                       // "Some autocorrelations ... lay outside -1 to 1 ..."
    {kAnyResult, 2061, 'W'},  // "... could not be computed: it has no nonmissing value or does not vary."
};

// Singular spectrum analysis for OUTSSA=: a new record per series, made, computed,
// written and dropped.
bool has_ssa_record(const ZTSPROC* s) { return s->ssa_state != nullptr; }

ZTSSSA** ssa_holder(ZTSPROC* s) { return &s->ssa_state; }

StepResult create_ssa_record(ZTSPROC* s) {
    const ZTSSSAOPT* o = s->an.ssa;
    StepResult r;
    r.code = create_ssa(s->pool2, s->group.periods, o ? o->length : 0, o ? o->groups : 0, ssa_holder(s));
    return r;
}

StepResult compute_singular_spectrum(ZTSPROC* s, const AnalysisSubject&) {
    const ZTSSSAOPT* o = s->an.ssa;
    ZTSSSA* st = *ssa_holder(s);
    StepResult r;
    r.code = compute_ssa(st, s->cur.span_start, s->cur.span_length, o);
    r.counts[0] = o ? o->length : 0;
    r.counts[1] = st->window;
    r.shortfall = st->failures;
    st->failures = 0;
    return r;
}

void write_ssa_rows(ZTSPROC* s) {
    write_outssa_rows(s);
    destroy_ssa(ssa_holder(s));
}

void discard_ssa(ZTSPROC* s) { destroy_ssa(ssa_holder(s)); }

constexpr int kSsaMemory = 2100;  // "There is not enough memory for the singular spectrum analysis ..."

// -1 is a memory failure whose shortfall the host has already; any other failure
// is the set-up's, reported for every series whatever MAXERROR= says.
constexpr StepMessage kSsaCreate[] = {
    {SSA_MEMORY, kSsaMemory, 'E'},
    {kAnyResult, 2101, 'E'},  // "The singular spectrum analysis of the series ... could not be set up."
};

// The results of compute_ssa (ssa_result_message gives the same numbers).
constexpr StepMessage kSsaCompute[] = {
    {SSA_WARN_MISSING_VALUES, 2110, 'W'},  // "Some reconstructed values of the series ... are missing."
    {SSA_WARN_EMPTY_GROUP, 2111, 'W'},     // "A group ... has no component within the window."
    {SSA_WARN_WINDOW_REDUCED, 2112, 'W', kAnyDetail,
     true},                             // "LENGTH=%d is longer than the series allows; the window length %d ..."
    {SSA_TOO_FEW_VALUES, 2114, 'W'},    // "The series ... has fewer than 3 values ..."
    {SSA_GROUP_MISSING, 2117, 'W'},     // "A group ... has no reconstructed value."
    {SSA_NO_CONVERGENCE, 2116, 'W'},    // "The singular value decomposition of the series ... did not converge."
    {SSA_FAILED, 2115, 'W'},            // "The singular spectrum analysis of the series ... failed."
    {SSA_UNKNOWN_GROUPING, 2113, 'W'},  // "The grouping ... is not known."
    {kAnyResult, 2120, 'W'},            // "The singular spectrum analysis cannot be computed for the series ..."
};

// Spectral analysis for OUTSPECTRA= and the spectral graphs: analyze_spectra
// issues its own messages (none of them fails the series); only a failed row
// write fails it.
bool spectra_requested(const ZTSPROC* s) {
    return is_open(s, DS_OUTSPECTRA) || s->req.plots_periodogram || s->req.plots_spectrum;
}

StepResult compute_spectra(ZTSPROC* s, const AnalysisSubject&) {
    StepResult r;
    const int32_t result = analyze_spectra(s);
    r.code = result < 0 ? result : 0;
    return r;
}

constexpr int kSpectraMemory = 2091;  // "There is not enough memory for the spectral analysis ..."

// Cross-correlations for OUTCROSSCORR=, run for each VAR and CROSSVAR pair by
// analyze_cross_correlations: one record for the step, made at the first pair for
// NLAG= lags.
bool has_cross_correlation(const ZTSPROC* s) { return s->ccf != nullptr; }

StepResult create_cross_correlation_record(ZTSPROC* s) {
    StepResult r;
    r.code = create_cross_correlation(s->pool2, 1, static_cast<uint32_t>(s->an.cross_nlag), &s->an.cross, &s->ccf);
    return r;
}

// The pair in the two work series, up to the lag cap of the pair's own span.
StepResult cross_correlate(ZTSPROC* s, const AnalysisSubject&) {
    ZTSGROUP& g = s->group;
    ZTSCCF* c = s->ccf;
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
    destroy_cross_correlation(&s->ccf);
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

const AnalysisStep kSteps[] = {
    {.name = "frequencies",
     .data_set = DS_OUTFREQ,
     .status = STATUS_FREQUENCY,
     .traits = kStepCountsSeriesWithoutValue | kStepNeedsSeasons,
     .memory_message = kFrequencyMemory,
     .has_record = &has_frequency_table,
     .create = &create_frequencies,
     .create_messages = {.entries = kFrequencyCreate},
     .compute = &count_frequencies,
     .compute_messages = {},
     .write = &write_outfreq_rows,
     .discard = &discard_frequencies},
    {.name = "decomposition",
     .data_set = DS_OUTDECOMP,
     .status = STATUS_DECOMPOSITION,
     .traits = kStepCountsSeriesWithoutValue | kStepNeedsSeasons,
     .memory_message = kDecompositionMemory,
     .has_record = &has_decomposition,
     .create = &create_decomposition_record,
     .create_messages = {.entries = kDecompositionCreate,
                         .after_failure = 2008 /* "The seasonal decomposition is skipped for the series ..." */,
                         .limited = false},
     .compute = &decompose,
     .compute_messages = {.entries = kDecompositionCompute,
                          .after_failure = 2016 /* "The series ... gets no seasonal decomposition." */,
                          .limited = true},
     .write = &write_outdecomp_rows,
     .discard = &discard_decomposition},
    {.name = "autocorrelation",
     .data_set = DS_OUTCORR,
     .status = STATUS_CORRELATION,
     .traits = kStepCountsSeriesWithoutValue,
     .memory_message = kAutocorrelationMemory,
     .has_record = &has_autocorrelation,
     .create = &create_autocorrelation_record,
     .create_messages = {.entries = kAutocorrelationCreate,
                         .after_failure = 2053 /* "The series ... gets no autocorrelation analysis." */,
                         .limited = false},
     .compute = &autocorrelate,
     .compute_messages = {.entries = kAutocorrelationCompute,
                          .after_failure = 2062 /* "The OUTCORR= rows of the series ... hold missing values." */,
                          .limited = true,
                          .up_to_limit = true},
     .write = &write_outcorr_rows,
     .discard = &discard_autocorrelation},
    {.name = "singular spectrum analysis",
     .data_set = DS_OUTSSA,
     .status = STATUS_SSA,
     .traits = kStepCountsSeriesWithoutValue | kStepNeedsSeasons,
     .memory_message = kSsaMemory,
     .has_record = &has_ssa_record,
     .create = &create_ssa_record,
     .create_messages = {.entries = kSsaCreate,
                         .after_failure = 2102 /* "The singular spectrum analysis is skipped for the series ..." */,
                         .limited = false},
     .compute = &compute_singular_spectrum,
     .compute_messages = {.entries = kSsaCompute,
                          .after_failure = kSsaFailedMessage /* "... failed." */,
                          .limited = true},
     .write = &write_ssa_rows,
     .discard = &discard_ssa},
    // No record, messages or rows of the step's own: analyze_spectra does the whole
    // analysis, when its data set is open or its plots are asked for.
    {.name = "spectral analysis",
     .data_set = DS_OUTSPECTRA,
     .status = STATUS_SPECTRA,
     .traits = kStepCountsSeriesWithoutValue,
     .memory_message = kSpectraMemory,
     .has_record = nullptr,
     .create = nullptr,
     .create_messages = {},
     .compute = &compute_spectra,
     .compute_messages = {},
     .write = nullptr,
     .discard = nullptr,
     .requested = &spectra_requested},
    {.name = "cross-correlation",
     .data_set = DS_OUTCROSSCORR,
     .status = 0,
     .traits = kStepForPairs,
     .memory_message = kCrossMemory,
     .has_record = &has_cross_correlation,
     .create = &create_cross_correlation_record,
     .create_messages = {.entries = kCrossCreate,
                         .after_failure = 2073 /* "The series ... and ... get no cross-correlation analysis." */,
                         .limited = false},
     .compute = &cross_correlate,
     .compute_messages = {.entries = kCrossCompute,
                          .after_failure = 2082 /* "The OUTCROSSCORR= rows of the series ... hold missing values." */},
     .write = &write_outcrosscorr_rows,
     .discard = &discard_cross_correlation},
};

// The analyses of a VAR series. false when the group ends (memory shortfall).
bool analyze(SeriesPass& p) {
    ZTSPROC* s = p.s;
    if (is_open(s, DS_OUTSUM) || s->xml_descstats) {
        if (compute_descriptive_stats(s->group.work, s->group.periods, &s->cur.desc) < 1) {
            ++s->fail_sum;
            set_analysis_status(s, STATUS_DESCSTATS);
            p.error = true;
        }
        // The analyses below only read the work series, and the printing reads the
        // same values back (the store record just written, or the work series
        // itself with one series): it can show these statistics as they are.
        if (p.stored && s->kept_desc) s->kept_desc[p.index] = ZTSKEPTDESC{s->cur.desc, 1};
    }
    const AnalysisSubject subject{&s->cur.name};
    for (const AnalysisStep& step : kSteps)
        if (!(step.traits & kStepForPairs) && analysis_step_requested(s, step) &&
            !run_analysis_step(s, step, subject, &p.error))
            return false;
    if (p.error) p.count_analysis_error();
    // The printed output will skip the count-distribution fits of these values (and
    // say so): its status says so in OUTSUM= already.
    if (!s->req.count_none &&
        count_cells_exceeded(s->cur.span_start, s->cur.span_length, host_get_memory_size(), nullptr))
        set_analysis_status(s, STATUS_COUNT_CELLS);
    return true;
}

// Season length of the group and, when an analysis needs it, the season index.
void prepare_seasons(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    int32_t L = s->id.seasonality;
    if (L < 1) {
        ZINTSPEC cycle{};
        if (zint_get_season_cycle(&s->id.interval, g.period_time ? g.period_time[0] : 0.0, &cycle, &L) != 0) L = 0;
    }
    if (L <= 1 || !(g.stats_mode != 0 || season_index_needed(s))) return;
    g.season_length = L;
    if (!g.season_index || g.season_index_capacity < g.periods || !g.period_time) return;
    int32_t length = L;
    zint_get_season_indexes(&s->id.interval, g.period_time[0], s->id.season_mode, g.periods, g.season_index, &length);
}

// Ends the pass after a memory shortfall: the series element is closed and the
// series counted; the stop flag stays set.
void end_early(SeriesPass& p) {
    p.count_analysis_error();
    switch_xml_series_element(p.s, nullptr);
}

}  // namespace

std::span<const AnalysisStep> series_analysis_steps() { return kSteps; }

const AnalysisStep& cross_correlation_step() {
    for (const AnalysisStep& step : kSteps)
        if (step.traits & kStepForPairs) return step;
    return kSteps[0];
}

bool season_index_needed(const ZTSPROC* s) {
    if (requests::season_index_requested(s)) return true;
    for (const AnalysisStep& step : kSteps)
        if ((step.traits & kStepNeedsSeasons) && is_open(s, step.data_set)) return true;
    return false;
}

void analyze_series(ZTSPROC* s) {
    if (s->stop) return;
    ZTSGROUP& g = s->group;
    if (g.periods < 1 || !g.work) return;
    prepare_seasons(s);

    // After a failed store write the later records may not sit where they are read.
    bool store_sound = true;
    for (int32_t i = 0; i < s->nseries; ++i) {
        ++s->series_processed;
        preset_series(s, i);
        switch_xml_series_element(s, &s->cur.name);
        SeriesPass p{s, i, &s->series[i], s->series[i].stmt, is_var_series(&s->series[i])};
        load_raw_values(s, i);
        if (p.var) raw_statistics(s);

        int32_t failure = prepare(p);
        if (failure != 0) {
            preparation_failure(p, failure);
            store_sound = write_out_record(s) && store_sound;
            if (p.var) finish_series_rows(s);
            continue;
        }
        store_sound = write_out_record(s) && store_sound;
        p.stored = store_sound;
        if (!p.var) continue;
        if (!analyze(p)) {
            end_early(p);
            return;
        }
        finish_series_rows(s);
    }
    switch_xml_series_element(s, nullptr);
    s->stop = 0;
}

int32_t find_nonmissing_span(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    ZTSCUR& c = s->cur;
    const int32_t n = g.periods;
    const double* w = g.work;
    c.nobs = n;
    int32_t i = 0;
    while (i < n && is_nonfinite_value(w[i])) ++i;
    int32_t j = n;
    while (j > i && is_nonfinite_value(w[j - 1])) --j;
    const int32_t len = j - i;
    const double miss = ordinary_missing();
    auto time_of = [&](int32_t k) { return g.period_time ? g.period_time[k] : miss; };
    if (len >= 1) {
        c.span_first = i;
        c.span_start = g.work + i;
        c.span_length = len;
        c.span_first_time = time_of(i);
        c.span_last_time = time_of(i + len - 1);
    } else {
        c.span_start = g.work;
        c.span_first = 0;
        c.span_length = 0;
        c.span_first_time = c.span_last_time = miss;
    }

    // Step extremes: a missing operand makes the extreme missing.
    auto lower = [&](double a, double b) { return is_missing_value(a) || is_missing_value(b) ? miss : std::min(a, b); };
    auto upper = [&](double a, double b) { return is_missing_value(a) || is_missing_value(b) ? miss : std::max(a, b); };
    ZTSEXTREMES& x = c.extremes;
    if (n >= 1) {
        if (x.max_periods == 0) {
            x.max_periods = n;
            x.min_start = time_of(0);
            x.max_end = time_of(n - 1);
        } else {
            x.max_periods = std::max(x.max_periods, n);
            x.min_start = lower(x.min_start, time_of(0));
            x.max_end = upper(x.max_end, time_of(n - 1));
        }
    }
    if (len >= 1) {
        if (x.max_span == 0) {
            x.max_span = len;
            x.data_min_start = c.span_first_time;
            x.data_max_end = c.span_last_time;
        } else {
            x.max_span = std::max(x.max_span, len);
            x.data_min_start = lower(x.data_min_start, c.span_first_time);
            x.data_max_end = upper(x.data_max_end, c.span_last_time);
        }
    }
    return len >= 1 ? 0 : -1;
}
