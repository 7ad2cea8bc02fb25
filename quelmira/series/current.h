// The current-series block of the run state: the series being handled by the
// pipeline, its status, its non-missing span and its descriptive statistics.
#pragma once
#include <cstdint>

#include "frame/fields.h"
#include "series/stats.h"

struct ZTSSERIES;

// Step extremes that find_nonmissing_span keeps for the XML IDValue element: the
// largest period count and span length, the smallest first and largest last period
// time, and the smallest first and largest last span time (a missing operand makes an
// extreme missing).
struct ZTSEXTREMES {
    int32_t max_periods;
    int32_t max_span;
    double min_start;
    double max_end;
    double data_min_start;
    double data_max_end;
};

struct ZTSCUR {
    ZTSSERIES* series;  // the series being handled
    int32_t index;      // its index in the series list
    ZTSNAME name;       // `_NAME_`, the last argument of every analysis message
    ZTSLABEL label;
    ZTSNAME cross_name;  // CROSSVAR partner of the current cross-correlation
    ZTSLABEL cross_label;
    double status;  // OUTSUM= `_STATUS_`
    // non-missing span of the work series; empty (length 0, times missing) from the
    // start of each series until find_nonmissing_span sets it
    double* span_start;   // first non-missing value (the work series itself when none)
    int32_t span_first;   // period index of the span's first value
    int32_t span_length;  // periods from the first to the last non-missing value
    double span_first_time;
    double span_last_time;
    int32_t longest_name;   // longest analysis-variable name length
    int32_t longest_label;  // longest analysis-variable label length
    ZTSDESCSTAT desc;       // descriptive statistics of the prepared series
    double nobs;            // OUTSUM= NOBS: the number of periods of the series
    // remaining OUTSUM= values, filled by the OUTSUM= writer
    double sum_n, sum_nmiss, sum_start, sum_end, sum_startobs, sum_endobs;
    double spectra_values[6];  // FREQ PERIOD COS SIN P S of the OUTSPECTRA= row in work
    void* spectra_work;        // work record of the spectral analysis
    ZTSEXTREMES extremes;      // step extremes of the series handled so far
};
