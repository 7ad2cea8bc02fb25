// OUTDECOMP=: definitions of both layouts and the row writer.
#include "outputs/outdecomp.h"

#include <cstring>

#include "analyses/decomp.h"
#include "frame/host.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "intervals/intervals.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"
#include "series/values.h"

namespace {

using outputs::Definition;

constexpr int kTextWidth = 32;
constexpr int kLabelWidth = 64;
constexpr int kDataSetLabel = 4600;

// The components in their fixed order: column / _COMP_ name and label message.
struct Component {
    const char* name;
    int label;
};
const Component kComponents[DECOMP_COMPONENT_COUNT] = {
    {"ORIGINAL", 4609}, {"TCC", 4610}, {"SIC", 4611}, {"SC", 4612},   {"SCSTD", 4613}, {"TCS", 4614},
    {"IC", 4615},       {"SA", 4616},  {"PCSA", 4619}, {"TC", 4617}, {"CC", 4618},
};

// Buffers bound to the OUTDECOMP= columns, kept in the slot's row field for the step.
struct DecompBlock {
    char mode[kTextWidth];     // _MODE_
    double time;               // ID column or _TIMEID_
    double season;             // _SEASON_
    double values[DECOMP_COMPONENT_COUNT];
    char comp[kTextWidth];     // _COMP_
    char label[kLabelWidth];   // _LABEL_
    uint8_t transposed;
    int32_t generated;         // PERIODj columns
    double* row;               // their values
};

DecompBlock* block_of(ZTSPROC* s) { return static_cast<DecompBlock*>(s->ds[DS_OUTDECOMP].row); }

// The block, made once per step from the procedure pool; a failed request counts as
// a failed allocation, so that the definition stops at its shortfall check.
DecompBlock* make_block(ZTSPROC* s, int32_t generated) {
    ZTSDSLOT& slot = s->ds[DS_OUTDECOMP];
    if (slot.row == nullptr) {
        slot.row = pool_alloc(s->pool1, sizeof(DecompBlock), 0x2006);
        if (slot.row == nullptr) {
            s->failed_allocations += 1;
            return nullptr;
        }
        auto* b = static_cast<DecompBlock*>(slot.row);
        std::memset(b, 0, sizeof *b);
        std::memset(b->mode, ' ', sizeof b->mode);
        std::memset(b->comp, ' ', sizeof b->comp);
        std::memset(b->label, ' ', sizeof b->label);
    }
    auto* b = static_cast<DecompBlock*>(slot.row);
    if (generated > 0 && b->row == nullptr) {
        b->row = static_cast<double*>(pool_alloc(s->pool1, static_cast<int64_t>(generated) * 8, 0x2006));
        if (b->row == nullptr) {
            s->failed_allocations += 1;
            return b;
        }
    }
    b->generated = generated;
    return b;
}

int capacity(const ZTSPROC* s, int64_t own) {
    int64_t c = int64_t{s->nby} + own;
    return c > 2147483647 ? 2147483647 : static_cast<int>(c);
}

bool has_seasons(const ZTSPROC* s) { return s->id.season_length > 1; }

void head_columns(Definition& d, ZTSPROC* s, DecompBlock* b) {
    d.column("_NAME_", 4601, VARTYPE_CHARACTER, kTextWidth, s->cur.name.text);
    d.column("_MODE_", 4608, VARTYPE_CHARACTER, kTextWidth, b->mode);
}

// The array of component k in the record; null when the decomposition has none.
const double* component_array(const ZTSDECOMP* d, int k) {
    switch (k) {
    case DECOMP_ORIGINAL: return d->series;
    case DECOMP_TCC: return d->tcc;
    case DECOMP_SIC: return d->sic;
    case DECOMP_SC: return d->sc;
    case DECOMP_SCSTD: return d->scstd;
    case DECOMP_TCS: return d->tcs;
    case DECOMP_IC: return d->ic;
    case DECOMP_SA: return d->sa;
    case DECOMP_PCSA: return d->pcsa;
    case DECOMP_TC: return d->tc;
    case DECOMP_CC: return d->cc;
    default: return nullptr;
    }
}

void set_mode(DecompBlock* b, uint8_t mode) {
    const char* text = nullptr;
    switch (mode) {
    case DECOMP_MODE_ADD: text = "ADD"; break;
    case DECOMP_MODE_MULT: text = "MULT"; break;
    case DECOMP_MODE_LOGADD: text = "LOGADD"; break;
    case DECOMP_MODE_PSEUDOADD: text = "PSEUDOADD"; break;
    default: return;  // no decomposition mode: the previous text stays
    }
    copy_padded(text, static_cast<int64_t>(std::strlen(text)), b->mode, kTextWidth);
}

}  // namespace

