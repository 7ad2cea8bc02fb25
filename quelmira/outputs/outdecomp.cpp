// OUTDECOMP=: definitions of both layouts and the row writer.
#include "outputs/outputs.h"

#include <cstring>

#include "analyses/decomp.h"
#include "frame/abi/dshandle.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "intervals/intervals.h"
#include "numeric/values.h"
#include "outputs/columns.h"

namespace {

using outputs::capacity;
using outputs::Definition;
using outputs::has_seasons;

// Prepares and fills the rows that carry a series' decomposition. A definer gets one block of
// buffers from the slot, records the layout in it and binds the data set's columns to addresses
// inside it. For each series the writer then overwrites those buffers and appends, so a definer
// has to run first and the block must stay where it is for the step. The transposed flag set at
// definition decides which of the writer's two row loops runs.
constexpr int kTextWidth = 32;
constexpr int kLabelWidth = 64;
constexpr int kDataSetLabel = 4600;

// The components in their fixed order: column / _COMP_ name and label message.
struct Component {
    const char* name;
    int label;
};
// The position in this table is the component number k used for the flags, the values array and
// component_array, so its order must agree with the DECOMP_ constants. The label numbers are
// stored because they don't follow that order: PCSA has 4619 but stands before TC with 4617.
const Component kComponents[DECOMP_COMPONENT_COUNT] = {
    {"ORIGINAL", 4609}, {"TCC", 4610}, {"SIC", 4611},  {"SC", 4612}, {"SCSTD", 4613}, {"TCS", 4614},
    {"IC", 4615},       {"SA", 4616},  {"PCSA", 4619}, {"TC", 4617}, {"CC", 4618},
};

// Buffers bound to the OUTDECOMP= columns, kept in the slot's row field for the step.
struct DecompBlock {
    char mode[kTextWidth];  // _MODE_
    double time;            // ID column or _TIMEID_
    double season;          // _SEASON_
    // Indexed by component number, not by column position, so a component without a column leaves
    // its entry unbound.
    double values[DECOMP_COMPONENT_COUNT];
    char comp[kTextWidth];    // _COMP_
    char label[kLabelWidth];  // _LABEL_
    // Set by the definer and read by the writer, which must fill the same buffers that the columns
    // were bound to.
    uint8_t transposed;
    int32_t generated;  // PERIODj columns
    double* row;        // their values
};

DecompBlock* block_of(ZTSPROC* s) { return static_cast<DecompBlock*>(s->ds[DS_OUTDECOMP].row); }

// The block, made once per step from the procedure pool; a failed request counts as
// a failed allocation, so that the definition stops at its shortfall check.
DecompBlock* make_block(ZTSPROC* s, int32_t generated) {
    ZTSDSLOT& slot = s->ds[DS_OUTDECOMP];
    // A later call finds the block in the slot and returns the same one, which keeps addresses
    // that are already bound valid.
    if (slot.row == nullptr) {
        slot.row = pool_alloc(s->pool1, sizeof(DecompBlock), POOL_BLOCK);
        if (slot.row == nullptr) {
            s->failed_allocations += 1;
            return nullptr;
        }
        auto* b = static_cast<DecompBlock*>(slot.row);
        // Zeroing leaves row null, which the test for the PERIODj array below relies on. The three
        // text buffers are then blanked, because they are fixed-width character values and zero
        // bytes are not blanks.
        std::memset(b, 0, sizeof *b);
        std::memset(b->mode, ' ', sizeof b->mode);
        std::memset(b->comp, ' ', sizeof b->comp);
        std::memset(b->label, ' ', sizeof b->label);
    }
    auto* b = static_cast<DecompBlock*>(slot.row);
    // The normal layout passes 0 and keeps row null. If the array can't be had, the block is still
    // returned with generated unchanged, so a caller that asked for columns must test row as well
    // as the block.
    if (generated > 0 && b->row == nullptr) {
        b->row = outputs::generated_row(s, generated);
        if (b->row == nullptr) return b;
    }
    b->generated = generated;
    return b;
}

// The name column is bound straight to the current series' name, so the writer doesn't copy it;
// only the mode text has to be set for each series.
void head_columns(Definition& d, ZTSPROC* s, DecompBlock* b) {
    d.column("_NAME_", 4601, VARTYPE_CHARACTER, kTextWidth, s->cur.name.text);
    d.column("_MODE_", 4608, VARTYPE_CHARACTER, kTextWidth, b->mode);
}

// The array of component k in the record; null when the decomposition has none.
const double* component_array(const ZTSDECOMP* d, int k) {
    switch (k) {
        case DECOMP_ORIGINAL:
            return d->series;
        case DECOMP_TCC:
            return d->tcc;
        case DECOMP_SIC:
            return d->sic;
        case DECOMP_SC:
            return d->sc;
        case DECOMP_SCSTD:
            return d->scstd;
        case DECOMP_TCS:
            return d->tcs;
        case DECOMP_IC:
            return d->ic;
        case DECOMP_SA:
            return d->sa;
        case DECOMP_PCSA:
            return d->pcsa;
        case DECOMP_TC:
            return d->tc;
        case DECOMP_CC:
            return d->cc;
        default:
            return nullptr;
    }
}

void set_mode(DecompBlock* b, uint8_t mode) {
    const char* text = nullptr;
    switch (mode) {
        case DECOMP_MODE_ADD:
            text = "ADD";
            break;
        case DECOMP_MODE_MULT:
            text = "MULT";
            break;
        case DECOMP_MODE_LOGADD:
            text = "LOGADD";
            break;
        case DECOMP_MODE_PSEUDOADD:
            text = "PSEUDOADD";
            break;
        default:
            return;  // no decomposition mode: the previous text stays
    }
    copy_padded(text, static_cast<int64_t>(std::strlen(text)), b->mode, kTextWidth);
}

}  // namespace

