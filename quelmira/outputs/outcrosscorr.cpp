// OUTCROSSCORR=: the cross-correlation statistics of each VAR and CROSSVAR pair, one
// row per lag of the cross lag list (normal layout) or one row per statistic with one
// column per lag (TRANSPOSE=YES in the CROSSCORR statement). Lags of 0 and above come
// from the analysis' first set, negative lags from its second set at |lag|.
#include <cstdlib>

#include "analyses/ccf.h"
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

// Defines the OUTCROSSCORR= columns in one of two layouts and writes the rows of the current pair
// of series. The definer that runs first makes a block and binds the columns to it; the writer
// fetches the block from the data set slot, fills it and appends row by row. The lags may have
// either sign, and value_at maps each to one of the two sets of the analysis record. The pair's
// names stay the same through one call of the writer, while the statistics change from row to row.
constexpr int kDataSetLabel = 4800;

const cc::Statistic kStatistics[CCF_ITEM_COUNT] = {
    {"LAG", 4810},     {"N", 4811},       {"CCOV", 4812},    {"CCF", 4821},      {"CCFSTD", 4822},
    {"CCF2STD", 4823}, {"CCFNORM", 4824}, {"CCFPROB", 4825}, {"CCFLPROB", 4826},
};

using Block = cc::Block<CCF_ITEM_COUNT>;

Block* block_of(ZTSPROC* s) { return static_cast<Block*>(s->ds[DS_OUTCROSSCORR].row); }

// For lag -3, k is 3 and the value is element 3 of set[1]; lag 3 reads element 3 of set[0], and
// lag 0 also belongs to set[0].
double value_at(const ZTSCCF* c, int item, int32_t lag) {
    const int32_t k = lag < 0 ? -lag : lag;
    // The range test uses the size of the lag, so it holds for both signs; with max_lag 10, lag
    // -11 gives LAG -11 and missing for the rest.
    if (k > c->max_lag) return item == CCF_LAG ? lag : numeric::ordinary_missing();
    const ZTSCCFSET& set = c->set[lag < 0 ? 1 : 0];
    // Without a stored lag array the signed lag is returned, not k.
    if (item == CCF_LAG) return set.lag ? set.lag[k] : lag;
    if (item == CCF_N) return set.n ? set.n[k] : 0.0;
    const double* v = set.values[item];
    return v ? v[k] : numeric::ordinary_missing();
}

// Both layouts start with these two columns. The first is bound straight to the current series
// name, the second to a buffer in the block, which the writer has to fill.
void head_columns(Definition& d, ZTSPROC* s, Block* b) {
    d.column("_NAME_", 4801, VARTYPE_CHARACTER, cc::kTextWidth, s->cur.name.text);
    d.column("_CROSS_", 4805, VARTYPE_CHARACTER, cc::kTextWidth, b->partner);
}

}  // namespace

void define_outcrosscorr_data_set(ZTSPROC* s) {
    Block* b = cc::make_block<CCF_ITEM_COUNT>(s, DS_OUTCROSSCORR, 0);
    Definition d(s, DS_OUTCROSSCORR);
    if (!d.begin(capacity(s, int64_t{3} + s->an.cross.count), 32) || b == nullptr) return;
    head_columns(d, s, b);
    for (int k = 0; k < CCF_ITEM_COUNT; ++k)
        if (s->an.cross.out[k]) d.column(kStatistics[k].name, kStatistics[k].label, VARTYPE_NUMERIC, 8, &b->values[k]);
    d.finish(kDataSetLabel);
}

void define_outcrosscorr_transposed(ZTSPROC* s) {
    const int32_t n = s->an.cross_nlags;
    Block* b = cc::make_block<CCF_ITEM_COUNT>(s, DS_OUTCROSSCORR, n);
    Definition d(s, DS_OUTCROSSCORR);
    // Four text columns and one per lag: lags -2 to 2 ask for 9.
    if (!d.begin(capacity(s, int64_t{n} + 4), 32) || b == nullptr || (n > 0 && b->row == nullptr)) return;
    head_columns(d, s, b);
    d.column("_STAT_", 4802, VARTYPE_CHARACTER, cc::kTextWidth, b->stat);
    d.column("_LABEL_", 4803, VARTYPE_CHARACTER, cc::kLabelWidth, b->label);
    cc::lag_columns(d, s->an.cross_lags, n, b->row, 4804);
    d.finish(kDataSetLabel);
}

void write_outcrosscorr_rows(ZTSPROC* s) {
    Block* b = block_of(s);
    const auto* c = s->ccf;
    if (s->ds[DS_OUTCROSSCORR].handle == nullptr || b == nullptr || c == nullptr || s->an.cross_lags == nullptr) return;
    // Done before the first append, since _CROSS_ is bound to this buffer and would otherwise
    // still show the partner of an earlier pair.
    copy_padded(s->cur.cross_name.text, s->cur.cross_name.length, b->partner, cc::kTextWidth);
    const int32_t* lags = s->an.cross_lags;
    const int32_t n = s->an.cross_nlags;
    ZTSDSLOT* slot = &s->ds[DS_OUTCROSSCORR];
    if (b->transposed) {
        for (int item = 0; item < CCF_ITEM_COUNT; ++item) {
            // A statistic the record was not asked for gets no row here, whereas the normal layout
            // below keeps its place and sets it to missing.
            if (!c->out[item]) continue;
            cc::set_statistic(b->stat, b->label, kStatistics[item]);
            // Place i takes the value at lags[i], in the list order the columns were defined in.
            for (int32_t i = 0; i < n && b->row; ++i) b->row[i] = value_at(c, item, lags[i]);
            append_output_row(slot);
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int item = 0; item < CCF_ITEM_COUNT; ++item)
            b->values[item] = c->out[item] ? value_at(c, item, lags[i]) : numeric::ordinary_missing();
        append_output_row(slot);
    }
}
