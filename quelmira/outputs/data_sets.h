// The output data sets as one table, generated from frame/abi/output_data_sets.def: what
// the statement reader, the definitions, the closing notes and OUTPROCINFO= know of
// each data set.
#pragma once
#include <cstdint>
#include <span>

#include "frame/runstate.h"

namespace outputs {

// When a data set is defined.
enum class OutputStage {
    List,   // by define_output_data_sets, through its definers
    Input,  // with the DATA= binding (OUT=)
    End,    // at the end of the step (OUTPROCINFO=)
};

struct OutputDataSet {
    int index;           // ds[index] of the run state
    const char* option;  // "OUTSUM" ...
    int slot;            // main-block slot of the parse result
    OutputStage stage;
    int lacks_note;                       // 719/n closing note, 0 none
    int report;                           // place in the closing notes and OUTPROCINFO= rows, 0 none
    const char* procinfo_name;            // _NAME_ of its OUTPROCINFO= row, null none
    int procinfo_label;                   // 719/n label of that row
    int32_t ZTSPROC::*counter;            // series the data set lacks, null none
    void (*define)(ZTSPROC*);             // normal layout
    void (*define_transposed)(ZTSPROC*);  // TRANSPOSE=YES layout, null none
    uint8_t ZTSANSET::*transposed;        // the statement byte that asks for it
};

// The rows in definition order.
std::span<const OutputDataSet> output_data_sets();
// The rows with a report place, in that order.
std::span<const OutputDataSet* const> reported_data_sets();
// The row of ds[index]; null for DATA= and unknown indexes.
const OutputDataSet* output_data_set(int index);

}  // namespace outputs
