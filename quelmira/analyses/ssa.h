// Singular spectrum analysis of one series: the centred span embedded in a
// trajectory matrix of lagged windows, decomposed by compute_svd, the components
// gathered into groups and each group turned back into a series by averaging its
// anti-diagonals.
#pragma once
#include <cstdint>

#include "analyses/ssa_options.h"
#include "frame/abi/records.h"

struct ZTSSSA {
    ZTSPOOL* pool;      // holds the record and its arrays
    uint32_t failures;  // memory shortfall collected from the host
    int32_t alloc_n;    // series length the arrays were made for
    int32_t alloc_K;    // max(n - L + 1, 2L + 1)
    int32_t alloc_L;    // window length the arrays were made for
    int32_t alloc_groups;
    ZTSSSAOPT settings;      // the options in force for the current series
    double* trajectory;      // K rows of L centred values
    double* left;            // the decomposition's copy; left singular vectors after it
    double* singular;        // L values, descending
    double* right;           // L x L: entry (j, p) element j of right vector p
    double* shares;          // L cumulative shares of the singular-value sum
    double share_total;      // 1 once the shares are formed, missing otherwise
    double singular_sum;     // missing until formed
    uint8_t** masks;         // per group L flags: the group's components for this series
    int32_t* members;        // per group, its number of components
    double* work;            // reconstruction work, K rows of L values
    double** reconstructed;  // per group n values, at the span's positions
    double* svd_work;        // L values for compute_svd
    double** group_table;    // allocated with the groups and left empty (the graphs fill it)
    const double* series;    // the series passed to the computation
    const double* first;     // its first and last non-missing values
    const double* last;
    int32_t span;         // values from first to last
    int32_t K;            // lagged windows in use, span - L + 1
    int32_t window;       // L in use
    int32_t groups;       // group count in use
    int32_t status;       // 0, or the negative code of the last failed computation
    double mean_removed;  // 0 without centring
};

// Result codes of create_ssa, allocate_ssa_arrays and compute_ssa.
enum : int32_t {
    SSA_OK = 0,
    SSA_WARN_WINDOW_REDUCED = 1,  // the window is shorter than LENGTH=
    SSA_WARN_EMPTY_GROUP = 2,     // a group without components
    SSA_WARN_MISSING_VALUES = 3,  // some reconstructed values missing
    SSA_MEMORY = -1,
    SSA_TOO_FEW_VALUES = -2,      // fewer than 3 values in the span
    SSA_MISSING_IN_SPAN = -3,     // a missing value inside the span
    SSA_GROUP_MISSING = -4,       // a group missing throughout
    SSA_NO_CONVERGENCE = -5,      // the singular value decomposition failed
    SSA_NO_SINGULAR_VALUES = -6,  // the singular values sum to nothing
    SSA_FAILED = -7,
    SSA_UNKNOWN_GROUPING = -11,
    SSA_BAD_ARGUMENTS = -99,  // bad arguments or a window below 2
};

// 0; -1 memory (the host's shortfall already noted); -99 null pool or out pointer,
// a negative size.
int create_ssa(ZTSPOOL* pool, int32_t n, int32_t L, int32_t groups, ZTSSSA** out);
// The arrays for a series of n values and a window of at most min(L, n/2) (at least
// 1). 0; -1 memory (added to the failure count); -99 null record, negative n or L.
int allocate_ssa_arrays(ZTSSSA* state, int32_t n, int32_t L, int32_t groups);
void free_ssa_arrays(ZTSSSA* state);
void destroy_ssa(ZTSSSA** state);

// 0; 1 window reduced below LENGTH=; 2 a group without components; 3 some
// reconstructed values missing; -1 memory; -2 fewer than 3 values in the span; -3 a
// missing value inside the span; -4 a group missing throughout; -5 the
// decomposition failed; -6 the singular values sum to nothing; -11 grouping mode
// unknown; -99 bad arguments or a window below 2.
int compute_ssa(ZTSSSA* state, const double* x, int32_t n, const ZTSSSAOPT* options);

// The catalogue-719 message that reports a compute_ssa result (0: none); a negative
// result is followed by message kSsaFailedMessage.
int32_t ssa_result_message(int32_t result);
constexpr int32_t kSsaFailedMessage = 2121;
