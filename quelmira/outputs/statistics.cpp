// Statistics data sets: OUTSUM=, OUTFREQ=, OUTTREND= and OUTSEASON=, their
// definitions and their row writers.
#include <cstddef>
#include <cstring>

#include "distributions/freq.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "intervals/intervals.h"
#include "outputs/columns.h"
#include "outputs/definers.h"
#include "outputs/outputs.h"
#include "series/stats.h"
#include "numeric/values.h"

namespace {

using outputs::capacity;
using outputs::Definition;
using outputs::generated_name;
using outputs::has_seasons;

// One statistic of the fixed order: its item flag, column name and a reader of
// its value in a period or season record.
struct Statistic {
    // The TREND and SEASON selections are separate flag arrays indexed by the same item numbers,
    // so one table serves both.
    int item;            // index into the TREND / SEASON item flags
    const char* name;
    double (*value)(const ZTSPERSTAT&);
};

// Counts are converted to double here because every statistic column is an 8-byte numeric. The
// index k into this table is also the index into StatBlock::values and the offset of the label
// number.
const Statistic kStatistics[12] = {
    {STAT_NOBS, "NOBS", [](const ZTSPERSTAT& p) { return static_cast<double>(p.nobs); }},
    {STAT_N, "N", [](const ZTSPERSTAT& p) { return static_cast<double>(p.n); }},
    {STAT_NMISS, "NMISS", [](const ZTSPERSTAT& p) { return static_cast<double>(p.nmiss); }},
    {STAT_MIN, "MIN", [](const ZTSPERSTAT& p) { return p.minimum; }},
    {STAT_MAX, "MAX", [](const ZTSPERSTAT& p) { return p.maximum; }},
    {STAT_RANGE, "RANGE", [](const ZTSPERSTAT& p) { return p.range; }},
    {STAT_SUM, "SUM", [](const ZTSPERSTAT& p) { return p.sum; }},
    {STAT_MEAN, "MEAN", [](const ZTSPERSTAT& p) { return p.mean; }},
    {STAT_STDDEV, "STDDEV", [](const ZTSPERSTAT& p) { return p.stddev; }},
    {STAT_USS, "USS", [](const ZTSPERSTAT& p) { return p.uss; }},
    {STAT_CSS, "CSS", [](const ZTSPERSTAT& p) { return p.css; }},
    {STAT_MEDIAN, "MEDIAN", [](const ZTSPERSTAT& p) { return p.median; }},
};

// The buffers of one statistics data set, kept in its slot's row field.
struct StatBlock {
    double time;               // OUTTREND= ID or _TIMEID_
    double season;             // _SEASON_
    // Indexed by the position in kStatistics, whether or not a statistic was selected.
    double values[12];         // normal layouts: the statistics in the fixed order
    // One distinct value and its count, overwritten for each OUTFREQ= row.
    double freq_value, freq_count;                // OUTFREQ=
    char stat[32];             // transposed layouts: _STAT_
    char label[64];            // _LABEL_
    uint8_t transposed;
    // Length of row; the writers use it to fill the buffer and, for seasons, to bound the copy.
    int32_t generated;         // PERIODk or SEASONs columns
    double* row;               // their values
};

// Must match the size of StatBlock::stat, which is bound and filled with this width.
constexpr int kTextWidth = 32;

// Null until a definer has called make_block for this data set; the row writers return early in
// that case.
StatBlock* block_of(ZTSPROC* s, int index) { return static_cast<StatBlock*>(s->ds[index].row); }

// The block of a data set, made once per step from the procedure pool; null when
// memory runs short (counted as a failed allocation so that the definition stops).
StatBlock* make_block(ZTSPROC* s, int index, int32_t generated) {
    ZTSDSLOT& slot = s->ds[index];
    // Allocated only the first time, so a repeated definition keeps the block and its address.
    if (slot.row == nullptr) slot.row = pool_alloc(s->pool1, sizeof(StatBlock), 0x2006);
    auto* b = static_cast<StatBlock*>(slot.row);
    if (b == nullptr) {
        s->failed_allocations += 1;
        return nullptr;
    }
    if (generated > 0) {
        b->row = outputs::generated_row(s, generated);
        // Returned with a null row on purpose: the caller sees a block but no column buffer and
        // gives up the definition.
        if (b->row == nullptr) return b;
    }
    b->generated = generated;
    return b;
}

// The column label of a statistic: 4410.. for OUTTREND=, 4510.. for OUTSEASON=.
int stat_label(int base, int k) { return base + k; }

void name_column(Definition& d, ZTSPROC* s, int label) {
    d.column("_NAME_", label, VARTYPE_CHARACTER, kTextWidth, s->cur.name.text);
}

// The normal-layout statistic columns of a selection.
void statistic_columns(Definition& d, const uint8_t* items, double* values, int label_base) {
    for (int k = 0; k < 12; ++k)
        if (items[kStatistics[k].item])
            d.column(kStatistics[k].name, stat_label(label_base, k), VARTYPE_NUMERIC, 8, &values[k]);
}

// The three leading columns of a transposed layout.
void transposed_head(Definition& d, ZTSPROC* s, StatBlock* b, int name_label, int stat_label_number,
                     int label_label) {
    name_column(d, s, name_label);
    d.column("_STAT_", stat_label_number, VARTYPE_CHARACTER, kTextWidth, b->stat);
    d.column("_LABEL_", label_label, VARTYPE_CHARACTER, 64, b->label);
}

// Refreshes the buffers behind _STAT_ and _LABEL_ for statistic k, which has to happen before each
// transposed row is appended. With base 4510 and k = 6 they hold SUM and the text of label 4516.
void set_stat_texts(StatBlock* b, int k, int label_base) {
    copy_padded(kStatistics[k].name, static_cast<int64_t>(std::strlen(kStatistics[k].name)), b->stat, kTextWidth);
    char label[256];
    int n = outputs::label_text(label, stat_label(label_base, k));
    copy_padded(label, n, b->label, 64);
}

// append_output_row first transfers the bound buffers into the output record and then writes it,
// so all buffers of a row must be set before this call. The write status is not passed on.
void append(ZTSPROC* s, int index) { append_output_row(&s->ds[index]); }

}  // namespace

