// The BY-group block of the run state: the time axis of the current BY group, the
// time ID and period of every kept observation, the per-period work arrays and the
// statistics arrays. It is zero when the step starts; the arrays and their
// capacities persist from one BY group to the next and only grow.
//
// Per-observation arrays (obs_time, raw_values, obs_period, period_marks,
// stats_work) come from the observation memory reservation, the per-period arrays
// (period_time, work, cross_work, season_index, period_stats) from the second
// procedure pool.
#pragma once
#include <cstdint>

#include "frame/abi/dshandle.h"
#include "frame/abi/zintspec.h"

struct ZTSPERSTAT;
struct ZTSOPENCELL;

struct ZTSGROUP {
    // Set while the statements are read.
    int32_t id_variable;  // ID variable number, below 1 without an ID statement
    int32_t id_format;    // host format handle of the ID variable, 99 when none
    int32_t stats_mode;   // 0 none, 1 season, 2 trend, 3 both statistics

    // Time IDs. The DATA= read binds the ID variable to current_time.
    double current_time;
    double previous_time;  // time ID of the previous observation that passed the check
    // The start of the period after previous_time's, once two time IDs fell into
    // that period (missing until then): a time ID below it falls there too.
    double period_next;

    // Per-observation arrays.
    double* obs_time;        // time ID of every kept observation (capacity_obs entries)
    double* raw_values;      // one series: its value per kept observation (capacity_obs);
                             // several: work array, one double per kept observation (index_capacity)
    int32_t* obs_period;     // period of every kept observation (index_capacity entries)
    uint8_t* period_marks;   // one byte per period, at least as many as observations
    int64_t marks_size;      // bytes of period_marks
    double* stats_work;      // statistics work array: two doubles per observation
    int64_t observations;    // observations (rows) kept in the group
    int64_t stored;          // entries of the per-observation arrays and records of the store in use
    int32_t index_capacity;  // entries of obs_period (and of the work array with several series)
    int32_t with_value;      // kept observations with at least one non-missing value
    double smallest;         // extremes of the kept time IDs
    double largest;
    int32_t initial_capacity;  // first capacity of the per-observation arrays (set when the input is bound)
    int64_t capacity_obs;      // current capacity of obs_time (and of raw_values with one series)
    int32_t host_obs_numbers;  // nonzero when the input reports observation numbers itself
    int64_t obs_number;        // number of the current observation in the input; not reset between groups
    int32_t too_large;         // analysis values above 1.3407807929942597e152 in magnitude
    int32_t repeats;           // observations in a period already used
    int32_t gaps;              // gaps between consecutive time IDs
    uint8_t out_of_order;      // NOTSORTED: a time ID fell outside the range of those before it
    int32_t gap_notes;         // gap notes written in the step
    double id_step;            // smallest nonzero step between consecutive time IDs read, 0 when none
    uint8_t id_near_1960;      // every time ID read lies within 1e6 of 0

    // Time axis and per-period arrays.
    double* period_time;  // time value of every period
    double* work;         // the series being prepared, one value per period
    double* cross_work;   // the partner series of a cross-correlation
    int32_t periods;      // periods of the axis
    double first_period;  // start of the period of the smallest / largest time ID
    double last_period;
    int64_t capacity_periods;  // entries of period_time, work and cross_work
    // The first filled_periods entries of period_time are the periods stepped from
    // filled_base under filled_interval and filled_align: a BY group with the same
    // base, interval and alignment finds them made (0: none are).
    int32_t filled_periods;
    char filled_align;
    double filled_base;
    ZINTSPEC filled_interval;
    int32_t lead_in;                // periods from the START= period to the first period
    int32_t trailing;               // periods from the last period to the END= period
    int32_t* season_index;          // season of every period
    int32_t stats_work_capacity;    // observations the statistics work array holds
    int32_t season_index_capacity;  // entries of season_index
    int32_t stats_capacity;         // entries of period_stats
    int32_t stats_count;            // period records of the last trend statistics
    int32_t season_length;          // season length in effect for the group
    ZTSPERSTAT* period_stats;

    // Rows added into their periods as they are read (time IDs in order under
    // accumulation, and nothing reads the raw observations): the rows of a period
    // make one stored observation, whose value is the period's cell when it holds
    // several rows. Without it every kept row is stored.
    uint8_t adds_rows;
    int64_t open_rows;          // rows of the open period, the last stored observation
    ZTSOPENCELL* open_cells;    // the open period of each analysis series
    uint8_t keeps_open_values;  // a series' code needs all of a period's values
    int32_t* open_periods;      // the open period's index (0) for each of its rows
    int64_t open_capacity;      // rows the open period's buffers hold
    int32_t* added;             // stored observations of several rows, in order
    int32_t added_count;
    int32_t added_capacity;

    // The DATA= read: control block of the input (handle and read record), the
    // value buffer (one double per analysis series, filled by each read) and the
    // OUT= row array (one double per analysis series, bound to the OUT= columns).
    ZTSDSCTL input;
    double* in_values;
    double* out_values;
};
