// OUTSSA=: the singular spectrum analysis of each series. The analysis comes with a
// later stage: the definer refuses the data set and the writer reports "not built".
#include "frame/not_built.h"
#include "frame/runstate.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"

void define_outssa_data_set(ZTSPROC* s) { outputs::refuse_definition(s, DS_OUTSSA); }

void write_outssa_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTSSA].handle) QM_NOT_BUILT("write_outssa_rows");
}
