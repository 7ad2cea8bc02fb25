// Helpers of the series kernel tests: missing values, and the shared fixture reader and
// closeness check with the series fixtures' conventions.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame/abi/missing.h"
#include "numeric/values.h"
#include "support/fixtures.h"

namespace series_test {

inline double M() { return numeric::ordinary_missing(); }
inline double special(char letter) { return qm_abi::special_missing(letter); }
inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }
inline bool is_ordinary_missing(double v) { return bits(v) == numeric::kOrdinaryMissingBits; }

// Fixture blocks of tests/fixtures/series/ (see support/fixtures.h).
using vmtest::Block;
inline std::vector<Block> read_blocks(const std::string& file) { return vmtest::read_blocks("series/" + file); }

// "." is the ordinary missing value.
inline double num(const std::string& t) { return vmtest::fixture_number(t); }
inline std::vector<double> nums(const std::vector<std::string>& t, size_t from = 0) {
    return vmtest::fixture_numbers(t, from);
}

// An expected missing value wants the same missing value; otherwise relative
// closeness (an exact match for an expected 0).
inline ::testing::AssertionResult close(double actual, double expected, double rel) {
    return vmtest::close(actual, expected, vmtest::Tolerance::relative(rel));
}

}  // namespace series_test
