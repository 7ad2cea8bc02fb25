// Series drivers whose analyses a later stage provides. Each returns quietly when
// nothing it would do is asked for; only a real request reports "not built".
#include "frame/calls.h"
#include "frame/not_built.h"
#include "series/pipeline.h"

int32_t analyze_spectra(ZTSPROC* s) {
    if (!s->ds[DS_OUTSPECTRA].handle && !s->req.plots_periodogram && !s->req.plots_spectrum) return 0;
    QM_NOT_BUILT("analyze_spectra");
    return 1;  // did not run: not a failure of the series
}

void print_singular_spectrum(ZTSPROC* s) {
    if (s->req.print_ssa || s->req.plots_ssa) QM_NOT_BUILT("print_singular_spectrum");
}