void define_outdecomp_data_set(ZTSPROC* s) {
    DecompBlock* b = make_block(s, 0);
    if (b) b->transposed = 0;
    const bool seasons = has_seasons(s);
    Definition d(s, DS_OUTDECOMP);
    // The block is tested after begin, so begin runs even when the block could not be made.
    if (!d.begin(capacity(s, int64_t{4} + s->an.decomp_components + (seasons ? 1 : 0)), 32) || b == nullptr) return;
    head_columns(d, s, b);
    d.time_column(4602, &b->time);
    if (seasons) d.column("_SEASON_", 4603, VARTYPE_NUMERIC, 8, &b->season);
    // Each column is bound to the entry of its component number. With only TCC and SA chosen, the
    // two columns are bound to values[1] and values[7].
    for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k)
        if (s->an.decomp.components[k])
            d.column(kComponents[k].name, kComponents[k].label, VARTYPE_NUMERIC, 8, &b->values[k]);
    d.finish(kDataSetLabel);
}

void define_outdecomp_transposed(ZTSPROC* s) {
    const int32_t k = outputs::nperiods_count(s->an.decomp_nperiods);
    DecompBlock* b = make_block(s, k);
    if (b) b->transposed = 1;
    Definition d(s, DS_OUTDECOMP);
    // The count is exact besides what capacity adds: 12 periods give 16, for the name, mode,
    // component and label columns and PERIODj. The test on row keeps period columns from being
    // bound to a null array.
    if (!d.begin(capacity(s, int64_t{k} + 4), 32) || b == nullptr || (k > 0 && b->row == nullptr)) return;
    head_columns(d, s, b);
    d.column("_COMP_", 4604, VARTYPE_CHARACTER, kTextWidth, b->comp);
    d.column("_LABEL_", 4605, VARTYPE_CHARACTER, kLabelWidth, b->label);
    d.period_columns(k, b->row, 4606, 4607);
    d.finish(kDataSetLabel);
}

