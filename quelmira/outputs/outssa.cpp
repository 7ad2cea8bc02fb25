// OUTSSA=: the singular spectrum analysis of each series, in its normal and
// transposed layouts, and its row writer.
#include <cstring>

#include "analyses/ssa.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"

namespace {

using outputs::capacity;
using outputs::Definition;
using outputs::has_seasons;

// Lays out a series' singular spectrum groups either as columns beside the time or as one row per
// group. The definer sizes a row array for its layout and binds columns to it and to the block's
// fields; the writer then reads the analysis record and refills them before each append. Group
// columns are fixed at definition while the record brings its own group count, so the writer
// reconciles the two. A failed analysis still produces rows.
constexpr int kTextWidth = 32;
constexpr int kDataSetLabel = 4150;

// Buffers bound to the OUTSSA= columns, kept in the slot's row field for the step.
struct SsaBlock {
    double group;     // _GROUP_
    double time;      // ID column or _TIMEID_
    double cycle;     // _CYCLE_
    double season;    // _SEASON_
    double original;  // ORIGINAL
    uint8_t transposed;
    int32_t count;  // doubles in row: groups (normal) or PERIODj columns (transposed)
    double* row;
};

SsaBlock* block_of(ZTSPROC* s) { return static_cast<SsaBlock*>(s->ds[DS_OUTSSA].row); }

// The block and its row array, made once per step from the procedure pools; a
// failed request counts as a failed allocation, so that the definition stops at
// its shortfall check.
SsaBlock* make_block(ZTSPROC* s, int32_t count) {
    ZTSDSLOT& slot = s->ds[DS_OUTSSA];
    if (slot.row == nullptr) {
        slot.row = pool_alloc(s->pool1, sizeof(SsaBlock), POOL_BLOCK);
        if (slot.row == nullptr) {
            s->failed_allocations += 1;
            return nullptr;
        }
        std::memset(slot.row, 0, sizeof(SsaBlock));
    }
    auto* b = static_cast<SsaBlock*>(slot.row);
    // The array is requested once and its address bound to columns. If the request fails, count
    // stays as it was and the caller finds row null.
    if (count > 0 && b->row == nullptr) {
        b->row = outputs::generated_row(s, count);
        if (b->row == nullptr) return b;
    }
    b->count = count;
    return b;
}

// The statement's own settings take precedence; the separate count serves when there are none.
int32_t group_count(const ZTSPROC* s) { return s->an.ssa ? s->an.ssa->groups : s->an.ssa_groups; }

}  // namespace

void define_outssa_data_set(ZTSPROC* s) {
    const int32_t k = group_count(s);
    SsaBlock* b = make_block(s, k);
    if (b) b->transposed = 0;
    const bool seasons = has_seasons(s);
    Definition d(s, DS_OUTSSA);
    // Name, time and ORIGINAL make three columns, and seasons add two: 3 groups with seasons ask
    // for 8.
    if (!d.begin(capacity(s, int64_t{k} + 3 + (seasons ? 2 : 0)), 32) || b == nullptr || (k > 0 && b->row == nullptr))
        return;
    d.column("_NAME_", 4151, VARTYPE_CHARACTER, kTextWidth, s->cur.name.text);
    d.time_column(4152, &b->time);
    if (seasons) {
        d.column("_CYCLE_", 4153, VARTYPE_NUMERIC, 8, &b->cycle);
        d.column("_SEASON_", 4154, VARTYPE_NUMERIC, 8, &b->season);
    }
    d.column("ORIGINAL", 4155, VARTYPE_NUMERIC, 8, &b->original);
    for (int32_t g = 0; g < k; ++g) {
        char name[kTextWidth + 1];
        const int nl = outputs::generated_name(name, "GROUP", g + 1);
        char label[256];
        std::memset(label, ' ', sizeof label);
        const int n = host_message_text(label, 256, outputs::kLabels, 4156, g + 1);
        // The returned length is held between 0 and 256, so the label never reaches beyond its
        // buffer.
        const int ll = n < 0 ? 0 : n > 256 ? 256 : n;
        d.column(name, nl, label, ll, VARTYPE_NUMERIC, 8, &b->row[g]);
    }
    d.finish(kDataSetLabel);
}

