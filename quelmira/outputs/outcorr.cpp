// OUTCORR=: the autocorrelation statistics of each series, one row per lag of the
// lag list (normal layout) or one row per statistic with one column per lag
// (TRANSPOSE=YES in the CORR statement).
#include <cstring>

#include "analyses/acf.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "numeric/values.h"
#include "outputs/columns.h"
#include "outputs/correlation_columns.h"
#include "outputs/outputs.h"

namespace {

using outputs::capacity;
using outputs::Definition;
namespace cc = outputs::correlation;

// Defines the OUTCORR= columns in one of two layouts and later fills them from the autocorrelation
// record of the current series. A definer has to run first: it makes the block whose members the
// columns are bound to, and the writer finds that block again through the data set slot. The
// writer puts values into the block and then appends, so a row carries whatever the block holds at
// that moment. Both layouts read the record through value_at, which decides what a gap becomes.
constexpr int kDataSetLabel = 4700;

// Column names and label messages of the statistics, in their fixed order.
const cc::Statistic kStatistics[ACF_ITEM_COUNT] = {
    {"LAG", 4710},      {"N", 4711},        {"ACOV", 4712},      {"ACF", 4721},  {"ACFSTD", 4722},  {"ACF2STD", 4723},
    {"ACFNORM", 4724},  {"ACFPROB", 4725},  {"ACFLPROB", 4726},  {"PACF", 4731}, {"PACFSTD", 4732}, {"PACF2STD", 4733},
    {"PACFNORM", 4734}, {"PACFPROB", 4735}, {"PACFLPROB", 4736}, {"IACF", 4741}, {"IACFSTD", 4742}, {"IACF2STD", 4743},
    {"IACFNORM", 4744}, {"IACFPROB", 4745}, {"IACFLPROB", 4746}, {"WN", 4751},   {"WNPROB", 4752},  {"WNLPROB", 4753},
};

using Block = cc::Block<ACF_ITEM_COUNT>;

Block* block_of(ZTSPROC* s) { return static_cast<Block*>(s->ds[DS_OUTCORR].row); }

// Statistic `item` of the record at lag d; missing outside the record's lags or
// where the record holds no such array.
double value_at(const ZTSACF* a, int item, int32_t d) {
    // Tested first because it guards the indexing below. With max_lag 12, lag 15 still shows 15 as
    // LAG, while the other statistics, N included, are missing.
    if (d < 0 || d > a->max_lag) return item == ACF_LAG ? d : numeric::ordinary_missing();
    if (item == ACF_LAG) return a->lag ? a->lag[d] : d;
    // Within the range an absent count array gives 0, not missing.
    if (item == ACF_N) return a->n ? a->n[d] : 0.0;
    const double* v = a->values[item];
    return v ? v[d] : numeric::ordinary_missing();
}

}  // namespace

void define_outcorr_data_set(ZTSPROC* s) {
    Block* b = cc::make_block<ACF_ITEM_COUNT>(s, DS_OUTCORR, 0);
    Definition d(s, DS_OUTCORR);
    if (!d.begin(capacity(s, int64_t{2} + s->an.corr.count), 32) || b == nullptr) return;
    d.column("_NAME_", 4701, VARTYPE_CHARACTER, cc::kTextWidth, s->cur.name.text);
    // The block has a place for each statistic, chosen or not, so values[k] belongs to
    // kStatistics[k] whatever the selection.
    for (int k = 0; k < ACF_ITEM_COUNT; ++k)
        if (s->an.corr.out[k]) d.column(kStatistics[k].name, kStatistics[k].label, VARTYPE_NUMERIC, 8, &b->values[k]);
    d.finish(kDataSetLabel);
}

void define_outcorr_transposed(ZTSPROC* s) {
    const int32_t n = s->an.nlags;
    Block* b = cc::make_block<ACF_ITEM_COUNT>(s, DS_OUTCORR, n);
    Definition d(s, DS_OUTCORR);
    // Three text columns and one per lag: 24 lags ask for 27. With an empty lag list a null row
    // array is accepted.
    if (!d.begin(capacity(s, int64_t{n} + 3), 32) || b == nullptr || (n > 0 && b->row == nullptr)) return;
    d.column("_NAME_", 4701, VARTYPE_CHARACTER, cc::kTextWidth, s->cur.name.text);
    d.column("_STAT_", 4702, VARTYPE_CHARACTER, cc::kTextWidth, b->stat);
    d.column("_LABEL_", 4703, VARTYPE_CHARACTER, cc::kLabelWidth, b->label);
    // Column i belongs to lags[i] by position, not by lag value: for lags 1 and 12 the writer
    // fills row[0] and row[1]. The list must therefore stay the same until the rows are written.
    cc::lag_columns(d, s->an.lags, n, b->row, 4704);
    d.finish(kDataSetLabel);
}

void write_outcorr_rows(ZTSPROC* s) {
    Block* b = block_of(s);
    const auto* a = s->acf;
    if (s->ds[DS_OUTCORR].handle == nullptr || b == nullptr || a == nullptr || s->an.lags == nullptr) return;
    const int32_t* lags = s->an.lags;
    const int32_t n = s->an.nlags;
    ZTSDSLOT* slot = &s->ds[DS_OUTCORR];
    if (b->transposed) {
        for (int item = 0; item < ACF_ITEM_COUNT; ++item) {
            if (!a->out[item]) continue;
            cc::set_statistic(b->stat, b->label, kStatistics[item]);
            for (int32_t i = 0; i < n && b->row; ++i) b->row[i] = value_at(a, item, lags[i]);
            append_output_row(slot);
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        // Each place is refilled for each lag, with missing where the record lacks the statistic,
        // so nothing from an earlier row or series stays in a bound column.
        for (int item = 0; item < ACF_ITEM_COUNT; ++item)
            b->values[item] = a->out[item] ? value_at(a, item, lags[i]) : numeric::ordinary_missing();
        append_output_row(slot);
    }
}