// ---------------------------------------------------------------------------
// OUTSUM=

// The OUTSUM= columns are bound to the current-series block: its status, its
// OUTSUM= doubles and its descriptive statistics.
void define_outsum_data_set(ZTSPROC* s) {
    ZTSCUR& c = s->cur;
    bool id = s->id.id_given != 0;
    Definition d(s, DS_OUTSUM);
    // Twelve columns are always defined; START and END make it 14 when an ID variable was given.
    if (!d.begin(capacity(s, id ? 14 : 12), 32)) return;
    name_column(d, s, 4201);
    d.column("_STATUS_", 4202, VARTYPE_NUMERIC, 8, &c.status);
    if (id) {
        char label[256];
        int n = outputs::label_text(label, 4205);
        d.id_column("START", 5, label, n, &c.sum_start);
        n = outputs::label_text(label, 4206);
        d.id_column("END", 3, label, n, &c.sum_end);
    }
    d.column("STARTOBS", 4207, VARTYPE_NUMERIC, 8, &c.sum_startobs);
    d.column("ENDOBS", 4208, VARTYPE_NUMERIC, 8, &c.sum_endobs);
    d.column("NOBS", 4210, VARTYPE_NUMERIC, 8, &c.nobs);
    d.column("N", 4211, VARTYPE_NUMERIC, 8, &c.sum_n);
    d.column("NMISS", 4212, VARTYPE_NUMERIC, 8, &c.sum_nmiss);
    d.column("MIN", 4213, VARTYPE_NUMERIC, 8, &c.desc.minimum);
    d.column("MAX", 4214, VARTYPE_NUMERIC, 8, &c.desc.maximum);
    d.column("MEAN", 4215, VARTYPE_NUMERIC, 8, &c.desc.mean);
    d.column("STDDEV", 4216, VARTYPE_NUMERIC, 8, &c.desc.stddev);
    d.column("SUM", 4217, VARTYPE_NUMERIC, 8, &c.desc.sum);
    d.finish(4200);
}

// Turns the 0-based span of the current series into 1-based observation numbers and copies its
// first and last times into the bound buffers.
void set_span_values(ZTSCUR& c) {
    // The span is the current series' own: empty until the pipeline found it.
    if (c.span_length >= 1) {
        // With span_first 4 and span_length 3 the span covers indexes 4 to 6, giving STARTOBS 5
        // and ENDOBS 7.
        c.sum_startobs = static_cast<double>(c.span_first) + 1.0;
        c.sum_endobs = static_cast<double>(c.span_first) + static_cast<double>(c.span_length);
    } else {
        // An empty span has no first or last observation, so both numbers are missing instead of
        // 0.
        c.sum_startobs = c.sum_endobs = series::ordinary_missing();
    }
    c.sum_start = c.span_first_time;
    c.sum_end = c.span_last_time;
}

