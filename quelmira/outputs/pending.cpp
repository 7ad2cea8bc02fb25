// Row writers of the analysis data sets of a later stage.
#include "frame/not_built.h"
#include "frame/runstate.h"
#include "outputs/outputs.h"

void write_outcorr_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTCORR].handle) QM_NOT_BUILT("write_outcorr_rows");
}
void write_outssa_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTSSA].handle) QM_NOT_BUILT("write_outssa_rows");
}
void write_outcrosscorr_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTCROSSCORR].handle) QM_NOT_BUILT("write_outcrosscorr_rows");
}
