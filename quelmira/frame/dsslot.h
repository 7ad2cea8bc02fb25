// One data set descriptor of the run state: DATA= or one of the outputs.
#pragma once
#include <cstdint>

#include "frame/fields.h"

struct ZTSDSLOT {
    // input part, filled by the statement reader
    void* handle;           // null when the option is absent
    char libref[8];         // attribute 11
    ZTSNAME member;         // attribute 12
    ZTSLABEL label;         // attribute 14
    ZTSLABEL display_name;  // attribute 81: full name for messages
    // output part, filled when the output data sets are defined
    void* output_record;  // the output record of an output data set
    void* row;            // row descriptor of the writer
    int64_t rows_written;
    int32_t columns;
    int32_t flags;
};

// DATA= and the output data sets (frame/abi/output_data_sets.def gives their numbers).
enum ZTSDSINDEX : int {
    DS_DATA = 0,
#define QM_OUTPUT_DATA_SET(index, number, ...) index = number,
#include "frame/abi/output_data_sets.def"
    DS_COUNT = 1
#define QM_OUTPUT_DATA_SET(...) +1
#include "frame/abi/output_data_sets.def"
};
