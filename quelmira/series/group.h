// The BY-group block of the run state: the time axis and per-group arrays.
#pragma once
#include <cstdint>

struct ZTSPERSTAT;

struct ZTSGROUP {
    int32_t id_variable;       // ID variable number, 0 when none
    int32_t id_format;         // host format handle, 99 when none
    int32_t stats_mode;        // statistics mode
    int64_t observations;      // observations read in the group
    int32_t periods;           // number of periods of the group
    int32_t lead_in;           // periods before the first observation
    int32_t trailing;          // periods after the last observation
    double current_time;
    double previous_time;
    double* obs_time;          // time ID of every kept observation
    int32_t* obs_period;       // period of every kept observation
    double* raw_values;        // raw values of a single series
    double* period_time;       // time of every period
    double* work;              // work series
    double* cross_work;        // cross work series
    int32_t* season_index;
    uint8_t* period_marks;
    ZTSPERSTAT* period_stats;
    int64_t gaps;
    int64_t repeats;
    int64_t too_large;
    int64_t capacity_obs;
    int64_t capacity_periods;
};
