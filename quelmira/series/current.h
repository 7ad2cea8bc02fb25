// The current-series block of the run state.
#pragma once
#include <cstdint>

#include "frame/fields.h"

struct ZTSSERIES;

struct ZTSCUR {
    ZTSSERIES* series;
    ZTSNAME name;              // message argument form
    ZTSLABEL label;
    ZTSNAME cross_name;
    ZTSLABEL cross_label;
    int32_t status;
    double span_start;
    int32_t span_first;
    int32_t span_length;
    double span_first_time;
    double span_last_time;
    int32_t longest_name;      // longest analysis-variable name length
    int32_t longest_label;     // longest analysis-variable label length
};
