// Checks of the time IDs of a BY group and the diagnostics of gaps and of periods
// that hold several observations.
#pragma once
#include <cstdint>

struct ZTSPROC;

// Judges the current time ID against the previous one. 0 keeps the observation;
// 1 drops it, and with the stop flag set the group ends.
int32_t check_time_id(ZTSPROC* s);

// The common case of the check, alone: under accumulation, a time ID in the period
// of the one before it and not below it is kept without a word (true). False
// when the time ID needs the whole check.
bool keep_time_id_in_period(ZTSPROC* s);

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
