// OUT= rows: written while the only series is prepared, or replayed from the series
// store after the group when there are several.
//
// The OUT= columns are bound at definition time: the time column to the group's
// time ID buffer (s->group.current_time, also the ID variable's read buffer) and the
// analysis columns to the OUT= row array (s->group.out_values, one double per series).
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "intervals/intervals.h"
#include "outputs/outputs.h"
#include "series/store.h"

namespace {

// The OUT= time of period i: the period's time, placed by ALIGN= when an interval
// is in effect.  The reader's period times of the built-in intervals are placed
// by ALIGN= already (placing a placed time again gives it back), so only those
// of custom intervals are placed here.
double out_time(const ZTSPROC* s, int32_t i) {
    const ZTSGROUP& g = s->group;
    double t = g.period_time ? g.period_time[i] : 0.0;
    if (s->id.interval.code == ZINT_CUSTOM) {
        const char align[2] = {s->id.align ? s->id.align : 'B', 0};
        t = zint_advance_aligned(&s->id.interval, t, 0, align, nullptr);
    }
    return t;
}

}  // namespace

void write_out_series_rows(ZTSPROC* s) {
    ZTSDSLOT& slot = s->ds[DS_OUT];
    auto* row = s->group.out_values;
    const ZTSGROUP& g = s->group;
    if (slot.handle == nullptr || row == nullptr || g.periods < 1 || g.work == nullptr) return;
    for (int32_t i = 0; i < g.periods; ++i) {
        row[0] = g.work[i];
        s->group.current_time = out_time(s, i);
        append_output_row(&slot);
    }
}

int32_t set_out_row_time_id(void* context, int32_t index, int32_t, double*) {
    auto* s = static_cast<ZTSPROC*>(context);
    if (index >= 0 && index < s->group.periods) s->group.current_time = out_time(s, index);
    return 0;
}

int write_out_from_store(ZTSPROC* s) {
    ZTSDSLOT& slot = s->ds[DS_OUT];
    if (slot.handle == nullptr) return 0;
    int32_t r = replay_store_records(static_cast<ZTSDSHANDLE*>(slot.handle), static_cast<ZTSDSREC*>(slot.output_record),
                                     s->store_a, s, s->nseries, s->group.out_values, &set_out_row_time_id);
    if (r != 0) {
        raise_rc(s, 1020);
        host_set_status(s->rc, 0);
    }
    return r;
}
