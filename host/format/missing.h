// Missing values as the host prints them.
//
// A missing value is a NaN whose top 16 bits are all ones.  The byte below
// them tells which one it is:
//   0xD1  the ordinary missing value, printed "."
//   0xD2  the special missing value "._", printed "_"
//   0xBE down to 0xA5  the special missing values ".A" to ".Z", printed as
//         their letter
// Any other NaN with the top 16 bits set counts as ordinary missing.
#pragma once

#include <bit>
#include <cstdint>

namespace host {

constexpr std::uint64_t kMissingBits = 0xFFFFD10000000000ull;
constexpr std::uint64_t kMissingUnderscoreBits = 0xFFFFD20000000000ull;
constexpr std::uint64_t kMissingABits = 0xFFFFBE0000000000ull;  // .A; .Z is 0xFFFFA5...

// The ordinary missing value.
inline double missing_value() { return std::bit_cast<double>(kMissingBits); }

// The special missing value ".X" for X in 'A'..'Z' or '_'; any other letter
// gives the ordinary missing value.
inline double special_missing(char letter) {
    if (letter == '_') return std::bit_cast<double>(kMissingUnderscoreBits);
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return missing_value();
    return std::bit_cast<double>(kMissingABits - (static_cast<std::uint64_t>(letter - 'A') << 40));
}

// True when v is a missing value (ordinary or special).
inline bool is_missing(double v) {
    return (std::bit_cast<std::uint64_t>(v) >> 48) == 0xFFFF;
}

// The character that stands for a missing value in printed text: '.' for
// the ordinary one, '_' or a letter for a special one, 0 when v is not
// missing.
inline char missing_letter(double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    if ((bits >> 48) != 0xFFFF) return 0;
    unsigned tag = static_cast<unsigned>((bits >> 40) & 0xFF);
    if (tag == 0xD2) return '_';
    if (tag >= 0xA5 && tag <= 0xBE) return static_cast<char>('A' + (0xBE - tag));
    return '.';
}

}  // namespace host
