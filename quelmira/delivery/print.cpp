// The printed-output driver: the tables and graphs of one BY group, variable by
// variable, with what they show computed again here (trend, season and global
// statistics, the decomposition, and the descriptive statistics unless the analysis
// kept them).
#include <algorithm>
#include <cstring>
#include <string_view>

#include "analyses/decomp.h"
#include "delivery/delivery.h"
#include "distributions/fit.h"
#include "distributions/freq.h"
#include "frame/host_calls.h"
#include "frame/plot_requests.h"
#include "frame/runstate.h"
#include "numeric/values.h"
#include "series/analysis_step.h"
#include "series/pipeline.h"
#include "series/stats.h"
#include "series/store.h"

namespace {

using numeric::is_nonfinite_value;
using numeric::ordinary_missing;

const AnalysisStep* analysis_step_named(std::string_view name) {
    for (const AnalysisStep& st : series_analysis_steps())
        if (std::string_view(st.name) == name) return &st;
    return nullptr;
}

// The label of a series, or its name (blank-padded, with the name's length) when it
// has none.
void label_or_name(ZTSLABEL& out, const ZTSSERIES& x) {
    if (x.label.length > 0) {
        out = x.label;
        return;
    }
    std::memset(out.text, ' ', sizeof out.text);
    std::memcpy(out.text, x.name.text, static_cast<size_t>(std::clamp<int>(x.name.length, 0, 32)));
    out.length = x.name.length;
}
// Current series, its name and label (the name when it has none), its indexes and a
// fresh set of OUTSUM= values and descriptive statistics.
void start_variable(ZTSPROC* s, int32_t v) {
    ZTSCUR& c = s->cur;
    ZTSSERIES& x = s->series[v];
    c.series = &x;
    c.index = v;
    c.name = x.name;
    label_or_name(c.label, x);
    x.series_ref = 0;
    ZTSDLV& d = s->dlv;
    d.variable_index = s->index_groups > 0 && x.stmt ? x.stmt->group : d.variable_index + 1;
    d.variable_number += 1;
    reset_series_summary(c, s->group.periods);
}

// Trend, season and global statistics of the raw observations. The global
// statistics pool the season records with PRINT=SEASONS, else the period records,
// taken before the season statistics overwrite them.
void statistics(ZTSPROC* s, int32_t v) {
    ZTSGROUP& g = s->group;
    const auto& r = s->req;
    if (!r.print_trends && !r.print_seasons) return;
    const int32_t kept = static_cast<int32_t>(g.stored);
    const int32_t periods = g.periods;
    if (s->nseries > 1 && kept > 0 && g.raw_values && read_column_series(s->columns, v, kept, g.raw_values) != 0) {
        std::fill(g.raw_values, g.raw_values + kept, ordinary_missing());
        raise_rc(s, 1020);
        host_set_status(s->rc, 0);
    }
    const bool arrays = g.period_stats && g.stats_work && g.obs_period && g.stats_work_capacity >= kept;
    const int32_t mode = g.stats_mode;
    const int32_t L = g.season_length;
    const bool pool = g.repeats > 0;
    double median = ordinary_missing();
    if (pool && (s->an.trend_stats[STAT_MEDIAN] || s->an.season_stats[STAT_MEDIAN]) && arrays && kept > 0)
        compute_median(kept, g.raw_values, g.stats_work, &median);
    bool pooled = false;
    const bool seasons_pooled = r.print_seasons && L > 1 && (mode == 1 || mode == 3);
    if (mode == 2 || mode == 3) {
        if (s->indb.mode_in_effect != 0) {
            host_message(719, 62);
        } else if (arrays && g.stats_capacity >= periods) {
            g.stats_count = periods;
            compute_period_stats(g.raw_values, g.obs_period, kept, 0, periods, g.out_of_order, g.stats_work,
                                 g.period_stats);
            if (r.print_trends) emit_trend_statistics(s);
            if (pool && !seasons_pooled) {
                summarize_stat_records(g.period_stats, periods, median, &s->dlv.pooled);
                pooled = true;
            }
        }
    }
    if (L > 1 && (mode == 1 || mode == 3)) {
        if (s->indb.mode_in_effect != 0) {
            host_message(719, 63);
        } else if (arrays && g.stats_capacity >= L && g.season_index && g.season_index_capacity >= periods) {
            compute_season_stats(g.raw_values, g.obs_period, kept, 0, periods, L, g.season_index, periods, g.stats_work,
                                 g.period_stats);
            if (r.print_seasons) emit_season_statistics(s);
            if (pool && seasons_pooled) {
                summarize_stat_records(g.period_stats, L, median, &s->dlv.pooled);
                pooled = true;
            }
        }
    }
    if (pooled) emit_global_statistics(s);
}

// The span of the work series with the non-finite test; false when it is empty.
bool find_span(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    ZTSCUR& c = s->cur;
    const int32_t n = g.periods;
    int32_t i = 0;
    while (i < n && is_nonfinite_value(g.work[i])) ++i;
    int32_t j = n;
    while (j > i && is_nonfinite_value(g.work[j - 1])) --j;
    const double miss = ordinary_missing();
    if (j - i < 1) {
        c.span_start = g.work;
        c.span_first = 0;
        c.span_length = 0;
        c.span_first_time = c.span_last_time = miss;
        return false;
    }
    c.span_start = g.work + i;
    c.span_first = i;
    c.span_length = j - i;
    c.span_first_time = g.period_time ? g.period_time[i] : miss;
    c.span_last_time = g.period_time ? g.period_time[j - 1] : miss;
    return true;
}

// The analysis of a step's record for the printed output: the record made when there
// is none, then computed. A memory shortfall is the variable's memory failure (the
// record dropped); a failed set-up skips it. False when the analysis is skipped;
// else *result holds the computation's result, reported when `report` (within
// MAXERROR= when `limited`).
bool printed_analysis(ZTSPROC* s, const AnalysisStep* step, bool report, bool limited, StepResult* result) {
    if (!step) return false;
    const AnalysisSubject subject{&s->cur.name};
    if (!step->has_record(s)) {
        StepResult r = step->create(s);
        add_failed_allocations(s, host_get_memory_shortfall());
        const StepMessage* m = r.code < 0 ? step_message_of(step->create_messages, r) : nullptr;
        if (s->failed_allocations != 0 || (m && m->number == step->memory_message)) {
            analysis_memory_failure(s, subject, step->memory_message);
            return false;
        }
        if (report_analysis_result(s, subject, step->create_messages, r, true)) return false;
    }
    StepResult r = step->compute(s, subject);
    add_failed_allocations(s, r.shortfall);
    if (s->failed_allocations != 0) {
        analysis_memory_failure(s, subject, step->memory_message);
        step->discard(s);
        return false;
    }
    if (r.code != 0 && report) report_analysis_result(s, subject, step->compute_messages, r, limited);
    *result = r;
    return true;
}

// The decomposition for the tables; its messages are not counted against MAXERROR=,
// and a result the pipeline already reported for OUTDECOMP= is not reported again.
void decomposition(ZTSPROC* s) {
    const AnalysisStep* step = analysis_step_named("decomposition");
    StepResult r;
    if (!step || !printed_analysis(s, step, !s->ds[step->data_set].handle, false, &r)) return;
    emit_decomposition_selection(s);
    emit_seasonal_decomposition(s);
}

// The singular spectrum analysis of the variable's span for PRINT=SSA and PLOTS=SSA,
// made anew for the variable: its results reported within MAXERROR= (also when the
// pipeline reported them), the matrices with PRINT=INTERNAL whatever the result, the
// tables and graphs in the SSA group after a result that is not a failure.
void singular_spectrum(ZTSPROC* s) {
    const auto& r = s->req;
    if (!r.print_ssa && !r.plots_ssa) return;
    const AnalysisStep* step = analysis_step_named("singular spectrum analysis");
    StepResult result;
    if (!step || !printed_analysis(s, step, true, true, &result)) return;
    if (r.print_internal)
        for (int which = 1; which <= 3; ++which) emit_ssa_matrix(s, which);
    if (result.code >= 0) {
        open_analysis_group(s, 50);
        if (r.print_ssa) emit_ssa_singular_values(s, 0);
        if (r.plots_ssa) emit_ssa_singular_values_plot(s);
        if (r.print_ssa) emit_ssa_results(s, 0);
        if (r.plots_ssa) {
            emit_ssa_results_plots(s);
            emit_ssa_results_vector_plot(s);
        }
        open_analysis_group(s, 0);
    }
    step->discard(s);
}

// The value frequencies and count-distribution fits of the variable, made anew for
// every variable, and the count tables and graphs. Any shortfall, or a record that
// cannot be made, is a memory failure of the variable: it gets no count output.
void count_distributions(ZTSPROC* s) {
    const AnalysisSubject subject{&s->cur.name};
    constexpr int kMemory = 2090;  // "There is not enough memory for the value frequencies ..."
    auto* table = s->freq;
    auto* fit = s->dfit;
    auto drop = [&] {
        free_distribution_fit(&fit);
        free_frequency_table(&table);
        s->dfit = nullptr;
        s->freq = nullptr;
    };
    bool failed = false;
    if (!table && create_frequency_table(s->pool2, s->cur.span_length, 0, s->id.seasonality, &table) < 0) failed = true;
    s->freq = table;
    if (!failed && !fit) {
        ZTSDFITOPT zeros{};
        if (create_distribution_fit(s->pool2, 0, &zeros, &fit) < 0) failed = true;
        s->dfit = fit;
    }
    // A largest value that needs more count cells than the fits take skips them (the
    // pipeline gave the series its status for it); the frequencies are still shown.
    double largest = 0.0;
    const bool skipped = count_cells_exceeded(s->group.work, s->group.periods, host_get_memory_size(), &largest);
    if (!failed) {
        // every value of the series, so that NOBS and NMISS count the periods outside the span too
        count_value_frequencies(table, s->group.work, s->group.periods, 1);
        summarize_frequency_table(table);
        if (!skipped) {
            build_count_vector(table, 0.0, ordinary_missing());
            fit_count_distributions(fit, table->dense, table->dense_length, 10, 1e-12, 0.05);
            compute_fitted_distribution(fit, table->dense, table->dense_length);
        }
        add_failed_allocations(s, table->shortfall);
        add_failed_allocations(s, fit->shortfall);
        table->shortfall = 0;
        fit->shortfall = 0;
    }
    add_failed_allocations(s, host_get_memory_shortfall());
    if (failed || s->failed_allocations != 0) {
        analysis_memory_failure(s, subject, kMemory);
        drop();
        return;
    }
    emit_frequency_analysis(s);
    if (skipped) {
        // "The count-distribution fits of the series ... are skipped: its largest value ..."
        host_message(719, 2096, static_cast<int>(s->cur.name.length), s->cur.name.text, largest,
                     largest_count_value(host_get_memory_size()));
    } else {
        emit_distribution_selection(s);
        emit_distribution_parameter_estimates(s);
        emit_distribution_estimates(s);
        emit_discrete_distribution(s);
    }
    drop();
}

// The output of one VAR series.
void print_variable(ZTSPROC* s, int32_t v) {
    ZTSGROUP& g = s->group;
    const auto& r = s->req;
    start_variable(s, v);
    open_variable_group(s, &s->series[v]);
    statistics(s, v);
    if (s->nseries > 1 && g.work && read_store_record(s->store_b, v, g.periods, g.work) != 0) {
        std::fill(g.work, g.work + g.periods, ordinary_missing());
        if (s->kept_desc) s->kept_desc[v].computed = 0;
        raise_rc(s, 1020);
        host_set_status(s->rc, 0);
    }
    s->cur.nobs = g.periods;
    if (!find_span(s)) {
        emit_statistics_summary(s, 1);
        return;
    }
    if (r.print_descstats || r.print_summary) {
        // the analysis' statistics when it computed them from these values
        const ZTSKEPTDESC* kept = s->kept_desc && s->kept_desc[v].computed ? &s->kept_desc[v] : nullptr;
        if (kept)
            s->cur.desc = kept->desc;
        else
            compute_descriptive_stats(g.work, g.periods, &s->cur.desc);
        const int32_t n = s->cur.desc.n;
        emit_desc_stats(s);
        if (n < 1) {
            emit_statistics_summary(s, 1);
            return;
        }
    }
    if (!r.count_none) count_distributions(s);
    if (r.print_decomp) decomposition(s);
    emit_series_graphs(s);
    singular_spectrum(s);
    emit_spectral_graphs(s);
    emit_vector_series_graphs(s, 1);
    emit_statistics_summary(s, 1);
    if (!r.cross_none) {
        for (int32_t k = 0; k < s->ncross; ++k) {
            const int32_t c = s->cross_list[k];
            if (c == v) continue;
            ZTSSERIES& partner = s->series[c];
            s->cur.cross_name = partner.name;
            label_or_name(s->cur.cross_label, partner);
            open_cross_variable_group(s, &partner);
            if (s->nseries > 1 && g.cross_work && read_store_record(s->store_b, c, g.periods, g.cross_work) != 0) {
                std::fill(g.cross_work, g.cross_work + g.periods, ordinary_missing());
                raise_rc(s, 1020);
                host_set_status(s->rc, 0);
            }
            emit_cross_series_graphs(s);
            open_cross_variable_group(s, nullptr);
        }
    }
}

}  // namespace

void print_by_group(ZTSPROC* s) {
    if (s->stop || requests::no_requests(s)) return;
    if (s->group.periods < 1 || !s->group.work) {
        s->stop = 0;
        return;
    }
    ZTSDLV& d = s->dlv;
    d.variable_number = 0;
    d.variable_index = 0;
    if (s->req.print_summary) emit_statistics_summary(s, 0);
    if (!s->req.vector_none) emit_vector_series_graphs(s, 0);
    for (int32_t k = 0; k < s->nvar; ++k) print_variable(s, s->var_list[k]);
    open_variable_group(s, nullptr);
    if (s->req.print_summary) emit_statistics_summary(s, 2);
    if (!s->req.vector_none) emit_vector_series_graphs(s, 2);
    // the thumbnails in the order of the list
    if (!s->req.thumb_none)
        for (const requests::PlotRequest& q : requests::kPlotRequests)
            if (q.option == requests::Option::THUMBPLOTS && q.role == requests::Role::Item && s->req.*q.byte)
                emit_thumbnails(s, q.group);
    s->stop = 0;
}
