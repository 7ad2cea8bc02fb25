// OUTSPECTRA=: the spectral analysis of each series. The analysis comes with a later
// stage: the definer refuses the data set; its row writer comes with the analysis.
#include "frame/runstate.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"

void define_outspectra_data_set(ZTSPROC* s) { outputs::refuse_definition(s, DS_OUTSPECTRA); }
