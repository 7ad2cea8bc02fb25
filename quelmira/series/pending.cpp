// The printed singular spectrum, which a later stage provides: it returns quietly
// when nothing is asked for; only a real request reports "not built".
#include "frame/calls.h"
#include "frame/not_built.h"
#include "series/pipeline.h"

void print_singular_spectrum(ZTSPROC* s) {
    if (s->req.print_ssa || s->req.plots_ssa) QM_NOT_BUILT("print_singular_spectrum");
}
