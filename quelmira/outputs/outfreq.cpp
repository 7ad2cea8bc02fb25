// OUTFREQ=: the value frequencies of each series, overall and by season.
#include <cstring>

#include "distributions/freq.h"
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

// Writes a series' distinct values with their counts, first for the whole series and then season
// by season. The definer binds the columns to a shared block of buffers, and the writer changes
// those buffers before each append, so the definer has to come first. Without a frequency table or
// a handle no row is written.
void define_outfreq_data_set(ZTSPROC* s) {
    StatBlock* b = make_block(s, DS_OUTFREQ, 0);
    Definition d(s, DS_OUTFREQ);
    if (!d.begin(capacity(s, 9), 32) || b == nullptr) return;
    name_column(d, s, 4301);
    if (has_seasons(s)) d.column("_SEASON_", 4302, VARTYPE_NUMERIC, 8, &b->season);
    d.column("VALUES", 4305, VARTYPE_NUMERIC, 8, &b->freq_value);
    d.column("COUNTS", 4306, VARTYPE_NUMERIC, 8, &b->freq_count);
    d.finish(4300);
}

void write_outfreq_rows(ZTSPROC* s) {
    StatBlock* b = block_of(s, DS_OUTFREQ);
    const auto* t = s->freq;
    if (s->ds[DS_OUTFREQ].handle == nullptr || b == nullptr || t == nullptr) return;
    // A missing season marks the overall rows; it must be set again here because the previous
    // series may have left a season number in the buffer.
    b->season = numeric::ordinary_missing();
    for (int32_t i = 0; i < t->distinct; ++i) {
        b->freq_value = t->values[i];
        b->freq_count = static_cast<double>(t->counts[i]);
        append(s, DS_OUTFREQ);
    }
    // With a single season only the overall rows are written.
    if (!has_seasons(s) || t->seasons <= 1 || t->season_lists == nullptr) return;
    for (int32_t j = 0; j < t->seasons; ++j) {
        const ZTSFREQSEASON& l = t->season_lists[j];
        // The lists count from 0, so list 0 is written as season 1.
        b->season = static_cast<double>(j + 1);
        for (int32_t i = 0; i < l.distinct; ++i) {
            b->freq_value = l.values[i];
            b->freq_count = static_cast<double>(l.counts[i]);
            append(s, DS_OUTFREQ);
        }
    }
}