void write_outdecomp_rows(ZTSPROC* s) {
    DecompBlock* b = block_of(s);
    const auto* d = s->decomp;
    if (s->ds[DS_OUTDECOMP].handle == nullptr || b == nullptr || d == nullptr) return;
    const ZTSGROUP& g = s->group;
    const double missing = numeric::ordinary_missing();
    // The record describes the group's periods; never read past either.
    int32_t n = d->n < g.periods ? d->n : g.periods;
    // A negative count becomes 0, which gives no rows in the normal layout and an empty series to
    // the window calculation.
    if (n < 0) n = 0;
    // Done before the layouts part, since both have a mode column and the text is the same for all
    // rows of the series.
    set_mode(b, d->mode_in_effect);
    // The flags come from the record, whereas the columns were chosen from the statement's flags
    // at definition. A column whose component is not flagged in the record gets missing values.
    const uint8_t* flags = d->settings.components;

    if (b->transposed) {
        // One fill is enough for all components: the window is the same for each of them, so every
        // row overwrites the same cells and those outside it stay missing.
        fill_double_array(missing, b->row, b->generated);
        const outputs::Window w = outputs::nperiods_window(s->an.decomp_nperiods, n);
        for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k) {
            if (!flags[k]) continue;
            const Component& c = kComponents[k];
            copy_padded(c.name, static_cast<int64_t>(std::strlen(c.name)), b->comp, kTextWidth);
            char label[256];
            const int ll = outputs::label_text(label, c.label);
            copy_padded(label, ll, b->label, kLabelWidth);
            const double* a = component_array(d, k);
            // The window maps positions in the series to columns. With first_column 2,
            // first_position 0 and count 3, row[2] to row[4] take a[0] to a[2]. A flagged
            // component without an array still gets its row, with missing values in the window.
            for (int32_t i = 0; i < w.count && b->row; ++i)
                b->row[w.first_column + i] = a ? a[w.first_position + i] : missing;
            append_output_row(&s->ds[DS_OUTDECOMP]);
        }
        return;
    }

    // The rows in blocks: the time, the season and every component from their arrays.
    constexpr int32_t kBlock = 256;
    double times[kBlock];
    double seasons[kBlock];
    // This value and the missing value are passed by address with step 0, which repeats them for
    // every row; a step of 1 moves through an array.
    const double one = 1.0;
    // There are three cases for the time: the group's period times with an ID variable, a running
    // count without one, and missing when an ID variable is given but the group has no times.
    const double* period_times = s->id.id_given ? g.period_time : nullptr;
    const bool counted_times = !s->id.id_given;
    ZTSROWSOURCE sources[2 + DECOMP_COMPONENT_COUNT];
    const double* arrays[DECOMP_COMPONENT_COUNT];
    // The arrays are looked up once for the series; null stands for both an unflagged component
    // and one the record lacks.
    for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k) arrays[k] = flags[k] ? component_array(d, k) : nullptr;
    // With 600 periods the blocks start at 0, 256 and 512 and hold 256, 256 and 88 rows. With no
    // periods nothing is appended.
    for (int32_t j0 = 0; j0 < n; j0 += kBlock) {
        const int32_t rows = n - j0 < kBlock ? n - j0 : kBlock;
        int32_t m = 0;
        if (period_times != nullptr)
            sources[m++] = {&b->time, period_times + j0, 1};
        else if (counted_times) {
            // The count runs on across blocks: the first row of the second block has j0 = 256 and
            // gets time 257.
            for (int32_t i = 0; i < rows; ++i) times[i] = static_cast<double>(j0 + i) + 1.0;
            sources[m++] = {&b->time, times, 1};
        } else {
            sources[m++] = {&b->time, &missing, 0};
        }
        if (d->season_index != nullptr) {
            // The index counts from 0 and _SEASON_ from 1. It is read at j0 + i, while the buffer
            // starts again at 0 in each block.
            for (int32_t i = 0; i < rows; ++i) seasons[i] = 1.0 + d->season_index[j0 + i];
            sources[m++] = {&b->season, seasons, 1};
        } else {
            sources[m++] = {&b->season, &one, 0};
        }
        // Every component gets a source, if only the missing value, so no buffer keeps a value
        // from an earlier series.
        for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k)
            sources[m++] =
                arrays[k] ? ZTSROWSOURCE{&b->values[k], arrays[k] + j0, 1} : ZTSROWSOURCE{&b->values[k], &missing, 0};
        append_output_rows(&s->ds[DS_OUTDECOMP], rows, m, sources);
    }
}
