// OUTCORR=: the autocorrelations of each series. The analysis comes with a later
// stage: the definer refuses the data set and the writer reports "not built".
#include "frame/not_built.h"
#include "frame/runstate.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"

void define_outcorr_data_set(ZTSPROC* s) { outputs::refuse_definition(s, DS_OUTCORR); }

void write_outcorr_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTCORR].handle) QM_NOT_BUILT("write_outcorr_rows");
}
