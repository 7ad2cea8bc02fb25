// Pieces shared by the OUTCORR= and OUTCROSSCORR= definitions and writers: the
// statistic table rows, the buffers bound to the columns and the lag columns of the
// transposed layouts.
#pragma once
#include <cstdint>
#include <cstring>

#include "frame/abi/records.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "outputs/columns.h"

namespace outputs::correlation {

constexpr int kTextWidth = 32;
constexpr int kLabelWidth = 64;

// A statistic: its column (and _STAT_) name and its label message.
struct Statistic {
    const char* name;
    int label;
};

// Buffers bound to the columns, kept in the slot's row field for the step.
template <int Items>
struct Block {
    double values[Items];      // normal layout: one per statistic
    char partner[kTextWidth];  // _CROSS_
    char stat[kTextWidth];     // _STAT_
    char label[kLabelWidth];   // _LABEL_
    uint8_t transposed;
    int32_t generated;  // lag columns
    double* row;        // their values
};

// The block of slot `index`, made once per step from the procedure pool (with
// `generated` lag values when above 0); a failed request counts as a failed
// allocation, so that the definition stops at its shortfall check.
template <int Items>
Block<Items>* make_block(ZTSPROC* s, int index, int32_t generated) {
    ZTSDSLOT& slot = s->ds[index];
    if (slot.row == nullptr) {
        slot.row = pool_alloc(s->pool1, sizeof(Block<Items>), 0x2006);
        if (slot.row == nullptr) {
            s->failed_allocations += 1;
            return nullptr;
        }
        auto* b = static_cast<Block<Items>*>(slot.row);
        std::memset(b, 0, sizeof *b);
        std::memset(b->partner, ' ', sizeof b->partner);
        std::memset(b->stat, ' ', sizeof b->stat);
        std::memset(b->label, ' ', sizeof b->label);
    }
    auto* b = static_cast<Block<Items>*>(slot.row);
    b->transposed = generated > 0 ? 1 : 0;
    if (generated > 0 && b->row == nullptr) {
        b->row = generated_row(s, generated);
        if (b->row == nullptr) return b;
    }
    b->generated = generated;
    return b;
}

// One column per entry d of the lag list: LAGd, or LAGNd for a negative d, labelled
// by message `label` with (d), bound to row[i].
void lag_columns(Definition& d, const int32_t* lags, int32_t count, double* row, int label);

// _STAT_ and _LABEL_ of a transposed row.
void set_statistic(char* stat, char* label_field, const Statistic& st);

}  // namespace outputs::correlation
