// Shared helpers of the interval tests: a bound host, descriptors by name and
// calendar dates as day numbers computed with std::chrono.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "intervals/intervals.h"
#include "support/test_host.h"

namespace itest {

inline double missing() { return std::bit_cast<double>(0xFFFFD10000000000ull); }
inline bool is_missing(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

// Day number (days from 1960-01-01) of a Gregorian date.
inline double day(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return static_cast<double>(
        (sys_days{year{y} / month{m} / std::chrono::day{d}} - sys_days{year{1960} / January / 1}).count());
}

inline std::string date_text(double v) {
    using namespace std::chrono;
    if (is_missing(v)) return ".";
    year_month_day ymd{sys_days{year{1960} / January / 1} + days{static_cast<int64_t>(v)}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// Parses a name that must be valid.
inline ZINTSPEC spec(const char* name) {
    ZINTSPEC d{};
    int32_t st = zint_parse_name(name, -1, &d);
    EXPECT_EQ(st, 0) << name;
    return d;
}

// A test with the module bound to a fresh host.
class IntervalTest : public ::testing::Test {
protected:
    vmtest::TestHost host_;

    bool traced(const std::string& text) const {
        for (const std::string& t : host_.traces())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace itest