void define_outssa_transposed(ZTSPROC* s) {
    const int32_t n = outputs::nperiods_count(s->an.ssa_nperiods);
    SsaBlock* b = make_block(s, n);
    if (b) b->transposed = 1;
    Definition d(s, DS_OUTSSA);
    if (!d.begin(capacity(s, int64_t{n} + 2), 32) || b == nullptr || (n > 0 && b->row == nullptr)) return;
    d.column("_NAME_", 4151, VARTYPE_CHARACTER, kTextWidth, s->cur.name.text);
    d.column("_GROUP_", 4157, VARTYPE_NUMERIC, 8, &b->group);
    d.period_columns(n, b->row, 4158, 4159);
    d.finish(kDataSetLabel);
}

void write_outssa_rows(ZTSPROC* s) {
    SsaBlock* b = block_of(s);
    const auto* st = s->ssa_state;
    if (s->ds[DS_OUTSSA].handle == nullptr || b == nullptr || st == nullptr) return;
    const double missing = numeric::ordinary_missing();
    const int32_t T = st->span;
    const bool failed = st->status < 0;
    // A failed analysis takes the group count from the settings, as the definer did, so the rows
    // have the expected shape.
    const int32_t G = failed ? group_count(s) : st->groups;
    // The span may begin inside the series; without a start pointer it begins at the first value.
    const double* x = st->first ? st->first : st->series;
    if (T < 1 || !x) return;
    // reconstructed values of group g at span position i
    auto value = [&](int32_t g, int32_t i) {
        if (failed || g >= st->groups || !st->reconstructed || !st->reconstructed[g]) return missing;
        // The reconstructed arrays are indexed from the start of the series, not of the span. If x
        // points to series + 3, span position 0 reads element 3.
        return st->reconstructed[g][(x - st->series) + i];
    };

    if (b->transposed) {
        const outputs::Window w = outputs::nperiods_window(s->an.ssa_nperiods, T);
        for (int32_t g = 0; g < G; ++g) {
            // The columns outside the window must be missing, and the row is reset for every group
            // before its window is filled.
            fill_double_array(missing, b->row, b->count);
            b->group = g + 1;
            for (int32_t i = 0; i < w.count && b->row; ++i) b->row[w.first_column + i] = value(g, w.first_position + i);
            append_output_row(&s->ds[DS_OUTSSA]);
        }
        return;
    }

    const ZTSGROUP& grp = s->group;
    const int32_t f = s->cur.span_first;
    // The index is used only if it reaches the end of the span: a span starting at 5 with 20
    // values needs a capacity of at least 25. Otherwise cycle and season are both 1 in every row.
    const bool seasons = has_seasons(s) && grp.season_index && grp.season_index_capacity >= f + T;
    double cycle = 0;
    for (int32_t i = 0; i < T; ++i) {
        // ID times are looked up by position in the group, f + i, but the plain count starts at 1
        // with the span, wherever that lies in the group.
        b->time = s->id.id_given ? outputs::period_time(s, f + i) : static_cast<double>(i) + 1.0;
        if (!seasons) {
            b->cycle = b->season = 1;
        } else {
            const int32_t season = grp.season_index[f + i];
            // A new cycle begins when the season index falls. Indexes 2, 3, 0, 1 give cycles 1, 1,
            // 2, 2. Testing i == 0 first starts the count at 1 and avoids reading the entry before
            // the span.
            if (i == 0 || season < grp.season_index[f + i - 1]) cycle += 1;
            b->season = season + 1.0;
            b->cycle = cycle;
        }
        const double v = x[i];
        // The removed mean is subtracted, so 12 with a mean of 10 is written as 2. If either is
        // not finite the result is missing.
        b->original = numeric::is_nonfinite_value(v) || numeric::is_nonfinite_value(st->mean_removed)
                          ? missing
                          : v - st->mean_removed;
        // The loop follows the columns, not the groups. With 4 columns and 3 groups the last
        // column is missing; groups beyond the columns are not written.
        for (int32_t g = 0; g < b->count; ++g) b->row[g] = g < G ? value(g, i) : missing;
        append_output_row(&s->ds[DS_OUTSSA]);
    }
}
