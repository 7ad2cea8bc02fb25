// OUTPROCINFO=: the step's series and failure counts, collected in a row store and
// written once at the end of the step.
#pragma once
#include <cstdint>

#include "frame/dsslot.h"
#include "frame/fields.h"

struct ZTSPOOL;

struct ZTSPINFOROW {
    ZTSFIELD<32> name;
    ZTSFIELD<256> label;
    ZTSFIELD<32> variable;  // _VAR_, only when the data set has that column
    ZTSFIELD<32> source;
    ZTSFIELD<32> stage;
    double value;
};

struct ZTSPINFO {
    ZTSPOOL* pool;
    ZTSPINFOROW bound;  // the buffers bound to the columns
    void* output_record;
    ZTSDSLOT* slot;
    int32_t count;
    int32_t capacity;
    ZTSPINFOROW* rows;
};

// 0; -1 a host definition step failed; -2 bad arguments; -3 memory shortfall.
int create_procinfo_data_set(ZTSPOOL* pool, void* input, ZTSDSLOT* slot, int32_t by_count, const int32_t* by_numbers,
                             int32_t with_var, ZTSPINFO* store);
// 0; -2 a null argument; -3 the row array cannot grow (the store is unchanged).
int append_procinfo_row(ZTSPINFO* store, const ZTSPINFOROW* row);
// 0; -2 a null store or no row array.
int write_procinfo_rows(ZTSPINFO* store);
// 0; -2 a null store or no pool.
int free_procinfo_rows(ZTSPINFO* store);
