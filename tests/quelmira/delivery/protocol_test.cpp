// The protocol's helpers: count widths, series decimals and the status check.
#include <gtest/gtest.h>

#include <limits>

#include "delivery/protocol.h"
#include "frame/abi/missing.h"
#include "support/test_host.h"

namespace {

TEST(Widths, ColumnWidthForCount) {
    const struct {
        int32_t count;
        int32_t width;
    } cases[] = {
        {-5, 4}, {0, 4}, {1, 4}, {9999, 4}, {10000, 5}, {99999, 5}, {100000, 6}, {999999999, 9}, {1000000000, 10},
        {std::numeric_limits<int32_t>::max(), 10},
    };
    for (const auto& c : cases) EXPECT_EQ(dlv::column_width_for_count(c.count), c.width) << c.count;
}

TEST(Widths, DecimalsForRange) {
    const double m = qm_abi::missing_value();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        std::vector<double> values;
        int32_t decimals;
    } cases[] = {
        {"a zero value", {0.0, 5.0}, 84},
        {"largest 1e10 or more", {1e10, 2.0}, 84},
        {"all missing", {m, m}, 84},
        {"no values", {}, 84},
        {"smallest at 0.001", {0.001, 5.0}, 84},
        {"largest 5", {5.0, 0.5}, 5},
        {"largest between 10 and 1e6", {12.0, 999999.0}, 4},
        {"largest 0.05", {0.05, 0.002}, 6},
        {"largest 0.005", {0.005, 0.002}, 7},
        {"largest 1e6", {1e6}, 3},
        {"largest 1e7", {1e7}, 2},
        {"largest 1e8", {1e8}, 1},
        {"largest 1e9", {-1e9}, 0},
        {"missing and infinite values are skipped", {m, inf, -inf, 5.0}, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dlv::decimals_for_range(static_cast<int32_t>(c.values.size()), c.values.data()), c.decimals)
            << c.what;
}

TEST(Status, LoggedOnlyStatusLeavesTheReturnCode) {
    vmtest::TestHost th;
    th.begin_step();
    dlv::report_delivery_status(DLV_STATUS_LOGGED_ONLY);
    EXPECT_EQ(th.host().step().max_status, 0);
    EXPECT_NE(th.log().find("NOTE: "), std::string::npos) << th.log();
    dlv::report_delivery_status(static_cast<int32_t>(0x8001F801u));
    EXPECT_EQ(th.host().step().max_status, 120);
    EXPECT_NE(th.log().find("ERROR: "), std::string::npos);
    th.end_step();
}

}  // namespace
