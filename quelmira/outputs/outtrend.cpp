// OUTTREND=: the statistics of each period, one row per period or (TRANSPOSE=YES)
// one row per statistic with one column per period.
#include <cstring>

#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "intervals/intervals.h"
#include "numeric/values.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"
#include "outputs/stat_blocks.h"

using outputs::capacity;
using outputs::Definition;
using outputs::generated_name;
using outputs::has_seasons;
using namespace outputs::stats;

// Defines the one-row-per-period layout. The host columns are bound to doubles in the slot's
// block, so write_outtrend_rows only has to fill that block and append. The block therefore has to
// exist before columns are added, and the transposed definer uses the same slot and block.
void define_outtrend_data_set(ZTSPROC* s) {
    StatBlock* b = make_block(s, DS_OUTTREND, 0);
    Definition d(s, DS_OUTTREND);
    if (!d.begin(capacity(s, int64_t{3} + s->an.trend_count + (has_seasons(s) ? 1 : 0)), 32) || b == nullptr) return;
    name_column(d, s, 4401);
    d.time_column(4402, &b->time);
    if (has_seasons(s)) d.column("_SEASON_", 4403, VARTYPE_NUMERIC, 8, &b->season);
    statistic_columns(d, s->an.trend_stats, b->values, 4410);
    d.finish(4400);
}

void define_outtrend_transposed(ZTSPROC* s) {
    int32_t k = outputs::nperiods_count(s->an.trend_nperiods);
    StatBlock* b = make_block(s, DS_OUTTREND, k);
    // write_outtrend_rows picks its layout from this flag, so it has to agree with the columns
    // defined below.
    if (b) b->transposed = 1;
    Definition d(s, DS_OUTTREND);
    if (!d.begin(capacity(s, int64_t{k} + 3), 32) || b == nullptr || (k > 0 && b->row == nullptr)) return;
    transposed_head(d, s, b, 4401, 4404, 4405);
    d.period_columns(k, b->row, 4406, 4407);
    d.finish(4400);
}

void write_outtrend_rows(ZTSPROC* s) {
    StatBlock* b = block_of(s, DS_OUTTREND);
    const ZTSGROUP& g = s->group;
    if (s->ds[DS_OUTTREND].handle == nullptr || b == nullptr || g.period_stats == nullptr) return;
    const int32_t P = g.periods;
    if (b->transposed) {
        // Filled once, before the loop: columns outside the window stay missing in every row,
        // while those inside are overwritten for each statistic.
        fill_double_array(numeric::ordinary_missing(), b->row, b->generated);
        outputs::Window w = outputs::nperiods_window(s->an.trend_nperiods, P);
        for (int k = 0; k < 12; ++k) {
            if (!s->an.trend_stats[kStatistics[k].item]) continue;
            set_stat_texts(b, k, 4410);
            // With first_column 2, first_position 0 and count 3, periods 0 to 2 land in row[2] to
            // row[4].
            for (int32_t c = 0; c < w.count; ++c)
                b->row[w.first_column + c] = kStatistics[k].value(g.period_stats[w.first_position + c]);
            append(s, DS_OUTTREND);
        }
        return;
    }
    for (int32_t i = 0; i < P; ++i) {
        b->time = outputs::period_time(s, i);
        // season_index counts from 0 and the column from 1, so index 0 is written as season 1.
        if (has_seasons(s)) b->season = g.season_index ? 1.0 + g.season_index[i] : numeric::ordinary_missing();
        const ZTSPERSTAT& p = g.period_stats[i];
        for (int k = 0; k < 12; ++k) b->values[k] = kStatistics[k].value(p);
        append(s, DS_OUTTREND);
    }
}
