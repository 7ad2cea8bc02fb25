// The CSV writer's whole-number shortcut gives the same text as the general
// shortest writer, on both sides of the shortcut's limits.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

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
    const double cases[] = {1,         -1,         7,          10,          -10,       1230,       1000000,
                            1234567,   -9876543,   999999999999999.0, 1e15,       1e15 + 1,  123456789012345.0,
                            -123456789012340.0,    4503599627370497.0, 12.5,       -0.5,      1e21,       100000000000001.0};
    for (double v : cases) EXPECT_EQ(written(v), general(v)) << v;
    for (int64_t i = -2000; i <= 2000; ++i) ASSERT_EQ(written(static_cast<double>(i)), general(static_cast<double>(i))) << i;
}

}  // namespace
