// Checks of the time IDs of a BY group and the diagnostics of gaps and of periods
// that hold several observations.
#pragma once
#include <cmath>
#include <cstdint>

#include "frame/runstate.h"

// Time IDs below this magnitude under a datetime interval are taken for day
// numbers: as dates they reach the year 4700, as datetimes only 11.6 days from
// the start of 1960.
constexpr double kDatesAsSeconds = 1e6;

// Notes what the time IDs t[0, n) of consecutive rows look like, each beside the one
// before it (p before the first; the group's observations so far decide whether the
// first has one), judged once the group is read.
inline void note_time_id_looks(ZTSGROUP& g, const double* t, int64_t n, double p) {
    bool near_1960 = g.id_near_1960 != 0;
    double smallest_step = g.id_step;
    for (int64_t r = 0; r < n; ++r) {
        near_1960 = near_1960 && std::fabs(t[r]) < kDatesAsSeconds;
        if (g.observations + r > 0) {
            const double step = std::fabs(t[r] - p);
            if (step > 0.0 && (smallest_step == 0.0 || step < smallest_step)) smallest_step = step;
        }
        p = t[r];
    }
    g.id_near_1960 = near_1960 ? 1 : 0;
    g.id_step = smallest_step;
}

inline void note_time_id_look(ZTSGROUP& g, double t, double p) { note_time_id_looks(g, &t, 1, p); }

// Whether time ID t stays in the open period (the one that ends before `next`) of the
// time ID kept before it, `previous`: not below it. A missing time ID never does.
inline bool stays_in_open_period(double t, double previous, double next) { return t < next && t >= previous; }

// Judges the current time ID against the previous one. 0 keeps the observation;
// 1 drops it, and with the stop flag set the group ends.
int32_t check_time_id(ZTSPROC* s);

// The common case of the check, alone: under accumulation, a time ID in the period
// of the one before it and not below it is kept without a word (true). False
// when the time ID needs the whole check.
inline bool keep_time_id_in_period(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    const double t = g.current_time;
    // never a missing time ID: it compares false
    if (!(stays_in_open_period(t, g.previous_time, g.period_next) && s->id.accumulate != 0 && g.observations > 1))
        return false;
    note_time_id_look(g, t, g.previous_time);
    g.repeats += 1;
    return true;
}

// Warns (return code 4) when the time IDs of the group look like values of the other
// kind: datetimes under a date interval (the smallest step between consecutive
// values spans a day of seconds), or dates under a datetime interval (every value
// lies within 1e6 of 0 and the smallest step is shorter than one period).
void warn_of_time_id_units(ZTSPROC* s);

// Marks every period of the axis, then reports the runs of empty periods (return
// code 4) and the periods that hold several observations (the group stops with
// 108/1008). The counts of gaps and repeated periods are replaced by the marking's.
// Returns 0; the callers look only at the run state.
int32_t report_id_gaps_and_duplicates(ZTSPROC* s);

// A time value as text for messages: formatted with the format handle h, or with
// h < 0 with the default format of the interval's kind (DATE, DATETIME, INT),
// trailing blanks removed, ending with a zero byte. `buffer` holds 41 bytes.
const char* format_time_id_text(const ZTSPROC* s, double value, int32_t h, char* buffer);

// Counts one data error; true when its message may still be issued (the count
// before this error did not exceed MAXDATAERROR=).
bool count_data_error(ZTSPROC* s);
