// Fixed-width, blank-padded text fields with a 16-bit length, as the records use them.
#pragma once
#include <cstdint>

template <int N>
struct ZTSFIELD {
    int16_t length;
    char text[N];
};
using ZTSNAME = ZTSFIELD<32>;
using ZTSLABEL = ZTSFIELD<256>;
