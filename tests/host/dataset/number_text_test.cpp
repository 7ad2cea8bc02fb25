// The CSV writer's numbers are the standard library's shortest round-trip text:
// the whole-number shortcut on both sides of its limits, and the writer's own
// shortest form for every kind of double (exponents from subnormal to the
// largest, halfway digits, whole numbers past 2^53 written with all their digits,
// the turns between fixed and exponent notation).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/dataset/shortest.h"
#include "host/dataset/table.h"

namespace {

std::string general(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string written(double v) {
    std::vector<host::ds::Variable> vars(1);
    vars[0].name.push_back('x');
    host::ds::CsvWriter w(vars);
    std::string out;
    w.number(out, 0, v);
    return out;
}

TEST(NumberText, WholeNumbersAsTheGeneralWriter) {
    const double cases[] = {1,
                            -1,
                            7,
                            10,
                            -10,
                            1230,
                            1000000,
                            1234567,
                            -9876543,
                            999999999999999.0,
                            1e15,
                            1e15 + 1,
                            123456789012345.0,
                            -123456789012340.0,
                            4503599627370497.0,
                            12.5,
                            -0.5,
                            1e21,
                            100000000000001.0};
    for (double v : cases) EXPECT_EQ(written(v), general(v)) << v;
    for (int64_t i = -2000; i <= 2000; ++i)
        ASSERT_EQ(written(static_cast<double>(i)), general(static_cast<double>(i))) << i;
}

std::string shortest(double v) {
    char buf[32];
    return std::string(buf, host::ds::write_shortest(buf, v));
}

TEST(NumberText, ShortestFormAsTheStandardLibrary) {
    const double fixed_cases[] = {0.0,
                                  -0.0,
                                  1.0,
                                  0.1,
                                  0.3,
                                  2.0 / 3.0,
                                  1e-4,
                                  1.5e-5,
                                  123456.789e-10,
                                  1e16,
                                  1e21,
                                  1e22,
                                  1e23,
                                  123456789012345680000.0,
                                  9007199254740993.0,
                                  18446744073709551616.0,
                                  590295810358705651712.0,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  2.2250738585072009e-308,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  630.3150131711644,
                                  0.9716570083246405,
                                  1e100,
                                  1.7976931348623157e-300};
    for (double v : fixed_cases) {
        EXPECT_EQ(shortest(v), general(v)) << v;
        EXPECT_EQ(shortest(-v), general(-v)) << -v;
    }
    // every power of two, every power of ten and its neighbours
    for (int e = -1074; e <= 1023; ++e) ASSERT_EQ(shortest(std::ldexp(1.0, e)), general(std::ldexp(1.0, e))) << e;
    for (int e = -323; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 2 * p)}) ASSERT_EQ(shortest(v), general(v)) << v;
    }
    // random bit patterns, and values of few digits at every scale
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 400000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, 8);
        if (std::isfinite(v)) {
            ASSERT_EQ(shortest(v), general(v)) << std::hexfloat << v;
        }
        const uint64_t k = rng();
        const double digits = static_cast<double>(rng() % 100000000);
        const double scaled = digits * std::pow(10.0, static_cast<double>(static_cast<int>(k % 60) - 35));
        ASSERT_EQ(shortest(scaled), general(scaled)) << std::hexfloat << scaled;
        const double whole = static_cast<double>(static_cast<int64_t>(rng() >> (k % 64)));
        ASSERT_EQ(shortest(whole), general(whole)) << std::hexfloat << whole;
    }
    // the writer's cells
    for (double v : {0.1, 1e22, 5e-324, -630.3150131711644, 20192583622090690560.0})
        EXPECT_EQ(written(v), general(v)) << v;
}

}  // namespace