// Writes one row for the current series. The remaining columns are bound straight to fields of
// s->cur, which must already hold this series' results.
void write_outsum_row(ZTSPROC* s) {
    if (s->ds[DS_OUTSUM].handle == nullptr) return;
    ZTSCUR& c = s->cur;
    set_span_values(c);
    // The descriptive counts are copied into doubles because the N and NMISS columns are bound to
    // these fields.
    c.sum_n = static_cast<double>(c.desc.n);
    c.sum_nmiss = static_cast<double>(c.desc.nmiss);
    append(s, DS_OUTSUM);
}

// ---------------------------------------------------------------------------
// OUTFREQ=

void define_outfreq_data_set(ZTSPROC* s) {
    StatBlock* b = make_block(s, DS_OUTFREQ, 0);
    Definition d(s, DS_OUTFREQ);
    if (!d.begin(capacity(s, 9), 32) || b == nullptr) return;
    name_column(d, s, 4301);
    // The writer sets b->season in any case; without seasons no column reads it.
    if (has_seasons(s)) d.column("_SEASON_", 4302, VARTYPE_NUMERIC, 8, &b->season);
    d.column("VALUES", 4305, VARTYPE_NUMERIC, 8, &b->freq_value);
    d.column("COUNTS", 4306, VARTYPE_NUMERIC, 8, &b->freq_count);
    d.finish(4300);
}

// Writes the counts over the whole series first, then those of each season. With 3 distinct values
// overall and 2 and 3 in two seasons, that is 3 + 2 + 3 = 8 rows.
void write_outfreq_rows(ZTSPROC* s) {
    StatBlock* b = block_of(s, DS_OUTFREQ);
    auto* t = static_cast<const ZTSFREQ*>(s->freq);
    if (s->ds[DS_OUTFREQ].handle == nullptr || b == nullptr || t == nullptr) return;
    // The missing season marks the whole-series rows. It is set anew on each call because the
    // buffer still holds the last season of the previous series.
    b->season = series::ordinary_missing();
    for (int32_t i = 0; i < t->distinct; ++i) {
        b->freq_value = t->values[i];
        b->freq_count = static_cast<double>(t->counts[i]);
        append(s, DS_OUTFREQ);
    }
    // A single season would only repeat the whole-series rows, so the split needs at least two.
    if (!has_seasons(s) || t->seasons <= 1 || t->season_lists == nullptr) return;
    for (int32_t j = 0; j < t->seasons; ++j) {
        const ZTSFREQSEASON& l = t->season_lists[j];
        b->season = static_cast<double>(j + 1);
        for (int32_t i = 0; i < l.distinct; ++i) {
            b->freq_value = l.values[i];
            b->freq_count = static_cast<double>(l.counts[i]);
            append(s, DS_OUTFREQ);
        }
    }
}

// ---------------------------------------------------------------------------
// OUTTREND=

void define_outtrend_data_set(ZTSPROC* s) {
    // The null test on b comes before any column is added, since time, season and the statistics
    // are all bound to addresses inside the block.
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
    // The number of period columns is fixed here from the NPERIODS setting, before any series is
    // read; write_outtrend_rows later fits each series' periods into them.
    int32_t k = outputs::nperiods_count(s->an.trend_nperiods);
    StatBlock* b = make_block(s, DS_OUTTREND, k);
    if (b) b->transposed = 1;
    Definition d(s, DS_OUTTREND);
    // With k = 0 no row buffer is requested and only the three leading columns are defined; with k
    // > 0 a missing buffer ends the definition.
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
        fill_double_array(series::ordinary_missing(), b->row, b->generated);
        // Built from the same setting that gave the column count, and pairs a first column with a
        // first period for this series' P periods.
        outputs::Window w = outputs::nperiods_window(s->an.trend_nperiods, P);
        for (int k = 0; k < 12; ++k) {
            if (!s->an.trend_stats[kStatistics[k].item]) continue;
            set_stat_texts(b, k, 4410);
            // A series with fewer periods than columns fills only w.count of them; the rest keep
            // the missing value set above.
            for (int32_t c = 0; c < w.count; ++c)
                b->row[w.first_column + c] = kStatistics[k].value(g.period_stats[w.first_position + c]);
            append(s, DS_OUTTREND);
        }
        return;
    }
    for (int32_t i = 0; i < P; ++i) {
        b->time = outputs::period_time(s, i);
        // Without a season index the season is missing; otherwise index 3 is written as season 4.
        if (has_seasons(s)) b->season = g.season_index ? 1.0 + g.season_index[i] : series::ordinary_missing();
        const ZTSPERSTAT& p = g.period_stats[i];
        for (int k = 0; k < 12; ++k) b->values[k] = kStatistics[k].value(p);
        append(s, DS_OUTTREND);
    }
}

