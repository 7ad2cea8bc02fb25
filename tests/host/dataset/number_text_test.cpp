// The CSV writer's numbers: the whole-number shortcut on both sides of its
// limits, the shortest round-trip text for every kind of double (exponents from
// subnormal to the largest, halfway digits, whole numbers past 2^53 written with
// all their digits, the turns between fixed and exponent notation, every count of
// digits at every place of the point) as an independent implementation writes it
// and as the standard library's general form does, and the texts one writer
// remembers.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/calendar.h"
#include "host/dataset/table.h"
#include "support/fixtures.h"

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

// The text one writer gives for v, alone in its cell: the writer is kept across
// calls, so that the texts it remembers are tried against every other value.
std::string shortest(double v) {
    static host::ds::CsvWriter w = [] {
        std::vector<host::ds::Variable> vars(1);
        vars[0].name.push_back('x');
        return host::ds::CsvWriter(vars);
    }();
    std::string out;
    w.number(out, 0, v);
    return out;
}

double parsed(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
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
    EXPECT_EQ(written(-0.0), "-0");
}

// Every class of double against texts written by another implementation of the
// shortest round trip (tools/fixtures/number_text_fixtures.py).
TEST(NumberText, ShortestFormAsAnIndependentWriter) {
    const auto lines = vmtest::fixture_lines("dataset/number_texts.txt");
    ASSERT_GT(lines.size(), 10000u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 2u);
        const uint64_t bits = std::stoull(line[0], nullptr, 16);
        double v;
        std::memcpy(&v, &bits, 8);
        ASSERT_EQ(shortest(v), line[1]) << line[0];
        ASSERT_EQ(written(v), line[1]) << line[0];
    }
}

// Where the digits' count, the place of the point and the notation turn: every
// count of significant digits from 1 to 17 (all nines, which round up to the next
// power of ten, and a mixed run) at every decimal exponent a double has.
TEST(NumberText, ShortestFormAtEveryLengthAndPoint) {
    const std::string runs[] = {"12345678901234567", "99999999999999999", "10000000000000001"};
    for (const std::string& run : runs)
        for (size_t n = 1; n <= run.size(); ++n)
            for (int e = -345; e <= 310; ++e) {
                const double v = parsed(run.substr(0, n) + "e" + std::to_string(e));
                if (!std::isfinite(v)) continue;
                ASSERT_EQ(shortest(v), general(v)) << run.substr(0, n) << "e" << e;
                ASSERT_EQ(shortest(-v), general(-v)) << "-" << run.substr(0, n) << "e" << e;
            }
}

// Subnormals of every width of mantissa, and whole numbers from 2^53 up past
// 10^23 where the exponent form takes over.
TEST(NumberText, ShortestFormOfSubnormalsAndLargeWholeNumbers) {
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = (rng() & ((uint64_t{1} << 52) - 1)) >> (i % 52);
        double v;
        std::memcpy(&v, &bits, 8);
        ASSERT_EQ(shortest(v), general(v)) << std::hexfloat << v;
        const double whole = std::ldexp(static_cast<double>(rng() >> 11), 1 + i % 40);
        ASSERT_EQ(shortest(whole), general(whole)) << std::hexfloat << whole;
    }
    for (int e = 53; e <= 80; ++e)
        for (double v : {std::ldexp(1.0, e), std::nextafter(std::ldexp(1.0, e), 0.0), std::ldexp(1.0, e) * 3})
            ASSERT_EQ(shortest(v), general(v)) << std::hexfloat << v;
}

// One writer down a column: the texts it remembers give back the same bytes
// whatever came between, and dates come back as dates.
TEST(NumberText, RepeatedValuesThroughOneWriter) {
    std::vector<host::ds::Variable> vars(2);
    vars[0].name = "d";
    vars[0].format = "DATE9.";
    vars[1].name = "x";
    host::ds::CsvWriter w(vars);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    std::vector<double> seasonal(12);
    for (double& s : seasonal) s = u(rng);
    std::string got, want;
    for (int r = 0; r < 20000; ++r) {
        const double day = 14610 + 30 * (r % 240);
        const double x = r % 3 == 0 ? seasonal[static_cast<size_t>(r) % 12] : r % 3 == 1 ? u(rng) * 1e3 : r % 50;
        w.number(got, 0, day);
        w.number(got, 1, x);
        w.end_row(got);
        want += host::ds::iso_date_text(day) + "," + general(x) + "\n";
    }
    EXPECT_EQ(got, want);
}

}  // namespace
