// OUTSUM=: one row per series with its span, status and descriptive statistics.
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

// The OUTSUM= columns are bound to the current-series block: its status, its
// OUTSUM= doubles and its descriptive statistics.
void define_outsum_data_set(ZTSPROC* s) {
    ZTSCUR& c = s->cur;
    bool id = s->id.id_given != 0;
    Definition d(s, DS_OUTSUM);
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

void set_span_values(ZTSCUR& c) {
    // The span is the current series' own: empty until the pipeline found it.
    if (c.span_length >= 1) {
        c.sum_startobs = static_cast<double>(c.span_first) + 1.0;
        c.sum_endobs = static_cast<double>(c.span_first) + static_cast<double>(c.span_length);
    } else {
        c.sum_startobs = c.sum_endobs = numeric::ordinary_missing();
    }
    c.sum_start = c.span_first_time;
    c.sum_end = c.span_last_time;
}

void write_outsum_row(ZTSPROC* s) {
    if (s->ds[DS_OUTSUM].handle == nullptr) return;
    ZTSCUR& c = s->cur;
    set_span_values(c);
    c.sum_n = static_cast<double>(c.desc.n);
    c.sum_nmiss = static_cast<double>(c.desc.nmiss);
    append(s, DS_OUTSUM);
}
