// The statistics data sets' shared pieces: the fixed order of the TREND and SEASON
// statistics, the buffer block each statistics data set keeps in its slot, and the
// columns they have in common (outsum.cpp, outfreq.cpp, outtrend.cpp, outseason.cpp).
#pragma once
#include <cstdint>

#include "frame/runstate.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"
#include "series/stats.h"

namespace outputs::stats {

// One statistic of the fixed order: its item flag, column name and a reader of
// its value in a period or season record.
struct Statistic {
    int item;  // index into the TREND / SEASON item flags
    const char* name;
    double (*value)(const ZTSPERSTAT&);
};
extern const Statistic kStatistics[12];

// The buffers of one statistics data set, kept in its slot's row field.
struct StatBlock {
    double time;                    // OUTTREND= ID or _TIMEID_
    double season;                  // _SEASON_
    double values[12];              // normal layouts: the statistics in the fixed order
    double freq_value, freq_count;  // OUTFREQ=
    char stat[32];                  // transposed layouts: _STAT_
    char label[64];                 // _LABEL_
    uint8_t transposed;
    int32_t generated;  // PERIODk or SEASONs columns
    double* row;        // their values
};

constexpr int kTextWidth = 32;

StatBlock* block_of(ZTSPROC* s, int index);
// The block of a data set, made once per step from the procedure pool; null when
// memory runs short (counted as a failed allocation so that the definition stops).
StatBlock* make_block(ZTSPROC* s, int index, int32_t generated);
// The column label of a statistic: 4410.. for OUTTREND=, 4510.. for OUTSEASON=.
inline int stat_label(int base, int k) { return base + k; }
void name_column(Definition& d, ZTSPROC* s, int label);
// The normal-layout statistic columns of a selection.
void statistic_columns(Definition& d, const uint8_t* items, double* values, int label_base);
// The three leading columns of a transposed layout.
void transposed_head(Definition& d, ZTSPROC* s, StatBlock* b, int name_label, int stat_label_number, int label_label);
void set_stat_texts(StatBlock* b, int k, int label_base);
inline void append(ZTSPROC* s, int index) { append_output_row(&s->ds[index]); }

}  // namespace outputs::stats
