// The input half of the output definitions: the DATA= read binding with the OUT=
// definition, the input checks and the observation memory reservation, the series
// store, and the closing of the definitions.
#pragma once

struct ZTSPROC;

// Binds the DATA= read (time ID, analysis variables, BY variables of the XML
// writer) and defines OUT=; checks the input and reserves the reader's memory;
// creates the series store with more than one analysis variable; then reports a
// memory shortfall of the definitions (message 719/3, 1016, stop flag) and the
// return code. Runs after the output data sets are defined.
void bind_input_and_store(ZTSPROC* s);
