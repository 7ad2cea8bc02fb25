// Helpers of the series kernel tests: fixture blocks, missing values, comparisons.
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

#include "numeric/values.h"

namespace series_test {

inline double M() { return series::ordinary_missing(); }
inline double special(char letter) {
    if (letter == '_') return std::bit_cast<double>(0xFFFFD20000000000ull);
    return std::bit_cast<double>(0xFFFFBE0000000000ull - (static_cast<uint64_t>(letter - 'A') << 40));
}
inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }
inline bool is_ordinary_missing(double v) { return bits(v) == series::kOrdinaryMissingBits; }

// One block of a fixture file: "case ..." up to "end". Lines are kept by their
// first token, in order.
struct Block {
    std::vector<std::string> header;  // tokens after "case"
    std::multimap<std::string, std::vector<std::string>> lines;

    std::vector<std::vector<std::string>> all(const std::string& tag) const {
        std::vector<std::vector<std::string>> out;
        auto range = lines.equal_range(tag);
        for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
        return out;
    }
    std::vector<std::string> one(const std::string& tag) const {
        auto v = all(tag);
        return v.empty() ? std::vector<std::string>{} : v.front();
    }
};

inline std::vector<Block> read_blocks(const std::string& file) {
    std::ifstream in(std::string(VM_FIXTURE_DIR) + "/series/" + file);
    EXPECT_TRUE(in.good()) << "missing fixture " << file;
    std::vector<Block> blocks;
    std::string line;
    Block cur;
    bool open = false;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> tok;
        for (std::string t; ls >> t;) tok.push_back(t);
        if (tok.empty()) continue;
        std::string tag = tok.front();
        tok.erase(tok.begin());
        if (tag == "case") {
            cur = Block{};
            cur.header = tok;
            open = true;
        } else if (tag == "end") {
            if (open) blocks.push_back(cur);
            open = false;
        } else if (open) {
            cur.lines.emplace(tag, tok);
        }
    }
    return blocks;
}

// "." is the ordinary missing value.
inline double num(const std::string& t) { return t == "." ? M() : std::strtod(t.c_str(), nullptr); }
inline std::vector<double> nums(const std::vector<std::string>& t, size_t from = 0) {
    std::vector<double> v;
    for (size_t i = from; i < t.size(); ++i) v.push_back(num(t[i]));
    return v;
}

// Expected missing <-> actual ordinary missing; otherwise relative closeness (an
// exact match for an expected 0).
inline ::testing::AssertionResult close(double actual, double expected, double rel) {
    if (series::is_missing_value(expected)) {
        if (is_ordinary_missing(actual)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected missing, got " << actual;
    }
    if (series::is_missing_value(actual)) return ::testing::AssertionFailure() << "got missing, expected " << expected;
    double tol = rel * std::fabs(expected);
    if (std::fabs(actual - expected) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual << ", expected " << expected << " (rel tol " << rel << ")";
}

}  // namespace series_test
