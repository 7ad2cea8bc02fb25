// OUTDECOMP=: the components of the seasonal decomposition, one row per period
// (normal layout) or one row per component with one column per period
// (TRANSPOSE=YES in the DECOMP statement).
#pragma once

struct ZTSPROC;

// Definers, called by define_output_data_sets in its fifth step when OUTDECOMP= is
// open. The columns follow the DECOMP statement's component flags.
void define_outdecomp_data_set(ZTSPROC* s);
void define_outdecomp_transposed(ZTSPROC* s);

// write_outdecomp_rows (declared with the other row writers in outputs/outputs.h)
// reads the decomposition record in s->decomp, the group's time axis and the
// current series' name; it writes nothing without a handle or a record.
