// Small helpers shared by the calendar routines.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

namespace zint {

constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;
constexpr uint64_t kMissingUnderscoreBits = 0xFFFFD20000000000ull;
constexpr uint64_t kMissingABits = 0xFFFFBE0000000000ull;  // .A; .Z = 0xFFFFA5...

constexpr int64_t kFirstDay = -138061;  // 1582-01-01
constexpr int64_t kLastDay = 6589335;   // 20000-12-26
constexpr double kMagnitudeLimit = 1.3407807929942597e152;

inline double missing() { return std::bit_cast<double>(kMissingBits); }

// A missing value: a double whose top 16 bits are all ones.
inline bool is_missing(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

// The special missing value .X for X in 'A'..'Z', '_' for ._, anything else the
// ordinary one.
inline double special_missing(char letter) {
    if (letter == '_') return std::bit_cast<double>(kMissingUnderscoreBits);
    if (letter < 'A' || letter > 'Z') return missing();
    return std::bit_cast<double>(kMissingABits - (static_cast<uint64_t>(letter - 'A') << 40));
}

// The letter of a missing value by its tag byte: '.' ordinary, '_' for ._, 'A'..'Z';
// 0 for a value that is not missing. Tags outside the known ones count as '.'.
inline char missing_letter(double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    if ((bits >> 48) != 0xFFFF) return 0;
    unsigned tag = static_cast<unsigned>((bits >> 40) & 0xFF);
    if (tag == 0xD2) return '_';
    if (tag >= 0xA5 && tag <= 0xBE) return static_cast<char>('A' + (0xBE - tag));
    return '.';
}

// The open-start and open-end markers of custom intervals.
inline bool is_open_marker(double v) {
    char c = missing_letter(v);
    return c == 'M' || c == 'I';
}

// Largest integer q with q * b <= a (b > 0), and the matching non-negative remainder.
inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
inline int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

inline bool day_in_range(int64_t d) { return d >= kFirstDay && d <= kLastDay; }
inline bool day_in_range(double d) { return d >= static_cast<double>(kFirstDay) && d <= static_cast<double>(kLastDay); }

// Integral doubles whose magnitude stays below this convert to int64 exactly.
constexpr double kExactLimit = 9.0e15;
inline bool fits_exact(double v) { return v > -kExactLimit && v < kExactLimit; }

}  // namespace zint
