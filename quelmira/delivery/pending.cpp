// The singular-spectrum output, which a later stage provides. Each stays quiet
// unless its own request items ask for it (the PLOTS= none flag is no guide: it is
// clear whenever any plot option has items), so an ordinary run reports nothing here.
#include "delivery/delivery.h"
#include "frame/not_built.h"
#include "frame/runstate.h"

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
