// Seasonal decomposition: the DECOMP settings, the decomposition state record and
// its operations. The record is created once per step for the first series that
// needs it, filled anew for every series by compute_decomposition and read by the
// pipeline, the printed output and the OUTDECOMP= writer.
//
// Every array belongs to the record's pool and holds `capacity` doubles (the HP work
// 6 x capacity); an array the settings do not need is null. After a decomposition the
// first n entries hold the component, missing where it could not be formed.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZTSPOOL;

// Mode codes (MODE= and the mode in effect).
enum : uint8_t {
    DECOMP_MODE_ADD = 1,
    DECOMP_MODE_MULT = 2,
    DECOMP_MODE_LOGADD = 3,
    DECOMP_MODE_PSEUDOADD = 4,
    DECOMP_MODE_MULTORADD = 10,
    DECOMP_MODE_AUTO = 20,
    DECOMP_MODE_NONE = 99,
};

// Selection criteria of the automatic mode.
enum : uint8_t {
    DECOMP_CRITERION_IC = 1,
    DECOMP_CRITERION_SA = 2,
    DECOMP_CRITERION_ABS_ERROR = 10,
    DECOMP_CRITERION_ABS_REL_ERROR = 11,
    DECOMP_CRITERION_SQ_ERROR = 12,
    DECOMP_CRITERION_SQ_REL_ERROR = 13,
    DECOMP_CRITERION_NONE = 99,
};

// Component flags, in the order of ZTSDECOMPOPT::components.
enum : int {
    DECOMP_ORIGINAL = 0,
    DECOMP_TCC,
    DECOMP_SIC,
    DECOMP_SC,
    DECOMP_SCSTD,
    DECOMP_TCS,
    DECOMP_IC,
    DECOMP_SA,
    DECOMP_PCSA,
    DECOMP_TC,
    DECOMP_CC,
    DECOMP_COMPONENT_COUNT
};

// Hodrick-Prescott sets.
enum : uint8_t {
    DECOMP_HP_BOTH = 20,
    DECOMP_HP_TREND = 21,
    DECOMP_HP_CYCLE = 22,
    DECOMP_HP_NONE = 99,
};

// The DECOMP statement's settings (40 bytes).
struct ZTSDECOMPOPT {
    uint8_t given;
    uint8_t mode;
    uint8_t candidates[6];
    int32_t candidate_count;
    uint8_t ma_kind;  // 1 SINGLE, 2 DOUBLE
    uint8_t criterion;
    uint8_t components[DECOMP_COMPONENT_COUNT];
    double lambda;
};
static_assert(sizeof(ZTSDECOMPOPT) == 40);
static_assert(offsetof(ZTSDECOMPOPT, candidate_count) == 8);
static_assert(offsetof(ZTSDECOMPOPT, lambda) == 32);

struct ZTSDECOMP {
    ZTSPOOL* pool;
    int64_t shortfall;      // collected from the host while allocating arrays
    int32_t capacity;       // series length the arrays hold; 0 when none
    ZTSDECOMPOPT settings;  // copy (or defaults); candidates rebuilt in mode order
    int32_t season_length;
    uint8_t missing_flag;  // nonzero: a missing value spoils a moving average
    uint8_t ma_kind;
    uint8_t mode;           // requested mode, 0 normalised to 10
    uint8_t component_set;  // 10 .. 16 or 99: which arrays are computed
    uint8_t hp_set;         // DECOMP_HP_*
    double lambda;          // in effect; missing when hp_set is 99
    double* tcc;
    double* sic;
    double* sc;
    double* scstd;
    double* tcs;
    double* ic;
    double* sa;
    double* pcsa;
    double* tc;
    double* cc;
    double* hp_work;
    int32_t n;             // length of the series last decomposed
    const double* series;  // the caller's arrays, not owned
    const double* time_ids;
    const int32_t* season_index;
    double* log_work;
    double candidate_stats[4];  // criterion value per candidate, in candidate order
    uint8_t value_class;        // bound the trend-cycle-only computation checks
    uint8_t mode_in_effect;     // 1 .. 4, 99 for NONE, 0 before a mode was settled
    int32_t candidate_error;    // first negative code a candidate met
    int32_t warning;            // 0, or 1, 2, 3 (see compute_decomposition)
};

// Result codes of create_decomposition and compute_decomposition.
enum : int32_t {
    DECOMP_OK = 0,
    // create_decomposition
    DECOMP_CREATE_MEMORY = -1,
    DECOMP_CREATE_SEASON_LENGTH = -2,
    DECOMP_CREATE_MA_KIND = -3,
    DECOMP_CREATE_MODE = -4,
    DECOMP_CREATE_NONE_WITH_COMPONENTS = -5,
    DECOMP_CREATE_LAMBDA = -7,
    DECOMP_CREATE_CANDIDATES = -8,
    DECOMP_CREATE_CRITERION = -9,
    // compute_decomposition: warnings kept
    DECOMP_WARN_NO_MOVING_AVERAGE = 1,
    DECOMP_WARN_LOGADD_BACK_TRANSFORM = 2,
    DECOMP_WARN_NO_SEASON_STDERR = 3,
    // compute_decomposition: failures
    DECOMP_MEMORY = -1,
    DECOMP_ALL_MISSING = -10,
    DECOMP_NO_MOVING_AVERAGE = -11,
    DECOMP_NO_SEASONAL_VALUE = -12,
    DECOMP_VALUE_OUT_OF_RANGE = -20,
    DECOMP_NO_CANDIDATE = -30,
    // both
    DECOMP_BAD_ARGUMENTS = -99,
};

// 0; -1 memory; -2 season length below 0 (or below 2 for any mode but NONE); -3
// moving-average kind not 1 or 2; -4 unknown mode; -5 NONE with components; -7
// LAMBDA outside 0 .. 1e6; -8 bad candidate list; -9 unknown criterion; -99 null pool
// or out pointer. On failure *out is null.
int32_t create_decomposition(ZTSPOOL* pool, int32_t initial_length, uint8_t missing_flag, int32_t season_length,
                             const ZTSDECOMPOPT* settings, ZTSDECOMP** out);

// 0; -1 memory (the arrays obtained stay for the caller to free); -99 null record,
// n < 1, or an unknown component or Hodrick-Prescott set.
int32_t allocate_decomposition_arrays(ZTSDECOMP* d, int32_t n);

void free_decomposition_arrays(ZTSDECOMP* d);
void destroy_decomposition(ZTSDECOMP** d);

// Decomposes y[0 .. n-1]. Returns 0, or the warning kept: 1 no moving average could
// be formed (n <= s), 2 a LOGADD back-transform reported an error, 3 no season
// position allowed a standard error. Failures: -1 the arrays could not grow; -10
// every value missing; -11 the moving average formed no value; -12 no season
// position has a seasonal value; -20 LOGADD with a value not above 0, or a value
// outside the bound of the family; -30 no candidate of the automatic mode gave a
// criterion value; -99 bad arguments or settings that cannot be handled.
int32_t compute_decomposition(ZTSDECOMP* d, const double* y, const double* time_ids, const int32_t* season_index,
                              int32_t n);
