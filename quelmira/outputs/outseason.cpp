// OUTSEASON=: the statistics of each season position, one row per season or
// (TRANSPOSE=YES) one row per statistic with one column per season.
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

// Turns the group's per-season statistics into rows. Both definers bind columns to one block of
// buffers kept for the data set, and the transposed one also marks the block so that the writer
// picks the matching loop. The number of season columns is fixed at definition, so the transposed
// writer has to fit each group's seasons into it.
void define_outseason_data_set(ZTSPROC* s) {
    StatBlock* b = make_block(s, DS_OUTSEASON, 0);
    Definition d(s, DS_OUTSEASON);
    if (!d.begin(capacity(s, int64_t{2} + s->an.season_count), 32) || b == nullptr) return;
    name_column(d, s, 4501);
    d.column("_SEASON_", 4502, VARTYPE_NUMERIC, 8, &b->season);
    statistic_columns(d, s->an.season_stats, b->values, 4510);
    d.finish(4500);
}

void define_outseason_transposed(ZTSPROC* s) {
    // A season length of zero or less gives no season columns, and then no row array is needed.
    int32_t k = s->id.season_length > 0 ? s->id.season_length : 0;
    StatBlock* b = make_block(s, DS_OUTSEASON, k);
    if (b) b->transposed = 1;
    Definition d(s, DS_OUTSEASON);
    if (!d.begin(capacity(s, int64_t{k} + 3), 32) || b == nullptr || (k > 0 && b->row == nullptr)) return;
    transposed_head(d, s, b, 4501, 4503, 4504);
    // Columns count from 1 and the array from 0, so SEASON1 is bound to row[0]. The loop also ends
    // once the definition is no longer ok.
    for (int32_t j = 1; j <= k && d.ok(); ++j) {
        char name[32];
        int nl = generated_name(name, "SEASON", j);
        char label[256];
        std::memset(label, ' ', sizeof label);
        int ll = host_message_text(label, 256, outputs::kLabels, 4505, j);
        d.column(name, nl, label, ll, VARTYPE_NUMERIC, 8, &b->row[j - 1]);
    }
    d.finish(4500);
}

void write_outseason_rows(ZTSPROC* s) {
    StatBlock* b = block_of(s, DS_OUTSEASON);
    const ZTSGROUP& g = s->group;
    if (s->ds[DS_OUTSEASON].handle == nullptr || b == nullptr || g.period_stats == nullptr) return;
    // the group's season count; it equals the seasonality in effect at definition
    const int32_t seasons = g.season_length > 0 ? g.season_length : s->id.season_length;
    if (b->transposed) {
        // The array has only as many entries as there are columns. With 7 columns, a group of 12
        // seasons fills 7 and one of 4 fills 4, leaving the other 3 missing from the fill below.
        int32_t n = seasons < b->generated ? seasons : b->generated;
        fill_double_array(numeric::ordinary_missing(), b->row, b->generated);
        for (int k = 0; k < 12; ++k) {
            // The request flags are indexed by the statistic's item, not by its place k in the
            // table.
            if (!s->an.season_stats[kStatistics[k].item]) continue;
            set_stat_texts(b, k, 4510);
            for (int32_t j = 0; j < n; ++j) b->row[j] = kStatistics[k].value(g.period_stats[j]);
            append(s, DS_OUTSEASON);
        }
        return;
    }
    for (int32_t j = 0; j < seasons; ++j) {
        b->season = static_cast<double>(j + 1);
        const ZTSPERSTAT& p = g.period_stats[j];
        // All twelve values are computed whatever was requested; the columns bound at definition
        // decide which of them reach the row.
        for (int k = 0; k < 12; ++k) b->values[k] = kStatistics[k].value(p);
        append(s, DS_OUTSEASON);
    }
}
