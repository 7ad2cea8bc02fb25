// Bit patterns of doubles, for exact comparisons in the runtime tests.
#pragma once
#include <cstdint>
#include <cstring>

namespace rtest {

inline uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double from_bits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

}  // namespace rtest
