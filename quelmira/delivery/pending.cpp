// Printed output that a later stage provides. Without a printed table or graph
// requested nothing happens, so an ordinary run reports nothing here.
#include "frame/calls.h"
#include "frame/not_built.h"

namespace {

bool any_table_or_plot(const ZTSPROC* s) {
    const auto& r = s->req;
    return !(r.print_none && r.plots_none && r.cross_none && r.count_none && r.vector_none && r.byvector_none &&
             r.thumb_none);
}

bool byvector_plots(const ZTSPROC* s) {
    const auto& r = s->req;
    return !r.byvector_none && (r.byvector_series || r.byvector_scaled || r.byvector_stacked);
}

}  // namespace

void open_delivery_session(ZTSPROC* s) {
    if (any_table_or_plot(s)) QM_NOT_BUILT("open_delivery_session");
}
void emit_by_vector_series_graphs(ZTSPROC* s, int) {
    if (byvector_plots(s)) QM_NOT_BUILT("emit_by_vector_series_graphs");
}
void close_delivery_session(ZTSPROC* s) {
    if (s->dlv.manager) QM_NOT_BUILT("close_delivery_session");
}
