// The output-delivery block of the run state.
#pragma once
#include <cstdint>

struct ZTSDLV {
    void* manager;             // output interface, null without a delivery session
    int32_t by_group_counter;  // raised by the driver before every BY group
    int32_t graphics_on;
};
