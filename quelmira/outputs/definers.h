// Definers of the output data sets, called by define_output_data_sets in its order.
#pragma once

struct ZTSPROC;

void define_outsum_data_set(ZTSPROC* s);
void define_outfreq_data_set(ZTSPROC* s);
void define_outtrend_data_set(ZTSPROC* s);
void define_outtrend_transposed(ZTSPROC* s);
void define_outseason_data_set(ZTSPROC* s);
void define_outseason_transposed(ZTSPROC* s);
void define_requested_data_sets(ZTSPROC* s);  // the output data sets before OUT=
// True (after message, 1012 and the stop flag) when two OUT= columns would share a name.
bool out_column_names_clash(ZTSPROC* s);