void define_outdecomp_data_set(ZTSPROC* s) {
    DecompBlock* b = make_block(s, 0);
    if (b) b->transposed = 0;
    const bool seasons = has_seasons(s);
    Definition d(s, DS_OUTDECOMP);
    if (!d.begin(capacity(s, int64_t{4} + s->an.decomp_components + (seasons ? 1 : 0)), 32) || b == nullptr) return;
    head_columns(d, s, b);
    if (s->id.id_given)
        d.id_column(s->id_name.text, s->id_name.length, s->id_label.text, s->id_label.length, &b->time);
    else
        d.column("_TIMEID_", 4602, VARTYPE_NUMERIC, 8, &b->time);
    if (seasons) d.column("_SEASON_", 4603, VARTYPE_NUMERIC, 8, &b->season);
    for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k)
        if (s->an.decomp.components[k])
            d.column(kComponents[k].name, kComponents[k].label, VARTYPE_NUMERIC, 8, &b->values[k]);
    d.finish(kDataSetLabel);
}

void define_outdecomp_transposed(ZTSPROC* s) {
    const int32_t n = s->an.decomp_nperiods;
    const int32_t k = n < 0 ? (n == INT32_MIN ? INT32_MAX : -n) : n;
    DecompBlock* b = make_block(s, k);
    if (b) b->transposed = 1;
    Definition d(s, DS_OUTDECOMP);
    if (!d.begin(capacity(s, int64_t{k} + 4), 32) || b == nullptr || (k > 0 && b->row == nullptr)) return;
    head_columns(d, s, b);
    d.column("_COMP_", 4604, VARTYPE_CHARACTER, kTextWidth, b->comp);
    d.column("_LABEL_", 4605, VARTYPE_CHARACTER, kLabelWidth, b->label);
    const bool dated = s->id.start_kind != 0;
    const int32_t format = s->id.id_given ? s->group.id_format : 0;
    for (int32_t j = 1; j <= k && d.ok(); ++j) {
        char name[40];
        int nl = host_format_text(name, sizeof name, "%s%i", "PERIOD", j);
        if (nl < 0) nl = 0;
        if (nl > kTextWidth) nl = kTextWidth;
        char label[256];
        std::memset(label, ' ', sizeof label);
        int ll;
        if (dated) {
            const double date = zintnx2(&s->id.interval, s->id.start, static_cast<double>(j - 1));
            ll = host_message_text(label, 256, outputs::kLabels, 4607, j, format, date);
        } else {
            ll = host_message_text(label, 256, outputs::kLabels, 4606, j);
        }
        d.column(name, nl, label, ll, VARTYPE_NUMERIC, 8, &b->row[j - 1]);
    }
    d.finish(kDataSetLabel);
}

void write_outdecomp_rows(ZTSPROC* s) {
    DecompBlock* b = block_of(s);
    const auto* d = static_cast<const ZTSDECOMP*>(s->decomp);
    if (s->ds[DS_OUTDECOMP].handle == nullptr || b == nullptr || d == nullptr) return;
    const ZTSGROUP& g = s->group;
    const double missing = series::ordinary_missing();
    // The record describes the group's periods; never read past either.
    int32_t n = d->n < g.periods ? d->n : g.periods;
    if (n < 0) n = 0;
    set_mode(b, d->mode_in_effect);
    const uint8_t* flags = d->settings.components;

    if (b->transposed) {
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
            for (int32_t i = 0; i < w.count && b->row; ++i)
                b->row[w.first_column + i] = a ? a[w.first_position + i] : missing;
            append_output_row(&s->ds[DS_OUTDECOMP]);
        }
        return;
    }

    for (int32_t j = 0; j < n; ++j) {
        if (s->id.id_given)
            b->time = g.period_time ? g.period_time[j] : missing;
        else
            b->time = static_cast<double>(j) + 1.0;
        b->season = d->season_index ? 1.0 + d->season_index[j] : 1.0;
        for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k) {
            const double* a = flags[k] ? component_array(d, k) : nullptr;
            b->values[k] = a ? a[j] : missing;
        }
        append_output_row(&s->ds[DS_OUTDECOMP]);
    }
}
