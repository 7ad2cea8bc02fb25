// OUTCROSSCORR=: the cross-correlations of each VAR and CROSSVAR pair. The analysis
// comes with a later stage: the definer refuses the data set and the writer reports
// "not built".
#include "frame/not_built.h"
#include "frame/runstate.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"

void define_outcrosscorr_data_set(ZTSPROC* s) { outputs::refuse_definition(s, DS_OUTCROSSCORR); }

void write_outcrosscorr_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTCROSSCORR].handle) QM_NOT_BUILT("write_outcrosscorr_rows");
}