// ---------------------------------------------------------------------------
// OUTSEASON=

void define_outseason_data_set(ZTSPROC* s) {
    StatBlock* b = make_block(s, DS_OUTSEASON, 0);
    Definition d(s, DS_OUTSEASON);
    // The 2 are _NAME_ and _SEASON_; five selected statistics give 7 columns.
    if (!d.begin(capacity(s, int64_t{2} + s->an.season_count), 32) || b == nullptr) return;
    name_column(d, s, 4501);
    d.column("_SEASON_", 4502, VARTYPE_NUMERIC, 8, &b->season);
    statistic_columns(d, s->an.season_stats, b->values, 4510);
    d.finish(4500);
}

void define_outseason_transposed(ZTSPROC* s) {
    // A season length of 0 or less gives no SEASON columns, leaving just the three leading ones.
    int32_t k = s->id.season_length > 0 ? s->id.season_length : 0;
    StatBlock* b = make_block(s, DS_OUTSEASON, k);
    if (b) b->transposed = 1;
    Definition d(s, DS_OUTSEASON);
    if (!d.begin(capacity(s, int64_t{k} + 3), 32) || b == nullptr || (k > 0 && b->row == nullptr)) return;
    transposed_head(d, s, b, 4501, 4503, 4504);
    // Stops at the first column the definition could not take. Column SEASONj is bound to row[j -
    // 1], so SEASON1 reads row[0].
    for (int32_t j = 1; j <= k && d.ok(); ++j) {
        char name[32];
        int nl = generated_name(name, "SEASON", j);
        char label[256];
        std::memset(label, ' ', sizeof label);
        // The season number j is passed to the message, so one label text serves all season
        // columns.
        int ll = host_message_text(label, 256, outputs::kLabels, 4505, j);
        d.column(name, nl, label, ll, VARTYPE_NUMERIC, 8, &b->row[j - 1]);
    }
    d.finish(4500);
}

// Reads g.period_stats as one record per season, so the group must hold season statistics when
// this runs, unlike write_outtrend_rows, which reads the same array by period.
void write_outseason_rows(ZTSPROC* s) {
    StatBlock* b = block_of(s, DS_OUTSEASON);
    const ZTSGROUP& g = s->group;
    if (s->ds[DS_OUTSEASON].handle == nullptr || b == nullptr || g.period_stats == nullptr) return;
    // the group's season count; it equals the seasonality in effect at definition
    const int32_t seasons = g.season_length > 0 ? g.season_length : s->id.season_length;
    if (b->transposed) {
        // The row buffer holds b->generated doubles, so a larger season count is cut to that. With
        // 12 seasons and 4 columns only the first 4 are copied.
        int32_t n = seasons < b->generated ? seasons : b->generated;
        // When the group has fewer seasons than columns, the columns past n stay missing in each
        // statistic's row.
        fill_double_array(series::ordinary_missing(), b->row, b->generated);
        for (int k = 0; k < 12; ++k) {
            if (!s->an.season_stats[kStatistics[k].item]) continue;
            set_stat_texts(b, k, 4510);
            for (int32_t j = 0; j < n; ++j) b->row[j] = kStatistics[k].value(g.period_stats[j]);
            append(s, DS_OUTSEASON);
        }
        return;
    }
    // In the normal layout no row buffer is involved, so all seasons are written, numbered from 1.
    for (int32_t j = 0; j < seasons; ++j) {
        b->season = static_cast<double>(j + 1);
        const ZTSPERSTAT& p = g.period_stats[j];
        for (int k = 0; k < 12; ++k) b->values[k] = kStatistics[k].value(p);
        append(s, DS_OUTSEASON);
    }
}
