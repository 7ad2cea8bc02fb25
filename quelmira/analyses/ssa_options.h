// Settings of the SSA statement and their group masks.
#pragma once
#include <cstdint>

#include "frame/abi/records.h"

struct ZTSSSAOPT {
    ZTSPOOL* pool;      // holds the record and its masks
    uint32_t failures;  // memory shortfall collected from the host
    uint8_t valid;      // 1 once the record is complete
    uint8_t mode;       // 1 groups by the cumulative-share threshold, 2 from GROUPS= lists
    double threshold;   // 0 to 1
    int32_t length;     // LENGTH=: the requested window length
    int32_t groups;
    uint8_t** masks;  // per group `length` flags: byte k set when component k+1 belongs to it
    uint8_t centre;   // 1: the series mean is removed first
};

// 0; -1 memory; -10 threshold outside 0..1; -11 mode not 1 or 2; -99 bad arguments.
int create_ssa_options(ZTSPOOL* pool, int32_t length, int32_t groups, double threshold, int mode, int centre,
                       ZTSSSAOPT** out);
// 0; -12 group index not below the group count; -13 a component outside 1..length
// (the others are still set); -99 bad arguments.
int set_ssa_group_members(ZTSSSAOPT* options, int32_t group, const double* components, int32_t count);
// 0; -99 null record, length or group count below 1, or a group left empty.
int split_ssa_groups_evenly(ZTSSSAOPT* options);
