// The missing-value encoding shared by the module and the host.
//
// A missing value is a NaN whose top 16 bits are all ones. The byte below them
// tells which one it is:
//   0xD1  the ordinary missing value, written "."
//   0xD2  the special missing value "._", written "_"
//   0xBE down to 0xA5  the special missing values ".A" to ".Z", written as their
//         letter
// Any other NaN with the top 16 bits set counts as ordinary missing.
#pragma once
#include <bit>
#include <cstdint>

namespace qm_abi {

constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;
constexpr uint64_t kMissingUnderscoreBits = 0xFFFFD20000000000ull;
constexpr uint64_t kMissingABits = 0xFFFFBE0000000000ull;  // .A; .Z is 0xFFFFA5...
constexpr uint64_t kMissingLetterStep = 0x0000010000000000ull;

// The ordinary missing value.
inline double missing_value() { return std::bit_cast<double>(kMissingBits); }

// The special missing value ".X" for X in 'A'..'Z' (either case) or '_'; any other
// character gives the ordinary missing value.
inline double special_missing(char letter) {
    if (letter == '_') return std::bit_cast<double>(kMissingUnderscoreBits);
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return missing_value();
    return std::bit_cast<double>(kMissingABits - kMissingLetterStep * static_cast<uint64_t>(letter - 'A'));
}

// True when v is a missing value (ordinary or special).
inline bool is_missing(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFFu; }

// The character that stands for a missing value in text: '.' for the ordinary one,
// '_' or a letter for a special one, 0 when v is not missing.
inline char missing_letter(double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    if ((bits >> 48) != 0xFFFF) return 0;
    unsigned tag = static_cast<unsigned>((bits >> 40) & 0xFF);
    if (tag == 0xD2) return '_';
    if (tag >= 0xA5 && tag <= 0xBE) return static_cast<char>('A' + (0xBE - tag));
    return '.';
}

}  // namespace qm_abi
