// Graphs, graph data and singular-spectrum output that a later stage provides. Each
// stays quiet unless its own request items ask for it (the PLOTS= none flag is no
// guide: it is clear whenever any plot option has items), so an ordinary run
// reports nothing here.
#include "delivery/delivery.h"
#include "frame/not_built.h"
#include "frame/runstate.h"

namespace {

bool series_plots(const ZTSPROC* s) {
    const auto& r = s->req;
    return r.plots_series || r.plots_residual || r.plots_histogram || r.plots_cycles || r.plots_corr || r.plots_acf ||
           r.plots_pacf || r.plots_iacf || r.plots_wn || r.plots_decomp || r.plots_sa || r.plots_pcsa ||
           r.plots_tcc || r.plots_sic || r.plots_sc || r.plots_tcs || r.plots_ic || r.plots_tc || r.plots_cc;
}

bool thumbnails(const ZTSPROC* s) {
    const auto& r = s->req;
    return r.thumb_series || r.thumb_residual || r.thumb_acf || r.thumb_pacf || r.thumb_iacf || r.thumb_wn ||
           r.thumb_sa || r.thumb_pcsa || r.thumb_tcc || r.thumb_sic || r.thumb_sc || r.thumb_tcs || r.thumb_ic ||
           r.thumb_tc || r.thumb_cc;
}

bool count_plots(const ZTSPROC* s) {
    const auto& r = s->req;
    return !r.count_none && (r.count_counts || r.count_values || r.count_histogram);
}

}  // namespace

void emit_series_graphs(ZTSPROC* s) {
    if (s->dlv.manager && (series_plots(s) || thumbnails(s))) QM_NOT_BUILT("emit_series_graphs");
}
void emit_thumbnails(ZTSPROC* s, int) {
    if (s->dlv.manager && thumbnails(s)) QM_NOT_BUILT("emit_thumbnails");
}
void emit_spectral_graphs(ZTSPROC* s) {
    if (s->dlv.manager && (s->req.plots_periodogram || s->req.plots_spectrum)) QM_NOT_BUILT("emit_spectral_graphs");
}
void emit_cross_series_graphs(ZTSPROC* s) {
    if (s->dlv.manager && (s->req.cross_series || s->req.cross_ccf)) QM_NOT_BUILT("emit_cross_series_graphs");
}
void emit_vector_series_graphs(ZTSPROC* s, int) {
    const auto& r = s->req;
    if (s->dlv.manager && (r.vector_series || r.vector_scaled || r.vector_stacked))
        QM_NOT_BUILT("emit_vector_series_graphs");
}
void emit_by_vector_series_graphs(ZTSPROC* s, int) {
    const auto& r = s->req;
    if (s->dlv.manager && (r.byvector_series || r.byvector_scaled || r.byvector_stacked))
        QM_NOT_BUILT("emit_by_vector_series_graphs");
}
void emit_frequency_analysis(ZTSPROC* s) {
    if (s->dlv.manager && count_plots(s)) QM_NOT_BUILT("emit_frequency_analysis");
}
void emit_discrete_distribution(ZTSPROC* s) {
    if (s->dlv.manager && count_plots(s)) QM_NOT_BUILT("emit_discrete_distribution");
}
void emit_ssa_matrix(ZTSPROC* s, int) {
    if (s->dlv.manager && s->req.print_internal) QM_NOT_BUILT("emit_ssa_matrix");
}
void emit_ssa_singular_values(ZTSPROC* s, int) {
    if (s->dlv.manager && s->req.print_ssa) QM_NOT_BUILT("emit_ssa_singular_values");
}
void emit_ssa_singular_values_plot(ZTSPROC* s) {
    if (s->dlv.manager && s->req.plots_ssa) QM_NOT_BUILT("emit_ssa_singular_values_plot");
}
void emit_ssa_results(ZTSPROC* s, int) {
    if (s->dlv.manager && s->req.print_ssa) QM_NOT_BUILT("emit_ssa_results");
}
void emit_ssa_results_plots(ZTSPROC* s) {
    if (s->dlv.manager && s->req.plots_ssa) QM_NOT_BUILT("emit_ssa_results_plots");
}
void emit_ssa_results_vector_plot(ZTSPROC* s) {
    if (s->dlv.manager && s->req.plots_ssa) QM_NOT_BUILT("emit_ssa_results_vector_plot");
}
