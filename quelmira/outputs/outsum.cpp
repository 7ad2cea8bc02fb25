// OUTSUM=: one row per series with its span, status and descriptive statistics.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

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

namespace {

// The OUTSUM= columns in their order, bound to the current-series block: the series
// name, its status, its span (START and END with an ID statement only), its OUTSUM=
// doubles and its descriptive statistics.
enum class SumKind : uint8_t { Name, Numeric, Id };
// One entry describes a column and tells where its value lives. The definer walks the table and
// binds each column directly to a field of the current series, so no separate block is needed and
// the writer only has to bring those fields up to date before it appends.
struct SumColumn {
    const char* name;
    int label;
    SumKind kind;
    // A function rather than an address, because the table is a compile-time constant and the run
    // state isn't known until the definer passes its current series.
    double* (*buffer)(ZTSCUR&);  // null for the name
};
constexpr SumColumn kSumColumns[] = {
    {"_NAME_", 4201, SumKind::Name, nullptr},
    {"_STATUS_", 4202, SumKind::Numeric, [](ZTSCUR& c) { return &c.status; }},
    {"START", 4205, SumKind::Id, [](ZTSCUR& c) { return &c.sum_start; }},
    {"END", 4206, SumKind::Id, [](ZTSCUR& c) { return &c.sum_end; }},
    {"STARTOBS", 4207, SumKind::Numeric, [](ZTSCUR& c) { return &c.sum_startobs; }},
    {"ENDOBS", 4208, SumKind::Numeric, [](ZTSCUR& c) { return &c.sum_endobs; }},
    {"NOBS", 4210, SumKind::Numeric, [](ZTSCUR& c) { return &c.nobs; }},
    {"N", 4211, SumKind::Numeric, [](ZTSCUR& c) { return &c.sum_n; }},
    {"NMISS", 4212, SumKind::Numeric, [](ZTSCUR& c) { return &c.sum_nmiss; }},
    {"MIN", 4213, SumKind::Numeric, [](ZTSCUR& c) { return &c.desc.minimum; }},
    {"MAX", 4214, SumKind::Numeric, [](ZTSCUR& c) { return &c.desc.maximum; }},
    {"MEAN", 4215, SumKind::Numeric, [](ZTSCUR& c) { return &c.desc.mean; }},
    {"STDDEV", 4216, SumKind::Numeric, [](ZTSCUR& c) { return &c.desc.stddev; }},
    {"SUM", 4217, SumKind::Numeric, [](ZTSCUR& c) { return &c.desc.sum; }},
};
// Counted from the table at compile time, so that the capacity request follows when an Id column
// is added or removed.
constexpr int64_t kSumIdColumns = std::count_if(std::begin(kSumColumns), std::end(kSumColumns),
                                                [](const SumColumn& k) { return k.kind == SumKind::Id; });
// The table has 14 entries, two of them of kind Id, which gives 14 with an ID statement and 14 - 2
// = 12 without.
constexpr int64_t sum_column_count(bool id) {
    return static_cast<int64_t>(std::size(kSumColumns)) - (id ? 0 : kSumIdColumns);
}
// A change to the table stops the build here until the expected numbers are changed too.
static_assert(sum_column_count(false) == 12 && sum_column_count(true) == 14,
              "OUTSUM= has 12 columns besides the BY columns, 14 with an ID statement");

}  // namespace

void define_outsum_data_set(ZTSPROC* s) {
    ZTSCUR& c = s->cur;
    bool id = s->id.id_given != 0;
    Definition d(s, DS_OUTSUM);
    if (!d.begin(capacity(s, sum_column_count(id)), 32)) return;
    for (const SumColumn& k : kSumColumns) {
        if (k.kind == SumKind::Name) {
            name_column(d, s, k.label);
        } else if (k.kind == SumKind::Numeric) {
            d.column(k.name, k.label, VARTYPE_NUMERIC, 8, k.buffer(c));
        } else if (id) {
            // Reached with an ID statement only; otherwise START and END are passed over, in
            // agreement with the count given to begin.
            char label[256];
            int n = outputs::label_text(label, k.label);
            d.id_column(k.name, static_cast<int>(std::strlen(k.name)), label, n, k.buffer(c));
        }
    }
    d.finish(4200);
}

void set_span_values(ZTSCUR& c) {
    // The span is the current series' own: empty until the pipeline found it.
    if (c.span_length >= 1) {
        // Observations count from 1 and the end is inclusive: first 4 and length 10 give 5 and 14.
        // Converting before adding keeps the sum out of integer arithmetic, where it could
        // overflow.
        c.sum_startobs = static_cast<double>(c.span_first) + 1.0;
        c.sum_endobs = static_cast<double>(c.span_first) + static_cast<double>(c.span_length);
    } else {
        c.sum_startobs = c.sum_endobs = numeric::ordinary_missing();
    }
    // The times are copied whatever the span length, so for an empty span these fields must
    // already hold missing values.
    c.sum_start = c.span_first_time;
    c.sum_end = c.span_last_time;
}

void write_outsum_row(ZTSPROC* s) {
    if (s->ds[DS_OUTSUM].handle == nullptr) return;
    ZTSCUR& c = s->cur;
    // This and the two counts must come before the append, because the columns read these fields.
    // The counts are converted since the columns are bound to doubles; the minimum, maximum and
    // the like are bound in place and need no copy.
    set_span_values(c);
    c.sum_n = static_cast<double>(c.desc.n);
    c.sum_nmiss = static_cast<double>(c.desc.nmiss);
    append(s, DS_OUTSUM);
}
