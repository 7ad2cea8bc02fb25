// The statistics data sets' shared pieces (stat_blocks.h).
#include "outputs/stat_blocks.h"

#include <cstring>

#include "frame/runtime.h"
#include "outputs/outputs.h"

namespace outputs::stats {

// The position k in this table ties the pieces together: it selects the reader, the slot values[k]
// and the label number base + k. Reordering entries changes the column order and needs the label
// messages reordered with it.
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

StatBlock* block_of(ZTSPROC* s, int index) { return static_cast<StatBlock*>(s->ds[index].row); }

StatBlock* make_block(ZTSPROC* s, int index, int32_t generated) {
    ZTSDSLOT& slot = s->ds[index];
    // An existing block is reused, so defining the same data set again allocates no second one.
    if (slot.row == nullptr) slot.row = pool_alloc(s->pool1, sizeof(StatBlock), POOL_BLOCK);
    auto* b = static_cast<StatBlock*>(slot.row);
    if (b == nullptr) {
        s->failed_allocations += 1;
        return nullptr;
    }
    if (generated > 0) {
        b->row = outputs::generated_row(s, generated);
        // The block comes back without its row buffer; the transposed definers test b->row and
        // stop before binding columns to it.
        if (b->row == nullptr) return b;
    }
    b->generated = generated;
    return b;
}

void name_column(Definition& d, ZTSPROC* s, int label) {
    d.column("_NAME_", label, VARTYPE_CHARACTER, kTextWidth, s->cur.name.text);
}

void statistic_columns(Definition& d, const uint8_t* items, double* values, int label_base) {
    // Unselected statistics leave gaps instead of moving the others up. With only N and MAX
    // selected, the columns are bound to values[1] and values[4].
    for (int k = 0; k < 12; ++k)
        if (items[kStatistics[k].item])
            d.column(kStatistics[k].name, stat_label(label_base, k), VARTYPE_NUMERIC, 8, &values[k]);
}

void transposed_head(Definition& d, ZTSPROC* s, StatBlock* b, int name_label, int stat_label_number, int label_label) {
    name_column(d, s, name_label);
    d.column("_STAT_", stat_label_number, VARTYPE_CHARACTER, kTextWidth, b->stat);
    d.column("_LABEL_", label_label, VARTYPE_CHARACTER, 64, b->label);
}

// Fills the two text buffers that transposed_head bound, so it must run before the row is
// appended. For k = 7 and base 4410 they get MEAN and the text of label 4417.
void set_stat_texts(StatBlock* b, int k, int label_base) {
    copy_padded(kStatistics[k].name, static_cast<int64_t>(std::strlen(kStatistics[k].name)), b->stat, kTextWidth);
    char label[256];
    int n = outputs::label_text(label, stat_label(label_base, k));
    copy_padded(label, n, b->label, 64);
}

}  // namespace outputs::stats
