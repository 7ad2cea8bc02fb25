// The value-frequency table of one series: its distinct values in ascending order
// with their counts, overall and per season, a summary of the distinct values and,
// on request, a dense vector of the counts of the integer values of a range.
//
// A value is missing when its exponent bits are all ones (every host missing value,
// the infinities and every NaN).
#pragma once
#include <cstdint>

#include "frame/abi/records.h"
#include "frame/tree.h"

// Summary of the whole series or of one season.
struct ZTSFREQSUM {
    int32_t nobs;
    int32_t n;
    int32_t nmiss;
    double distinct_per_nobs;
    double distinct_per_n;      // missing when N < 1
    double distinct_per_nmiss;  // missing when NMISS < 1
    int32_t smallest_count;
    int32_t largest_count;
    int32_t smallest_count_pos;  // -1 when none
    int32_t largest_count_pos;
    int32_t integer_values;  // distinct non-missing values v with v == floor(v)
    double smallest_value;
    double largest_value;
    double mean_distinct;  // mean of the distinct non-missing values
    int32_t smallest_value_pos;
    int32_t largest_value_pos;
    double smallest_step;  // smallest difference of neighbouring distinct values
    double largest_step;
    int32_t smallest_step_pos;  // index of the upper value of the pair; -1 when none
    int32_t largest_step_pos;
};

// One distinct value: the tree header, the key, its count and its season counters.
struct ZTSFREQNODE {
    ZTRENODE link;
    double value;
    int32_t count;
    int32_t* season_counts;
};

// The values of one season, ascending, with their counts in that season.
struct ZTSFREQSEASON {
    int32_t* counts;
    double* values;
    int32_t distinct;
};

struct ZTSFREQ {
    ZTSPOOL* pool;
    uint32_t shortfall;  // memory the table's own allocations could not get
    int32_t capacity;    // values the per-value arrays hold; 0 when none
    int32_t dense_capacity;
    int32_t seasons;  // per-season parts exist only when above 1
    int32_t skip_missing;
    ZTRENODE* root;
    int32_t key_position;
    ZTSFREQNODE* nodes;
    int32_t* season_counters;  // capacity x seasons
    int32_t* counts;           // ascending value order
    double* values;
    int32_t distinct;
    ZTSFREQSUM summary;
    ZTSFREQSEASON* season_lists;
    ZTSFREQSUM* season_summaries;
    int32_t* dense;  // cell k: count of the value lower + k
    int32_t dense_length;
    double lower;
    double upper;
    int32_t status;
    int32_t left_out;  // values counted outside lower .. upper by the last dense build
};

// Results of the table routines.
enum : int32_t {
    FREQ_OK = 0,
    FREQ_MEMORY = -1,
    FREQ_NO_OBSERVATIONS = -10,
    FREQ_NO_DISTINCT = -20,
    FREQ_NO_VALUE = -21,
    FREQ_NOT_INTEGER = -22,
    FREQ_TOO_LONG = -23,
    FREQ_BAD_ARGS = -99,
};

// Makes a table in `pool`: 0; -1 memory (shortfall reported, *table null); -99 null
// pool or result pointer.
int32_t create_frequency_table(ZTSPOOL* pool, int32_t capacity, int32_t dense_capacity, int32_t seasons,
                               ZTSFREQ** table);
// Frees the table and its arrays and sets the pointer to null.
void free_frequency_table(ZTSFREQ** table);
// Counts n values: 0; -1 memory (arrays could not grow); -99 bad arguments.
int32_t count_value_frequencies(ZTSFREQ* t, const double* values, int32_t n, int32_t skip_missing);
// Counts n values and per season (season_index[i] in 0 .. seasons - 1): as above, and
// -99 for a table without seasons.
int32_t count_value_frequencies_by_season(ZTSFREQ* t, const double* values, const int32_t* season_index, int32_t n,
                                          int32_t skip_missing);
// Fills the summaries: 0, -10 no observations, -20 no distinct value, -99.
int32_t summarize_frequency_table(ZTSFREQ* t);
// Dense counts of the integer values from lower to upper (a missing bound: the
// smallest or largest value). Values outside the bounds are left out and counted in
// left_out. 0, -1, -20, -21, -22, -23, -99.
int32_t build_count_vector(ZTSFREQ* t, double lower, double upper);

// The count-distribution fits hold one cell for every integer from 0 to the largest
// value: in the dense count vector, in the fit record's eight arrays, in the
// binomial table and as a row of the printed discrete distribution. They take at
// most kCountCellLimit cells, and no more than the step's memory figure holds at
// kCountCellBytes a cell.
constexpr int32_t kCountCellLimit = 1000000;
constexpr int64_t kCountCellBytes = 88;
// The largest value whose count-distribution fits stay within both bounds with
// `memory` bytes (-1 when not even one cell fits).
int32_t largest_count_value(int64_t memory);
// Whether the count-distribution fits of n values would pass those bounds: every
// non-missing value is an integer (else the fits get no count vector at all) and
// the largest is above largest_count_value(memory). That largest value then goes
// to *largest when it is not null.
bool count_cells_exceeded(const double* values, int32_t n, int64_t memory, double* largest);
